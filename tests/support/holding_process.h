// Another program that holds a file open: a shell that opens the file on a
// descriptor of its own (or a sqlite3 shell inside a read transaction on a
// database file) and waits, until the object ends it. The file stand-in must
// see it through /proc, as the original platform sees any program's handle.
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

class HoldingProcess {
 public:
  // Holds `file` open. With `sqlite_read` the holder is the sqlite3 shell in
  // a read transaction on the database file (ready() false when there is no
  // sqlite3 on the machine).
  explicit HoldingProcess(const std::filesystem::path& file, bool sqlite_read = false) {
    static int counter = 0;
    marker_ = std::filesystem::temp_directory_path() /
              ("vorel-holder-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove(marker_);
    const std::string f = quoted(file.string()), m = quoted(marker_.string());
    std::string script;
    if (sqlite_read) {
      script = "command -v sqlite3 >/dev/null || exit 1; "
               "( echo 'BEGIN;'; echo 'SELECT count(*) FROM sqlite_master;'; "
               "echo '.shell touch " + m + "'; exec sleep 600 ) | exec sqlite3 " + f + " >/dev/null";
    } else {
      script = "exec 3<" + f + "; touch " + m + "; exec sleep 600";
    }
    std::string sh = "/bin/sh", c = "-c";
    char* argv[] = {sh.data(), c.data(), script.data(), nullptr};
    // In a process group of its own, so that ending it ends all it started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, "/bin/sh", nullptr, &attr, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    // Until the file is open; generous, for a loaded machine.
    for (int i = 0; pid_ > 0 && i < 600 && !std::filesystem::exists(marker_); ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~HoldingProcess() { end(); }
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;

  bool ready() const { return pid_ > 0 && std::filesystem::exists(marker_); }
  // Ends the holder (its process group: the shell and what it started).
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
