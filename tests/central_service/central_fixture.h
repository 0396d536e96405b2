// Shared set-up of the central-service tests: the stand-in on an ephemeral
// loopback port with its own state file, a scripted responder that records
// every box and fails the test on one that was not expected, short SOAP
// time-outs and the community number.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "central_service/nvo_webcon.h"
#include "central_stub.h"
#include "host/globals.h"
#include "platform/responder.h"
#include "platform/runtime.h"
#include "platform/soap/soap.h"

namespace central_test {

// A loopback port on which nothing listens.
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

struct Box {
  std::string title, text;
  bool operator==(const Box& o) const { return title == o.title && text == o.text; }
};
inline std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "(" << b.title << " / " << b.text << ")";
}

class CentralFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("central-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    central_stub::Options o;
    o.state_file = (dir_ / "central.db").string();
    server_ = std::make_unique<central_stub::Server>(o);
    ASSERT_TRUE(server_->start()) << server_->error();
    ip = "127.0.0.1";
    port = std::to_string(server_->port());

    pb::SoapSettings s;
    s.connect_timeout_ms = 2000;
    s.total_timeout_ms = 5000;
    s.wsdl_timeout_ms = 2000;
    pb::set_soap_settings(s);

    responder_ = std::make_shared<pb::ScriptedResponder>();
    responder_->set_failure_handler([](const pb::BoxRequest& box, const std::string& message) {
      ADD_FAILURE() << "unexpected box: " << message << " (" << box.title << " / " << box.text
                    << ")";
    });
    previous_responder_ = pb::set_box_responder(responder_);
    host::gs_commno = "3101";
  }

  void TearDown() override {
    pb::set_box_responder(previous_responder_);
    pb::reset_soap_settings();
    if (server_) server_->stop();
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Expects exactly one box next (title, text).
  void expect_box(const std::string& title, const std::string& text) {
    responder_->expect(title, text, 1);
  }
  // The boxes shown so far.
  std::vector<Box> boxes() const {
    std::vector<Box> out;
    for (const auto& b : responder_->seen()) out.push_back({b.title, b.text});
    return out;
  }
  // The POST requests recorded so far.
  std::vector<central_stub::RecordedRequest> posts() {
    std::vector<central_stub::RecordedRequest> out;
    for (auto& r : server_->requests())
      if (r.method == "POST") out.push_back(r);
    return out;
  }

  central_stub::Server& stub() { return *server_; }
  void set_answer(const std::string& op, const std::optional<std::string>& text) {
    central_stub::Scenario s;
    if (text) {
      s.kind = central_stub::ScenarioKind::Answer;
      s.text = text;
    } else {
      s.kind = central_stub::ScenarioKind::Nil;
    }
    server_->set_scenario(op, s);
  }
  void set_scenario(const std::string& op, central_stub::ScenarioKind kind,
                    std::optional<std::string> text = std::nullopt, int64_t number = 0) {
    central_stub::Scenario s;
    s.kind = kind;
    s.text = std::move(text);
    s.number = number;
    server_->set_scenario(op, s);
  }

  std::string closed_ip_port() const { return std::to_string(closed_port()); }

  pb::String ip, port;
  std::filesystem::path dir_;
  std::unique_ptr<central_stub::Server> server_;
  std::shared_ptr<pb::ScriptedResponder> responder_;
  std::shared_ptr<pb::BoxResponder> previous_responder_;
  static inline int counter_ = 0;
};

}  // namespace central_test
