// The host program on a real X display (Xvfb): what only the interactive
// mode does, driven with xdotool as an operator's mouse and keys. Skipped
// where Xvfb or xdotool is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_support.h"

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
    dir_ = fs::temp_directory_path() /
           ("vorel-e2e-display-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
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

TEST_F(E2eDisplay, MenuExitEndsTheProgram) {
  QProcess vorel;
  vorel.setProcessEnvironment(env_);
  vorel.start(E2E_VOREL, {"--install", QString::fromStdString((dir_ / "inst").string())});
  ASSERT_TRUE(vorel.waitForStarted(e2e::kStartTimeoutMs));
  const std::string window =
      xdotool({"search", "--sync", "--onlyvisible", "--name", "Kestrin社区管理信息系统"});
  ASSERT_FALSE(window.empty()) << "the main window did not appear";
  QThread::msleep(500);
  // 系统 is the first entry of the menu bar at the top of the window; 退出
  // is the last entry of its menu.
  xdotool({"mousemove", "--window", QString::fromStdString(window), "18", "10", "click", "1"});
  QThread::msleep(500);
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
