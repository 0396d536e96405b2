#include "platform/mobilink/mobilink.h"
#include "platform/services.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/guard.h"
#include "platform/mobilink/protocol.h"
#include "platform/registry.h"
#include "platform/runtime.h"

extern char** environ;

namespace pb {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::chrono::milliseconds g_grace{5000};

// One client run in progress. Runs can nest (a progress event handler may in
// principle start another run), so they are kept on a stack.
struct ActiveRun {
  std::string class_name;
  pid_t pid = -1;
  int fd = -1;
  bool stop_requested = false;  // the client was told to stop and did not refuse
  bool killed = false;
  SteadyClock::time_point kill_at{};
  // What the client sent and the run has not delivered yet, from `pos` on.
  // A cancel that waits for the client's answer reads into it as well, and
  // only ever appends.
  std::string buffer;
  size_t pos = 0;
  bool eof = false;
  std::optional<int64_t> result;
  std::optional<bool> stop_answer;  // the client's answer to the last stop request
};
std::vector<ActiveRun*>& active_runs() {
  static std::vector<ActiveRun*> runs;
  return runs;
}

// Takes the secret parameters out of a connection string ("dsn=x;PWD=y"):
// what is left goes on the command line, the secrets into the hand-over.
std::string strip_connect_secrets(
    const std::string& conn,
    std::vector<std::pair<std::string, std::optional<std::string>>>& secrets) {
  std::string kept;
  for (const mlwire::ConnectParameter& p : mlwire::parse_connect_parameters(conn)) {
    if (mlwire::is_secret_connect_key(p.key)) {
      secrets.emplace_back(p.key, p.value);
    } else {
      if (!kept.empty()) kept += ';';
      kept += p.text;
    }
  }
  return kept;
}

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(p.c_str(), X_OK) == 0;
}

std::filesystem::path find_client_program(const String& exe) {
  std::filesystem::path local = to_local(exe);
  if (is_executable_file(local)) return local;
  // The client installed on this machine answers to the program's name
  // without its Windows ending.
  std::string s = local.string();
  if (s.size() > 4) {
    if (lower_ascii(s.substr(s.size() - 4)) == ".exe") {
      std::filesystem::path bare = s.substr(0, s.size() - 4);
      if (is_executable_file(bare)) return bare;
    }
  }
  return {};
}

bool send_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t w = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    off += static_cast<size_t>(w);
  }
  return true;
}

// Waits until the client's socket is readable or `timeout_ms` has passed,
// keeping the user interface alive meanwhile.
void wait_for_client(int fd, int timeout_ms) {
  if (QCoreApplication::instance() == nullptr) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, timeout_ms);
    return;
  }
  // Events that are already waiting (a click on a cancel button) first.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (halting()) return;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) return;
  QEventLoop loop;
  QSocketNotifier notifier(fd, QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&]() {
    notifier.setEnabled(false);  // level-triggered: stay quiet until we read
    loop.quit();
  });
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(timeout_ms);
  loop.exec();
}

// Owns the client process of one run: whatever way the run ends (result,
// exception from an event handler, orderly end of the application), the
// client is stopped and reaped and the socket closed.
class RunGuard {
 public:
  explicit RunGuard(ActiveRun& run) : run_(run) { active_runs().push_back(&run_); }
  ~RunGuard() {
    auto& runs = active_runs();
    runs.erase(std::remove(runs.begin(), runs.end(), &run_), runs.end());
    if (run_.pid > 0 && !reaped_) {
      if (run_.fd >= 0) send_all(run_.fd, mlwire::kStopLine);
      ::kill(run_.pid, SIGTERM);
      auto deadline = SteadyClock::now() + g_grace;
      int st = 0;
      while (::waitpid(run_.pid, &st, WNOHANG) == 0) {
        if (SteadyClock::now() >= deadline) {
          ::kill(run_.pid, SIGKILL);
          ::waitpid(run_.pid, &st, 0);
          break;
        }
        ::usleep(2000);
      }
    }
    if (run_.fd >= 0) ::close(run_.fd);
  }
  // Waits for the client after it has closed its end. A client that keeps
  // running without its socket is stopped.
  void reap() {
    int st = 0;
    auto deadline = SteadyClock::now() + g_grace;
    for (;;) {
      pid_t r = ::waitpid(run_.pid, &st, WNOHANG);
      if (r == run_.pid || (r < 0 && errno != EINTR)) break;
      if (SteadyClock::now() >= deadline) {
        ::kill(run_.pid, SIGKILL);
        ::waitpid(run_.pid, &st, 0);
        break;
      }
      ::usleep(1000);
    }
    reaped_ = true;
  }

 private:
  ActiveRun& run_;
  bool reaped_ = false;
};

}  // namespace

String dbmlsync_connect_value(const String& value) {
  if (is_null(value)) return value;
  return String(mlwire::connect_value(value.str()));
}

