// The console and the survey form driven through the host program's scripted
// mode, the way end-to-end scenarios drive them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "installer.h"
#include "platform/db/engine.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs the host program as a child process against a freshly made installation and judges it from
// outside. A test writes its operator steps as a JSON script, starts VOREL_BIN with the script and
// transcript paths, and then checks the exit code, the transcript and, for the survey run, the
// database rows left behind. run_script is tied to the installation from SetUp; the network client
// test makes a second one and launches the program itself. installed_ carries the path and
// credentials that business() needs, so SetUp has to succeed first.
class ConsoleApp : public ::testing::Test {
 protected:
  // The address given here is what the first test reads back in the console: 192 in em_1, 10 in
  // em_4 and 8080 in em_5. A failed ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    dir_ = test_support::fresh_temp_dir("console_app_");
    vorel_install::Options o;
    o.dir = dir_ / "inst";
    o.centerip = "192.168.1.10";
    o.centerport = "8080";
    installed_ = vorel_install::install(o);
    ASSERT_TRUE(installed_.ok) << installed_.error;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    fs::remove_all(dir_, ec);
  }
  // Returns the program's exit code, or -1 when it did not finish in time or crashed. On a timeout
  // err and transcript keep what the caller passed in.
  int run_script(const json& script, json& transcript, std::string& err) {
    const fs::path s = dir_ / "script.json", t = dir_ / "transcript.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before the child process starts.
    std::ofstream(s) << script.dump();
    QProcess p;
    p.setProgram(VOREL_BIN);
    p.setArguments({"--install", QString::fromStdString((dir_ / "inst").string()), "--script",
                    QString::fromStdString(s.string()), "--transcript",
                    QString::fromStdString(t.string())});
    p.start();
    if (!p.waitForFinished(60000)) {
      // The second wait lets the killed process end before QProcess is destroyed.
      p.kill();
      p.waitForFinished();
      return -1;
    }
    err = p.readAllStandardError().toStdString();
    std::ifstream in(t);
    // With exceptions switched off, a malformed transcript gives a discarded value instead of
    // throwing.
    if (in) transcript = json::parse(in, nullptr, false);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  // One value of the business database, read with the installation's
  // credentials.
  std::string business(const std::string& sql) {
    // Failures come back as text in angle brackets, so a failed comparison prints the reason in
    // place of the value.
    std::string error;
    auto c = pb::db::DatabaseConnection::open(installed_.app_dir / "data" / "vorel.db", "dba",
                                              installed_.pwd, installed_.dbkey, error);
    if (!c) return "<" + error + ">";
    std::vector<pb::Value> row;
    auto o = c->select_row(sql, {}, row);
    if (o.sqlcode != 0 || row.empty()) return "<none>";
    return row[0].as_string().str();
  }
  fs::path dir_;
  vorel_install::Result installed_;
};

