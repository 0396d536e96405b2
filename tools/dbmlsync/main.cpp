// dbmlsync: the stand-in MobiLink synchronisation client.
//
// Started by the runtime's run function with the command line that the
// driver built (secrets taken out), it opens the local database through its
// data source, checks the publications and the community's subscriptions in
// SYSSYNC, connects over TCP to the synchronisation server that the
// subscriptions name, uploads, receives the acknowledgement with the new
// progress offset and download time, records them in SYSSYNC, and reports
// its progress as events over the socket the runtime gave it. Its log file
// (-o) and its messages never hold a secret.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ascii.h"
#include "platform/db/engine.h"
#include "platform/files.h"
#include "platform/guard.h"
#include "platform/json_depth.h"
#include "platform/mobilink/protocol.h"
#include "platform/registry.h"

namespace {

namespace wire = pb::mlwire;
using pb::lower_ascii;

// A stop request that the client obeys.
std::atomic<bool> g_stop{false};
// Stop requests received, obeyed or not.
std::atomic<int> g_stop_requests{0};
// Test behaviours (extended options, or the server's greeting):
// vorel_ignore_stop=1: no answer to a stop request, and hang after the run;
std::atomic<bool> g_ignore_stop{false};
// vorel_ignore_stop=finish: no answer either, but finish the run and report;
std::atomic<bool> g_finish_after_stop{false};
// vorel_cancel=refuse: answer every stop request that the run cannot stop.
std::atomic<bool> g_refuse_stop{false};

// The longest line that the client reads from the synchronisation server.
constexpr size_t kMaxServerLine = 64 * 1024;
// The default for the time-out of the connect and of each answer.
constexpr int kDefaultTimeoutSeconds = 60;

// ------------------------------------------------------------ output

class Reporter {
 public:
  explicit Reporter(int fd) : fd_(fd) {}
  void open_log(const std::string& windows_path, const std::filesystem::path& local) {
    log_.open(local, std::ios::app | std::ios::binary);
    log_name_ = windows_path;
  }
  bool log_open() const { return log_.is_open(); }

  void event(const std::string& name, const pb::Args& args) { write(wire::encode_event(name, args)); }
  void result(int64_t rc) { write(wire::encode_result(rc)); }
  void stop_answer(bool accepted) { write(wire::encode_stop_answer(accepted)); }

  void display(const std::string& text) {
    log('I', text);
    event("ue_display_msg", {pb::Value(text)});
  }
  void warning(const std::string& text) {
    log('W', text);
    event("ue_warning_msg", {pb::Value(text)});
  }
  void error(const std::string& text) {
    log('E', text);
    event("ue_error_msg", {pb::Value(text)});
  }
  void log(char kind, const std::string& text) {
    if (!log_.is_open()) return;
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    log_ << kind << ". " << stamp << ". " << text << "\r\n";
    log_.flush();
  }

