// The SOAP client's HTTP connections: one kept-alive connection for the
// description fetch, the calls and the proxies after them, a new one when
// the peer has closed it, and a request sent again only when a kept
// connection was lost before any byte of its answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "central_fixture.h"

namespace central_test {
namespace {

using central_stub::ScenarioKind;

// ------------------------------------------------------- the stand-in

class CentralSoapConnection : public CentralFixture {
 protected:
  std::string address() const {
    return "http://127.0.0.1:" + port.str() + "/syncservice/syncservices.asmx?wsdl";
  }
  // Method and SOAPAction of every request the stand-in received.
  std::vector<std::string> wire() {
    std::vector<std::string> out;
    for (const auto& r : stub().requests())
      out.push_back(r.method + " " + r.target + (r.soapaction.empty() ? "" : " " + r.soapaction));
    return out;
  }
};

TEST_F(CentralSoapConnection, OneConnectionCarriesTheDescriptionTheCallsAndTheNextProxies) {
  stub().set_offset("3101", 42);
  pb::soapconnection conn;
  std::unique_ptr<pb::syncservicessoap> p;
  ASSERT_EQ(conn.CreateInstance(p, "SyncServicessoap", address()), 0);
  EXPECT_EQ(p->getsyncoffset("3101"), pb::LongLong(42));
  p->refreshhostcon();
  // The next event: a proxy of its own, made by a connection object of its
  // own, as the module makes them.
  pb::soapconnection other;
  std::unique_ptr<pb::syncservicessoap> q;
  ASSERT_EQ(other.CreateInstance(q, "SyncServicessoap", address()), 0);
  p.reset();
  EXPECT_EQ(q->getsyncoffset("3101"), pb::LongLong(42));
  // The events of the central-service client itself.
  nvo_webcon w;
  EXPECT_EQ(w.ue_getsyncoffset(ip, port), pb::LongLong(42));
  EXPECT_EQ(stub().connections(), 1);
  const std::string path = "/syncservice/syncservices.asmx";
  EXPECT_EQ(wire(), (std::vector<std::string>{
                        "GET " + path + "?wsdl",
                        "POST " + path + " http://tempuri.org/GetSyncOffset",
                        "POST " + path + " http://tempuri.org/RefreshHostCon",
                        "GET " + path + "?wsdl",
                        "POST " + path + " http://tempuri.org/GetSyncOffset",
                        "GET " + path + "?wsdl",
                        "POST " + path + " http://tempuri.org/GetSyncOffset",
                    }));
}

TEST_F(CentralSoapConnection, ACallAfterAFailedOneStillFindsTheService) {
  // Exchanges that end in a failure of the answer (a fault, an HTTP error,
  // an answer too large to hold, a call past its time-out) leave the next
  // call a working connection.
  stub().set_offset("3101", 7);
  struct Case {
    const char* name;
    ScenarioKind kind;
    std::optional<std::string> text;
    int64_t number;
    long total_timeout_ms;  // 0: the fixture's
  };
  const std::vector<Case> cases = {
      {"fault", ScenarioKind::Fault, "Server was unable", 0, 0},
      {"HTTP 503", ScenarioKind::HttpError, {}, 503, 0},
      {"answer too large to hold", ScenarioKind::Answer, std::string(17u << 20, '7'), 0, 0},
      // The bound also bounds the description fetch, which must pass.
      {"past its time-out", ScenarioKind::Delay, {}, 20000, 2 * pb::kSoapMinTimeoutMs},
  };
  const pb::SoapSettings fixture = pb::soap_settings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pb::SoapSettings s = fixture;
    if (c.total_timeout_ms > 0) s.total_timeout_ms = c.total_timeout_ms;
    pb::set_soap_settings(s);
    pb::soapconnection conn;
    std::unique_ptr<pb::syncservicessoap> p;
    ASSERT_EQ(conn.CreateInstance(p, "SyncServicessoap", address()), 0);
    central_stub::Scenario once;
    once.kind = c.kind;
    once.text = c.text;
    once.number = c.number;
    once.times = 1;
    stub().set_scenario("GetSyncOffset", once);
    EXPECT_THROW(p->getsyncoffset("3101"), pb::soapexception);
    EXPECT_EQ(p->getsyncoffset("3101"), pb::LongLong(7));
  }
}

TEST_F(CentralSoapConnection, AStoppedServiceIsUnreachableAndARestartedOneIsFoundAgain) {
  pb::soapconnection conn;
  std::unique_ptr<pb::syncservicessoap> p;
  ASSERT_EQ(conn.CreateInstance(p, "SyncServicessoap", address()), 0);
  stub().stop();
  EXPECT_THROW(p->refreshhostcon(), pb::soapexception);
  EXPECT_EQ(conn.CreateInstance(p, "SyncServicessoap", address()), pb::soapconnection::kUnreachable);
  central_stub::Options o;
  o.state_file = (dir_ / "central.db").string();
  o.port = std::atoi(port.str().c_str());
  server_ = std::make_unique<central_stub::Server>(o);
  if (!server_->start()) GTEST_SKIP() << "the port was taken meanwhile: " << server_->error();
  ASSERT_EQ(conn.CreateInstance(p, "SyncServicessoap", address()), 0);
  EXPECT_NO_THROW(p->refreshhostcon());
}

// ------------------------------------------------- a peer of our own

// A loopback HTTP peer whose handling of its connections a test chooses:
// each request is answered (a description for GET, a GetSyncOffset answer
// of 7 for POST) and the connection kept or closed, or the request is read
// and its connection closed without an answer. It keeps no connection
// alive by saying so: each answer is HTTP/1.1 without "Connection: close".
class LoopbackPeer {
 public:
  enum class Action { Answer, AnswerAndClose, CloseUnanswered };
  // The action for the n-th request (from 0) of the c-th connection (from 0).
  using Policy = std::function<Action(int connection, int request)>;

