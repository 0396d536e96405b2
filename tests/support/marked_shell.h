// A shell script run as another program: /bin/sh in a process group of its
// own, so that ending it ends everything it started, and a marker file that
// the script touches once it is where the test wants it (a file open, a
// transaction begun). The holder and writer helpers are built on it.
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

class MarkedShell {
 public:
  // The marker is named after `prefix`, this process and a counter.
  explicit MarkedShell(const std::string& prefix) {
    static int counter = 0;
    marker_ = std::filesystem::temp_directory_path() /
              (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove(marker_);
  }
  ~MarkedShell() { end(); }
  MarkedShell(const MarkedShell&) = delete;
  MarkedShell& operator=(const MarkedShell&) = delete;

  const std::filesystem::path& marker() const { return marker_; }

  // Starts `script` and waits until it has touched the marker or ended;
  // generous, for a loaded machine.
  void start(const std::string& script) {
    std::string sh = "/bin/sh", c = "-c", text = script;
    char* argv[] = {sh.data(), c.data(), text.data(), nullptr};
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

  bool ready() const { return pid_ > 0 && std::filesystem::exists(marker_); }

  // Ends the script (its process group: the shell and what it started).
  void end() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    std::error_code ec;
    std::filesystem::remove(marker_, ec);
  }

  // `s` as one word of the shell, whatever it holds.
  static std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path marker_;
};

}  // namespace test_support