 private:
  void write(const std::string& line) {
    if (fd_ < 0) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      return;
    }
    std::lock_guard<std::mutex> l(mu_);
    size_t off = 0;
    while (off < line.size()) {
      ssize_t w = ::send(fd_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
      if (w < 0) {
        if (errno == EINTR) continue;
        // The runtime is gone: nobody is left to report to.
        std::_Exit(1);
      }
      off += static_cast<size_t>(w);
    }
  }
  int fd_;
  std::mutex mu_;
  std::ofstream log_;
  std::string log_name_;
};

// ------------------------------------------------------------ arguments

struct Options {
  std::string connect;      // -c, without secrets
  std::string publications; // -n
  std::string user;         // -u
  std::optional<std::string> mlpassword;
  std::string log_file;     // -o (Windows form)
  std::string extended;     // -e
  bool quiet = false, keep = false;
  std::string verbosity;
  std::vector<std::string> unknown;
};

std::vector<std::pair<std::string, std::string>> split_pairs(const std::string& s) {
  // "a=b;c='d;e';f" -> pairs; single quotes group.
  std::vector<std::pair<std::string, std::string>> out;
  std::string cur;
  bool quoted = false;
  auto flush = [&]() {
    if (cur.empty()) return;
    size_t eq = cur.find('=');
    std::string k = eq == std::string::npos ? cur : cur.substr(0, eq);
    std::string v = eq == std::string::npos ? "" : cur.substr(eq + 1);
    while (!k.empty() && k.front() == ' ') k.erase(0, 1);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
    out.emplace_back(k, v);
    cur.clear();
  };
  for (char c : s) {
    if (c == '\'') quoted = !quoted;
    if ((c == ';' || c == ',') && !quoted) {
      flush();
      continue;
    }
    cur += c;
  }
  flush();
  return out;
}

std::map<std::string, std::string> to_map(const std::vector<std::pair<std::string, std::string>>& v) {
  std::map<std::string, std::string> m;
  for (const auto& [k, val] : v) m[lower_ascii(k)] = val;
  return m;
}

// Whether the installation is marked for tests (the runtime says so in its
// hand-over); run alone, the client has no installation and no test
// behaviours.
bool g_test_facilities = false;

// The test behaviours ("vorel_..." options) of `options`, which came from
// `source`: kept in an installation marked for tests, taken out elsewhere,
// with a line in the log when `log` says so (once for each source).
void admit_test_options(std::map<std::string, std::string>& options, const char* source,
                        Reporter& rep, bool log) {
  if (g_test_facilities) return;
  std::string names;
  size_t count = 0;
  for (auto it = options.begin(); it != options.end();) {
    if (it->first.rfind("vorel_", 0) != 0) {
      ++it;
      continue;
    }
    if (++count <= 8) names += (names.empty() ? "" : ", ") + it->first.substr(0, 40);
    it = options.erase(it);
  }
  if (count == 0 || !log) return;
  if (count > 8) names += " and " + std::to_string(count - 8) + " more";
  rep.log('W', std::string("Ignoring the test options ") + names + " from " + source +
                   ": this installation is not marked for tests");
}

// The test behaviours among the extended options.
void apply_test_options(std::map<std::string, std::string>& ext) {
  if (ext.count("vorel_ignore_stop")) {
    g_ignore_stop = ext["vorel_ignore_stop"] != "0";
    g_finish_after_stop = ext["vorel_ignore_stop"] == "finish";
  }
  if (ext.count("vorel_cancel")) g_refuse_stop = ext["vorel_cancel"] == "refuse";
}

// "host=a;port=b" (also inside adr='...').
void parse_address(const std::string& text, std::string& host, std::string& port) {
  std::string s = text;
  for (char& c : s) {
    if (c == ',') c = ';';
  }
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, ';');) {
    size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    std::string k = lower_ascii(part.substr(0, eq)), v = part.substr(eq + 1);
    while (!k.empty() && k.front() == ' ') k.erase(0, 1);
    if (k == "host") host = v;
    if (k == "port") port = v;
  }
}

// ------------------------------------------------------------ network

// Connects within `timeout_ms` (a stop request ends the wait too).
int connect_tcp(const std::string& host, const std::string& port, int timeout_ms, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0) {
    why = "host '" + host + "' could not be resolved";
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int fd = -1;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      for (;;) {
        if (g_stop && !g_ignore_stop) {
          why = "the connection was abandoned";
          break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
          why = "no answer within " + std::to_string(timeout_ms / 1000) + " seconds";
          break;
        }
        pollfd p{fd, POLLOUT, 0};
        int pr = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
        if (pr < 0 && errno != EINTR) {
          why = std::strerror(errno);
          break;
        }
        if (pr <= 0) continue;
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) r = 0;
        else why = std::strerror(err);
        break;
      }
    } else if (r != 0) {
      why = std::strerror(errno);
    }
    if (r == 0) break;
    ::close(fd);
    fd = -1;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  ::freeaddrinfo(res);
  return fd;
}