  explicit LoopbackPeer(Policy policy) : policy_(std::move(policy)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& [fd, c] : open_) ::close(fd);
    ::close(listen_);
  }
  int port() const { return port_; }
  std::string address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/syncservice/syncservices.asmx?wsdl";
  }
  int accepted() const { return accepted_.load(); }
  // "connection: first line" of each request, in the order received.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  struct Conn {
    int index = 0;
    int requests = 0;
    std::string in;
  };

  void serve() {
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (auto& [fd, c] : open_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) open_[fd].index = accepted_++;
      }
      for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents) readable(fds[i].fd);
    }
  }

  void readable(int fd) {
    Conn& c = open_[fd];
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      close_conn(fd);
      return;
    }
    c.in.append(buf, static_cast<size_t>(n));
    const size_t head_end = c.in.find("\r\n\r\n");
    if (head_end == std::string::npos) return;
    size_t length = 0;
    const std::string head = c.in.substr(0, head_end);
    if (auto at = head.find("Content-Length: "); at != std::string::npos)
      length = std::stoul(head.substr(at + 16));
    if (c.in.size() < head_end + 4 + length) return;
    const std::string first_line = head.substr(0, head.find("\r\n"));
    c.in.erase(0, head_end + 4 + length);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::to_string(c.index) + ": " + first_line);
    }
    const Action action = policy_(c.index, c.requests++);
    if (action == Action::CloseUnanswered) {
      close_conn(fd);
      return;
    }
    const std::string body = first_line.rfind("GET ", 0) == 0 ? description() : answer();
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ssize_t sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(reply.size()) || action == Action::AnswerAndClose)
      close_conn(fd);
  }

  void close_conn(int fd) {
    ::close(fd);
    open_.erase(fd);
  }

  std::string description() const {
    return "<?xml version=\"1.0\"?><wsdl:definitions xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\""
           " xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\"><wsdl:service name=\"SyncServices\">"
           "<wsdl:port name=\"SyncServicesSoap\" binding=\"tns:SyncServicesSoap\">"
           "<soap:address location=\"http://127.0.0.1:" + std::to_string(port_) +
           "/syncservice/syncservices.asmx\" /></wsdl:port></wsdl:service></wsdl:definitions>";
  }
  static std::string answer() {
    return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
           "envelope/\"><soap:Body><GetSyncOffsetResponse xmlns=\"http://tempuri.org/\">"
           "<GetSyncOffsetResult>7</GetSyncOffsetResult></GetSyncOffsetResponse></soap:Body>"
           "</soap:Envelope>";
  }

  Policy policy_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::map<int, Conn> open_;  // the serving thread only
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

