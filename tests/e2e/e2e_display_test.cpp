// The host program on a real X display (Xvfb): what only the interactive
// mode does, driven with xdotool as an operator's mouse and keys. Skipped
// where Xvfb or xdotool is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A private X server on a display number that nobody uses.
class XServer {
 public:
  bool start(std::string& error) {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) {
      error = "Xvfb is not installed";
      return false;
    }
    for (int n = 200 + static_cast<int>(::getpid() % 400); n < 1200; n += 7) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      process_.start(xvfb, {QString(":%1").arg(n), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
      if (!process_.waitForStarted(e2e::kStartTimeoutMs)) continue;
      for (int i = 0; i < 200; ++i) {
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
          display_ = QString(":%1").arg(n);
          return true;
        }
        if (process_.waitForFinished(50)) break;  // the number was taken after all
      }
      if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
      }
    }
    error = "no X server could be started";
    return false;
  }
  ~XServer() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
      }
    }
  }
  const QString& display() const { return display_; }

 private:
  QProcess process_;
  QString display_;
};

class E2eDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    xdotool_ = QStandardPaths::findExecutable("xdotool");
    if (xdotool_.isEmpty()) GTEST_SKIP() << "xdotool is not installed";
    std::string error;
    if (!x_.start(error)) GTEST_SKIP() << error;
    dir_ = test_support::fresh_temp_dir("vorel-e2e-display-");
    const e2e::ProgramResult inst = e2e::install(dir_ / "inst", 9);
    ASSERT_EQ(inst.code, 0) << inst.err;
    env_ = QProcessEnvironment::systemEnvironment();
    env_.remove("QT_QPA_PLATFORM");
    env_.insert("DISPLAY", x_.display());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs xdotool with `args` on the private display; its standard output.
  std::string xdotool(const QStringList& args, int timeout_ms = 20000) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start(xdotool_, args);
    if (!p.waitForFinished(timeout_ms)) {
      p.kill();
      p.waitForFinished(5000);
      return {};
    }
    return p.readAllStandardOutput().trimmed().toStdString();
  }

  QString xdotool_;
  XServer x_;
  fs::path dir_;
  QProcessEnvironment env_;
};

// Waits until `fd` delivers "painted\n" (the host's report of its first
// paint, see VOREL_PAINTED_FD) or `timeout_ms` has passed.
bool wait_for_painted(int fd, int timeout_ms) {
  std::string got;
  QElapsedTimer waited;
  waited.start();
  while (got.find('\n') == std::string::npos && waited.elapsed() < timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout_ms - waited.elapsed())) <= 0) break;
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got == "painted\n";
}

TEST_F(E2eDisplay, MenuExitEndsTheProgram) {
  int painted[2];
  ASSERT_EQ(::pipe2(painted, O_CLOEXEC), 0);
  QProcess vorel;
  QProcessEnvironment env = env_;
  env.insert("VOREL_PAINTED_FD", "3");
  vorel.setProcessEnvironment(env);
  const int write_end = painted[1];
  vorel.setChildProcessModifier([write_end] { ::dup2(write_end, 3); });
  vorel.start(E2E_VOREL, {"--install", QString::fromStdString((dir_ / "inst").string())});
  ::close(painted[1]);
  ASSERT_TRUE(vorel.waitForStarted(e2e::kStartTimeoutMs));
  const bool shown = wait_for_painted(painted[0], 30000);
  ::close(painted[0]);
  ASSERT_TRUE(shown) << "the main window was not painted";
  const std::string window =
      xdotool({"search", "--sync", "--onlyvisible", "--name", "Kestrin社区管理信息系统"});
  ASSERT_FALSE(window.empty()) << "the main window did not appear";
  // 系统 is the first entry of the menu bar at the top of the window; 退出
  // is the last entry of its menu, which opens as a window of its own.
  xdotool({"mousemove", "--window", QString::fromStdString(window), "18", "10", "click", "1"});
  const QString pid = QString::number(vorel.processId());
  bool menu_open = false;
  QElapsedTimer waited;
  waited.start();
  while (!menu_open && waited.elapsed() < 20000) {
    for (const auto& w : QString::fromStdString(xdotool({"search", "--onlyvisible", "--pid", pid}))
                             .split('\n', Qt::SkipEmptyParts))
      menu_open = menu_open || w.trimmed().toStdString() != window;
    if (!menu_open) QThread::msleep(20);
  }
  ASSERT_TRUE(menu_open) << "the menu 系统 did not open";
  xdotool({"key", "Up", "Return"});
  const bool ended = vorel.waitForFinished(30000);
  if (!ended) {
    vorel.kill();
    vorel.waitForFinished(5000);
  }
  ASSERT_TRUE(ended) << "the program kept running after 系统 -> 退出";
  EXPECT_EQ(vorel.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(vorel.exitCode(), 0) << vorel.readAllStandardError().toStdString();
}

// A registry file that the host refuses is told in a box on the display,
// and the host ends with its exit status once the operator has read it.
TEST_F(E2eDisplay, AnUnreadableRegistryIsToldInABox) {
  const fs::path reg = dir_ / "inst" / "registry.dat";
  ASSERT_TRUE(fs::exists(reg));
  std::ofstream(reg, std::ios::binary | std::ios::trunc) << "{ not a registry";
  QProcess vorel;
  vorel.setProcessEnvironment(env_);
  vorel.start(E2E_VOREL, {"--install", QString::fromStdString((dir_ / "inst").string())});
  ASSERT_TRUE(vorel.waitForStarted(e2e::kStartTimeoutMs));
  const std::string box = xdotool({"search", "--sync", "--onlyvisible", "--name", "^错误$"});
  ASSERT_FALSE(box.empty()) << "no box appeared";
  EXPECT_EQ(vorel.state(), QProcess::Running) << "the host ended before the box was read";
  QThread::msleep(300);
  xdotool({"windowfocus", "--sync", QString::fromStdString(box)});
  xdotool({"key", "Return"});
  const bool ended = vorel.waitForFinished(30000);
  if (!ended) {
    vorel.kill();
    vorel.waitForFinished(5000);
  }
  ASSERT_TRUE(ended) << "the host kept running after the box was closed";
  EXPECT_EQ(vorel.exitCode(), 2);
  const std::string err = vorel.readAllStandardError().toStdString();
  EXPECT_NE(err.find("vorel: the registry file " + reg.string() + " is refused"), std::string::npos)
      << err;
}

}  // namespace
