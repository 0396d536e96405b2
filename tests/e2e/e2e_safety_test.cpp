// What the programs keep out of reach, tried through the programs
// themselves: core files of aborted programs, the installer's secrets off
// its command line, modes under umask 000, test behaviours outside an
// installation made for tests, and start-up files that are not regular
// files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "platform/mobilink/protocol.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_private(const fs::path& p, const std::string& text, mode_t mode = 0600) {
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

// The restore of both databases from the session's archive pair, answered
// the way an operator answers it.
std::string restore_script(const std::string& clock, const std::string& business_archive) {
  return R"({"clock": ")" + clock + R"(", "timeout_ms": 60000, "steps": [
    {"do": "menu", "entry": "系统维护/备份与恢复"},
    {"do": "wait_open", "window": "w_dbbackup"},
    {"do": "click", "window": "w_dbbackup", "control": "shl_6"},
    {"do": "answer", "title": "提示", "text_contains": "数据库恢复后", "button": "yes"},
    {"do": "dialog", "window": "GetFileOpenName", "answer": )" +
         json(business_archive).dump() + R"(},
    {"do": "answer", "title": "信息提示", "text": "数据恢复成功,重新启动应用程序!"},
    {"do": "dialog", "window": "w_login", "answer": "1"},
    {"do": "wait_close", "window": "w_dbbackup"}]})";
}

class Safety : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::fresh_temp_dir("vorel_safety_");
    inst_ = dir_ / "inst";
    clock_ = local_time_text();
  }
  void TearDown() override {
    for (pid_t p : children_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    central_.stop();
    if (!HasFailure()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    } else {
      std::cerr << "kept for inspection: " << dir_ << "\n";
    }
  }

  void start_central(const QStringList& extra = {}) {
    std::string error;
    ASSERT_TRUE(central_.start(dir_ / "central.db", extra, true, error)) << error;
  }

  // Starts `argv` in `cwd` with core dumps allowed (no limit on their size),
  // standard input from `stdin_fd` (or /dev/null), its output into a file of
  // the test folder, and `env` added to this process's environment.
  pid_t spawn(const std::vector<std::string>& argv, const fs::path& cwd, int stdin_fd = -1,
              const std::vector<std::string>& env = {}) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const auto& e : env) envs.push_back(e);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out = (dir_ / "spawned.out").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
      ::setrlimit(RLIMIT_CORE, &unlimited);
      int in = stdin_fd >= 0 ? stdin_fd : ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(o, 1);
      ::dup2(o, 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    if (pid > 0) children_.push_back(pid);
    return pid;
  }

  // The process's core file limit as /proc shows it: "soft hard".
  static std::string core_limit(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Max core file size", 0) != 0) continue;
      std::istringstream words(line.substr(18));
      std::string soft, hard;
      words >> soft >> hard;
      return soft + " " + hard;
    }
    return "";
  }

  static bool holds_open(pid_t pid, const std::string& name) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code ec2;
      if (fs::read_symlink(e.path(), ec2).filename() == name) return true;
    }
    return false;
  }

  // Waits until `ready` holds (at most 60 s); false when the process ended.
  bool wait_until(pid_t pid, const std::function<bool()>& ready) {
    for (int i = 0; i < 600; ++i) {
      if (ready()) return true;
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
        return false;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Aborts the process and gives its wait status.
  int abort_process(pid_t pid) {
    ::kill(pid, SIGABRT);
    int status = 0;
    for (int i = 0; i < 600 && ::waitpid(pid, &status, WNOHANG) != pid; ++i)
      std::this_thread::sleep_for(100ms);
    children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
    return status;
  }

  // Core files under `folder`, and files that hold `secret` (the secrets
  // file and the test's own input files aside).
  static std::vector<std::string> leaks(const fs::path& folder, const std::string& secret) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string name = it->path().filename().string();
      if (name.rfind("core", 0) == 0) out.push_back("core file " + it->path().string());
      if (name == "secrets.ini" || name.rfind("input-", 0) == 0) continue;
      if (read_all(it->path()).find(secret) != std::string::npos)
        out.push_back("secret in " + it->path().string());
    }
    return out;
  }

  fs::path dir_, inst_;
  std::string clock_;
  Central central_;
  std::vector<pid_t> children_;
};

// ---------------------------------------------------------------- core files