TEST_F(ConsoleApp, OperatorStoresAnAddressAndFillsInTheSurvey) {
  // Steps run in order, and an answer step comes right after the action that raises its box. The
  // rejected 0 must leave cb_save disabled; 10 and then Return in the port box lead to a save that
  // succeeds.
  const json script = json::array({
      {{"do", "menu"}, {"entry", "数据同步/数据同步"}},
      {{"do", "read"}, {"window", "w_halvoryhro"}, {"control", "em_1"}, {"expect", "192"}},
      {{"do", "read"}, {"window", "w_halvoryhro"}, {"control", "em_4"}, {"expect", "10"}},
      {{"do", "read"}, {"window", "w_halvoryhro"}, {"control", "em_5"}, {"expect", "8080"}},
      {{"do", "click"}, {"window", "w_halvoryhro"}, {"control", "cb_modify"}},
      {{"do", "set_text"}, {"window", "w_halvoryhro"}, {"control", "em_1"}, {"text", "0"}},
      {{"do", "key"}, {"window", "w_halvoryhro"}, {"control", "em_1"}, {"key", "."}},
      {{"do", "answer"},
       {"title", "警告"},
       {"text", "0不是一个有效的IP值，请指定一个介于1到223之间的数值！"}},
      {{"do", "read"},
       {"window", "w_halvoryhro"},
       {"control", "cb_save"},
       {"property", "enabled"},
       {"expect", "0"}},
      {{"do", "set_text"}, {"window", "w_halvoryhro"}, {"control", "em_1"}, {"text", "10"}},
      {{"do", "set_text"}, {"window", "w_halvoryhro"}, {"control", "em_5"}, {"text", "9090"}},
      {{"do", "key"}, {"window", "w_halvoryhro"}, {"control", "em_5"}, {"key", "Return"}},
      {{"do", "click"}, {"window", "w_halvoryhro"}, {"control", "cb_save"}},
      {{"do", "answer"}, {"title", "系统提示"}, {"text", "全部修改完成!"}},
      {{"do", "read"},
       {"window", "w_halvoryhro"},
       {"control", "em_5"},
       {"property", "enabled"},
       {"expect", "0"}},
      {{"do", "click"}, {"window", "w_halvoryhro"}, {"control", "cb_help"}},
      {{"do", "click"}, {"window", "w_halvoryhro"}, {"control", "cb_netcondition"}},
      {{"do", "wait_open"}, {"window", "w_netcondition"}},
      {{"do", "read"}, {"window", "w_netcondition"}, {"control", "nettype"}, {"expect", "ADSL宽带"}},
      {{"do", "click"}, {"window", "w_netcondition"}, {"control", "wholemonth_2"}},
      {{"do", "set_text"}, {"window", "w_netcondition"}, {"control", "monthhour"}, {"text", "60"}},
      {{"do", "click"}, {"window", "w_netcondition"}, {"control", "cb_save"}},
      {{"do", "wait_close"}, {"window", "w_netcondition"}},
      {{"do", "click"}, {"window", "w_halvoryhro"}, {"control", "p_close"}},
      {{"do", "wait_close"}, {"window", "w_halvoryhro"}},
  });
  json transcript;
  std::string err;
  ASSERT_EQ(run_script(script, transcript, err), 0) << err;
  EXPECT_EQ(business("SELECT CenterIp FROM TS_SysInit"), "10.168.1.10");
  EXPECT_EQ(business("SELECT CenterPort FROM TS_SysInit"), "9090");
  EXPECT_EQ(business("SELECT monthhour FROM ts_netcondition"), "60");
  // Counting the entries makes the test fail when no help was requested; the checks inside the
  // loop would not run in that case.
  int help = 0;
  for (const auto& e : transcript)
    if (e.value("kind", "") == "help") {
      ++help;
      EXPECT_EQ(e.value("file", ""), "Kestrin.chm");
      EXPECT_EQ(e.value("keyword", ""), "数据上传");
      // Found in the application folder, the program's working folder.
      EXPECT_EQ(e.value("found", 0), 1);
    }
  EXPECT_EQ(help, 1);
}

TEST_F(ConsoleApp, NetworkClientIsRefusedBeforeTheConsoleShows) {
  // An installation whose business role value marks a network client.
  vorel_install::Options o;
  o.dir = dir_ / "client";
  o.vorel_net = "2";
  auto client = vorel_install::install(o);
  ASSERT_TRUE(client.ok) << client.error;
  // The window is opened directly, without a menu entry, and has to close by itself once the
  // refusal is answered.
  const json steps = json::array({
      {{"do", "open"}, {"window", "w_halvoryhro"}},
      {{"do", "answer"},
       {"title", "提示"},
       {"text", "当前系统为网络中的客户端，不能做数据同步，只有服务器才能做数据同步！"}},
      {{"do", "wait_close"}, {"window", "w_halvoryhro"}},
  });
  const fs::path s = dir_ / "client.json", t = dir_ / "client-transcript.json";
  std::ofstream(s) << steps.dump();
  QProcess p;
  p.setProgram(VOREL_BIN);
  // This names the client installation, not the one from SetUp that run_script would use.
  p.setArguments({"--install", QString::fromStdString(o.dir.string()), "--script",
                  QString::fromStdString(s.string()), "--transcript",
                  QString::fromStdString(t.string())});
  p.start();
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

}  // namespace