using Action = LoopbackPeer::Action;

class SoapConnectionPeer : public ::testing::Test {
 protected:
  void SetUp() override { test_support::use_short_soap_timeouts(); }
  void TearDown() override { pb::reset_soap_settings(); }
};

TEST_F(SoapConnectionPeer, APeerThatClosesAfterEveryAnswerGetsEachRequestOnceOnANewConnection) {
  LoopbackPeer peer([](int, int) { return Action::AnswerAndClose; });
  ASSERT_GT(peer.port(), 0);
  pb::soapconnection conn;
  std::unique_ptr<pb::syncservicessoap> p;
  ASSERT_EQ(conn.CreateInstance(p, "SyncServicessoap", peer.address()), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p->getsyncoffset("3101"), pb::LongLong(7));
  ASSERT_EQ(conn.CreateInstance(p, "SyncServicessoap", peer.address()), 0);
  EXPECT_EQ(p->getsyncoffset("3101"), pb::LongLong(7));
  const std::string get = "GET /syncservice/syncservices.asmx?wsdl HTTP/1.1";
  const std::string post = "POST /syncservice/syncservices.asmx HTTP/1.1";
  EXPECT_EQ(peer.requests(), (std::vector<std::string>{"0: " + get, "1: " + post, "2: " + post,
                                                       "3: " + post, "4: " + get, "5: " + post}));
  EXPECT_EQ(peer.accepted(), 6);
}

TEST_F(SoapConnectionPeer, ARequestLostOnAKeptConnectionBeforeAnyAnswerGoesOnceMoreOnANewOne) {
  // The peer keeps its connections but drops the second request of each,
  // unanswered: the call goes again, once, on a new connection.
  LoopbackPeer peer([](int, int request) {
    return request == 0 ? Action::Answer : Action::CloseUnanswered;
  });
  ASSERT_GT(peer.port(), 0);
  pb::soapconnection conn;
  std::unique_ptr<pb::syncservicessoap> p;
  ASSERT_EQ(conn.CreateInstance(p, "SyncServicessoap", peer.address()), 0);
  EXPECT_EQ(p->getsyncoffset("3101"), pb::LongLong(7));
  const std::string get = "GET /syncservice/syncservices.asmx?wsdl HTTP/1.1";
  const std::string post = "POST /syncservice/syncservices.asmx HTTP/1.1";
  EXPECT_EQ(peer.requests(), (std::vector<std::string>{"0: " + get, "0: " + post, "1: " + post}));
  EXPECT_EQ(peer.accepted(), 2);
}

TEST_F(SoapConnectionPeer, ARequestLostOnANewConnectionIsNotSentAgain) {
  // The description is answered and its connection closed; the call comes
  // on a new connection, which the peer closes unanswered: the call fails
  // and the peer has seen it once.
  LoopbackPeer peer([](int connection, int) {
    return connection == 0 ? Action::AnswerAndClose : Action::CloseUnanswered;
  });
  ASSERT_GT(peer.port(), 0);
  pb::soapconnection conn;
  std::unique_ptr<pb::syncservicessoap> p;
  ASSERT_EQ(conn.CreateInstance(p, "SyncServicessoap", peer.address()), 0);
  EXPECT_THROW(p->getsyncoffset("3101"), pb::soapexception);
  const std::string get = "GET /syncservice/syncservices.asmx?wsdl HTTP/1.1";
  const std::string post = "POST /syncservice/syncservices.asmx HTTP/1.1";
  EXPECT_EQ(peer.requests(), (std::vector<std::string>{"0: " + get, "1: " + post}));
  EXPECT_EQ(peer.accepted(), 2);
}

}  // namespace
}  // namespace central_test
