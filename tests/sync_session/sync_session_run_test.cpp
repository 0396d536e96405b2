// One MobiLink run of the session (wf_runsync) and its outcome lines, run
// through the real stand-in client against the synchronisation server
// stand-in, with the error report, the quality score and the offset query
// observed at the central-service stand-in.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include "platform/files.h"
#include "session_fixture.h"
#include "sync_session/gf_configure_sync.h"
#include "sync_session/w_dbsync.h"

namespace {

using session_test::SessionFixture;
using session_test::SessionWindowFixture;

// A driver whose client run is replaced, for the outcomes that the stand-in
// client cannot produce (success with error text): the progress events still
// travel through the driver's own relay to the window.
class ReplayedRunSync : public nvo_sync {
 public:
  // The events and the return code are kept for the object's lifetime and not used up by a run, so
  // each call replays the same list.
  ReplayedRunSync(std::vector<std::pair<std::string, pb::Args>> events, pb::Long rc)
      : events_(std::move(events)), rc_(rc) {}
  // The seven arguments are ignored and no process is started. The stored events go out
  // synchronously and in list order before the code is returned, so the error text is already
  // complete when the caller sees the result.
  pb::Long pb_run_dbmlsync(const pb::String&, const pb::String&, const pb::String&,
                           const pb::String&, const pb::String&, const pb::String&,
                           const pb::String&) override {
    // Handing each event to dbmlsync_event keeps the driver's own relay under test. Writing to the
    // window directly would bypass the code that collects the error text.
    for (auto& [name, args] : events_) dbmlsync_event(name, args);
    return rc_;
  }

 private:
  std::vector<std::pair<std::string, pb::Args>> events_;
  // The table uses 0 for a run that succeeded and -1 for a client that did not start.
  pb::Long rc_;
};

// The size test must come first: with a tail longer than s the unsigned subtraction would wrap
// round and compare would throw. An empty tail matches every string.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class RunFixture : public SessionWindowFixture {
 public:
  void SetUp() override {
    SessionWindowFixture::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so control comes back here.
    // Without this test the next line could use a window that was never made.
    if (HasFatalFailure()) return;
    // A fresh driver for each test, so arguments set on it by one case do not reach the next. A
    // case may put a ReplayedRunSync in its place before the run.
    w->i_uosync = std::make_unique<nvo_sync>();
  }
  void refuse(int code, const std::string& text) {
    syncserver::Scenario s;
    s.refuse_code = code;
    s.refuse_text = text;
    syncserver().set_scenario(s);
  }
};

// One row of the table, filled by position, so the order of the fields matters. Trailing fields
// that a row leaves out keep their defaults, which is how most rows omit score_value.
struct OutcomeCase {
  const char* name;
  // Also decides the wording of a success: pub_vorel, pub_vorelres and the list of two end with
  // "完成。", while the mobilink and down publications end with "完成……".
  const char* pubname;
  // Prepares servers, database or driver just before the run; nullptr means the plain set-up is
  // enough. It takes the fixture by reference because the rows are built outside any test object.
  std::function<void(RunFixture&)> arrange;
  // The collected error text: exactly, or (contains) a part of it.
  std::string error_text;
  bool error_contains = false;
  std::string outcome;  // the lines after the label line
  int16_t result = -1;
  // Expected when a run fails with error text. Exceptions in the table are the run without a
  // result, which has text but no report, and the successful run with text.
  bool report = false;
  bool score = false;
  // Expected for codes 2 and -5, which have no reason line of their own: the offsets are compared
  // to choose between the two remaining explanations.
  bool offset_query = false;
  double score_value = 98.5;  // the score sent after a successful run
};

class SyncSessionRunOutcome : public RunFixture,
                              public ::testing::WithParamInterface<OutcomeCase> {};

