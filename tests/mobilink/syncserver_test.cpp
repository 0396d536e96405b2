// The synchronisation server stand-in on its own: state file, restarts.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "syncserver.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs a SyncServer inside the test process, talks to it over a real loopback socket and checks
// the JSON lines it answers, the progress it keeps per user and the option texts that fill a
// Scenario. Every fixture test gets a fresh folder for the state file, starts a server on port 0
// and goes on with the port that start() returns. A wire test must read the greeting line before
// it sends anything, or the greeting would be taken for the answer to its first request. The
// option test needs neither server nor folder.
class SyncServerState : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::fresh_temp_dir("vorel-syncsrv-");
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(SyncServerState, StateSurvivesARestartAndStaysPerCommunity) {
  {
    // The inner scope destroys this server before the next one opens the same state.db, so what
    // the second one knows can only come from the file.
    syncserver::SyncServer s;
    int port = s.start(0, root_ / "state.db");
    ASSERT_GT(port, 0);
    EXPECT_EQ(s.port(), port);
    // A user without an entry gives an empty result, which is distinct from a stored progress of
    // 0.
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
  // Neither run received an upload: entries made by set_state, or loaded from the file, do not
  // count as acknowledgements.
  EXPECT_EQ(again.acknowledged(), 0);
}

TEST_F(SyncServerState, RefusesToStartOnAPortInUse) {
  syncserver::SyncServer a, b;
  int port = a.start(0, root_ / "a.db");
  ASSERT_GT(port, 0);
  // Server a is still listening here, so the fixed port is taken; start() reports that as -1 and
  // does not move to another port.
  EXPECT_EQ(b.start(port, root_ / "b.db"), -1);
  EXPECT_FALSE(b.running());
}

// Returns a connected descriptor that the caller has to close, or -1 after closing the socket
// itself.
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

// Takes one byte at a time so that nothing beyond the newline is consumed and a following line
// stays in the socket for the next call. The newline is dropped. The end of the connection also
// ends the loop, so an empty string can mean that no answer came.
std::string read_line(int fd) {
  std::string answer;
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
  return answer;
}

// The line goes out as given, so the caller supplies the closing newline. MSG_NOSIGNAL keeps a
// connection closed by the peer from killing the test process with SIGPIPE.
std::string exchange(int fd, const std::string& line) {
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  return read_line(fd);
}

// Compared byte for byte, so the order of the keys counts. The empty client_options belong to a
// server with no scenario set.
const char* kGreeting = R"({"client_options":"","type":"hello"})";

TEST_F(SyncServerState, AnswersUploadsOnTheWireAndRefusesGarbage) {
  syncserver::SyncServer s;
  int port = s.start(0, root_ / "state.db");
  ASSERT_GT(port, 0);
  s.set_state("C001", {5000, ""});
  // A fixed clock makes last_download_time predictable, so the whole acknowledgement can be
  // compared as one string.
  s.set_clock([] { return std::string("2026-02-03 04:05:06"); });
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_line(fd), kGreeting);
  // The client's offset is behind the server's: the server's wins.
  std::string a = exchange(fd, R"({"type":"upload","user":"C001","publications":["p"],"progress":10,"upload_rows":0})" "\n");
  // The progress is 1000 above the stored 5000, not above the 10 the client sent.
  EXPECT_EQ(a, R"({"delete_rows":0,"download_rows":0,"last_download_time":"2026-02-03 04:05:06","progress":6000,"type":"ack"})");
  std::string b = exchange(fd, "not json\n");
  EXPECT_NE(b.find("\"type\":\"error\""), std::string::npos) << b;
  ::close(fd);
  // The garbage line was answered with an error and is not counted.
  EXPECT_EQ(s.acknowledged(), 1);
  EXPECT_EQ(s.state("C001")->progress, 6000);
  // A scenario for one community leaves the others alone.
  syncserver::Scenario refuse;
  refuse.refuse_code = 248;
  refuse.refuse_text = "user unknown";
  s.set_scenario("C002", refuse);
  fd = connect_loopback(port);
  EXPECT_EQ(read_line(fd), kGreeting);
  EXPECT_EQ(exchange(fd, R"({"type":"upload","user":"C002","progress":0})" "\n"),
            R"({"code":248,"text":"user unknown","type":"error"})");
  // Sent on the connection that was just refused: a refusal applies to one request and leaves the
  // connection usable.
  EXPECT_NE(exchange(fd, R"({"type":"upload","user":"C001","progress":0})" "\n").find("\"ack\""),
            std::string::npos);
  ::close(fd);
  // The refused upload must not have created an entry for C002.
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
  EXPECT_EQ(read_line(fd), kGreeting);
  std::string line = R"({"type":"upload","user":"C001","progress":0})" "\n";
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  s.stop();
  char c;
  // recv gives 0 for an orderly close and -1 for a reset; either is accepted, only a received byte
  // fails.
  EXPECT_LE(::recv(fd, &c, 1, 0), 0) << "ended (or reset) without an answer";
  ::close(fd);
  EXPECT_EQ(s.acknowledged(), 0);
}