// The host, the installation maker and the synchronisation client, each
// aborted while it holds the database password, with core dumps allowed:
// none dumps a core (the kernel says so in the wait status), none leaves a
// core file or the password anywhere under the installation, and each shows
// a core file limit of 0 while it runs. A plain program aborted the same way
// shows whether this machine writes core files at all.
TEST_F(Safety, AbortedProgramsLeaveNoCoreAndNoSecret) {
  const char* pattern_file = "/proc/sys/kernel/core_pattern";
  const std::string pattern = read_all(pattern_file);
  fs::create_directories(dir_ / "plain");
  const pid_t plain = spawn({"/bin/sleep", "60"}, dir_ / "plain");
  ASSERT_GT(plain, 0);
  // Aborted once it runs the program: before its exec the child is still a
  // copy of this test, in this test's folder.
  ASSERT_TRUE(wait_until(plain, [&] {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(plain) + "/exe", ec);
    return !ec && exe.filename() == "sleep" && core_limit(plain) == "unlimited unlimited";
  }));
  const int plain_status = abort_process(plain);
  const bool machine_dumps = WIFSIGNALED(plain_status) && WCOREDUMP(plain_status);
  if (!machine_dumps) {
    std::cerr << "note: this machine writes no core files (core_pattern " << pattern
              << "); the programs' own limits are checked all the same\n";
  } else if (pattern.rfind("|", 0) != 0) {
    EXPECT_FALSE(leaks(dir_ / "plain", "\x01").empty()) << "the plain program's core is there";
  }
  fs::remove_all(dir_ / "plain");

  const std::string pwd = "Core-Secret-Pwd-4711", key = "Core-Secret-Key-0815";
  write_private(dir_ / "input-secrets.ini",
                "[secrets]\ngs_pwd = " + pwd + "\ngs_dbkey = " + key + "\n");
  ASSERT_EQ(install(inst_, 9, {"--secrets-file", QString::fromStdString(
                                                     (dir_ / "input-secrets.ini").string())})
                .code,
            0);
  const fs::path app = app_folder(inst_);

  struct Case {
    const char* name;
    std::function<pid_t()> start;
    std::function<bool(pid_t)> holds_secret;
    fs::path where;  // its working folder, searched with the installation
  };
  int feed[2] = {-1, -1};
  int sock[2] = {-1, -1};
  const Case cases[] = {
      {"vorel",
       [&] {
         std::ofstream(dir_ / "input-wait.json")
             << R"({"timeout_ms": 60000, "steps": [{"do": "wait_open", "window": "w_never"}]})";
         return spawn({E2E_VOREL, "--install", inst_.string(), "--script",
                       (dir_ / "input-wait.json").string(), "--transcript",
                       (dir_ / "wait-transcript.json").string()},
                      dir_, -1, {"QT_QPA_PLATFORM=offscreen"});
       },
       // Connected: both databases open with the password.
       [&](pid_t p) { return holds_open(p, "vorel.db") && holds_open(p, "vorelres.db"); }, app},
      {"vorel-install",
       [&] {
         EXPECT_EQ(::pipe(feed), 0);
         const pid_t p = spawn({E2E_INSTALL, (dir_ / "second").string(), "--secrets-stdin"}, dir_,
                               feed[0]);
         ::close(feed[0]);
         // The password, and the key still to come: it holds the one and
         // waits for the other.
         const std::string line = pwd + "\n";
         EXPECT_EQ(::write(feed[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
         return p;
       },
       [&](pid_t p) {
         std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
         std::string all;
         std::getline(stat, all);
         return all.find(") S ") != std::string::npos;  // asleep on its input
       },
       dir_},
      {"dbmlsync",
       [&] {
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sock), 0);
         const pid_t p = spawn({(app / "dbmlsync.exe").string(), "-c", "dsn=vorel", "-n",
                                "pub_vorel"},
                               app, -1, {std::string(pb::mlwire::kFdVariable) + "=" + std::to_string(sock[1])});
         // A hand-over that has given the password and not ended yet.
         const std::string part = R"({"connect_secrets":[{"key":"PWD","value":")" + pwd + "\"}";
         EXPECT_EQ(::send(sock[0], part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
         return p;
       },
       [&](pid_t p) {
         std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
         std::string all;
         std::getline(stat, all);
         return all.find(") S ") != std::string::npos;
       },
       app},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = c.start();
    ASSERT_GT(pid, 0);
    // The guard is the program's first line: its limit shows it has run.
    ASSERT_TRUE(wait_until(pid, [&] { return core_limit(pid) == "0 0"; }))
        << read_all(dir_ / "spawned.out");
    ASSERT_TRUE(wait_until(pid, [&] { return c.holds_secret(pid); }))
        << read_all(dir_ / "spawned.out");
    std::this_thread::sleep_for(300ms);
    const int status = abort_process(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(status)) << "the kernel wrote a core";
    EXPECT_EQ(leaks(inst_, pwd), std::vector<std::string>{});
    EXPECT_EQ(leaks(c.where, pwd), std::vector<std::string>{});
  }
  for (int fd : {feed[1], sock[0], sock[1]})
    if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------- installer secrets

struct Fed {
  int code = -1;
  std::string out, err;
};
Fed run_install(const QStringList& args, const std::string& input = "") {
  QProcess p;
  p.start(E2E_INSTALL, args);
  Fed f;
  if (!p.waitForStarted(kStartTimeoutMs)) return f;
  p.write(input.data(), static_cast<qint64>(input.size()));
  p.closeWriteChannel();
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished(5000);
    f.err = "did not end in time\n";
    return f;
  }
  if (p.exitStatus() == QProcess::NormalExit) f.code = p.exitCode();
  f.out = p.readAllStandardOutput().toStdString();
  f.err += p.readAllStandardError().toStdString();
  return f;
}

// The password and key reach the installation from a private file or from
// standard input and never stand on the command line; a file that others
// can read, that is no regular file, or two ways at once are refused before
// anything is laid out.
TEST_F(Safety, InstallerTakesTheSecretsFromAPrivateFileOrStandardInput) {
  const fs::path good = dir_ / "input-good.ini", open_file = dir_ / "input-open.ini",
                 fifo = dir_ / "input-fifo.ini";
  write_private(good, "[secrets]\ngs_pwd = File-Pwd-1\ngs_dbkey = File-Key-1\n");
  write_private(open_file, "[secrets]\ngs_pwd = x\n", 0644);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    QStringList args;
    std::string input;
    int code;
    std::string pwd, key, err;  // pwd "*": a random one
  };
  const QString g = QString::fromStdString(good.string());
  const Case cases[] = {
      {"file", {"--secrets-file", g}, "", 0, "File-Pwd-1", "File-Key-1", ""},
      {"stdin", {"--secrets-stdin"}, "In-Pwd-2\nIn-Key-2\n", 0, "In-Pwd-2", "In-Key-2", ""},
      {"stdin_empty_lines", {"--secrets-stdin"}, "\n\n", 0, "*", "*", ""},
      {"file_readable_by_others",
       {"--secrets-file", QString::fromStdString(open_file.string())}, "", 2, "", "",
       "vorel-install: the secrets file " + open_file.string() +
           " is accessible to other users (mode 0644); make it 0600\n"},
      {"file_is_a_fifo", {"--secrets-file", QString::fromStdString(fifo.string())}, "", 2, "", "",
       "vorel-install: the secrets file " + fifo.string() + " is not a regular file\n"},
      {"stdin_ends_early", {"--secrets-stdin"}, "only-the-password\n", 2, "", "",
       "vorel-install: standard input ended before the database key\n"},
      {"two_ways", {"--secrets-file", g, "--pwd", "p"}, "", 2, "", "",
       "vorel-install: give the password and key one way only: --secrets-file, --secrets-stdin "
       "or --pwd/--dbkey\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / c.name;
    Fed r = run_install(QStringList{QString::fromStdString(target.string())} + c.args, c.input);
    ASSERT_EQ(r.code, c.code) << r.err;
    if (c.code != 0) {
      EXPECT_EQ(r.err, c.err);
      EXPECT_FALSE(fs::exists(target)) << "nothing laid out";
      continue;
    }
    const std::string secrets = read_all(target / "secrets.ini");
    if (c.pwd == "*") {
      EXPECT_TRUE(std::regex_search(secrets, std::regex("gs_pwd = [A-Za-z0-9]{20}\n"))) << secrets;
      EXPECT_TRUE(std::regex_search(secrets, std::regex("gs_dbkey = [A-Za-z0-9]{20}\n")))
          << secrets;
    } else {
      EXPECT_NE(secrets.find("gs_pwd = " + c.pwd + "\n"), std::string::npos) << secrets;
      EXPECT_NE(secrets.find("gs_dbkey = " + c.key + "\n"), std::string::npos) << secrets;
    }
  }
  // The help says what the command-line form costs.
  Fed help = run_install({"--help"});
  EXPECT_NE(help.out.find("WARNING: a command line can be\n                        read by every "
                          "user of this machine"),
            std::string::npos)
      << help.out;
}

// ---------------------------------------------------------------- modes

// Under umask 000 the installer lays out, and a whole session (three client
// runs, the archive pair) and a restore of both databases from that pair
// (staging, replaced database files, registry rewritten) leave, every folder
// of the installation 0700 and every file readable and writable by its
// owner alone.
TEST_F(Safety, ModesUnderUmask000) {
  start_central();
  const mode_t previous = ::umask(0);
  ProgramResult installed = install(inst_, central_.service_port());
  ScriptResult session = run_script(inst_, script_file_text("whole_road.json", clock_), dir_);
  const std::string date = compact_date(clock_);
  ScriptResult restore = run_script(
      inst_, restore_script(clock_, "C:\\Kestrin\\DBBak\\mbak_3201_" + date + "01同步后.1"), dir_,
      "restore");
  ::umask(previous);
  ASSERT_EQ(installed.code, 0) << installed.err;
  ASSERT_EQ(session.program.code, 0) << session.program.err;
  ASSERT_EQ(restore.program.code, 0) << restore.program.err;

  const std::string k = "c/Kestrin/";
  const std::pair<std::string, mode_t> expected[] = {
      {"", 0700},
      {"vorel.ini", 0600},
      {"secrets.ini", 0600},
      {"registry.dat", 0600},
      {"c", 0700},
      {"c/Kestrin", 0700},
      {"c/dbmlsync.txt", 0600},
      {k + "data", 0700},
      {k + "data/vorel.db", 0600},
      {k + "data/vorel.log", 0600},
      {k + "data/vorelres.db", 0600},
      {k + "data/vorelres.log", 0600},
      {k + "backup", 0700},
      {k + "DBBak", 0700},
      {k + "DBBak/mbak_3201_" + date + "01同步后.1", 0600},
      {k + "DBBak/rbak_3201_" + date + "01同步后.1", 0600},
      {k + "bmp", 0700},
      {k + "bmp/cb_ok.bmp", 0600},
      {k + "logo.ico", 0600},
      {k + "Kestrin.chm", 0600},
  };
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<mode_t>(st.st_mode & 07777) : mode_t(07777);
  };
  for (const auto& [path, mode] : expected)
    EXPECT_EQ(mode_of(inst_ / path), mode) << std::oct << path;
  // Everything else there is, too.
  size_t seen = 0;
  for (auto it = fs::recursive_directory_iterator(inst_); it != fs::end(it); ++it) {
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) continue;  // the client's link
    ++seen;
    const mode_t m = mode_of(it->path());
    if (fs::is_directory(st))
      EXPECT_EQ(m, 0700u) << std::oct << it->path();
    else
      EXPECT_EQ(m & 077, 0u) << std::oct << it->path() << " mode " << m;
  }
  EXPECT_GT(seen, std::size(expected) - 1);
  // The host's transcripts, outside the installation, are private too.
  EXPECT_EQ(mode_of(dir_ / "script-transcript.json"), 0600u);
}