// Runs one row and checks each effect of the run: return value, error text, log tail, report,
// score, offset query and pause. The effects that a row does not expect are checked for absence
// too.
TEST_P(SyncSessionRunOutcome, LogsReportsAndReturns) {
  const OutcomeCase& c = GetParam();
  const std::string label = "核对计算机系统时间，并进行代码表数据更新检查";
  w->is_opt.a_pubname = c.pubname;
  w->is_opt.a_mlcontent = label;
  // Comes after the publication and label are set, so a row can still change the options, as the
  // resource database rows do with a_dsn.
  if (c.arrange) c.arrange(*this);
  // The clock may have counted sleeps during set-up, so the pause is measured as a difference.
  const double slept_before = clock_->slept_seconds;

  const int16_t rc = w->wf_runsync();

  EXPECT_EQ(rc, c.result);
  // Fatal, because the lines below read the text with str().
  ASSERT_FALSE(w->is_syncerror.is_null());
  if (c.error_contains) {
    EXPECT_NE(w->is_syncerror.str().find(c.error_text), std::string::npos) << w->is_syncerror;
  } else {
    EXPECT_EQ(w->is_syncerror.str(), c.error_text);
  }
  // Built from the text actually collected, since a "contains" row knows just a part of it. For
  // the text "odd" and code 2 the log must end with "odd", a line break, the label in 【】, then the
  // reason and return-value lines.
  const std::string tail = w->is_syncerror.str() + "\r\n【" + label + "】\r\n" + c.outcome;
  EXPECT_TRUE(ends_with(w->mle_status->text(), tail))
      << "log:\n" << w->mle_status->text() << "\nexpected tail:\n" << tail;

  const auto reports = central().error_reports();
  if (c.report) {
    // Fatal, so that reports[0] is not read from an empty list. The fallbacks below turn a missing
    // field into a plain mismatch.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].commno.value_or(""), session_test::kCommno);
    EXPECT_EQ(reports[0].text.value_or("<nil>"), w->is_syncerror.str());
  } else {
    EXPECT_TRUE(reports.empty());
  }
  const auto scores = central().quality_reports();
  if (c.score) {
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_DOUBLE_EQ(scores[0].quality.value_or(-1), c.score_value);
  } else {
    EXPECT_TRUE(scores.empty());
  }
  EXPECT_EQ(count_operation("GetSyncOffset"), c.offset_query ? 1 : 0);
  // Every run ends with the one-second pause.
  EXPECT_DOUBLE_EQ(clock_->slept_seconds - slept_before, 1.0);
}

// Start of the last line after a run that ended with a code. Rows append the code and "。", so code
// 256 gives "同步失败 - 返回值256。".
const std::string kRet = "同步失败 - 返回值";

