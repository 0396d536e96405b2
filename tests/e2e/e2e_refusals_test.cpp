// End-to-end scenarios of a synchronisation session that the opening checks
// refuse: an older local version, a central offset above the local one, a
// refused server, SOAP settings from the settings file, and a restored older
// archive.
#include "e2e_session_fixture.h"

namespace e2e {
namespace {

// ---------------------------------------------------------------- refusals

// An older local version is refused before a server is asked for.
TEST_F(E2e, OlderLocalVersionIsRefused) {
  start_central({"--version", "2.0.0"});
  make_installation({"--version", "1.9.9"});
  ScriptResult r = run(session_script(clock_, R"(
    {"do": "answer", "title": "信息提示", "text": "本Kestrin的版本号为：1.9.9\r\n版本号必须升级到：2.0.0后才可以进行数据同步！"},
    {"do": "wait_close", "window": "w_dbsync"})"));
  ASSERT_EQ(r.program.code, 0) << r.program.err;
  EXPECT_EQ(summary(r.transcript),
            concat({kStart,
                    {"open w_dbsync", "open w_msg", "showmsg Tollan版本校验......", "close w_msg",
                     "box|信息提示|本Kestrin的版本号为：1.9.9\r\n版本号必须升级到：2.0.0"
                     "后才可以进行数据同步！|Information|OK|1|1",
                     "close w_dbsync", "halt"},
                    kEnd}));
  auto& record = central_.record();
  EXPECT_EQ(operations(record), (Lines{"GetVorelVersion"}));
  EXPECT_FALSE(record.servers()[0].assigned_to.has_value());
  EXPECT_EQ(local_offset(), "0");
  EXPECT_TRUE(file_names(backup_folder(inst_)).empty());
}

const std::string kOffsetBox =
    "box||本地数据库与同步服务器的同步偏移日志不一致，不允许同步，\r\n"
    "请确认本地数据库为最后一次同步数据库。。。|Information|OK|1|1";
const std::string kOffsetSteps = R"(
    {"do": "answer", "title": "", "text": "本地数据库与同步服务器的同步偏移日志不一致，不允许同步，\r\n请确认本地数据库为最后一次同步数据库。。。"},
    {"do": "wait_close", "window": "w_dbsync"})";

Lines offset_refused() {
  return {"open w_dbsync",  "open w_msg",  "showmsg Tollan版本校验......",
          "showmsg 获取同步服务器地址......", "showmsg 刷新同步服务器地址......",
          kOffsetBox,       "close w_msg", "close w_dbsync",
          "halt"};
}

// A central offset set above the local one at the stand-in.
TEST_F(E2e, CentralOffsetAboveTheLocalOneIsRefused) {
  // 2^32 centrally against 1 locally: compared whole the central one is
  // higher; its low 32 bits alone (0) would let the session through.
  start_central({"--offset", "3201=4294967296"});
  make_installation({"--progress", "1"});
  ScriptResult r = run(session_script(clock_, kOffsetSteps));
  ASSERT_EQ(r.program.code, 0) << r.program.err;
  EXPECT_EQ(summary(r.transcript), concat({kStart, offset_refused(), kEnd}));
  auto& record = central_.record();
  EXPECT_EQ(operations(record), (Lines{"GetVorelVersion", "GetServerPort", "GetSyncOffset"}));
  // The refusal leaves the assignment held, and no run took place.
  EXPECT_EQ(record.servers()[0].assigned_to, "3201");
  EXPECT_EQ(local_offset(), "1");
}

// The central stand-in assigns a server that the re-pointing refuses: the box
// names the host and port as the session read them and says that the session
// ends; the assignment is given back, no run takes place and both databases'
// subscriptions keep the address they had.
struct RefusedServer {
  const char* name;
  QStringList central;  // how the stand-in comes to assign it
  std::string host, port;
};

void PrintTo(const RefusedServer& c, std::ostream* os) { *os << c.name; }

class E2eRefusedServer : public E2e, public ::testing::WithParamInterface<RefusedServer> {};

TEST_P(E2eRefusedServer, IsNamedInABoxAndTheSessionEnds) {
  const RefusedServer& c = GetParam();
  start_central(c.central, false);
  make_installation();
  const std::string text = "同步服务器地址不正确（主机：" + c.host + "，端口：" + c.port +
                           "），不能修改同步设置！\r\n本次数据同步结束，请与市社区服务中心联系。";
  ScriptResult r = run(session_script(
      clock_, R"({"do": "answer", "title": "系统提示", "text": )" + json(text).dump() + R"(},
    {"do": "wait_close", "window": "w_dbsync"})"));
  ASSERT_EQ(r.program.code, 0) << r.program.err;
  EXPECT_TRUE(entries(r.transcript, "script_error").empty());
  EXPECT_EQ(summary(r.transcript),
            concat({kStart,
                    {"open w_dbsync", "open w_msg", "showmsg Tollan版本校验......",
                     "showmsg 获取同步服务器地址......", "showmsg 刷新同步服务器地址......",
                     "box|系统提示|" + text + "|Information|OK|1|1", "close w_msg",
                     "close w_dbsync", "halt"},
                    kEnd}));
  EXPECT_EQ(log_text(r.transcript), "");
  EXPECT_TRUE(entries(r.transcript, "synclog").empty());

  auto& record = central_.record();
  EXPECT_EQ(operations(record), (Lines{"GetVorelVersion", "GetServerPort", "DeleteHostCon"}));
  ASSERT_EQ(record.servers().size(), 1u);
  EXPECT_FALSE(record.servers()[0].assigned_to.has_value()) << "the assignment is given back";
  EXPECT_TRUE(record.error_reports().empty());

  const std::string kept = "SELECT count(*) FROM SYSSYNC WHERE server_connect IS NOT "
                           "'host=127.0.0.1;port=2439'";
  EXPECT_EQ(business(kept), "0");
  EXPECT_EQ(read_text(app_folder(inst_) / "data" / "vorelres.db", kept), "0");
  EXPECT_EQ(local_offset(), "0");
  EXPECT_TRUE(file_names(backup_folder(inst_)).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, E2eRefusedServer,
    ::testing::Values(
        RefusedServer{"BadHost", {"--server", "sync host:2439"}, "sync host", "2439"},
        RefusedServer{"PortOutOfRange", {"--server", "127.0.0.1:65536"}, "127.0.0.1", "65536"},
        // "@" alone names no host; the session takes the whole text for the port.
        RefusedServer{"AtAlone", {"--scenario", "GetServerPort=answer::@"}, "", "@"}),
    [](const auto& info) { return std::string(info.param.name); });

// The central-service client's settings come from the installation's
// vorel.ini: its target namespace is the one that every request carries, and
// its call time-out bounds a call that the service holds.
struct SoapSetting {
  const char* name;
  QStringList central;
  std::vector<std::pair<std::string, std::string>> ini;  // [soap] key, value
  Lines ending;            // after the version check's line
  std::string soapaction;  // of GetVorelVersion
};

// The script's answer to the box that ends the session.
std::string answer_step(const std::string& title, const std::string& text) {
  return R"({"do": "answer", "title": )" + json(title).dump() + R"(, "text": )" +
         json(text).dump() + "},\n";
}
const std::string kVersionText =
    "本Kestrin的版本号为：1.9.9\r\n版本号必须升级到：2.0.0后才可以进行数据同步！";
const std::string kCallFailedText = "调用同步服务器服务时发生错误，请确认网络是否畅通！";

void PrintTo(const SoapSetting& c, std::ostream* os) { *os << c.name; }

class E2eSoapSetting : public E2e, public ::testing::WithParamInterface<SoapSetting> {};

const std::string kOtherNamespace = "http://sync.example.org/vorel/";
// The version refusal closes the please-wait box before its box; the
// service client shows its box while the please-wait box is open.
const Lines kVersionRefused = {"close w_msg", "box|信息提示|" + kVersionText + "|Information|OK|1|1",
                               "close w_dbsync", "halt"};
const Lines kCallFailed = {"box|错误|" + kCallFailedText + "|Information|OK|1|1", "close w_msg",
                           "close w_dbsync", "halt"};

TEST_P(E2eSoapSetting, ComesFromTheSettingsFile) {
  const SoapSetting& c = GetParam();
  start_central(c.central, false);
  make_installation({"--version", "1.9.9"});
  // vorel-install writes every [soap] key with its default; change those named.
  const fs::path ini = inst_ / "vorel.ini";
  std::ifstream in(ini, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  for (const auto& [key, value] : c.ini) {
    const std::string start = "\n" + key + " = ";
    const auto at = text.find(start);
    ASSERT_NE(at, std::string::npos) << key << " is not in " << text;
    const auto end = text.find('\n', at + 1);
    text.replace(at + start.size(), end - at - start.size(), value);
  }
  std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;

  const bool refused = c.ending.front() == "close w_msg";
  ScriptResult r = run(session_script(
      clock_, (refused ? answer_step("信息提示", kVersionText) : answer_step("错误", kCallFailedText)) +
                  R"({"do": "wait_close", "window": "w_dbsync"})"));
  ASSERT_EQ(r.program.code, 0) << r.program.err;
  EXPECT_EQ(summary(r.transcript),
            concat({kStart, {"open w_dbsync", "open w_msg", "showmsg Tollan版本校验......"},
                    c.ending, kEnd}));
  auto& record = central_.record();
  std::vector<std::string> actions;
  for (const auto& q : record.requests())
    if (q.method == "POST") actions.push_back(q.soapaction);
  EXPECT_EQ(actions, (Lines{c.soapaction}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, E2eSoapSetting,
    ::testing::Values(
        SoapSetting{"NamespaceOfTheInstallationMatches",
                    {"--version", "2.0.0", "--namespace", QString::fromStdString(kOtherNamespace)},
                    {{"namespace", kOtherNamespace}}, kVersionRefused,
                    kOtherNamespace + "GetVorelVersion"},
        SoapSetting{"DefaultNamespaceAgainstAnotherService",
                    {"--version", "2.0.0", "--namespace", QString::fromStdString(kOtherNamespace)},
                    {}, kCallFailed, "http://tempuri.org/GetVorelVersion"},
        // Held longer than the call may take, shorter than the default
        // time-out: only the installation's time-out ends the call. The
        // time-out also bounds the description fetch, which must pass.
        SoapSetting{"CallTimeOutOfTheInstallation",
                    {"--version", "2.0.0", "--scenario", "GetVorelVersion=delay:20000"},
                    {{"call_timeout_ms", "250"}}, kCallFailed,
                    "http://tempuri.org/GetVorelVersion"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two sessions, then the older archive pair restored through the backup
// window in place of the databases: the central offset is now above the local one and the next
// session is refused.
TEST_F(E2e, RestoredOlderArchiveIsRefusedByTheOffsetCheck) {
  start_central();
  make_installation();
  const std::string first = script_file_text("whole_road.json", clock_);
  ScriptResult one = run(first, "first");
  ASSERT_EQ(one.program.code, 0) << one.program.err;
  ScriptResult two = run(first, "second");
  ASSERT_EQ(two.program.code, 0) << two.program.err;
  EXPECT_EQ(log_text(two.transcript),
            full_session_log(central_.sync_port(), 3000, archive("mbak_", "02"),
                             archive("rbak_", "02")));
  EXPECT_EQ(file_names(backup_folder(inst_)),
            (Lines{archive_file("mbak_", "01"), archive_file("mbak_", "02"),
                   archive_file("rbak_", "01"), archive_file("rbak_", "02")}));
  EXPECT_EQ(local_offset(), "6000");

  // The operator restores the first pair through the backup window.
  const std::string restore_script = restore_first_pair_script();
  ScriptResult restored = run(restore_script, "restore");
  ASSERT_EQ(restored.program.code, 0) << restored.program.err;
  EXPECT_TRUE(entries(restored.transcript, "script_error").empty());
  EXPECT_EQ(file_names(backup_folder(inst_)).size(), 4u) << "a restore keeps its archives";
  EXPECT_EQ(local_offset(), "3000");
  EXPECT_EQ(business("SELECT BackupFlag FROM TS_SysInit WHERE CommNo = '3201'"), "1");

  ScriptResult three = run(session_script(clock_, kOffsetSteps), "third");
  ASSERT_EQ(three.program.code, 0) << three.program.err;
  EXPECT_EQ(summary(three.transcript), concat({kStart, offset_refused(), kEnd}));
  EXPECT_EQ(local_offset(), "3000") << "no run after the refusal";
}

}  // namespace
}  // namespace e2e
