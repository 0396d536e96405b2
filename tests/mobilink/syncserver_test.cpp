// The synchronisation server stand-in on its own: state file, restarts.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "syncserver.h"

namespace {

namespace fs = std::filesystem;

class SyncServerState : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorel-syncsrv-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(SyncServerState, StateSurvivesARestartAndStaysPerCommunity) {
  {
    syncserver::SyncServer s;
    int port = s.start(0, root_ / "state.db");
    ASSERT_GT(port, 0);
    EXPECT_EQ(s.port(), port);
    EXPECT_FALSE(s.state("C001"));
    s.set_state("C001", {1234, "2026-01-02 03:04:05"});
    s.set_state("C002", {7, ""});
    s.stop();
    EXPECT_FALSE(s.running());
  }
  syncserver::SyncServer again;
  ASSERT_GT(again.start(0, root_ / "state.db"), 0);
  auto c1 = again.state("C001");
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->progress, 1234);
  EXPECT_EQ(c1->last_download_time, "2026-01-02 03:04:05");
  EXPECT_EQ(again.state("C002")->progress, 7);
  EXPECT_EQ(again.acknowledged(), 0);
}

TEST_F(SyncServerState, RefusesToStartOnAPortInUse) {
  syncserver::SyncServer a, b;
  int port = a.start(0, root_ / "a.db");
  ASSERT_GT(port, 0);
  EXPECT_EQ(b.start(port, root_ / "b.db"), -1);
  EXPECT_FALSE(b.running());
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string exchange(int fd, const std::string& line) {
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string answer;
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
  return answer;
}

TEST_F(SyncServerState, AnswersUploadsOnTheWireAndRefusesGarbage) {
  syncserver::SyncServer s;
  int port = s.start(0, root_ / "state.db");
  ASSERT_GT(port, 0);
  s.set_state("C001", {5000, ""});
  s.set_clock([] { return std::string("2026-02-03 04:05:06"); });
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  // The client's offset is behind the server's: the server's wins.
  std::string a = exchange(fd, R"({"type":"upload","user":"C001","publications":["p"],"progress":10,"upload_rows":0})" "\n");
  EXPECT_EQ(a, R"({"delete_rows":0,"download_rows":0,"last_download_time":"2026-02-03 04:05:06","progress":6000,"type":"ack"})");
  std::string b = exchange(fd, "not json\n");
  EXPECT_NE(b.find("\"type\":\"error\""), std::string::npos) << b;
  ::close(fd);
  EXPECT_EQ(s.acknowledged(), 1);
  EXPECT_EQ(s.state("C001")->progress, 6000);
  // A scenario for one community leaves the others alone.
  syncserver::Scenario refuse;
  refuse.refuse_code = 248;
  refuse.refuse_text = "user unknown";
  s.set_scenario("C002", refuse);
  fd = connect_loopback(port);
  EXPECT_EQ(exchange(fd, R"({"type":"upload","user":"C002","progress":0})" "\n"),
            R"({"code":248,"text":"user unknown","type":"error"})");
  EXPECT_NE(exchange(fd, R"({"type":"upload","user":"C001","progress":0})" "\n").find("\"ack\""),
            std::string::npos);
  ::close(fd);
  EXPECT_FALSE(s.state("C002"));
}

TEST_F(SyncServerState, StopEndsAConnectionThatWaitsForADelayedAnswer) {
  // A server told to hold its answer for a minute still stops at once, and
  // the waiting client sees the connection end without an answer.
  syncserver::SyncServer s;
  int port = s.start(0, root_ / "state.db");
  ASSERT_GT(port, 0);
  syncserver::Scenario sc;
  sc.delay_ms = 60000;
  s.set_scenario(sc);
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  std::string line = R"({"type":"upload","user":"C001","progress":0})" "\n";
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  s.stop();
  char c;
  EXPECT_LE(::recv(fd, &c, 1, 0), 0) << "ended (or reset) without an answer";
  ::close(fd);
  EXPECT_EQ(s.acknowledged(), 0);
}

}  // namespace