INSTANTIATE_TEST_SUITE_P(
    Table, SyncSessionRunOutcome,
    ::testing::Values(
        OutcomeCase{"success_mobilink", "pub_ts_mobilink", nullptr, "", false, "完成……\r\n\r\n", 0,
                    false, true, false},
        OutcomeCase{"success_list", "pub_vorel,pub_vorelvote", nullptr, "", false,
                    "完成。\r\n\r\n", 0, false, true, false},
        OutcomeCase{"success_code_tables", "pub_down", nullptr, "", false, "完成……\r\n\r\n", 0,
                    false, true, false},
        // The resource database's runs still take the score from the
        // business database (the resource database has no score table).
        OutcomeCase{"success_resource_mobilink_scores_from_business", "pub_res_mobilink",
                    [](RunFixture& f) { f.w->is_opt.a_dsn = "vorelres"; }, "", false,
                    "完成……\r\n\r\n", 0, false, true, false},
        OutcomeCase{"success_resource_list", "pub_vorelres",
                    [](RunFixture& f) { f.w->is_opt.a_dsn = "vorelres"; }, "", false,
                    "完成。\r\n\r\n", 0, false, true, false},
        OutcomeCase{"success_resource_code_tables", "pub_resdown",
                    [](RunFixture& f) { f.w->is_opt.a_dsn = "vorelres"; }, "", false,
                    "完成……\r\n\r\n", 0, false, true, false},
        // Without a score row the score keeps its start value 0.
        OutcomeCase{"success_without_score_row_sends_zero", "pub_vorel",
                    [](RunFixture&) {
                      // Removes the row that the other successful rows read as 98.5. The delete is
                      // committed before the run, so no open transaction is left on this
                      // connection while it runs.
                      host::sqlca().Execute("DELETE FROM TS_DataQuality");
                      host::sqlca().Commit();
                    },
                    "", false, "完成。\r\n\r\n", 0, false, true, false, 0.0},
        OutcomeCase{"success_with_error_text_sends_no_report", "pub_vorel",
                    [](RunFixture& f) {
                      // Two error events check that the texts are joined without a separator,
                      // giving "recoverable.again.". With return code 0 the text stays in the log
                      // but no report goes out, and the score is still sent.
                      f.w->i_uosync = std::make_unique<ReplayedRunSync>(
                          std::vector<std::pair<std::string, pb::Args>>{
                              {"ue_begin_sync", {"3201", "pub_vorel"}},
                              {"ue_error_msg", {"recoverable."}},
                              {"ue_error_msg", {"again."}}},
                          pb::Long(0));
                    },
                    "recoverable.again.", false, "完成。\r\n\r\n", 0, false, true, false},
        OutcomeCase{"client_not_started", "pub_ts_mobilink",
                    [](RunFixture& f) {
                      // Without the program file the start itself fails. No error text was
                      // collected, so nothing is reported, and the label is repeated in front of
                      // the start error.
                      std::filesystem::remove(f.installed().app_dir / "dbmlsync.exe");
                    },
                    "", false, "核对计算机系统时间，并进行代码表数据更新检查启动数据同步错误！\r\n\r\n", -1,
                    false, false, false},
        // A client that did not start still has its error text reported;
        // no score is read and no offset compared.
        OutcomeCase{"client_not_started_with_error_text_is_reported", "pub_ts_mobilink",
                    [](RunFixture& f) {
                      // Same outcome lines as the row above, but here an error event arrives
                      // before the -1, and that text alone makes the report due.
                      f.w->i_uosync = std::make_unique<ReplayedRunSync>(
                          std::vector<std::pair<std::string, pb::Args>>{
                              {"ue_error_msg", {"cannot open the database."}}},
                          pb::Long(-1));
                    },
                    "cannot open the database.", false,
                    "核对计算机系统时间，并进行代码表数据更新检查启动数据同步错误！\r\n\r\n", -1, true,
                    false, false},
        OutcomeCase{"no_result_with_error_text", "pub_ts_mobilink",
                    [](RunFixture& f) {
                      // The refusal supplies the error text, while the extra argument makes the
                      // client end without a result. The outcome then names no code, and no report
                      // is sent.
                      f.refuse(1, "refused before the end");
                      f.w->i_uosync->is_extended_args = "vorel_exit=noresult";
                    },
                    "refused before the end", false, "同步失败 - 返回了错误信息。\r\n\r\n", -1, false,
                    false, false},
        OutcomeCase{"code_1_network", "pub_ts_mobilink",
                    [](RunFixture& f) { f.syncserver().stop(); }, "TCPIP", true,
                    "同步失败，原因是无法连接到同步服务器，网络不通。。\r\n" + kRet + "1。\r\n\r\n", -1,
                    true, false, false},
        OutcomeCase{"code_1_unique_constraint", "pub_ts_mobilink",
                    [](RunFixture& f) {
                      // Under code 1 the reason is chosen from the error text. This one holds
                      // neither "TCPIP" nor "SQLCode = -102", so the key conflict line is reached.
                      f.refuse(1, "[Oracle]ORA-00001: unique constraint (VOREL.PK_T) violated");
                    },
                    "[Oracle]ORA-00001: unique constraint (VOREL.PK_T) violated", false,
                    "同步失败，原因是同步的数据表有主键冲突。。\r\n" + kRet + "1。\r\n\r\n", -1, true,
                    false, false},
        OutcomeCase{"code_1_remote_database", "pub_ts_mobilink",
                    [](RunFixture& f) { f.refuse(1, "ODBC error SQLCode = -102 at the consolidated"); },
                    "ODBC error SQLCode = -102 at the consolidated", false,
                    "同步失败，原因是无法连接到远程数据库。。\r\n" + kRet + "1。\r\n\r\n", -1, true, false,
                    false},
        OutcomeCase{"code_1_network_test_comes_first", "pub_ts_mobilink",
                    [](RunFixture& f) { f.refuse(1, "SQLCode = -102 over TCPIP"); },
                    "SQLCode = -102 over TCPIP", false,
                    "同步失败，原因是无法连接到同步服务器，网络不通。。\r\n" + kRet + "1。\r\n\r\n", -1,
                    true, false, false},
        OutcomeCase{"code_1_case_sensitive_tests", "pub_ts_mobilink",
                    [](RunFixture& f) { f.refuse(1, "tcpip sqlcode = -102"); },
                    "tcpip sqlcode = -102", false, kRet + "1。\r\n\r\n", -1, true, false, false},
        OutcomeCase{"code_1_without_text", "pub_ts_mobilink",
                    [](RunFixture& f) { f.refuse(1, ""); }, "", false, kRet + "1。\r\n\r\n", -1,
                    false, false, false},
        OutcomeCase{"code_6", "pub_ts_mobilink",
                    [](RunFixture& f) {
                      // The connection breaks after the upload instead of being refused at the
                      // start. The text mentions TCPIP as in the code 1 network row, yet code 6
                      // selects its own reason, so the code is decided on before the text.
                      syncserver::Scenario s;
                      s.drop = syncserver::Scenario::Drop::AfterUpload;
                      f.syncserver().set_scenario(s);
                    },
                    "TCPIP", true, "同步失败，原因是同步过程中网络中断。。\r\n" + kRet + "6。\r\n\r\n",
                    -1, true, false, false},
        OutcomeCase{"code_256", "pub_ts_mobilink",
                    [](RunFixture& f) { f.refuse(256, "log file missing"); }, "log file missing",
                    false,
                    "同步失败，原因是本地数据库日志文件丢失或是错误。。\r\n" + kRet + "256。\r\n\r\n",
                    -1, true, false, false},
        OutcomeCase{"code_248", "pub_ts_mobilink",
                    [](RunFixture& f) { f.refuse(248, "invalid user"); }, "invalid user", false,
                    "同步失败，原因是同步用户不存在或用户名密码错误。。\r\n" + kRet + "248。\r\n\r\n",
                    -1, true, false, false},
        OutcomeCase{"code_2_equal_offsets", "pub_ts_mobilink",
                    [](RunFixture& f) {
                      // Both sides hold 5000, so the comparison finds no difference and the
                      // unclear-error line remains.
                      f.refuse(2, "odd");
                      f.set_local_offset(5000);
                      f.central().set_offset(session_test::kCommno, 5000);
                    },
                    "odd", false, "同步失败，不明同步错误，请与社区中心联系。。\r\n" + kRet + "2。\r\n\r\n",
                    -1, true, false, true},
        OutcomeCase{"code_2_unequal_offsets", "pub_ts_mobilink",
                    [](RunFixture& f) {
                      // 5000 here against 7000 at the centre: the same refusal as above now yields
                      // the unequal-offset line.
                      f.refuse(2, "odd");
                      f.set_local_offset(5000);
                      f.central().set_offset(session_test::kCommno, 7000);
                    },
                    "odd", false,
                    "同步失败，中心数据库与本地数据的同步偏移不一致。。\r\n" + kRet + "2。\r\n\r\n", -1,
                    true, false, true},
        OutcomeCase{"code_2_offsets_differing_above_32_bits", "pub_ts_mobilink",
                    [](RunFixture& f) {
                      // The centre holds 5000 + 4294967296 = 4294972296, whose low 32 bits are
                      // again 5000. A comparison cut to 32 bits would call the offsets equal and
                      // give the wrong line.
                      f.refuse(2, "odd");
                      f.set_local_offset(5000);
                      f.central().set_offset(session_test::kCommno, 5000 + (int64_t{1} << 32));
                    },
                    "odd", false,
                    "同步失败，中心数据库与本地数据的同步偏移不一致。。\r\n" + kRet + "2。\r\n\r\n", -1,
                    true, false, true},
        OutcomeCase{"code_2_central_offset_missing", "pub_ts_mobilink",
                    [](RunFixture& f) {
                      // The offset is still asked for, but a missing answer does not count as a
                      // difference, so the unclear-error line is expected.
                      f.refuse(2, "odd");
                      f.central().set_offset(session_test::kCommno, std::nullopt);
                    },
                    "odd", false, "同步失败，不明同步错误，请与社区中心联系。。\r\n" + kRet + "2。\r\n\r\n",
                    -1, true, false, true},
        OutcomeCase{"negative_code", "pub_ts_mobilink",
                    [](RunFixture& f) { f.refuse(-5, "odd"); }, "odd", false,
                    "同步失败，不明同步错误，请与社区中心联系。。\r\n" + kRet + "-5。\r\n\r\n", -1, true,
                    false, true}),
    [](const ::testing::TestParamInfo<OutcomeCase>& i) { return std::string(i.param.name); });

