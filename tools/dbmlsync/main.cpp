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
#include "platform/mobilink/protocol.h"
#include "platform/registry.h"

namespace {

namespace wire = pb::mlwire;
using pb::lower_ascii;

std::atomic<bool> g_stop{false};
bool g_ignore_stop = false;
// With g_ignore_stop: finish the run and report its result after all,
// instead of hanging until the runtime kills the client.
bool g_finish_after_stop = false;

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

int connect_tcp(const std::string& host, const std::string& port, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0) {
    why = "host '" + host + "' could not be resolved";
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    why = std::strerror(errno);
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  return fd;
}

// Reads one line; nullopt when the connection ends, the stop is asked or
// the time is up.
std::optional<std::string> read_line(int fd, int timeout_ms, bool& timed_out) {
  std::string line;
  timed_out = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (g_stop && !g_ignore_stop) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
    if (n <= 0) return std::nullopt;
    const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(n)));
    size_t take = nl ? static_cast<size_t>(nl - buf) + 1 : static_cast<size_t>(n);
    n = ::recv(fd, buf, take, 0);
    if (n <= 0) return std::nullopt;
    line.append(buf, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      return line;
    }
  }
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

class Run {
 public:
  Run(Options o, wire::Handover h, Reporter& r) : opt_(std::move(o)), hand_(std::move(h)), rep_(r) {}

  int64_t go() {
    auto ext = to_map(split_pairs(opt_.extended));
    if (ext.count("vorel_ignore_stop")) {
      g_ignore_stop = ext["vorel_ignore_stop"] != "0";
      g_finish_after_stop = ext["vorel_ignore_stop"] == "finish";
    }
    int progress_steps = 4;
    if (ext.count("vorel_progress")) progress_steps = std::max(0, std::atoi(ext["vorel_progress"].c_str()));
    int timeout_ms = 60000;
    if (ext.count("timeout")) timeout_ms = std::max(1, std::atoi(ext["timeout"].c_str())) * 1000;

    for (const auto& u : opt_.unknown) rep_.warning("Ignoring unknown option: " + u);
    rep_.display("MobiLink synchronization client (stand-in) started");
    if (!opt_.log_file.empty() && !rep_.log_open()) {
      rep_.warning("Unable to open the log file " + opt_.log_file);
    }

    // The local database.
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

    // The publications and the community's subscriptions to them.
    std::vector<std::string> pubs;
    {
      std::stringstream in(opt_.publications);
      for (std::string p; std::getline(in, p, ',');) {
        while (!p.empty() && p.front() == ' ') p.erase(0, 1);
        while (!p.empty() && p.back() == ' ') p.pop_back();
        if (!p.empty()) pubs.push_back(p);
      }
    }
    if (pubs.empty()) {
      rep_.error("No publication was given");
      return end(1);
    }
    std::string user = opt_.user;
    if (user.empty()) user = site_name_for(pubs.front());
    if (user.empty()) {
      rep_.error("No synchronization subscription found for publication '" + pubs.front() + "'");
      return end(1);
    }
    std::vector<Subscription> subs;
    for (const std::string& p : pubs) {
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
          {pb::Value(s.publication_id), pb::Value(user)}, row);
      if (o.sqlcode != 0) {
        rep_.error("No subscription to publication '" + p + "' for user '" + user + "'");
        return end(1);
      }
      s.sync_id = row[0].as_longlong().value_or(0);
      s.progress = row[1].as_longlong().value_or(0);
      s.server_connect = text_of(row[2]);
      s.option = text_of(row[3]);
      subs.push_back(s);
    }

    rep_.event("ue_begin_sync", {pb::Value(user), pb::Value(opt_.publications)});
    began_ = true;

    // Where the server is: the -e address, else the subscription's.
    std::string host, port;
    parse_address(user_server_connect(user), host, port);
    parse_address(subs.front().server_connect, host, port);
    if (ext.count("adr")) parse_address(ext["adr"], host, port);
    if (host.empty()) host = "localhost";
    if (port.empty()) port = "2439";
    if (stopped()) return cancelled();

    rep_.display("Connecting to MobiLink server at '" + host + ":" + port + "' using TCPIP");
    std::string why;
    int sock = connect_tcp(host, port, why);
    if (sock < 0) {
      rep_.error("Unable to connect to the MobiLink server: TCPIP communication error: "
                 "connection to '" + host + ":" + port + "' failed (" + why + ")");
      return end(1);
    }
    sock_ = sock;
    rep_.event("ue_connect_mobilink", {});
    connected_ = true;
    if (stopped()) return cancelled();

    // Log scan.
    rep_.event("ue_begin_logscan", {pb::Value(0)});
    int64_t offset = 0;
    for (const auto& s : subs) offset = std::max(offset, s.progress);
    for (int i = 1; i <= progress_steps; ++i) {
      if (stopped()) return cancelled();
      int32_t index = static_cast<int32_t>(progress_steps ? (100LL * i) / progress_steps : 100);
      rep_.event("ue_progress_info", {pb::Value(index), pb::Value(100)});
    }
    rep_.event("ue_end_logscan", {});
    if (stopped()) return cancelled();

