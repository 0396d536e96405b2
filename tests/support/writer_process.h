// Another program that writes a database file: the sqlite3 shell, in a
// process of its own, either committing one update after another in a tight
// loop (with a 60 s busy time-out of its own, as a careful program has) or
// holding a write transaction open until it is ended. ready() is false
// where there is no sqlite3 shell on the machine.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace test_support {

class WriterProcess {
 public:
  enum class Mode { CommitInALoop, HoldAWriteLock };

  // `statement` is the update that the writer runs (in a loop, each its
  // own transaction, or once in the transaction it holds).
  WriterProcess(const std::filesystem::path& db_file, const std::string& statement, Mode mode) {
    static int counter = 0;
    marker_ = std::filesystem::temp_directory_path() /
              ("vorel-writer-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove(marker_);
    const std::string f = quoted(db_file.string()), m = quoted(marker_.string());
    const std::string s = quoted(statement);
    std::string script = "command -v sqlite3 >/dev/null || exit 1; ";
    if (mode == Mode::CommitInALoop) {
      script += "( echo '.timeout 60000'; echo " + s + "; echo '.shell touch " + m +
                "'; while :; do echo " + s + "; done ) | exec sqlite3 " + f + " >/dev/null 2>&1";
    } else {
      script += "( echo '.timeout 60000'; echo 'BEGIN IMMEDIATE;'; echo " + s + "; echo '.shell touch " +
                m + "'; exec sleep 600 ) | exec sqlite3 " + f + " >/dev/null 2>&1";
    }
    std::string sh = "/bin/sh", c = "-c";
    char* argv[] = {sh.data(), c.data(), script.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, "/bin/sh", nullptr, &attr, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    for (int i = 0; pid_ > 0 && i < 600 && !std::filesystem::exists(marker_); ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~WriterProcess() { end(); }
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;

  bool ready() const { return pid_ > 0 && std::filesystem::exists(marker_); }
  void end() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    std::error_code ec;
    std::filesystem::remove(marker_, ec);
  }

 private:
  static std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
  }
  pid_t pid_ = -1;
  std::filesystem::path marker_;
};

}  // namespace test_support