TEST_F(RunFixture, CentralServiceUnreachableGivesTheUnclearLineWithoutABox) {
  refuse(2, "odd");
  set_local_offset(5000);
  const std::string port = std::to_string(session_test::closed_port());
  // Just the central service moves to a closed port. The synchronisation server still answers, so
  // the run gets as far as code 2 and then fails to send the report and to ask for the offset.
  host::gs_centerport = port;
  const int16_t rc = w->wf_runsync();
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(ends_with(w->mle_status->text(), "\r\n同步失败，不明同步错误，请与社区中心联系。。\r\n" +
                                                   kRet + "2。\r\n\r\n"));
  EXPECT_TRUE(central().error_reports().empty());
  // The failed service calls must stay silent: a message box here would hold up the session until
  // someone answered it.
  EXPECT_TRUE(boxes().empty());
}

TEST_F(RunFixture, CreatesAServiceClientWhenTheWindowHasNone) {
  w->invo_web.reset();
  w->is_opt.a_pubname = "pub_ts_mobilink";
  EXPECT_EQ(w->wf_runsync(), 0);
  EXPECT_NE(w->invo_web, nullptr);
  EXPECT_EQ(central().quality_reports().size(), 1u);
}

TEST_F(RunFixture, EmptiesTheErrorTextBeforeEachRun) {
  refuse(1, "first failure");
  w->is_opt.a_pubname = "pub_ts_mobilink";
  EXPECT_EQ(w->wf_runsync(), -1);
  // Lets the second run succeed. As it brings no error text, an empty is_syncerror can only mean
  // that "first failure" was cleared.
  syncserver().clear_scenarios();
  EXPECT_EQ(w->wf_runsync(), 0);
  EXPECT_EQ(w->is_syncerror.str(), "");
}

TEST_F(RunFixture, ProgressOfARealRunReachesTheWindow) {
  w->is_opt.a_pubname = "pub_ts_mobilink";
  w->is_opt.a_mlcontent = "核对计算机系统时间，并进行代码表数据更新检查";
  // Set before the run because the first progress line prints this name.
  host::gs_commname = "梅岭社区";
  EXPECT_EQ(w->wf_runsync(), 0);
  const std::string log = w->mle_status->text();
  // Searched as one string, so the two lines must follow each other directly with nothing between
  // them.
  EXPECT_NE(log.find("开始检查同步用户：梅岭社区\r\n正在准备【核对计算机系统时间，并进行代码表数据更新检查】……\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("开始进行数据扫描……\r\n"), std::string::npos);
  EXPECT_NE(log.find("开始上传数据…… \r\n"), std::string::npos);
  EXPECT_NE(log.find("开始下载……\r\n"), std::string::npos);
  // The phase line is overwritten as the run goes on, so after the end it still shows the
  // download, the last phase reached.
  EXPECT_EQ(w->phase_text(), "从中心数据库下载数据……");
  EXPECT_EQ(syncserver().acknowledged(), 1);
}

}  // namespace