// The scenario texts of the programs' command lines.
TEST(SyncServerScenarioOption, EachKindSetsItsPartAndBadTextsAreRefused) {
  // One Scenario goes through all the calls, so later options add to earlier ones and a repeated
  // kind overwrites its own fields. An empty return means accepted, other text is the complaint.
  syncserver::Scenario s;
  EXPECT_EQ(syncserver::apply_scenario_option(s, "refuse:248"), "");
  EXPECT_EQ(s.refuse_code, 248);
  EXPECT_EQ(s.refuse_text, "The MobiLink server refused the synchronization");
  // The text is everything after the second colon, colons included.
  EXPECT_EQ(syncserver::apply_scenario_option(s, "refuse:1:[Oracle]ORA-00001: unique constraint"), "");
  EXPECT_EQ(s.refuse_code, 1);
  EXPECT_EQ(s.refuse_text, "[Oracle]ORA-00001: unique constraint");
  EXPECT_EQ(syncserver::apply_scenario_option(s, "refuse:-7:x"), "");
  EXPECT_EQ(s.refuse_code, -7);
  EXPECT_EQ(syncserver::apply_scenario_option(s, "delay:2500"), "");
  EXPECT_EQ(s.delay_ms, 2500);
  EXPECT_EQ(syncserver::apply_scenario_option(s, "drop:connect"), "");
  EXPECT_EQ(s.drop, syncserver::Scenario::Drop::OnConnect);
  EXPECT_EQ(syncserver::apply_scenario_option(s, "drop:upload"), "");
  EXPECT_EQ(s.drop, syncserver::Scenario::Drop::AfterUpload);
  EXPECT_EQ(syncserver::apply_scenario_option(s, "download_time:2026-03-01 10:20:30"), "");
  EXPECT_EQ(s.download_time, "2026-03-01 10:20:30");
  EXPECT_EQ(syncserver::apply_scenario_option(s, "progress_step:250"), "");
  EXPECT_EQ(s.progress_step, 250);
  EXPECT_EQ(syncserver::apply_scenario_option(s, "download_rows:42"), "");
  EXPECT_EQ(s.download_rows, 42);
  EXPECT_EQ(syncserver::apply_scenario_option(s, "client:vorel_exit=noresult;vorel_cancel=refuse"), "");
  EXPECT_EQ(s.client_options, "vorel_exit=noresult;vorel_cancel=refuse");

  const syncserver::Scenario before = s;
  // The numbers fail in different ways: 99999999999 does not fit a 32-bit int, 1e3 has characters
  // after its leading digit, and a negative value is refused for delay and download_rows although
  // refuse takes -7.
  for (const char* bad : {"refuse", "refuse:", "refuse:x", "refuse:99999999999", "delay:-1",
                          "delay:soon", "drop:later", "download_time:", "progress_step:1e3",
                          "download_rows:-2", "client", "shake:1", ""}) {
    EXPECT_NE(syncserver::apply_scenario_option(s, bad), "") << bad;
  }
  EXPECT_EQ(s.refuse_code, before.refuse_code) << "a refused text changes nothing";
  EXPECT_EQ(s.delay_ms, before.delay_ms);
  EXPECT_EQ(s.download_rows, before.download_rows);
}

TEST_F(SyncServerState, GreetingCarriesTheClientOptions) {
  syncserver::SyncServer s;
  int port = s.start(0, root_ / "state.db");
  ASSERT_GT(port, 0);
  syncserver::Scenario sc;
  sc.client_options = "vorel_exit=noresult";
  // Set before connecting, because the greeting with the options is sent as soon as a client
  // connects.
  s.set_scenario(sc);
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_line(fd), R"({"client_options":"vorel_exit=noresult","type":"hello"})");
  ::close(fd);
}

}  // namespace