void set_dbmlsync_cancel_grace(std::chrono::milliseconds grace) { g_grace = grace; }
std::chrono::milliseconds dbmlsync_cancel_grace() { return g_grace; }

int64_t dbmlsync_pid(const String& a_window_class_name) {
  for (auto it = active_runs().rbegin(); it != active_runs().rend(); ++it) {
    if ((*it)->class_name == a_window_class_name.str() && !is_null(a_window_class_name)) {
      return (*it)->pid;
    }
  }
  return 0;
}

namespace {

// Looks through the undelivered lines for the client's answer to a stop
// request.
void find_stop_answer(ActiveRun& run) {
  size_t from = run.pos;
  for (;;) {
    size_t nl = run.buffer.find('\n', from);
    if (nl == std::string::npos) return;
    std::string_view line = std::string_view(run.buffer).substr(from, nl - from);
    from = nl + 1;
    if (line.rfind("stop\t", 0) != 0) continue;
    mlwire::Message m = mlwire::decode_line(line);
    if (m.kind == mlwire::Message::Kind::StopAnswer) run.stop_answer = m.stop_accepted;
    if (m.kind == mlwire::Message::Kind::Result) run.result = m.rc;
  }
}

// Reads what the client sends until it has answered the stop request, has
// ended, or `limit` has passed.
void await_stop_answer(ActiveRun& run, std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  char chunk[16 * 1024];
  for (;;) {
    find_stop_answer(run);
    if (run.stop_answer || run.eof) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return;
    pollfd p{run.fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    ssize_t n = ::read(run.fd, chunk, sizeof chunk);
    if (n > 0) {
      run.buffer.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      run.eof = true;
    }
  }
}

}  // namespace

Long pb_cancel_dbmlsync(const String& a_window_class_name) {
  if (is_null(a_window_class_name)) return Long(1);
  for (auto it = active_runs().rbegin(); it != active_runs().rend(); ++it) {
    ActiveRun& run = **it;
    if (run.class_name != a_window_class_name.str()) continue;
    if (run.stop_requested) return Long(0);
    // A client that has already ended by itself was not stopped.
    find_stop_answer(run);
    if (run.result || run.eof) return Long(1);
    run.stop_answer.reset();
    if (!send_all(run.fd, mlwire::kStopLine)) {
      ::kill(run.pid, SIGTERM);
    } else {
      // The client answers at once; one that does not is stopped by force
      // after the grace period.
      await_stop_answer(run, std::min<std::chrono::milliseconds>(g_grace, std::chrono::seconds(5)));
      if (run.stop_answer == false) return Long(1);  // it cannot stop now and runs on
      if (!run.stop_answer && (run.result || run.eof)) return Long(1);
    }
    run.stop_requested = true;
    run.kill_at = SteadyClock::now() + g_grace;
    return Long(0);
  }
  return Long(1);
}

namespace {

// The command line as the driver built it, with the secrets taken out into
// the hand-over. The connection switch is one switch whatever its value
// holds.
std::vector<std::string> client_command_line(const std::filesystem::path& program,
                                             const String& a_is_publication_name,
                                             const String& a_mluser_name, const String& a_mlpassword,
                                             const String& a_connect_string,
                                             const String& a_is_additional_args,
                                             mlwire::Handover& handover) {
  std::vector<std::string> args = {program.string(), "-n", a_is_publication_name.str(), "-u",
                                   a_mluser_name.str()};
  handover.mlpassword = a_mlpassword.opt();
  std::vector<std::string> rest;
  std::string body, after;
  if (mlwire::split_connect_switch(a_connect_string.str(), body, after)) {
    args.push_back("-c");
    args.push_back(strip_connect_secrets(body, handover.connect_secrets));
    rest = pb::split_arguments(after);
  } else {
    rest = pb::split_arguments(a_connect_string.str());
  }
  std::vector<std::string> other = pb::split_arguments(a_is_additional_args.str());
  rest.insert(rest.end(), other.begin(), other.end());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "-c" && i + 1 < rest.size()) {
      args.push_back(rest[i]);
      args.push_back(strip_connect_secrets(rest[++i], handover.connect_secrets));
    } else if (rest[i] == "-mp" && i + 1 < rest.size()) {
      handover.mlpassword = rest[++i];
    } else {
      args.push_back(rest[i]);
    }
  }
  return args;
}

// What the client needs of this process's runtime to find the files the
// driver names: the drive mapping, the registry file, the current folder.
void describe_runtime(mlwire::Handover& handover) {
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    std::string root = std::string(1, letter) + ":\\";
    std::filesystem::path folder = to_local(String(root));
    if (!folder.empty()) handover.drives[letter] = folder.string();
  }
  handover.registry_file = registry_file().string();
  handover.current_folder = GetCurrentDirectory().opt();
  handover.test_facilities = test_facilities_enabled();
}

