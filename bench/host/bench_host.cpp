// The host program as a whole process, each figure side by side with its
// anchor in the same run (the two alternate in every iteration, so that
// neither always finds the other's pages in the cache):
//   BM_HostStart/offscreen, BM_HostStart/xcb
//       build/bin/vorel on a demo installation made by vorel-install, from
//       its start to its main window painted, against a bare Qt Widgets
//       program (bench_bare_window) opening one window: host_over_bare is
//       the ratio of their times, bare_ms the bare program's. On the
//       offscreen platform, and on a private Xvfb display where Xvfb is
//       installed (skipped otherwise). Both programs report the paint on a
//       descriptor named by VOREL_PAINTED_FD and are then ended.
//   BM_ArchiveProcess
//       the archive pair of both databases as an operator makes it: the host
//       started in scripted mode, 系统维护/备份与恢复, 备份系统数据库, the box
//       answered, the program ended; against `cp` of the same two database
//       files followed by `sync` of the copies (their fsync), also as
//       processes: archive_over_cp is the ratio, cp_ms the copy's time. The
//       business database is grown to $VOREL_BENCH_DB_MB megabytes (default
//       64) first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The environment of this process without the names in `drop`, with `add`.
std::vector<std::string> environment(const std::vector<std::string>& drop,
                                     const std::vector<std::string>& add) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& d : drop) dropped = dropped || d == name;
    if (!dropped) out.push_back(entry);
  }
  out.insert(out.end(), add.begin(), add.end());
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts `args` with `env`, its standard output and error to /dev/null; with
// `painted_fd` >= 0 that descriptor becomes the child's descriptor 3.
pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, int painted_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (painted_fd >= 0) posix_spawn_file_actions_adddup2(&actions, painted_fd, 3);
  auto argv = pointers(args);
  auto envp = pointers(env);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `args` to its end; its exit status.
int run(std::vector<std::string> args, std::vector<std::string> env = environment({}, {})) {
  const pid_t pid = spawn(std::move(args), std::move(env));
  return pid < 0 ? -1 : wait_for(pid);
}

// Seconds from the start of `args` to its report of the first paint; the
// program is ended then. nullopt when it ends or stays silent first.
std::optional<double> start_to_painted(const std::vector<std::string>& args,
                                       std::vector<std::string> env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  env.push_back("VOREL_PAINTED_FD=3");
  const auto start = Clock::now();
  const pid_t pid = spawn(args, env, fds[1]);
  ::close(fds[1]);
  std::optional<double> seconds;
  if (pid > 0) {
    std::string got;
    pollfd p{fds[0], POLLIN, 0};
    while (got.find('\n') == std::string::npos && ::poll(&p, 1, 60000) > 0) {
      char buf[64];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    if (got == "painted\n")
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::kill(pid, SIGTERM);
    wait_for(pid);
  }
  ::close(fds[0]);
  return seconds;
}

fs::path bench_dir() {
  static fs::path dir = [] {
    char tmpl[] = "/tmp/vorel-bench-host-XXXXXX";
    return fs::path(::mkdtemp(tmpl));
  }();
  return dir;
}

// The demo installation, made once by vorel-install.
const fs::path& installation() {
  static const fs::path dir = [] {
    const fs::path d = bench_dir() / "inst";
    if (run({INSTALL_PROGRAM, d.string()}) != 0) std::abort();
    return d;
  }();
  return dir;
}

// A private X server for the runs on the xcb platform; empty when Xvfb is
// not installed or does not start.
class XServer {
 public:
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait_for(pid_);
    }
  }
  const std::string& display() {
    if (tried_) return display_;
    tried_ = true;
    std::string xvfb;
    for (const char* d : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
      if (::access(d, X_OK) == 0) xvfb = d;
    if (xvfb.empty()) return display_;
    for (int n = 300 + static_cast<int>(::getpid() % 400); n < 1300; n += 7) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      pid_ = spawn({xvfb, ":" + std::to_string(n), "-screen", "0", "1280x1024x24", "-nolisten",
                    "tcp"},
                   environment({}, {}));
      if (pid_ < 0) return display_;
      for (int i = 0; i < 400; ++i) {
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
          display_ = ":" + std::to_string(n);
          return display_;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) break;  // the number was taken
        ::usleep(10000);
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        wait_for(pid_);
      }
      pid_ = -1;
    }
    return display_;
  }

 private:
  bool tried_ = false;
  pid_t pid_ = -1;
  std::string display_;
};

XServer& x_server() {
  static XServer x;
  return x;
}