enum class ReadEnd { Line, Closed, TimedOut, Stopped, TooLong };

// Reads one line of at most kMaxServerLine bytes within `timeout_ms`.
ReadEnd read_line(int fd, int timeout_ms, std::string& line) {
  line.clear();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (g_stop && !g_ignore_stop) return ReadEnd::Stopped;
    if (std::chrono::steady_clock::now() >= deadline) return ReadEnd::TimedOut;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) return ReadEnd::Closed;
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return ReadEnd::Closed;
    const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(n)));
    size_t take = nl ? static_cast<size_t>(nl - buf) + 1 : static_cast<size_t>(n);
    n = ::recv(fd, buf, take, 0);
    if (n <= 0) return ReadEnd::Closed;
    line.append(buf, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (line.size() > kMaxServerLine) return ReadEnd::TooLong;
      return ReadEnd::Line;
    }
    if (line.size() > kMaxServerLine) return ReadEnd::TooLong;
  }
}

// An answer's number field: absent gives `fallback`; present, it must be a
// whole number within [lo, hi].
bool number_field(const nlohmann::json& j, const char* name, int64_t lo, int64_t hi,
                  int64_t fallback, int64_t& out) {
  auto it = j.find(name);
  if (it == j.end()) {
    out = fallback;
    return true;
  }
  if (!it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    uint64_t u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(hi)) return false;
    out = static_cast<int64_t>(u);
  } else {
    out = it->get<int64_t>();
  }
  return out >= lo && out <= hi;
}