// ---------------------------------------------------------------- test facilities

// The synchronisation server's greeting asks the client to end without a
// result, and the file functions' fault variable asks for a log of every
// delete: in an installation made for tests both act (the session fails,
// the log is written); in any other installation neither does (the session
// succeeds, no log) and the client's log says what it ignored.
TEST_F(Safety, TestBehavioursActOnlyInAnInstallationMarkedForTests) {
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "not marked");
    // A central service of its own for each: a run that ended without a
    // result has still moved the central offset.
    Central central;
    std::string error;
    ASSERT_TRUE(central.start(dir_ / (std::string("central-") + (marked ? "m" : "p") + ".db"),
                              {"--sync-scenario", "client:vorel_exit=noresult"}, true, error))
        << error;
    const fs::path inst = dir_ / (marked ? "marked" : "plain");
    ProgramResult made = install(inst, central.service_port(), {}, marked);
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(read_all(inst / "vorel.ini").find("[test]") != std::string::npos, marked);
    const fs::path ops = dir_ / (std::string("ops-") + (marked ? "marked" : "plain") + ".log");
    // A client log of an earlier session, which the session deletes first.
    std::ofstream(inst / "c" / "dbmlsync.txt") << "earlier\n";
    std::string script = script_file_text("whole_road.json", clock_);
    // Marked, the session fails and the script waits for its success box in
    // vain: not for a whole minute.
    if (marked) script = std::regex_replace(script, std::regex("\"timeout_ms\": 60000"),
                                            "\"timeout_ms\": 20000");
    ::setenv("VOREL_TEST_FILE_FAULTS", ("log=" + ops.string()).c_str(), 1);
    ScriptResult r = run_script(inst, script, dir_, marked ? "marked" : "plain");
    ::unsetenv("VOREL_TEST_FILE_FAULTS");
    const std::string client_log = read_all(inst / "c" / "dbmlsync.txt");
    const std::string ignored =
        "Ignoring the test options vorel_exit from the MobiLink server's greeting: this "
        "installation is not marked for tests\r\n";
    if (marked) {
      EXPECT_EQ(r.program.code, 1) << "the first run ended without a result";
      EXPECT_NE(log_text(r.transcript).find("同步失败"), std::string::npos);
      EXPECT_EQ(read_all(ops).substr(0, 25), "delete c:\\dbmlsync.txt 1\n");
      EXPECT_EQ(client_log.find("Ignoring the test options"), std::string::npos);
    } else {
      EXPECT_EQ(r.program.code, 0) << r.program.err;
      EXPECT_FALSE(fs::exists(ops)) << "the fault variable was obeyed";
      EXPECT_NE(client_log.find(ignored), std::string::npos) << client_log;
    }
  }
}

