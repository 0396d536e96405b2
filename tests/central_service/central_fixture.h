// Shared set-up of the central-service tests: the stand-in on an ephemeral
// loopback port with its own state file, a scripted responder that records
// every box and fails the test on one that was not expected, short SOAP
// time-outs and the community number.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "central_service/nvo_webcon.h"
#include "central_stub.h"
#include "host/globals.h"
#include "platform/responder.h"
#include "platform/runtime.h"
#include "platform/soap/soap.h"
#include "support/boxes.h"
#include "support/network.h"

namespace central_test {

using test_support::Box;
using test_support::closed_port;

class CentralFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::fresh_temp_dir("central-test-");
    central_stub::Options o;
    o.state_file = (dir_ / "central.db").string();
    server_ = std::make_unique<central_stub::Server>(o);
    ASSERT_TRUE(server_->start()) << server_->error();
    ip = "127.0.0.1";
    port = std::to_string(server_->port());

    test_support::use_short_soap_timeouts();

    responder_ = test_support::strict_responder();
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
  std::vector<Box> boxes() const { return test_support::boxes_seen(*responder_); }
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
};

}  // namespace central_test