// Starts the client with `args` and its end of a private socket on
// mlwire::kClientFd. On success sets `pid` and `fd` (this process's end of
// the socket); false when the client cannot be started.
bool start_client(const std::filesystem::path& program, std::vector<std::string>& args, pid_t& pid,
                  int& fd) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  int child_end = sv[1];
  if (child_end <= mlwire::kClientFd) {
    // dup2 onto the same number would keep close-on-exec set.
    int moved = ::fcntl(child_end, F_DUPFD_CLOEXEC, 10);
    ::close(child_end);
    child_end = moved;
  }

  std::vector<std::string> env_strings;
  const std::string fd_prefix = std::string(mlwire::kFdVariable) + "=";
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, fd_prefix.c_str(), fd_prefix.size()) != 0) env_strings.emplace_back(*e);
  }
  env_strings.push_back(fd_prefix + std::to_string(mlwire::kClientFd));
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, child_end, mlwire::kClientFd);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&fa, mlwire::kClientFd + 1);
#endif
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t deflt;
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  sigaddset(&deflt, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  int err = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(child_end);
  if (err != 0) {
    ::close(sv[0]);
    return false;
  }
  fd = sv[0];
  return true;
}

// Sends the secrets and the runtime's description to the client, the first
// thing on the socket; from then on the socket is read without blocking.
void hand_over(ActiveRun& run, const mlwire::Handover& handover) {
  send_all(run.fd, mlwire::encode_handover(handover));
  ::fcntl(run.fd, F_SETFL, ::fcntl(run.fd, F_GETFL) | O_NONBLOCK);
}

// The orderly end of the application reached the run (in a handler or in
// the events handled meanwhile): it passes on to pb_run_dbmlsync's caller.
void leave_if_halting() {
  if (halting()) {
    rethrow_if_halting();
    throw HaltApplication{};
  }
}

// Delivers every complete line that the client has sent, one event at a
// time. A handler may cancel the run, which appends to the buffer: each line
// is copied out first.
void deliver_lines(DbmlsyncEvents& driver, ActiveRun& run) {
  for (;;) {
    size_t nl = run.buffer.find('\n', run.pos);
    if (nl == std::string::npos) break;
    const std::string line = run.buffer.substr(run.pos, nl - run.pos);
    run.pos = nl + 1;
    mlwire::Message m = mlwire::decode_line(line);
    if (m.kind == mlwire::Message::Kind::Event) {
      driver.dbmlsync_event(m.name, m.args);
      if (halting()) break;
    } else if (m.kind == mlwire::Message::Kind::Result) {
      run.result = m.rc;
    } else if (m.kind == mlwire::Message::Kind::StopAnswer) {
      run.stop_answer = m.stop_accepted;
      // A late refusal: the client runs on and is not to be killed.
      if (!m.stop_accepted) run.stop_requested = false;
    }
  }
  run.buffer.erase(0, run.pos);
  run.pos = 0;
}

// Relays the client's reports to the driver until the client closes its
// end, keeping the user interface alive; kills a cancelled client that has
// not ended after the grace period.
void relay_until_end(DbmlsyncEvents& driver, ActiveRun& run) {
  bool eof = false;
  char chunk[64 * 1024];
  while (!eof) {
    ssize_t n = ::read(run.fd, chunk, sizeof chunk);
    if (n > 0) {
      run.buffer.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      eof = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      eof = true;
    }
    deliver_lines(driver, run);
    eof = eof || run.eof;
    leave_if_halting();
    if (eof) break;
    if (run.stop_requested && !run.killed && SteadyClock::now() >= run.kill_at) {
      ::kill(run.pid, SIGKILL);
      run.killed = true;
    }
    if (n > 0 && QCoreApplication::instance() != nullptr) {
      // A client that reports faster than we deliver must not starve the
      // user interface: handle what is waiting after every chunk.
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      leave_if_halting();
    }
    if (n <= 0) {
      wait_for_client(run.fd, run.stop_requested && !run.killed ? 20 : 250);
      leave_if_halting();
    }
  }
}

}  // namespace

Long pb_run_dbmlsync(DbmlsyncEvents& driver, const String& a_exe_name,
                     const String& a_is_publication_name, const String& a_mluser_name,
                     const String& a_mlpassword, const String& a_connect_string,
                     const String& a_is_additional_args, const String& a_window_class_name) {
  std::filesystem::path program = find_client_program(a_exe_name);
  if (program.empty()) return Long(-1);

  mlwire::Handover handover;
  std::vector<std::string> args =
      client_command_line(program, a_is_publication_name, a_mluser_name, a_mlpassword,
                          a_connect_string, a_is_additional_args, handover);
  describe_runtime(handover);

  ActiveRun run;
  if (!start_client(program, args, run.pid, run.fd)) return Long(-1);
  run.class_name = a_window_class_name.str();
  RunGuard guard(run);

  hand_over(run, handover);
  relay_until_end(driver, run);
  guard.reap();

  // The client's own result, also after a cancel; none when it ended
  // without giving one (it crashed or was killed).
  if (!run.result) return Long(null);
  return Long(static_cast<int32_t>(*run.result));
}

}  // namespace pb
