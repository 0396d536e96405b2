/*
 * Runs a small TCP server that speaks JSON, one object per line, and keeps each community's
 * progress and last download time in an SQLite table; scenarios change its answers for tests.
 * start() opens the database and the socket and then starts an accept thread, which hands
 * connections to detached workers. A worker sends a hello and answers uploads until the connection
 * ends. The mutex `mu` guards the scenarios, the counters, the socket list and the workers' use of
 * the database. stop() ends the accept thread first, then the workers, and closes the database
 * last.
 */
#include "syncserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace syncserver {

namespace {

// The default clock for download times, in the server's local time zone. localtime_r fills a tm of
// the caller's, where localtime would use one buffer shared by all threads.
std::string local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Sends the text as it is, so the caller adds the line end. send() may take only part of it, hence
// the loop with an offset. MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise
// SIGPIPE would end the whole process.
bool send_line(int fd, const std::string& line) {
  size_t off = 0;
  while (off < line.size()) {
    ssize_t w = ::send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(w);
  }
  return true;
}

// Decodes pairs of lower-case hex digits: "4a6f" gives 4*16+10 = 74 and 6*16+15 = 111, the text
// "Jo". An odd length or any other character, upper-case digits included, sets `ok` to false; the
// result may then hold a wrong last byte, so callers must test `ok` first.
std::string unhex(const std::string& h, bool& ok) {
  std::string out;
  ok = h.size() % 2 == 0;
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    ok = false;
    return 0;
  };
  for (size_t i = 0; ok && i + 1 < h.size(); i += 2) {
    out += static_cast<char>(digit(h[i]) * 16 + digit(h[i + 1]));
  }
  return out;
}

// A missing field, a field that is not a string and broken hex all count as a wrong password, so
// the client gets the ordinary password error and not a protocol error.
bool password_matches(const nlohmann::json& req, const std::string& expected) {
  auto it = req.find("password_hex");
  if (it == req.end() || !it->is_string()) return false;
  bool ok = false;
  std::string got = unhex(it->get<std::string>(), ok);
  return ok && got == expected;
}

}  // namespace

// What the accept thread, the workers and the public methods share. load() and save() take no lock
// themselves and expect the caller to hold `mu` with the database open; scenario_for() and
// close_fd() lock `mu`, so they must be called without it.
struct SyncServer::Impl {
  mutable std::mutex mu;
  std::condition_variable cv;
  sqlite3* db = nullptr;
  int listen_fd = -1;
  // A pipe that gets the accept thread out of its poll: stop() writes to [1], accept_loop()
  // watches [0].
  int wake[2] = {-1, -1};
  int bound_port = -1;
  // Atomic because the loops test it without holding `mu`.
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  int active_workers = 0;  // connection threads still running (detached)
  std::condition_variable workers_done;
  // Sockets of running workers, so that stop() can shut them down. The worker remains the one that
  // closes its socket.
  std::list<int> open_fds;
  Scenario all;
  std::map<std::string, Scenario> per_community;
  // Uploads whose new state was saved. Refusals do not count, and start() does not reset it.
  int acks = 0;
  std::function<std::string()> now = local_now;

  // Returns a copy, so a worker can use it without the lock and a change takes effect from the
  // next upload on. A community's own scenario replaces the general one as a whole; the two are
  // not merged field by field.
  Scenario scenario_for(const std::string& commno) {
    std::lock_guard<std::mutex> l(mu);
    auto it = per_community.find(commno);
    return it == per_community.end() ? all : it->second;
  }

  // Gives no value for a community without a row and also when the statement cannot be prepared;
  // callers cannot tell the two apart.
  std::optional<CommunityState> load(const std::string& commno) const {
    sqlite3_stmt* st = nullptr;
    std::optional<CommunityState> out;
    if (sqlite3_prepare_v2(db, "SELECT progress, last_download_time FROM sync_state WHERE commno = ?",
                           -1, &st, nullptr) != SQLITE_OK) {
      return out;
    }
    sqlite3_bind_text(st, 1, commno.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      CommunityState s;
      s.progress = sqlite3_column_int64(st, 0);
      const unsigned char* t = sqlite3_column_text(st, 1);
      s.last_download_time = t ? reinterpret_cast<const char*>(t) : "";
      out = s;
    }
    // Needed on every path after a successful prepare: sqlite3_close() refuses to close a database
    // that still has open statements.
    sqlite3_finalize(st);
    return out;
  }