// A line of the server as JSON; discarded when it is no JSON or nested
// deeper than any answer of the protocol.
nlohmann::json readable_json(const std::string& line) {
  if (!pb::json_nesting_within(line, 16)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(line, nullptr, false);
}

bool text_field(const nlohmann::json& j, const char* name, std::string& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// ------------------------------------------------------------ the run

struct Subscription {
  std::string publication;
  int64_t publication_id = 0;
  int64_t sync_id = 0;
  int64_t progress = 0;
  std::string server_connect, option;
};

std::string text_of(const pb::Value& v) { return pb::text_or_empty(v.as_string()); }

std::string hex(const std::string& bytes) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}

class Run {
 public:
  Run(Options o, wire::Handover h, Reporter& r) : opt_(std::move(o)), hand_(std::move(h)), rep_(r) {}

  int64_t go() {
    take_options();
    if (auto rc = open_database()) return *rc;
    if (auto rc = find_subscriptions()) return *rc;
    rep_.event("ue_begin_sync", {pb::Value(user_), pb::Value(opt_.publications)});
    began_ = true;
    if (auto rc = connect_server()) return *rc;
    if (auto rc = read_greeting()) return *rc;
    if (auto rc = scan_log()) return *rc;
    if (auto rc = upload()) return *rc;
    return download();
  }

 // The run is to end without reporting a result (test behaviour).
  bool no_result() const { return no_result_; }

 private:
  // A phase's outcome: none when the run goes on, else the run's result
  // (its end already reported).
  using Ended = std::optional<int64_t>;

  // The extended options (the time-out, test behaviours) and the warnings
  // about the command line.
  void take_options() {
    ext_ = to_map(split_pairs(opt_.extended));
    admit_test_options(ext_, "the command line", rep_, /*log*/ false);  // logged at the start
    take_test_options(ext_);
    if (ext_.count("timeout")) {
      const std::string& t = ext_["timeout"];
      char* end = nullptr;
      errno = 0;
      long v = std::strtol(t.c_str(), &end, 10);
      if (t.empty() || *end != '\0' || errno != 0 || v < 1 || v > 86400) {
        rep_.warning("Ignoring the time-out '" + t + "': it must be a whole number of seconds from 1 "
                     "to 86400; using " + std::to_string(kDefaultTimeoutSeconds));
      } else {
        timeout_ms_ = static_cast<int>(v) * 1000;
      }
    }

    for (const auto& u : opt_.unknown) rep_.warning("Ignoring unknown option: " + u);
    rep_.display("MobiLink synchronization client (stand-in) started");
    if (!opt_.log_file.empty() && !rep_.log_open()) {
      rep_.warning("Unable to open the log file " + opt_.log_file);
    }
  }

  // The local database, through its data source, with the secrets of the
  // hand-over.
  Ended open_database() {
    auto conn = to_map(split_pairs(opt_.connect));
    std::string dsn = conn.count("dsn") ? conn["dsn"] : "";
    std::string uid = conn.count("uid") ? conn["uid"] : (conn.count("userid") ? conn["userid"] : "");
    std::string pwd, dbkey;
    for (const auto& [k, v] : hand_.connect_secrets) {
      std::string key = lower_ascii(k);
      if (key == "pwd" || key == "password") pwd = v.value_or("");
      if (key == "dbkey" || key == "dbky") dbkey = v.value_or("");
    }
    if (uid.empty()) uid = data_source_user(dsn);
    rep_.display("Connecting to the local database (data source '" + dsn + "')");
    std::string error;
    std::filesystem::path file = pb::db::resolve_data_source(dsn, error);
    if (!file.empty()) db_ = pb::db::DatabaseConnection::open(file, uid, pwd, dbkey, error);
    if (!db_) {
      rep_.error("Unable to connect to the database: " + error);
      return end(1);
    }
    return std::nullopt;
  }

  // The publications and the community's subscriptions to them.
  Ended find_subscriptions() {
    {
      std::stringstream in(opt_.publications);
      for (std::string p; std::getline(in, p, ',');) {
        while (!p.empty() && p.front() == ' ') p.erase(0, 1);
        while (!p.empty() && p.back() == ' ') p.pop_back();
        if (!p.empty()) pubs_.push_back(p);
      }
    }
    if (pubs_.empty()) {
      rep_.error("No publication was given");
      return end(1);
    }
    user_ = opt_.user;
    if (user_.empty()) user_ = site_name_for(pubs_.front());
    if (user_.empty()) {
      rep_.error("No synchronization subscription found for publication '" + pubs_.front() + "'");
      return end(1);
    }
    for (const std::string& p : pubs_) {
      std::vector<pb::Value> row;
      auto o = db_->select_row("SELECT publication_id FROM SYSPUBLICATION WHERE publication_name = ?",
                               {pb::Value(p)}, row);
      if (o.sqlcode != 0) {
        rep_.error("Publication '" + p + "' not found");
        return end(1);
      }
      Subscription s;
      s.publication = p;
      s.publication_id = row[0].as_longlong().value_or(0);
      o = db_->select_row(
          "SELECT sync_id, progress, server_connect, option FROM SYSSYNC "
          "WHERE publication_id = ? AND site_name = ?",
          {pb::Value(s.publication_id), pb::Value(user_)}, row);
      if (o.sqlcode != 0) {
        rep_.error("No subscription to publication '" + p + "' for user '" + user_ + "'");
        return end(1);
      }
      s.sync_id = row[0].as_longlong().value_or(0);
      s.progress = row[1].as_longlong().value_or(0);
      s.server_connect = text_of(row[2]);
      s.option = text_of(row[3]);
      subs_.push_back(s);
    }
    return std::nullopt;
  }

  // The synchronisation server: the -e address, else the subscription's.
  Ended connect_server() {
    std::string host, port;
    parse_address(user_server_connect(user_), host, port);
    parse_address(subs_.front().server_connect, host, port);
    if (ext_.count("adr")) parse_address(ext_["adr"], host, port);
    if (host.empty()) host = "localhost";
    if (port.empty()) port = "2439";
    if (stopped()) return cancelled();

    rep_.display("Connecting to MobiLink server at '" + host + ":" + port + "' using TCPIP");
    std::string why;
    int sock = connect_tcp(host, port, timeout_ms_, why);
    if (sock < 0) {
      if (stopped()) return cancelled();
      rep_.error("Unable to connect to the MobiLink server: TCPIP communication error: "
                 "connection to '" + host + ":" + port + "' failed (" + why + ")");
      return end(1);
    }
    sock_ = sock;
    rep_.event("ue_connect_mobilink", {});
    connected_ = true;
    if (stopped()) return cancelled();
    return std::nullopt;
  }

  // The server's greeting, which may carry test behaviours for the run.
  Ended read_greeting() {
    std::string greeting;
    ReadEnd got = read_line(sock_, timeout_ms_, greeting);
    if (got != ReadEnd::Line) return server_failed(got);
    nlohmann::json hello = readable_json(greeting);
    std::string type, options;
    if (hello.is_discarded() || !hello.is_object() || !text_field(hello, "type", type) ||
        type != "hello" || !text_field(hello, "client_options", options)) {
      rep_.error("Protocol error: the MobiLink server sent a greeting that cannot be read");
      return end(1);
    }
    auto server_options = to_map(split_pairs(options));
    admit_test_options(server_options, "the MobiLink server's greeting", rep_, true);
    take_test_options(server_options);
    return std::nullopt;
  }

  // The log scan: where the upload starts (the furthest progress offset of
  // the subscriptions).
  Ended scan_log() {
    rep_.event("ue_begin_logscan", {pb::Value(0)});
    for (const auto& s : subs_) offset_ = std::max(offset_, s.progress);
    for (int i = 1; i <= progress_steps_; ++i) {
      if (stopped()) return cancelled();
      int32_t index = static_cast<int32_t>(progress_steps_ ? (100LL * i) / progress_steps_ : 100);
      rep_.event("ue_progress_info", {pb::Value(index), pb::Value(100)});
    }
    rep_.event("ue_end_logscan", {});
    if (stopped()) return cancelled();
    return std::nullopt;
  }

  // The upload and the server's answer to it: a refusal ends the run, an
  // acknowledgement gives what the download records.
  Ended upload() {
    rep_.event("ue_begin_upload", {});
    if (wait_for_stop_) {
      // Test behaviour: hold here until a stop request has come (or the
      // time-out has passed), whatever the answer to it.
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
      while (g_stop_requests == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (stopped()) return cancelled();
    nlohmann::json req = {{"type", "upload"},
                          {"user", user_},
                          {"publications", pubs_},
                          {"progress", offset_},
                          {"upload_rows", 0}};
    // The MobiLink password, byte for byte (hex digits), when there is one.
    if (opt_.mlpassword) req["password_hex"] = hex(*opt_.mlpassword);
    std::string line =
        req.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (::send(sock_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      rep_.error("TCPIP communication error: the connection to the MobiLink server was lost");
      return end(6);
    }
    rep_.event("ue_end_upload", {});
    rep_.event("ue_wait_for_upload_ack", {});
    std::string answer_line;
    ReadEnd got = read_line(sock_, timeout_ms_, answer_line);
    if (got != ReadEnd::Line) return server_failed(got);
    nlohmann::json ans = readable_json(answer_line);
    std::string type;
    if (ans.is_discarded() || !ans.is_object() || !text_field(ans, "type", type) ||
        (type != "error" && type != "ack")) {
      rep_.error("Protocol error: the MobiLink server sent an answer that cannot be read");
      return end(1);
    }
    if (type == "error") {
      int64_t code = 1;
      std::string text = "The MobiLink server refused the synchronization";
      if (!number_field(ans, "code", INT32_MIN, INT32_MAX, 1, code) || !text_field(ans, "text", text)) {
        rep_.error("Protocol error: the MobiLink server sent a refusal that cannot be read");
        return end(1);
      }
      rep_.error(text);
      rep_.event("ue_upload_ack", {pb::Value(1)});
      return end(code);
    }
    ack_.progress = offset_;
    if (!number_field(ans, "download_rows", 0, INT32_MAX, 0, ack_.rows) ||
        !number_field(ans, "delete_rows", 0, INT32_MAX, 0, ack_.deletes) ||
        !number_field(ans, "progress", INT64_MIN, INT64_MAX, offset_, ack_.progress) ||
        !text_field(ans, "last_download_time", ack_.download_time)) {
      rep_.error("Protocol error: the MobiLink server sent an acknowledgement that cannot be read");
      return end(1);
    }
    rep_.event("ue_upload_ack", {pb::Value(0)});
    return std::nullopt;
  }

  // The download: the new progress offset and download time recorded in
  // SYSSYNC, in one transaction.
  int64_t download() {
    if (stopped()) return cancelled();
    rep_.event("ue_begin_download", {});
    for (const auto& s : subs_) {
      auto o = db_->execute("UPDATE SYSSYNC SET progress = ?, last_download_time = ? WHERE sync_id = ?",
                            {pb::Value(ack_.progress),
                             ack_.download_time.empty() ? pb::Value() : pb::Value(ack_.download_time),
                             pb::Value(s.sync_id)},
                            false);
      if (o.sqlcode != 0) {
        db_->rollback();
        rep_.error("Unable to record the synchronization progress: " + o.text);
        return end(1);
      }
    }
    auto c = db_->commit();
    if (c.sqlcode != 0) {
      rep_.error("Unable to record the synchronization progress: " + c.text);
      return end(1);
    }
    if (opt_.verbosity.find('n') != std::string::npos) {
      rep_.display("Download stream: received " + std::to_string(ack_.rows) + " inserts/updates, " +
                   std::to_string(ack_.deletes) + " deletes");
    }
    rep_.event("ue_end_download", {pb::Value(static_cast<int32_t>(ack_.rows)),
                                   pb::Value(static_cast<int32_t>(ack_.deletes))});
    rep_.display("Synchronization progress offset is now " + std::to_string(ack_.progress));
    return end(0);
  }

  bool stopped() const { return g_stop && !g_ignore_stop; }

  // Test behaviours from the extended options or the server's greeting.
  void take_test_options(std::map<std::string, std::string>& o) {
    apply_test_options(o);
    if (o.count("vorel_progress")) {
      char* end = nullptr;
      long v = std::strtol(o["vorel_progress"].c_str(), &end, 10);
      progress_steps_ = static_cast<int>(std::clamp<long>(v, 0, 1000000));
    }
    if (o.count("vorel_exit")) no_result_ = o["vorel_exit"] == "noresult";
    if (o.count("vorel_wait_for_stop")) wait_for_stop_ = o["vorel_wait_for_stop"] == "1";
  }

  int64_t server_failed(ReadEnd why) {
    switch (why) {
      case ReadEnd::Stopped:
        return cancelled();
      case ReadEnd::TimedOut:
        rep_.error("TCPIP communication error: the MobiLink server did not answer in time");
        return end(6);
      case ReadEnd::TooLong:
        rep_.error("Protocol error: the MobiLink server sent a message longer than " +
                   std::to_string(kMaxServerLine) + " bytes");
        return end(1);
      case ReadEnd::Closed:
      case ReadEnd::Line:
        break;
    }
    rep_.error("TCPIP communication error: the connection to the MobiLink server was lost");
    return end(6);
  }

  int64_t cancelled() {
    rep_.error("Synchronization was cancelled");
    return end(1);
  }

  int64_t end(int64_t rc) {
    if (connected_) {
      rep_.event("ue_disconnect_mobilink", {});
      ::close(sock_);
      connected_ = false;
    }
    if (began_) rep_.event("ue_end_sync", {pb::Value(static_cast<int32_t>(rc))});
    rep_.display(rc == 0 ? "Synchronization completed"
                         : "Synchronization failed (result " + std::to_string(rc) + ")");
    return rc;
  }

  std::string data_source_user(const std::string& dsn) {
    const pb::String key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\" + dsn;
    for (const char* name : {"UID", "UserID"}) {
      pb::String v;
      if (pb::RegistryGet(key, name, v) == 1 && !pb::is_null_or_empty(v)) return v.str();
    }
    return "dba";
  }

  std::string site_name_for(const std::string& pub) {
    std::vector<pb::Value> row;
    auto o = db_->select_row(
        "SELECT s.site_name FROM SYSSYNC s JOIN SYSPUBLICATION p ON p.publication_id = "
        "s.publication_id WHERE p.publication_name = ? AND s.site_name IS NOT NULL "
        "AND s.site_name <> '' ORDER BY s.sync_id",
        {pb::Value(pub)}, row);
    return o.sqlcode == 0 ? text_of(row[0]) : "";
  }

  std::string user_server_connect(const std::string& user) {
    std::vector<pb::Value> row;
    auto o = db_->select_row(
        "SELECT server_connect FROM SYSSYNC WHERE publication_id IS NULL AND site_name = ?",
        {pb::Value(user)}, row);
    return o.sqlcode == 0 ? text_of(row[0]) : "";
  }

  Options opt_;
  wire::Handover hand_;
  Reporter& rep_;
  std::unique_ptr<pb::db::DatabaseConnection> db_;
  int sock_ = -1;
  bool connected_ = false, began_ = false;
  int progress_steps_ = 4;
  bool no_result_ = false, wait_for_stop_ = false;
  // What the phases find, for the phases after them.
  std::map<std::string, std::string> ext_;  // the extended options
  int timeout_ms_ = kDefaultTimeoutSeconds * 1000;
  std::vector<std::string> pubs_;
  std::string user_;
  std::vector<Subscription> subs_;
  int64_t offset_ = 0;  // where the upload starts
  struct Ack {
    int64_t rows = 0, deletes = 0, progress = 0;
    std::string download_time;
  } ack_;  // the server's acknowledgement of the upload
};

void usage() {
  std::printf(
      "usage: dbmlsync [-c \"dsn=...;UID=...\"] -n pub[,pub...] [-u user] [-Q] [-v...]\n"
      "                [-o logfile] [-k] [-e \"name=value;...\"]\n"
      "The stand-in MobiLink synchronisation client. Started by the runtime, it\n"
      "receives the database password, key and MobiLink password over the socket\n"
      "named by %s and reports its progress there; run alone it prints\n"
      "its progress events on standard output.\n"
      "Extended options: adr='host=H;port=P', timeout=SECONDS (the connect and\n"
      "each answer of the server; default %d), and for tests (also taken from the\n"
      "synchronisation server's greeting; obeyed only when the runtime says that\n"
      "the installation is marked for tests, vorel-install --test-facilities;\n"
      "elsewhere ignored, with a line in the log):\n"
      "  vorel_progress=N       progress events of the log scan\n"
      "  vorel_exit=noresult    end without reporting a result\n"
      "  vorel_wait_for_stop=1  hold after the upload has begun until a stop request\n"
      "  vorel_cancel=refuse    answer stop requests that the run cannot stop now\n"
      "  vorel_ignore_stop=1    leave stop requests unanswered and hang after the run\n"
      "  vorel_ignore_stop=finish  leave them unanswered, finish and report\n",
      wire::kFdVariable, kDefaultTimeoutSeconds);
}

// The command line as the runtime built it. False when it asks for help
// (printed).
bool parse_arguments(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string& into) {
      if (i + 1 < argc) into = argv[++i];
    };
    if (a == "--help" || a == "-h" || a == "-?") {
      usage();
      return false;
    } else if (a == "-c") {
      next(opt.connect);
    } else if (a == "-n") {
      next(opt.publications);
    } else if (a == "-u") {
      next(opt.user);
    } else if (a == "-mp") {
      std::string p;
      next(p);
      opt.mlpassword = p;
    } else if (a == "-o" || a == "-ot") {
      next(opt.log_file);
    } else if (a == "-e") {
      next(opt.extended);
    } else if (a == "-Q" || a == "-q") {
      opt.quiet = true;
    } else if (a == "-k") {
      opt.keep = true;
    } else if (a.rfind("-v", 0) == 0) {
      opt.verbosity = a.substr(2);
    } else {
      opt.unknown.push_back(a);
    }
  }
  return true;
}

// The hand-over, the first line on the runtime's socket: the secrets and
// the runtime's drives, registry file and current folder, which this
// process takes over. False when it does not come whole.
bool receive_handover(int fd, wire::Handover& hand, Options& opt) {
  std::string line;
  char c;
  bool whole = false;
  while (line.size() <= wire::kMaxHandoverLine && ::read(fd, &c, 1) == 1) {
    if (c == '\n') {
      whole = true;
      break;
    }
    line += c;
  }
  if (!whole || !wire::decode_handover(line, hand)) return false;
  for (const auto& [letter, folder] : hand.drives) pb::map_drive(letter, folder);
  if (!hand.registry_file.empty()) pb::set_registry_file(hand.registry_file);
  if (hand.current_folder) pb::ChangeDirectory(pb::String(*hand.current_folder));
  if (hand.mlpassword && !opt.mlpassword) opt.mlpassword = hand.mlpassword;
  g_test_facilities = hand.test_facilities;
  return true;
}

// Stop requests from the runtime, each answered at once, on a thread of
// their own while the run goes on.
void answer_stop_requests(int fd, Reporter& rep) {
  std::thread([fd, &rep]() {
    std::string buf;
    char ch;
    while (::recv(fd, &ch, 1, 0) == 1) {
      if (ch != '\n') {
        if (buf.size() < 64) buf += ch;
        continue;
      }
      if (buf == "stop") {
        ++g_stop_requests;
        if (g_ignore_stop) {
          g_stop = true;  // noted, not obeyed, not answered
        } else if (g_refuse_stop) {
          rep.stop_answer(false);
        } else {
          rep.stop_answer(true);
          g_stop = true;
        }
      }
      buf.clear();
    }
    // The runtime closed its end: stop as well.
    g_stop = true;
    ++g_stop_requests;
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: the secrets of the hand-over stay out of core
  // files and out of other processes' reach.
  pb::guard_process();
  ::signal(SIGPIPE, SIG_IGN);
  Options opt;
  if (!parse_arguments(argc, argv, opt)) return 0;

  int fd = -1;
  wire::Handover hand;
  if (const char* v = std::getenv(wire::kFdVariable)) {
    fd = std::atoi(v);
    ::unsetenv(wire::kFdVariable);
    if (!receive_handover(fd, hand, opt)) {
      std::fprintf(stderr, "dbmlsync: no hand-over from the runtime\n");
      return 1;
    }
  }

  // Never destroyed: the thread that answers stop requests may still use it
  // while the program ends.
  Reporter& rep = *new Reporter(fd);
  if (!opt.log_file.empty()) {
    std::filesystem::path local = pb::to_local(pb::String(opt.log_file));
    if (!local.empty()) rep.open_log(opt.log_file, local);
  }
  {
    // The command line as received holds no secret; the log shows it.
    std::string line = "dbmlsync";
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    rep.log('I', "Command line: " + line);
  }

  auto ext = to_map(split_pairs(opt.extended));
  admit_test_options(ext, "the command line", rep, true);
  apply_test_options(ext);
  if (fd >= 0) answer_stop_requests(fd, rep);

  Run run(opt, hand, rep);
  int64_t rc = 1;
  try {
    rc = run.go();
  } catch (const std::exception& e) {
    // Nothing the run meets may end the client without a result.
    rep.error(std::string("Internal error of the synchronization client: ") + e.what());
    rc = 1;
  }

  if (g_ignore_stop && g_stop && !g_finish_after_stop) {
    // Test behaviour: a client that does not react to a stop request.
    for (;;) ::pause();
  }
  if (run.no_result()) return 3;
  rep.result(rc);
  return static_cast<int>(rc & 0xff);
}
