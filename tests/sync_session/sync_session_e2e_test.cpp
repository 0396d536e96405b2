// Whole synchronisations driven the way an operator drives them, through
// the host's scripted mode: the request with the console's list and label,
// the opening checks, the queue, the three runs against the synchronisation
// server stand-in, the clock check, the reports, the verdict and the
// post-session archive pair; and the roads that end early.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/script.h"
#include "platform/runtime.h"
#include "session_fixture.h"
#include "host/uo_button.h"
#include "sync_session/gf_configure_sync.h"
#include "sync_session/routines.h"
#include "sync_session/w_dbsync.h"

namespace {

using session_test::SessionFixture;

class ScenarioFixture : public SessionFixture {
 public:
  void SetUp() override {
    SessionFixture::SetUp();
    // The script's "call" step names gf_configure_sync as text, so the routines have to be
    // registered before run().
    register_sync_session_routines();
    // Cleared last, so that what the base set-up wrote is not counted by entries().
    pb::transcript().clear();
  }
  void TearDown() override {
    pb::reset_halting_for_tests();
    SessionFixture::TearDown();
  }
  // Runs the scenario; returns the runner's error ("" when every step matched).
  std::string run(const std::string& steps) {
    // The clock is fixed because the archive names carry its date: 2026-03-15 appears as 20260315
    // in the success test. Changing it here means changing the expected names there.
    const std::string script =
        R"({"clock": "2026-03-15 10:05:00", "timeout_ms": 20000, "steps": [)" + steps + "]}";
    host::ScriptRunner runner;
    std::string error;
    // An empty result has to mean success alone. A script that does not load gets the prefix
    // "load: ", and a failed run without an error text becomes "failed".
    if (!runner.load_text(script, error)) return "load: " + error;
    if (!runner.run()) return runner.error().empty() ? "failed" : runner.error();
    return "";
  }
  // The pointers refer to entries inside the transcript, so call this after the run and do not
  // clear the transcript while they are in use.
  std::vector<const pb::TranscriptEntry*> entries(const std::string& kind) {
    std::vector<const pb::TranscriptEntry*> out;
    for (auto& e : pb::transcript().entries())
      if (e.kind == kind) out.push_back(&e);
    return out;
  }
  static std::string field(const pb::TranscriptEntry& e, const std::string& name) {
    for (auto& [n, v] : e.fields)
      if (n == name) return v.as_string().str();
    return "<none>";
  }
  // Takes the first "log" entry of the session window; entries of other windows are passed over.
  std::string session_log() {
    for (auto* e : entries("log"))
      if (field(*e, "window") == "w_dbsync") return field(*e, "text");
    return "<no log>";
  }
  std::vector<std::string> archives() {
    std::vector<std::string> out;
    for (auto& p : std::filesystem::recursive_directory_iterator(installed().app_dir)) {
      const std::string name = p.path().filename().string();
      // rfind with position 0 can match only at the start, so this is a prefix test.
      if (name.rfind("mbak_", 0) == 0 || name.rfind("rbak_", 0) == 0) out.push_back(name);
    }
    // The directory iterator gives no fixed order; sorting puts "mbak_" before "rbak_" and lets
    // the result be compared as a whole list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A fragment of the step list without its brackets: callers append further steps beginning with a
// comma. The confirmation text is given in full, including its leading blank.
const char* kRequest =
    R"({"do": "call", "routine": "gf_configure_sync",
        "args": ["pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据"]},
       {"do": "answer", "title": "提示", "text": " 确认要【上传全部业务数据】吗？", "button": "yes"})";

TEST_F(ScenarioFixture, FullSuccessWithItsArchivePair) {
  const std::string error = run(std::string(kRequest) + R"(,
      {"do": "wait_open", "window": "w_dbsync"},
      {"do": "answer", "title": "信息提示", "text_contains": "同步完全成功，数据库进行了自动备份："},
      {"do": "read", "window": "w_dbsync", "control": "cb_ok", "property": "enabled", "expect": "1"},
      {"do": "click", "window": "w_dbsync", "control": "cb_ok"},
      {"do": "wait_close", "window": "w_dbsync"})");
  EXPECT_EQ(error, "");
  EXPECT_EQ(syncserver().acknowledged(), 3);  // preliminary, code tables, final
  const std::string log = session_log();
  for (const char* part :
       {"【核对计算机系统时间，并进行代码表数据更新检查】\r\n完成……\r\n\r\n",
        "【代码表数据更新】\r\n完成……\r\n\r\n", "【上传全部业务数据】\r\n完成。\r\n\r\n",
        "同步结束。本次上传用时：", "业务库数据备份文件为："}) {
    EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
  }
  // Comparing the whole list also proves that no further archive was written.
  EXPECT_EQ(archives(), (std::vector<std::string>{"mbak_3201_2026031501同步后.1",
                                                  "rbak_3201_2026031501同步后.1"}));
  auto logs = entries("synclog");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(field(*logs[0], "outcome"), "1");
  // As many quality reports as acknowledged runs.
  EXPECT_EQ(central().quality_reports().size(), 3u);
  EXPECT_TRUE(central().error_reports().empty());
  EXPECT_EQ(count_operation("DeleteHostCon"), 1);  // the server given back at the end
  EXPECT_FALSE(sync_session::w_msg_is_open());
}

TEST_F(ScenarioFixture, WaitInTheQueueThenSynchronise) {
  central().enqueue("~ahead", true);
  // One place per poll, so the single "timer" step below is enough to reach the front of the
  // queue.
  central().set_queue_advance_per_poll(1);
  const std::string error = run(std::string(kRequest) + R"(,
      {"do": "wait_open", "window": "w_syncsort"},
      {"do": "read", "window": "w_syncsort", "control": "st_2",
       "expect": "正在同步队列中，您前面还有2个用户在等待同步。。。"},
      {"do": "timer", "window": "w_syncsort"},
      {"do": "wait_open", "window": "w_dbsync"},
      {"do": "answer", "title": "信息提示", "text_contains": "同步完全成功"},
      {"do": "click", "window": "w_dbsync", "control": "cb_ok"},
      {"do": "wait_close", "window": "w_dbsync"})");
  EXPECT_EQ(error, "");
  // One timer step makes one poll, and the queue ticket is given back once.
  EXPECT_EQ(count_operation("GetSortId"), 1);
  EXPECT_EQ(count_operation("DeleteSortCon"), 1);
  EXPECT_EQ(syncserver().acknowledged(), 3);
}

TEST_F(ScenarioFixture, RefusedVersion) {
  // The box below shows 1.0.0 as the local version, which is lower than 9.0.0.
  central().set_required_version("9.0.0");
  const std::string error = run(std::string(kRequest) + R"(,
      {"do": "answer", "title": "信息提示",
       "text": "本Kestrin的版本号为：1.0.0\r\n版本号必须升级到：9.0.0后才可以进行数据同步！"},
      {"do": "wait_close", "window": "w_dbsync"})");
  EXPECT_EQ(error, "");
  EXPECT_EQ(syncserver().acknowledged(), 0);
  // The version check comes first and ends the session: no server was asked for, so there is none
  // to give back.
  EXPECT_EQ(operations(), std::vector<std::string>{"GetVorelVersion"});
}

TEST_F(ScenarioFixture, CentralOffsetAboveTheLocalOne) {
  // The local database went back to an older state: its offset lies below
  // what the central database has already seen.
  set_local_offset(2000);
  // 3000 lies above the local 2000, which is the refused direction; a lower or equal central
  // offset passes.
  central().set_offset(session_test::kCommno, 3000);
  const std::string error = run(std::string(kRequest) + R"(,
      {"do": "answer", "title": "", "text_contains": "同步偏移日志不一致，不允许同步"},
      {"do": "wait_close", "window": "w_dbsync"})");
  EXPECT_EQ(error, "");
  EXPECT_EQ(syncserver().acknowledged(), 0);
}

TEST_F(ScenarioFixture, RunFailsAtTheSynchronisationServer) {
  syncserver::Scenario refuse;
  refuse.refuse_code = 248;
  refuse.refuse_text = "MobiLink user 3201 is not known";
  syncserver().set_scenario(refuse);
  // The session is called directly here, not through a script, so the confirmation box needs its
  // answer registered beforehand.
  expect_box("提示", " 确认要【上传全部业务数据】吗？", 1);
  std::string phase;
  bool ok_enabled = false;
  // The operator reads the verdict once the session is over and closes.
  session_test::when(
      [] {
        auto* w = dynamic_cast<w_dbsync*>(pb::find_open_window("w_dbsync"));
        return w && w->session_ended();
      },
      [&] {
        auto* w = dynamic_cast<w_dbsync*>(pb::find_open_window("w_dbsync"));
        phase = w->phase_text();
        ok_enabled = w->cb_ok->isEnabled();
        w->cb_ok->click();
      });
  gf_configure_sync("pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据");
  EXPECT_TRUE(ok_enabled);
  EXPECT_EQ(phase, "提示信息：同步失败！请仔细阅读窗口中的错误提示信息或询问技术支持。");
  const std::string log = session_log();
  // The order is part of the check: the server's own text, the label of the run, the reason found
  // for the code, then the code itself.
  EXPECT_NE(log.find("MobiLink user 3201 is not known\r\n【核对计算机系统时间，并进行代码表数据更新检查】\r\n"
                     "同步失败，原因是同步用户不存在或用户名密码错误。。\r\n同步失败 - 返回值248。\r\n\r\n"),
            std::string::npos)
      << log;
  // The label in the log is that of the preliminary run, so the failure stops the session before
  // the code tables and the final upload.
  EXPECT_EQ(syncserver().acknowledged(), 0);
  EXPECT_TRUE(archives().empty());
  ASSERT_EQ(central().error_reports().size(), 1u);
  // With value_or a report without a code fails the comparison with 0 instead of throwing.
  EXPECT_EQ(central().error_reports()[0].code.value_or(0), 248);
  auto logs = entries("synclog");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(field(*logs[0], "outcome"), "0");
  // A failed session gives its server back just as a successful one does.
  EXPECT_EQ(count_operation("DeleteHostCon"), 1);
}

}  // namespace