  // Inserts the community's row or overwrites the one it has, commno being the primary key. True
  // only if the statement ran to its end, which serve() requires before it acknowledges an upload.
  bool save(const std::string& commno, const CommunityState& s) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO sync_state (commno, progress, last_download_time) "
                           "VALUES (?, ?, ?) ON CONFLICT(commno) DO UPDATE SET "
                           "progress = excluded.progress, "
                           "last_download_time = excluded.last_download_time",
                           -1, &st, nullptr) != SQLITE_OK) {
      return false;
    }
    sqlite3_bind_text(st, 1, commno.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, s.progress);
    sqlite3_bind_text(st, 3, s.last_download_time.c_str(), -1, SQLITE_TRANSIENT);
    bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
  }

  // Reads one line; false when the peer closed or the server stops.
  bool read_line(int fd, std::string& line) {
    line.clear();
    char c;
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      // Waits at most 100 ms at a time, so a silent client does not keep the worker from noticing
      // `stopping`. A timeout or an interrupted poll just goes round again.
      int r = ::poll(&p, 1, 100);
      if (r < 0 && errno != EINTR) return false;
      if (r <= 0) continue;
      // Reads single bytes, so nothing after the line end is taken from the socket and no leftover
      // has to be kept for the next call.
      ssize_t n = ::recv(fd, &c, 1, 0);
      if (n <= 0) return false;
      if (c == '\n') return true;
      line += c;
      // Limits a line to 1048576 bytes; a longer one ends the connection, so that a client that
      // never sends a line end cannot fill the memory.
      if (line.size() > (1u << 20)) return false;
    }
    return false;
  }

  void serve(int fd) {
    std::string line;
    std::string options;
    {
      std::lock_guard<std::mutex> l(mu);
      // The hello goes out before the client has named its community, so its options can only come
      // from the general scenario.
      options = all.client_options;
    }
    // dump() throws on text that is not valid UTF-8, and the options may come straight from a
    // command line; with `replace` such bytes become replacement characters instead.
    if (!send_line(fd, nlohmann::json{{"type", "hello"}, {"client_options", options}}.dump(
                           -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                           "\n")) {
      close_fd(fd);
      return;
    }
    while (read_line(fd, line)) {
      // The `false` turns exceptions off: broken JSON gives a discarded value, which the next test
      // answers with a protocol error before the connection ends.
      nlohmann::json req = nlohmann::json::parse(line, nullptr, false);
      if (req.is_discarded() || !req.is_object() || req.value("type", "") != "upload") {
        send_line(fd, nlohmann::json{{"type", "error"}, {"code", 1}, {"text", "Protocol error"}}
                              .dump() + "\n");
        break;
      }
      std::string user = req.value("user", std::string());
      int64_t client_progress = req.value("progress", int64_t{0});
      // Looked up anew for each upload, since one connection may carry several. The user name
      // serves as the community number, both here and in the table.
      Scenario sc = scenario_for(user);
      // Comes before anything is saved, so the client loses the connection while its stored
      // progress and the count of acknowledgements stay as they were.
      if (sc.drop == Scenario::Drop::AfterUpload) break;
      if (sc.delay_ms > 0) {
        std::unique_lock<std::mutex> l(mu);
        // Waits on the condition variable and not in a plain sleep, so that stop() can end the
        // delay; the wait releases `mu`, and other workers go on meanwhile. After a stop no answer
        // is sent.
        cv.wait_for(l, std::chrono::milliseconds(sc.delay_ms), [&] { return stopping.load(); });
        if (stopping) break;
      }
      nlohmann::json answer;
      // The password is tested first, so a wrong one gives code 248 even if the scenario also
      // refuses uploads. Both refusals leave the connection open for another try.
      if (sc.password && !password_matches(req, *sc.password)) {
        answer = {{"type", "error"},
                  {"code", 248},
                  {"text", "Invalid MobiLink user name or password for '" + user + "'"}};
      } else if (sc.refuse_code) {
        answer = {{"type", "error"}, {"code", *sc.refuse_code}, {"text", sc.refuse_text}};
      } else {
        // Held from the load to the save; otherwise two uploads for the same community could start
        // from the same old progress and one step would be lost.
        std::lock_guard<std::mutex> l(mu);
        CommunityState s = load(user).value_or(CommunityState{});
        // Goes on from whichever side is further ahead. With a step of 1000, a stored 3000 and a
        // client at 2500 give 4000; a client at 5000 gives 6000.
        s.progress = std::max(s.progress, client_progress) + sc.progress_step;
        s.last_download_time = sc.download_time ? *sc.download_time : now();
        if (save(user, s)) {
          ++acks;
          answer = {{"type", "ack"},
                    {"progress", s.progress},
                    {"last_download_time", s.last_download_time},
                    {"download_rows", sc.download_rows},
                    {"delete_rows", 0}};
        } else {
          answer = {{"type", "error"},
                    {"code", 1},
                    {"text", "Synchronization server could not record the upload"}};
        }
      }
      if (!send_line(fd, answer.dump() + "\n")) break;
    }
    close_fd(fd);
  }

  void close_fd(int fd) {
    std::lock_guard<std::mutex> l(mu);
    // Taken off the list and closed under one lock. Between the two the system could give the same
    // number to a new socket, and stop() would shut down the wrong one.
    open_fds.remove(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  void accept_loop() {
    while (!stopping) {
      // Waits without a time limit for a client or for the wake pipe, so an idle server uses no
      // processor time.
      pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Tested before the listening socket, so a client that arrives together with the stop is no
      // longer accepted.
      if (p[1].revents) break;
      if (!(p[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The scenario of a drop on connect does not know the user yet: it is
      // the scenario for every community.
      Scenario sc;
      {
        std::lock_guard<std::mutex> l(mu);
        sc = all;
      }
      if (sc.drop == Scenario::Drop::OnConnect) {
        ::close(fd);
        continue;
      }
      // Listed and counted here, before the thread exists. If the worker did it, stop() could see
      // a count of zero and close the database while the thread was still starting.
      std::lock_guard<std::mutex> l(mu);
      open_fds.push_back(fd);
      ++active_workers;
      // Detached, so that a long-running server keeps no finished threads;
      // stop() waits for the count to drop to zero.
      std::thread([this, fd] {
        serve(fd);
        std::lock_guard<std::mutex> g(mu);
        --active_workers;
        // Notified with `mu` still held: stop() cannot go on, and the destructor cannot free the
        // condition variable, before this call has returned.
        workers_done.notify_all();
      }).detach();
    }
  }
};

SyncServer::SyncServer() : impl_(std::make_unique<Impl>()) {}
// The threads work on the Impl through a plain pointer, so they have to be gone before it is
// freed.
SyncServer::~SyncServer() { stop(); }

// Returns the bound port, or -1 with everything released again. On a running server it stops that
// one first. Progress saved in the state file by an earlier run is kept, since the table is
// created only if missing.
int SyncServer::start(int port, const std::filesystem::path& state_file,
                      const std::string& address) {
  stop();
  Impl& m = *impl_;
  m.stopping = false;
  if (sqlite3_open_v2(state_file.c_str(), &m.db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed as well.
    sqlite3_close(m.db);
    m.db = nullptr;
    return -1;
  }
  sqlite3_busy_timeout(m.db, 5000);
  if (sqlite3_exec(m.db,
                   "CREATE TABLE IF NOT EXISTS sync_state (commno TEXT PRIMARY KEY, "
                   "progress INTEGER NOT NULL DEFAULT 0, last_download_time TEXT)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(m.db);
    m.db = nullptr;
    return -1;
  }
  m.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR lets a restarted server bind its port again while old connections are still in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(m.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes numeric IPv4 addresses only, so "localhost" fails here. One stop() serves for
  // a failure at any of these steps, because it skips what was not opened yet.
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
      ::bind(m.listen_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(m.listen_fd, 16) != 0 || ::pipe2(m.wake, O_CLOEXEC) != 0) {
    stop();
    return -1;
  }
  // Asks for the port really bound: with port 0 the system has just chosen one.
  socklen_t len = sizeof sa;
  ::getsockname(m.listen_fd, reinterpret_cast<sockaddr*>(&sa), &len);
  m.bound_port = ntohs(sa.sin_port);
  // Last, because the thread uses the socket, the pipe and the database from its first moment.
  m.acceptor = std::thread([&m] { m.accept_loop(); });
  return m.bound_port;
}

// May be called at any time, also twice or before start(). The order matters: the accept thread
// ends first, so that no worker can be added, then the workers end, and then what they used is
// closed.
void SyncServer::stop() {
  Impl& m = *impl_;
  m.stopping = true;
  m.cv.notify_all();
  if (m.wake[1] >= 0) {
    char c = 1;
    (void)!::write(m.wake[1], &c, 1);
  }
  if (m.acceptor.joinable()) m.acceptor.join();
  {
    std::unique_lock<std::mutex> l(m.mu);
    // Only shut down, not closed: a worker blocked on the socket returns and closes it itself
    // through close_fd().
    for (int fd : m.open_fds) ::shutdown(fd, SHUT_RDWR);
    // The wait releases `mu`, which the workers need to close their sockets and lower the count.
    m.workers_done.wait(l, [&m] { return m.active_workers == 0; });
  }
  if (m.listen_fd >= 0) ::close(m.listen_fd);
  m.listen_fd = -1;
  for (int& fd : m.wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (m.db) sqlite3_close(m.db);
  m.db = nullptr;
  m.bound_port = -1;
}

bool SyncServer::running() const { return impl_->bound_port > 0; }
int SyncServer::port() const { return impl_->bound_port; }

void SyncServer::set_scenario(const Scenario& s) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->all = s;
}
void SyncServer::set_scenario(const std::string& commno, const Scenario& s) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->per_community[commno] = s;
}
// Resets the behaviour only; saved progress and the count of acknowledgements stay.
void SyncServer::clear_scenarios() {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->all = Scenario{};
  impl_->per_community.clear();
}

std::optional<CommunityState> SyncServer::state(const std::string& commno) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  if (!impl_->db) return std::nullopt;
  return impl_->load(commno);
}
// Does nothing while the server is stopped, since the database is open only between start() and
// stop(). A starting state therefore has to be set after start().
void SyncServer::set_state(const std::string& commno, const CommunityState& s) {
  std::lock_guard<std::mutex> l(impl_->mu);
  if (impl_->db) impl_->save(commno, s);
}
int SyncServer::acknowledged() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->acks;
}
// An empty function brings back the local clock. The function is called with `mu` held, so it must
// not call methods of this server that lock it, such as state(); that would deadlock.
void SyncServer::set_clock(std::function<std::string()> now) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->now = now ? std::move(now) : std::function<std::string()>(local_now);
}

// A new kind needs its line here, its word in kKinds and its branch in apply_scenario_option().
const char* const kScenarioHelp =
    "  refuse:CODE[:TEXT]   refuse every upload with the result CODE and TEXT\n"
    "  delay:MS             wait MS milliseconds before answering an upload\n"
    "  drop:connect|upload  close the connection on connect / after the upload\n"
    "  download_time:TEXT   answer this download time (yyyy-mm-dd hh:mm:ss)\n"
    "  progress_step:N      how far an acknowledged upload moves the offset [1000]\n"
    "  download_rows:N      rows reported as downloaded [0]\n"
    "  client:OPTIONS       test behaviours for the stand-in client, e.g.\n"
    "                       vorel_exit=noresult;vorel_wait_for_stop=1;vorel_cancel=refuse\n";

namespace {

// The whole text must be the number: "12x" stops strtoll early and fails, and a value too large
// for 64 bits shows in errno, which is cleared first because success does not reset it. On failure
// `out` is left alone.
bool whole_number(const std::string& t, int64_t lo, int64_t hi, int64_t& out) {
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

// Returns an empty text on success, otherwise a message, and then `s` is unchanged. Each call sets
// only the fields of its own kind, so calls can be combined.
std::string apply_scenario_option(Scenario& s, const std::string& text) {
  // Only the first colon separates the kind, so a time such as "download_time:T 12:30:00" keeps
  // its colons.
  const size_t colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  const bool has_value = colon != std::string::npos;
  const std::string value = has_value ? text.substr(colon + 1) : std::string();
  int64_t n = 0;
  static const char* const kKinds[] = {"refuse",        "delay",         "drop",  "download_time",
                                       "progress_step", "download_rows", "client"};
  if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) {
    return "unknown scenario \"" + kind + "\" (refuse, delay, drop, download_time, progress_step, "
           "download_rows, client)";
  }
  if (!has_value) return kind + " wants a value: " + text;
  if (kind == "refuse") {
    // The text after the code is optional and may hold colons: "refuse:5:a:b" gives code 5 and the
    // text "a:b", while "refuse:5" gets the standard text.
    const size_t c2 = value.find(':');
    const std::string code = value.substr(0, c2);
    if (!whole_number(code, INT32_MIN, INT32_MAX, n))
      return "refuse wants a result code (a whole number): " + text;
    s.refuse_code = static_cast<int>(n);
    s.refuse_text = c2 == std::string::npos ? "The MobiLink server refused the synchronization"
                                            : value.substr(c2 + 1);
  } else if (kind == "delay") {
    // The upper limit is one hour; the range also makes the cast to int lossless.
    if (!whole_number(value, 0, 3600000, n))
      return "delay wants milliseconds from 0 to 3600000: " + text;
    s.delay_ms = static_cast<int>(n);
  } else if (kind == "drop") {
    if (value == "connect") s.drop = Scenario::Drop::OnConnect;
    else if (value == "upload") s.drop = Scenario::Drop::AfterUpload;
    else return "drop wants connect or upload: " + text;
  } else if (kind == "download_time") {
    if (value.empty()) return "download_time wants a time: " + text;
    s.download_time = value;
  } else if (kind == "progress_step") {
    if (!whole_number(value, 0, INT64_MAX / 4, n)) return "progress_step wants a whole number: " + text;
    s.progress_step = n;
  } else if (kind == "download_rows") {
    if (!whole_number(value, 0, INT32_MAX, n)) return "download_rows wants a whole number: " + text;
    s.download_rows = static_cast<int>(n);
  } else if (kind == "client") {
    if (value.find_first_of("\r\n") != std::string::npos) return "client options hold a line break";
    s.client_options = value;
  }
  return "";
}

}  // namespace syncserver