void BM_HostStart(benchmark::State& state, bool xcb) {
  std::vector<std::string> env;
  if (xcb) {
    const std::string display = x_server().display();
    if (display.empty()) {
      state.SkipWithError("Xvfb is not installed or does not start");
      for (auto _ : state) {
      }
      return;
    }
    env = environment({"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "VOREL_PAINTED_FD"},
                      {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"});
  } else {
    env = environment({"QT_QPA_PLATFORM", "VOREL_PAINTED_FD"}, {"QT_QPA_PLATFORM=offscreen"});
  }
  const std::vector<std::string> host = {VOREL_PROGRAM, "--install", installation().string()};
  const std::vector<std::string> bare = {BARE_PROGRAM};
  // One untimed start of each: the first start reads the programs and the
  // fonts from the disk.
  if (!start_to_painted(host, env) || !start_to_painted(bare, env)) {
    state.SkipWithError("a program did not report its first paint");
    for (auto _ : state) {
    }
    return;
  }
  double host_s = 0, bare_s = 0;
  bool bare_first = true;
  for (auto _ : state) {
    std::optional<double> h, b;
    if (bare_first) {
      b = start_to_painted(bare, env);
      h = start_to_painted(host, env);
    } else {
      h = start_to_painted(host, env);
      b = start_to_painted(bare, env);
    }
    bare_first = !bare_first;
    if (!h || !b) {
      state.SkipWithError("a program did not report its first paint");
      break;
    }
    host_s += *h;
    bare_s += *b;
    state.SetIterationTime(*h);
  }
  state.counters["host_over_bare"] = bare_s > 0 ? host_s / bare_s : 0;
  state.counters["bare_ms"] = 1000.0 * bare_s / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_HostStart, offscreen, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_HostStart, xcb, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

// The business database grown by a table of random rows to `mb` megabytes.
void grow_business_database(int mb) {
  const fs::path db = installation() / "c/Kestrin/data/vorel.db";
  sqlite3* h = nullptr;
  if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) std::abort();
  sqlite3_exec(h, "BEGIN; CREATE TABLE IF NOT EXISTS bench_filler (id INTEGER PRIMARY KEY, b BLOB)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "INSERT INTO bench_filler (b) VALUES (?)", -1, &st, nullptr);
  std::mt19937_64 rng(7);
  std::vector<unsigned char> payload(3500);
  const int64_t rows = static_cast<int64_t>(mb) * 1024 * 1024 / 3600;
  for (int64_t i = 0; i < rows; ++i) {
    for (auto& b : payload) b = static_cast<unsigned char>(rng());
    sqlite3_bind_blob(st, 1, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(h);
}

void BM_ArchiveProcess(benchmark::State& state) {
  const char* env_mb = std::getenv("VOREL_BENCH_DB_MB");
  const int mb = env_mb && std::atoi(env_mb) > 0 ? std::atoi(env_mb) : 64;
  grow_business_database(mb);
  const fs::path data = installation() / "c/Kestrin/data";
  const fs::path backups = installation() / "c/Kestrin/DBBak";
  const fs::path script = bench_dir() / "archive.json";
  const fs::path transcript = bench_dir() / "archive-transcript.json";
  const fs::path copies = bench_dir() / "copies";
  fs::create_directories(copies);
  std::ofstream(script) << R"({"timeout_ms": 60000, "steps": [
    {"do": "menu", "entry": "系统维护/备份与恢复"},
    {"do": "wait_open", "window": "w_dbbackup"},
    {"do": "click", "window": "w_dbbackup", "control": "shl_5"},
    {"do": "answer", "title": "数据备份成功"}]})";
  const auto env = environment({"QT_QPA_PLATFORM", "VOREL_PAINTED_FD"}, {"QT_QPA_PLATFORM=offscreen"});
  const auto archive = [&] {
    return run({VOREL_PROGRAM, "--install", installation().string(), "--script", script.string(),
                "--transcript", transcript.string()},
               env) == 0;
  };
  const auto plain = [&] {
    return run({"/bin/cp", (data / "vorel.db").string(), (data / "vorelres.db").string(),
                copies.string()}) == 0 &&
           run({"/bin/sync", (copies / "vorel.db").string(), (copies / "vorelres.db").string()}) ==
               0;
  };
  const auto clean = [&] {
    std::error_code ec;
    for (const fs::path& dir : {backups, copies})
      for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove(e.path(), ec);
  };
  const auto timed = [](const std::function<bool()>& work, double& seconds) {
    const auto start = Clock::now();
    const bool ok = work();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return ok;
  };
  double t = 0;
  if (!timed(archive, t) || !timed(plain, t)) {
    state.SkipWithError("the archive or the copy failed");
    for (auto _ : state) {
    }
    return;
  }
  clean();
  double archive_s = 0, cp_s = 0;
  bool cp_first = true;
  for (auto _ : state) {
    double ta = 0, tc = 0;
    bool ok;
    if (cp_first) {
      ok = timed(plain, tc) && timed(archive, ta);
    } else {
      ok = timed(archive, ta) && timed(plain, tc);
    }
    cp_first = !cp_first;
    clean();
    if (!ok) {
      state.SkipWithError("the archive or the copy failed");
      break;
    }
    archive_s += ta;
    cp_s += tc;
    state.SetIterationTime(ta);
  }
  state.counters["db_MB"] =
      static_cast<double>(fs::file_size(data / "vorel.db") + fs::file_size(data / "vorelres.db")) /
      (1024.0 * 1024.0);
  state.counters["archive_over_cp"] = cp_s > 0 ? archive_s / cp_s : 0;
  state.counters["cp_ms"] = 1000.0 * cp_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ArchiveProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
