// End-to-end scenarios of a synchronisation session whose runs fail at the
// server, and of a cancel during a run.
#include "e2e_session_fixture.h"

namespace e2e {
namespace {

// ---------------------------------------------------------------- failures

// The preliminary run fails, each way that the session's outcome table names,
// all chosen on vorel-central's command line: its error text is logged and
// reported, the cause and code lines follow, no other run, the failure
// verdict, no backup, the server still given back.
struct ServerFailure {
  const char* name;
  QStringList central;      // options of vorel-central (with its synchronisation server)
  bool unreachable;         // the office is assigned a port that nothing listens on
  std::optional<int> code;  // the client's result; none: it ended without one
  std::string error_text;   // what the client reports ("" for unreachable: built by the test)
  std::string cause;        // the cause line ("" for none)
  QStringList install = {};  // options of vorel-install
};

void PrintTo(const ServerFailure& c, std::ostream* os) { *os << c.name; }

class E2eServerFailure : public E2e, public ::testing::WithParamInterface<ServerFailure> {};

TEST_P(E2eServerFailure, FirstRunFailsAtTheServer) {
  const ServerFailure& c = GetParam();
  int port = 0;
  if (c.unreachable) {
    // A port that was free a moment ago and that nothing listens on.
    syncserver::SyncServer sync;
    port = sync.start(0, dir_ / "sync-state.db");
    ASSERT_GT(port, 0);
    sync.stop();
    start_central({"--server", QString("127.0.0.1:%1").arg(port)}, false);
  } else {
    start_central(c.central);
  }
  make_installation(c.install);

  ScriptResult r = run(session_script(clock_, R"(
    {"do": "wait_open", "window": "w_dbsync"},
    {"do": "wait_read", "window": "w_dbsync", "control": "st_phasebar", "expect": "提示信息：同步失败！请仔细阅读窗口中的错误提示信息或询问技术支持。"},
    {"do": "read", "window": "w_dbsync", "control": "cb_ok", "property": "enabled", "expect": "1"},
    {"do": "read", "window": "w_dbsync", "control": "cb_cancel", "property": "enabled", "expect": "0"},
    {"do": "click", "window": "w_dbsync", "control": "cb_ok"})"));
  ASSERT_EQ(r.program.code, 0) << r.program.err;

  const std::string error_text =
      c.unreachable ? "Unable to connect to the MobiLink server: TCPIP communication error: "
                      "connection to '127.0.0.1:" +
                          std::to_string(port) + "' failed (Connection refused)"
                    : c.error_text;
  const std::string outcome = c.code ? "同步失败 - 返回值" + std::to_string(*c.code) + "。\r\n\r\n"
                                     : std::string("同步失败 - 返回了错误信息。\r\n\r\n");
  const std::string log = log_text(r.transcript);
  const std::string tail = error_text + "\r\n【" + kFirstLabel + "】\r\n" + c.cause + outcome +
                           "同步结束。本次上传用时：00:00:01\r\n";
  ASSERT_GE(log.size(), tail.size()) << log;
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
  EXPECT_EQ(log.find("【" + kDownLabel + "】"), std::string::npos) << "no further run";

  EXPECT_EQ(summary(r.transcript),
            concat({kStart, checks_passed(), {"synclog 0 00:00:01 vorel", "close w_dbsync", "halt"},
                    kEnd}));
  EXPECT_TRUE(entries(r.transcript, "clock_set").empty());
  EXPECT_TRUE(file_names(backup_folder(inst_)).empty());

  auto& record = central_.record();
  if (c.code && !error_text.empty()) {
    ASSERT_EQ(record.error_reports().size(), 1u);
    EXPECT_EQ(record.error_reports()[0].commno, "3201");
    EXPECT_EQ(record.error_reports()[0].code, *c.code);
    EXPECT_EQ(record.error_reports()[0].text, error_text);
  } else {
    EXPECT_TRUE(record.error_reports().empty()) << "no result, or no text: no report";
  }
  EXPECT_TRUE(record.quality_reports().empty());
  EXPECT_FALSE(record.servers()[0].assigned_to.has_value()) << "the server is given back";
  EXPECT_EQ(count(operations(record), "DeleteHostCon"), 1);
}

const std::string kUnclear = "同步失败，不明同步错误，请与社区中心联系。。\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, E2eServerFailure,
    ::testing::Values(
        ServerFailure{"UnknownUser",
                      {"--sync-scenario", "refuse:248:MobiLink user '3201' is not known or its password is wrong"},
                      false, 248, "MobiLink user '3201' is not known or its password is wrong",
                      "同步失败，原因是同步用户不存在或用户名密码错误。。\r\n"},
        ServerFailure{"LostLogFile",
                      {"--sync-scenario", "refuse:256:The transaction log of the remote database is missing"},
                      false, 256, "The transaction log of the remote database is missing",
                      "同步失败，原因是本地数据库日志文件丢失或是错误。。\r\n"},
        ServerFailure{"PrimaryKeyConflict",
                      {"--sync-scenario", "refuse:1:[Oracle]ORA-00001: unique constraint (VOREL.PK_RESIDENT) violated"},
                      false, 1, "[Oracle]ORA-00001: unique constraint (VOREL.PK_RESIDENT) violated",
                      "同步失败，原因是同步的数据表有主键冲突。。\r\n"},
        ServerFailure{"RemoteDatabaseUnreachable",
                      {"--sync-scenario", "refuse:1:Unable to connect to the consolidated database, SQLCode = -102"},
                      false, 1, "Unable to connect to the consolidated database, SQLCode = -102",
                      "同步失败，原因是无法连接到远程数据库。。\r\n"},
        ServerFailure{"CodeOneWithoutAKnownCause",
                      {"--sync-scenario", "refuse:1:The upload was rolled back"},
                      false, 1, "The upload was rolled back", ""},
        ServerFailure{"ServerUnreachable", {}, true, 1, "",
                      "同步失败，原因是无法连接到同步服务器，网络不通。。\r\n"},
        ServerFailure{"ConnectionDropped", {"--sync-scenario", "drop:upload"}, false, 6,
                      "TCPIP communication error: the connection to the MobiLink server was lost",
                      "同步失败，原因是同步过程中网络中断。。\r\n"},
        ServerFailure{"OtherCodeWithEqualOffsets", {"--sync-scenario", "refuse:2:Upload failed"},
                      false, 2, "Upload failed", kUnclear},
        ServerFailure{"OtherCodeWithDifferentOffsets",
                      {"--sync-scenario", "refuse:2:Upload failed", "--offset", "3201=3"}, false, 2,
                      "Upload failed", "同步失败，中心数据库与本地数据的同步偏移不一致。。\r\n",
                      {"--progress", "5"}},
        ServerFailure{"NegativeCode", {"--sync-scenario", "refuse:-7:Internal server error"}, false,
                      -7, "Internal server error", kUnclear},
        ServerFailure{"NoResult", {"--sync-scenario", "client:vorel_exit=noresult"}, false,
                      std::nullopt, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- cancel

// The operator cancels the first run while it uploads: the client stops and
// reports its own result (1, no known cause), the session ends with the
// failure verdict and the window stays open for its OK button.
TEST_F(E2e, CancelDuringTheUploadStopsTheRun) {
  start_central({"--sync-scenario", "client:vorel_wait_for_stop=1"});
  make_installation();
  ScriptResult r = run(session_script(clock_, R"(
    {"do": "wait_open", "window": "w_dbsync"},
    {"do": "wait_read", "window": "w_dbsync", "control": "st_phasebar", "expect": "开始上传数据……"},
    {"do": "click", "window": "w_dbsync", "control": "cb_cancel"},
    {"do": "wait_read", "window": "w_dbsync", "control": "st_phasebar", "expect": "提示信息：同步失败！请仔细阅读窗口中的错误提示信息或询问技术支持。"},
    {"do": "read", "window": "w_dbsync", "control": "cb_cancel", "property": "enabled", "expect": "0"},
    {"do": "click", "window": "w_dbsync", "control": "cb_ok"})"));
  ASSERT_EQ(r.program.code, 0) << r.program.err;
  const std::string log = log_text(r.transcript);
  const std::string tail = "开始上传数据…… \r\n同步已经被取消！\r\nSynchronization failed (result 1)\r\n"
                           "Synchronization was cancelled\r\n【" + kFirstLabel + "】\r\n"
                           "同步失败 - 返回值1。\r\n\r\n同步结束。本次上传用时：00:00:01\r\n";
  ASSERT_GE(log.size(), tail.size()) << log;
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
  EXPECT_EQ(summary(r.transcript),
            concat({kStart, checks_passed(), {"synclog 0 00:00:01 vorel", "close w_dbsync", "halt"},
                    kEnd}));
  EXPECT_EQ(business("SELECT progress FROM SYSSYNC WHERE publication_id = 6 AND site_name = '3201'"),
            "0")
      << "nothing was synchronised";
  EXPECT_TRUE(file_names(backup_folder(inst_)).empty());
  auto& record = central_.record();
  ASSERT_EQ(record.error_reports().size(), 1u);
  EXPECT_EQ(record.error_reports()[0].code, 1);
  EXPECT_EQ(record.error_reports()[0].text, "Synchronization was cancelled");
  EXPECT_FALSE(record.servers()[0].assigned_to.has_value()) << "the server is given back";
}

// At its opening each window of the module has the focus on the enabled
// control with the lowest non-zero tab position that can take it: what
// Enter or a typed key reaches first.
TEST_F(E2e, EachWindowOpensWithTheFocusWhereTheTabOrderPutsIt) {
  auto focus = [](const char* window, const char* control) {
    return std::string(R"({"do": "read", "window": ")") + window + R"(", "control": ")" + control +
           R"(", "property": "focus", "expect": "1"})";
  };
  struct Case {
    const char* name;
    QStringList central;
    std::string script;
  };
  const Case cases[] = {
      // The address boxes (10 to 50) and the save button (70) are disabled.
      {"console", {}, "[" + std::string(R"({"do": "menu", "entry": "数据同步/数据同步"},)") +
                          focus("w_halvoryhro", "cb_modify") + "," +
                          R"({"do": "click", "window": "w_halvoryhro", "control": "p_close"}])"},
      {"survey form", {}, "[" + std::string(R"({"do": "menu", "entry": "数据同步/网络状况调查"},)") +
                              focus("w_netcondition", "dw_1") + "," +
                              R"({"do": "click", "window": "w_netcondition", "control": "cb_exit"}])"},
      // The group box (10) takes no focus; the warning text (20) does.
      {"backup window", {}, "[" + std::string(R"({"do": "menu", "entry": "系统维护/备份与恢复"},)") +
                                focus("w_dbbackup", "mle_1") + "," +
                                R"({"do": "click", "window": "w_dbbackup", "control": "cb_close"}])"},
      {"login window", {}, "[" + std::string(R"({"do": "open", "window": "w_login"},)") +
                               focus("w_login", "sle_userno") + "," +
                               R"({"do": "set_text", "window": "w_login", "control": "sle_userno", "text": "0001"},
                                  {"do": "key", "window": "w_login", "control": "sle_userno", "key": "Return"}])"},
      // The console's session window, while its first run waits.
      {"session window", {"--sync-scenario", "client:vorel_wait_for_stop=1"},
       session_script(clock_, R"(
         {"do": "wait_open", "window": "w_dbsync"},
         {"do": "wait_read", "window": "w_dbsync", "control": "st_phasebar", "expect": "开始上传数据……"},)" +
                                  focus("w_dbsync", "cb_cancel") + R"(,
         {"do": "click", "window": "w_dbsync", "control": "cb_cancel"},
         {"do": "wait_read", "window": "w_dbsync", "control": "cb_ok", "property": "enabled", "expect": "1"},
         {"do": "click", "window": "w_dbsync", "control": "cb_ok"})")},
      {"queue window", {"--ghosts", "1"}, session_script(clock_, R"(
         {"do": "wait_open", "window": "w_syncsort"},)" + focus("w_syncsort", "cb_roll") + R"(,
         {"do": "click", "window": "w_syncsort", "control": "cb_roll"},
         {"do": "wait_close", "window": "w_dbsync"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    central_.stop();
    std::error_code ec;
    fs::remove_all(inst_, ec);
    const std::string row = std::to_string(&c - cases);
    std::string error;
    ASSERT_TRUE(central_.start(dir_ / ("central-" + row + ".db"), c.central, true, error)) << error;
    make_installation();
    ScriptResult r = run(c.script, "focus-" + row);
    EXPECT_EQ(r.program.code, 0) << r.program.err;
  }
}

// The client cannot stop now: the cancel fails, the window is to close, the
// run that was not stopped goes through with its own result, nothing further
// starts, and the window closes by itself after the end steps.
TEST_F(E2e, FailedCancelLetsTheRunFinishAndClosesTheWindow) {
  start_central({"--sync-scenario", "client:vorel_wait_for_stop=1;vorel_cancel=refuse"});
  make_installation();
  ScriptResult r = run(session_script(clock_, R"(
    {"do": "wait_open", "window": "w_dbsync"},
    {"do": "wait_read", "window": "w_dbsync", "control": "st_phasebar", "expect": "开始上传数据……"},
    {"do": "click", "window": "w_dbsync", "control": "cb_cancel"},
    {"do": "wait_close", "window": "w_dbsync"})"));
  ASSERT_EQ(r.program.code, 0) << r.program.err;
  const std::string log = log_text(r.transcript);
  const std::string tail = "开始上传数据…… \r\n取消同步失败！\r\n开始下载……\r\n"
                           "Download stream: received 0 inserts/updates, 0 deletes\r\n"
                           "Synchronization progress offset is now 1000\r\n"
                           "Synchronization completed\r\n\r\n【" + kFirstLabel + "】\r\n完成……\r\n\r\n"
                           "同步结束。本次上传用时：00:00:01\r\n";
  ASSERT_GE(log.size(), tail.size()) << log;
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
  EXPECT_EQ(log.find("【" + kDownLabel + "】"), std::string::npos) << "no further run";
  EXPECT_EQ(summary(r.transcript),
            concat({kStart, checks_passed(), {"synclog 1 00:00:01 vorel", "close w_dbsync", "halt"},
                    kEnd}));
  EXPECT_EQ(business("SELECT progress FROM SYSSYNC WHERE publication_id = 6 AND site_name = '3201'"),
            "1000")
      << "the first run went through";
  EXPECT_TRUE(file_names(backup_folder(inst_)).empty()) << "no backup after a failed cancel";
  auto& record = central_.record();
  EXPECT_TRUE(record.error_reports().empty());
  EXPECT_EQ(record.quality_reports().size(), 1u);
  EXPECT_FALSE(record.servers()[0].assigned_to.has_value()) << "the server is given back";
}

}  // namespace
}  // namespace e2e