    // Upload.
    rep_.event("ue_begin_upload", {});
    nlohmann::json req = {{"type", "upload"},
                          {"user", user},
                          {"publications", pubs},
                          {"progress", offset},
                          {"upload_rows", 0}};
    std::string line = req.dump() + "\n";
    if (::send(sock, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      rep_.error("TCPIP communication error: the connection to the MobiLink server was lost");
      return end(6);
    }
    rep_.event("ue_end_upload", {});
    rep_.event("ue_wait_for_upload_ack", {});
    bool timed_out = false;
    auto answer_line = read_line(sock, timeout_ms, timed_out);
    if (!answer_line) {
      if (stopped()) return cancelled();
      rep_.error(timed_out ? "TCPIP communication error: the MobiLink server did not answer in time"
                           : "TCPIP communication error: the connection to the MobiLink server "
                             "was lost");
      return end(6);
    }
    nlohmann::json ans = nlohmann::json::parse(*answer_line, nullptr, false);
    if (ans.is_discarded() || !ans.is_object()) {
      rep_.error("Protocol error: the MobiLink server sent an answer that cannot be read");
      return end(1);
    }
    if (ans.value("type", "") == "error") {
      int64_t code = ans.value("code", int64_t{1});
      rep_.error(ans.value("text", std::string("The MobiLink server refused the synchronization")));
      rep_.event("ue_upload_ack", {pb::Value(1)});
      return end(code);
    }
    rep_.event("ue_upload_ack", {pb::Value(0)});

    // Download.
    if (stopped()) return cancelled();
    rep_.event("ue_begin_download", {});
    int32_t rows = static_cast<int32_t>(ans.value("download_rows", 0));
    int32_t deletes = static_cast<int32_t>(ans.value("delete_rows", 0));
    int64_t new_progress = ans.value("progress", offset);
    std::string download_time = ans.value("last_download_time", std::string());
    for (const auto& s : subs) {
      auto o = db_->execute("UPDATE SYSSYNC SET progress = ?, last_download_time = ? WHERE sync_id = ?",
                            {pb::Value(new_progress),
                             download_time.empty() ? pb::Value() : pb::Value(download_time),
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
      rep_.display("Download stream: received " + std::to_string(rows) + " inserts/updates, " +
                   std::to_string(deletes) + " deletes");
    }
    rep_.event("ue_end_download", {pb::Value(rows), pb::Value(deletes)});
    rep_.display("Synchronization progress offset is now " + std::to_string(new_progress));
    return end(0);
  }

 private:
  bool stopped() const { return g_stop && !g_ignore_stop; }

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
};

void usage() {
  std::printf(
      "usage: dbmlsync [-c \"dsn=...;UID=...\"] -n pub[,pub...] [-u user] [-Q] [-v...]\n"
      "                [-o logfile] [-k] [-e \"name=value;...\"]\n"
      "The stand-in MobiLink synchronisation client. Started by the runtime, it\n"
      "receives the database password, key and MobiLink password over the socket\n"
      "named by %s and reports its progress there; run alone it prints\n"
      "its progress events on standard output.\n"
      "Extended options: adr='host=H;port=P', timeout=SECONDS, and for tests\n"
      "vorel_progress=N (progress events of the log scan), vorel_exit=noresult,\n"
      "vorel_ignore_stop=1 (hang after a stop request) or vorel_ignore_stop=finish\n"
      "(complete the run and report its result despite the stop request).\n",
      wire::kFdVariable);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string& into) {
      if (i + 1 < argc) into = argv[++i];
    };
    if (a == "--help" || a == "-h" || a == "-?") {
      usage();
      return 0;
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

  int fd = -1;
  wire::Handover hand;
  if (const char* v = std::getenv(wire::kFdVariable)) {
    fd = std::atoi(v);
    ::unsetenv(wire::kFdVariable);
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    if (!wire::decode_handover(line, hand)) {
      std::fprintf(stderr, "dbmlsync: no hand-over from the runtime\n");
      return 1;
    }
    for (const auto& [letter, folder] : hand.drives) pb::map_drive(letter, folder);
    if (!hand.registry_file.empty()) pb::set_registry_file(hand.registry_file);
    if (hand.current_folder) pb::ChangeDirectory(pb::String(*hand.current_folder));
    if (hand.mlpassword && !opt.mlpassword) opt.mlpassword = hand.mlpassword;
    // Stop requests from the runtime.
    std::thread([fd]() {
      std::string buf;
      char ch;
      while (::recv(fd, &ch, 1, 0) == 1) {
        if (ch != '\n') {
          buf += ch;
          continue;
        }
        if (buf == "stop") g_stop = true;
        buf.clear();
      }
      // The runtime closed its end: stop as well.
      g_stop = true;
    }).detach();
  }

  Reporter rep(fd);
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
  Run run(opt, hand, rep);
  int64_t rc = run.go();

  if (g_ignore_stop && g_stop && !g_finish_after_stop) {
    // Test behaviour: a client that does not react to a stop request.
    for (;;) ::pause();
  }
  if (ext.count("vorel_exit") && ext["vorel_exit"] == "noresult") return 3;
  rep.result(rc);
  return static_cast<int>(rc & 0xff);
}
