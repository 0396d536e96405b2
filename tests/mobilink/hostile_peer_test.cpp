// The stand-in client against synchronisation servers that misbehave on
// loopback: each run ends within its time-out with a result and an error
// text, never by an abort or by exhausting the machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "ml_fixture.h"

namespace {

using mltest::kMlPwd;

// Collects the texts of ue_error_msg, one per line, and ignores other events. Tests that compare
// the whole string with one line therefore also prove that no second message came.
struct Recorder : pb::DbmlsyncEvents {
  std::string errors;
  int32_t dbmlsync_event(const std::string& name, const pb::Args& args) override {
    if (name == "ue_error_msg") errors += pb::text_or_empty(args[0].as_string()) + "\n";
    return 0;
  }
};

// A listening loopback socket whose connections are handled by `play`, one
// at a time, on a thread of its own.
class Peer {
 public:
  // With a null play no thread is started and nothing accepts a connection, so clients stay in the
  // listen queue, whose length is set by backlog.
  explicit Peer(std::function<void(int fd, const std::atomic<bool>& done)> play, int backlog = 4)
      : play_(std::move(play)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 from the zeroed structure, so the system picks a free one and getsockname
    // then reads it back. Tests thus need no fixed port.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(listen_fd_, backlog), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // Started last, because serve() uses the listening socket at once.
    if (play_) thread_ = std::thread([this] { serve(); });
  }
  ~Peer() {
    // The order matters: set the flag, wait for the thread, then close the socket. Closing it
    // earlier would leave the thread polling a descriptor that may already belong to something
    // else. A play function has to return once done is set, or the join never ends.
    done_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!done_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // Waiting at most 50 ms at a time lets the loop notice done soon after the destructor sets
      // it.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      play_(fd, done_);
      ::close(fd);
    }
  }
  std::function<void(int, const std::atomic<bool>&)> play_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

bool send_text(int fd, const std::string& s) {
  // MSG_NOSIGNAL makes a send to a client that has gone return an error instead of raising
  // SIGPIPE, which would end the test process. A partial send also counts as a failure.
  return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

// Reads one line, or nothing when the peer goes or `done` is set.
std::string receive_line(int fd, const std::atomic<bool>& done) {
  std::string line;
  char c;
  while (!done) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    // Reading one byte at a time leaves whatever follows the line break in the socket for the next
    // reader.
    if (::recv(fd, &c, 1, 0) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

// Stays until the client has gone (or the test ends).
void hold(int fd, const std::atomic<bool>& done) {
  char c;
  while (!done) {
    pollfd p{fd, POLLIN, 0};
    // Throws away what the client sends. A result of 0 means it closed the connection and a
    // negative one an error, and both end the wait.
    if (::poll(&p, 1, 50) > 0 && ::recv(fd, &c, 1, 0) <= 0) return;
  }
}

// Messages are lines, so the greeting carries its own line break.
const char* kHello = "{\"type\":\"hello\",\"client_options\":\"\"}\n";

class HostilePeer : public mltest::MlFixture {
 protected:
  // Points the client at the given port and runs it once. The time-out travels in the -e switch,
  // and the default of 2 seconds keeps the silent-server tests short.
  pb::Long run_against(int port, Recorder& r, const std::string& extended = "timeout=2") {
    repoint("127.0.0.1", std::to_string(port));
    std::string other = std::string(mltest::kOtherSwitches) + " -e \"" + extended + "\"";
    return pb::pb_run_dbmlsync(r, "c:\\app\\dbmlsync.exe", "pub_ts_mobilink", "", kMlPwd,
                               mltest::connect_switch(), other, "pub_ts_mobilink__sync");
  }
};

TEST_F(HostilePeer, ServerStreamingWithoutLineBreaksIsCutOffAtTheBound) {
  // Declared before the peer so that it is destroyed after it, since the peer's thread adds to it
  // until joined. It is atomic because the test reads it while that thread may still be running.
  std::atomic<long long> sent{0};
  Peer peer([&](int fd, const std::atomic<bool>& done) {
    // Each chunk is 65536 bytes without a line break, so the client passes its bound within the
    // first two chunks.
    const std::string chunk(64 * 1024, 'x');
    while (!done && send_text(fd, chunk)) sent += static_cast<long long>(chunk.size());
  });
  Recorder r;
  // A long time-out, so that the length bound and not the clock ends this run.
  pb::Long rc = run_against(peer.port(), r, "timeout=60");
  EXPECT_EQ(rc.value_or(-99), 1);
  EXPECT_EQ(r.errors, "Protocol error: the MobiLink server sent a message longer than 65536 bytes\n");
  // The count is of bytes handed to the socket, and system buffers take more than the client
  // reads, hence the wide margin of 64 MB above a bound of 64 KB.
  EXPECT_LT(sent.load(), 64LL * 1024 * 1024) << "the client stopped reading soon after the bound";
  EXPECT_EQ(subscription_state(6).first, 5000);
}

TEST_F(HostilePeer, ServerThatNeverSpeaksTimesOut) {
  // The connection is accepted and kept open without a word, so the client waits for a greeting
  // that does not come.
  Peer peer([](int fd, const std::atomic<bool>& done) { hold(fd, done); });
  Recorder r;
  pb::Long rc = run_against(peer.port(), r);
  EXPECT_EQ(rc.value_or(-99), 6);
  EXPECT_EQ(r.errors, "TCPIP communication error: the MobiLink server did not answer in time\n");
}

TEST_F(HostilePeer, ServerThatNeverAcknowledgesTheUploadTimesOut) {
  Peer peer([](int fd, const std::atomic<bool>& done) {
    send_text(fd, kHello);
    // Takes one line from the client before falling silent, which moves the wait from the greeting
    // to the acknowledgement. The result and message are the same as when no greeting comes.
    receive_line(fd, done);
    hold(fd, done);
  });
  Recorder r;
  pb::Long rc = run_against(peer.port(), r);
  EXPECT_EQ(rc.value_or(-99), 6);
  EXPECT_EQ(r.errors, "TCPIP communication error: the MobiLink server did not answer in time\n");
}

// A listener whose queue is full: the handshake never completes, and the
// connect gives up at the time-out.
TEST_F(HostilePeer, ConnectThatNeverCompletesGivesUpAtTheTimeOut) {
  // No thread accepts and the backlog is 0, so a few waiting connections are enough to fill the
  // queue.
  Peer peer(nullptr, 0);
  std::vector<int> fillers;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(peer.port()));
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  // Non-blocking sockets let connect return at once even when the handshake cannot finish. They
  // stay open during the run to keep the queue full.
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fillers.push_back(fd);
  }
  // Gives the fillers time to take their places before the client tries to connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Recorder r;
  pb::Long rc = run_against(peer.port(), r);
  for (int fd : fillers) ::close(fd);
  EXPECT_EQ(rc.value_or(-99), 1);
  EXPECT_NE(r.errors.find("TCPIP communication error: connection to '127.0.0.1:" +
                          std::to_string(peer.port()) + "' failed (no answer within 2 seconds)"),
            std::string::npos)
      << r.errors;
}

// Answers of the wrong shape or type: a failed run with an error text.
struct Mistyped {
  const char* name;
  const char* greeting;  // nullptr: the usual one
  const char* answer;
  const char* error;
};

// GoogleTest calls this to describe the parameter. Without it the structure would be printed as
// raw bytes.
void PrintTo(const Mistyped& m, std::ostream* os) { *os << m.name; }

class HostilePeerAnswer : public HostilePeer, public ::testing::WithParamInterface<Mistyped> {};

TEST_P(HostilePeerAnswer, IsAFailedRunWithAnErrorText) {
  const Mistyped& m = GetParam();
  Peer peer([&](int fd, const std::atomic<bool>& done) {
    send_text(fd, std::string(m.greeting ? m.greeting : kHello));
    // When the greeting is bad the client may leave here. This then returns what it has, and the
    // later send merely fails.
    receive_line(fd, done);
    send_text(fd, std::string(m.answer) + "\n");
    hold(fd, done);
  });
  Recorder r;
  pb::Long rc = run_against(peer.port(), r);
  EXPECT_EQ(rc.value_or(-99), 1);
  EXPECT_EQ(r.errors, std::string(m.error) + "\n");
  EXPECT_EQ(subscription_state(6).first, 5000) << "nothing recorded";
}

// 30,000 levels of arrays, within the line bound.
const std::string kDeepText = std::string(30000, '[') + std::string(30000, ']');
// The pointer stays valid because the string it points into lives as long as the program. The text
// is 60,000 characters, below the 65,536 limit, so the depth is tested and not the length.
const char* const kDeepAnswer = kDeepText.c_str();

// The three texts tell apart where reading failed: an answer known to be an acknowledgement but
// with a bad field, an answer whose kind cannot be made out, and a bad greeting.
const char* kAckError = "Protocol error: the MobiLink server sent an acknowledgement that cannot be read";
const char* kAnswerError = "Protocol error: the MobiLink server sent an answer that cannot be read";
const char* kGreetingError = "Protocol error: the MobiLink server sent a greeting that cannot be read";

// Each case spoils one thing. For example, 4294967296 is 2 to the power 32, one more than 32 bits
// can hold, and 6000.5 is a number but not a whole one. The function at the end uses the name
// field as the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePeerAnswer,
    ::testing::Values(
        Mistyped{"RowsAsText", nullptr, R"({"type":"ack","progress":6000,"download_rows":"many"})", kAckError},
        Mistyped{"ProgressAsFraction", nullptr, R"({"type":"ack","progress":6000.5})", kAckError},
        Mistyped{"NegativeDeletes", nullptr, R"({"type":"ack","progress":6000,"delete_rows":-1})", kAckError},
        Mistyped{"RowsBeyond32Bits", nullptr, R"({"type":"ack","download_rows":4294967296})", kAckError},
        Mistyped{"TimeAsNumber", nullptr, R"({"type":"ack","last_download_time":20260301})", kAckError},
        Mistyped{"TypeAsNumber", nullptr, R"({"type":7})", kAnswerError},
        Mistyped{"UnknownType", nullptr, R"({"type":"maybe"})", kAnswerError},
        Mistyped{"NotAnObject", nullptr, R"([1,2,3])", kAnswerError},
        Mistyped{"NotJson", nullptr, "ack!", kAnswerError},
        Mistyped{"NestedDeeply", nullptr, kDeepAnswer, kAnswerError},
        Mistyped{"RefusalCodeAsText", nullptr, R"({"type":"error","code":"248","text":"no"})",
                 "Protocol error: the MobiLink server sent a refusal that cannot be read"},
        Mistyped{"RefusalTextAsNumber", nullptr, R"({"type":"error","code":248,"text":5})",
                 "Protocol error: the MobiLink server sent a refusal that cannot be read"},
        Mistyped{"GreetingNotJson", "hello\n", "", kGreetingError},
        Mistyped{"GreetingOptionsAsNumber", "{\"type\":\"hello\",\"client_options\":3}\n", "",
                 kGreetingError}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