// ---------------------------------------------------------------- start-up files

// Each file the host reads at its start, made a FIFO or pointed at
// /dev/zero: the host refuses it at once with a message naming it, instead
// of waiting for a writer forever or reading without end.
TEST_F(Safety, StartUpFilesThatAreNoRegularFilesAreRefusedAtOnce) {
  ASSERT_EQ(install(inst_, 9).code, 0);
  const fs::path app = app_folder(inst_);
  const std::string settings = read_all(inst_ / "vorel.ini");
  auto with_files_entry = [&](const std::string& key, const std::string& value) {
    std::string s = settings;
    const auto at = s.find("\n" + key + " = ");
    const auto end = s.find('\n', at + 1);
    s.replace(at + 1, end - at - 1, key + " = " + value);
    return s;
  };
  enum Kind { kFifo, kZeroLink, kZeroSetting };
  struct Case {
    const char* name;
    fs::path file;
    Kind kind;
    std::string settings_key;  // kZeroSetting: the [files] entry
    std::string message;
  };
  const std::string journal = (app / "restore.journal").string();
  const Case cases[] = {
      {"settings_fifo", inst_ / "vorel.ini", kFifo, "",
       "vorel: the settings file " + (inst_ / "vorel.ini").string() + " is not a regular file"},
      {"settings_zero", inst_ / "vorel.ini", kZeroLink, "",
       "vorel: the settings file " + (inst_ / "vorel.ini").string() + " is not a regular file"},
      {"secrets_fifo", inst_ / "secrets.ini", kFifo, "",
       "vorel: the secrets file " + (inst_ / "secrets.ini").string() + " is not a regular file"},
      {"secrets_zero", inst_ / "secrets.ini", kZeroSetting, "secrets",
       "vorel: the secrets file /dev/zero is not a regular file"},
      {"registry_fifo", inst_ / "registry.dat", kFifo, "",
       "vorel: the registry file " + (inst_ / "registry.dat").string() +
           " is refused and left as it is: it is not a regular file"},
      {"registry_zero", inst_ / "registry.dat", kZeroSetting, "registry",
       "vorel: the registry file /dev/zero is refused and left as it is: it is not a regular "
       "file"},
      {"journal_fifo", app / "restore.journal", kFifo, "",
       "vorel: the replacement journal " + journal + " is not a regular file"},
      {"journal_zero", app / "restore.journal", kZeroLink, "",
       "vorel: the replacement journal " + journal + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path kept = dir_ / "kept";
    const bool existed = fs::exists(c.file);
    if (c.kind != kZeroSetting && existed) fs::rename(c.file, kept);
    if (c.kind == kFifo) {
      ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
    }
    if (c.kind == kZeroLink) fs::create_symlink("/dev/zero", c.file);
    if (c.kind == kZeroSetting)
      write_private(inst_ / "vorel.ini", with_files_entry(c.settings_key, "/dev/zero"));

    const auto started = std::chrono::steady_clock::now();
    ScriptResult r = run_script(inst_, R"({"steps": []})", dir_, c.name);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_NE(r.program.code, 0);
    EXPECT_EQ(r.program.err.find("did not end in time"), std::string::npos);
    EXPECT_NE(r.program.err.find(c.message + "\n"), std::string::npos) << r.program.err;

    if (c.kind == kZeroSetting) {
      write_private(inst_ / "vorel.ini", settings);
    } else {
      fs::remove(c.file);
      if (existed) fs::rename(kept, c.file);
    }
  }
  // The installation is as it was: the host starts.
  ScriptResult fine = run_script(inst_, R"({"steps": []})", dir_, "fine");
  EXPECT_EQ(fine.program.code, 0) << fine.program.err;
}

}  // namespace
}  // namespace e2e
