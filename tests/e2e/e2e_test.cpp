// End-to-end scenarios of a synchronisation session, driven the way an
// operator drives the program: an installation laid out by vorel-install,
// the central-service stand-in vorel-central with its synchronisation server
// on ephemeral loopback ports, and the host program vorel in its scripted
// mode, the session started from the console. Each scenario checks the transcript
// (boxes, windows, the please-wait box's lines, the log box's final text,
// the session record, the clock setting), the files it leaves (the archive
// pair, restorable) and what the central stand-in received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "syncserver.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

const std::string kQuestion =
    "box|提示| 确认要【上传全部业务数据】吗？|Question|YesNo|2|1";
const std::string kSaveLines =
    "请保存好所备份的数据文件。\r\n"
    "如果需要移动备份的数据文件，请将以上两个数据文件移动后放在同一目录下保存。";
const std::string kFirstLabel = "核对计算机系统时间，并进行代码表数据更新检查";
const std::string kDownLabel = "代码表数据更新";
const std::string kLabel = "上传全部业务数据";

// The lines that one run of the stand-in client and the session window
// write into the log box: the client's messages, the progress display's
// lines and the run's outcome.
std::string successful_run(const std::string& label, bool first, int sync_port,
                           int64_t offset_after, const std::string& completion) {
  return "MobiLink synchronization client (stand-in) started\r\n"
         "Connecting to the local database (data source 'vorel')\r\n" +
         std::string(first ? "开始检查同步用户：梅岭社区\r\n" : "") + "正在准备【" + label +
         "】……\r\n"
         "Connecting to MobiLink server at '127.0.0.1:" +
         std::to_string(sync_port) +
         "' using TCPIP\r\n"
         "开始进行数据扫描……\r\n"
         "开始上传数据…… \r\n"
         "开始下载……\r\n"
         "Download stream: received 0 inserts/updates, 0 deletes\r\n"
         "Synchronization progress offset is now " +
         std::to_string(offset_after) +
         "\r\n"
         "Synchronization completed\r\n"
         "\r\n【" +
         label + "】\r\n" + completion + "\r\n\r\n";
}

// The log of a whole successful session whose offsets start at `offset`,
// with the archive pair it ends with.
std::string full_session_log(int sync_port, int64_t offset, const std::string& business,
                             const std::string& resource, const std::string& clock_lines = "") {
  return successful_run(kFirstLabel, true, sync_port, offset + 1000, "完成……") + clock_lines +
         successful_run(kDownLabel, false, sync_port, offset + 2000, "完成……") +
         successful_run(kLabel, false, sync_port, offset + 3000, "完成。") +
         "同步结束。本次上传用时：00:00:03\r\n"
         "正在备份数据……\r\n"
         "数据库进行了自动备份：\r\n业务库数据备份文件为：" +
         business + "\r\n资料库数据备份文件为：" + resource + "\r\n" + kSaveLines + "\r\n";
}

std::string full_success_box(const std::string& business, const std::string& resource) {
  return "box|信息提示|同步完全成功，数据库进行了自动备份：\r\n业务库数据备份文件为：" + business +
         "\r\n资料库数据备份文件为：" + resource + "\r\n\r\n" + kSaveLines +
         "|Information|OK|1|1";
}

// The windows and lines of opening checks that pass with a server at once.
Lines checks_passed() {
  return {"open w_dbsync", "open w_msg", "showmsg Tollan版本校验......",
          "showmsg 获取同步服务器地址......", "showmsg 刷新同步服务器地址......", "close w_msg"};
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Lines kStart = {"open w_main", "open w_tabsheet", "open w_halvoryhro", kQuestion};
// A script that ends with the console still open: the application's end
// closes it.
const Lines kEnd = {"close w_halvoryhro", "close w_tabsheet", "close w_main"};

std::vector<std::string> operations(central_stub::Server& record) {
  std::vector<std::string> out;
  for (const auto& r : record.requests())
    if (!r.operation.empty()) out.push_back(r.operation);
  return out;
}

int count(const std::vector<std::string>& v, const std::string& what) {
  return static_cast<int>(std::count(v.begin(), v.end(), what));
}

// The script that opens the console from the menu, starts a session with its
// start button and answers the question.
std::string session_script(const std::string& clock, const std::string& steps) {
  return R"({"clock": ")" + clock + R"(", "timeout_ms": 60000, "steps": [
    {"do": "menu", "entry": "数据同步/数据同步"},
    {"do": "click", "window": "w_halvoryhro", "control": "p_halvoryro"},
    {"do": "answer", "title": "提示", "text": " 确认要【上传全部业务数据】吗？", "button": "yes"})" +
         (steps.empty() ? "" : ",\n" + steps) + "]}";
}

class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorel_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    inst_ = dir_ / "inst";
    // The script's clock stands where the synchronisation server's is, so
    // that the clock check after the first run finds nothing to correct.
    // A scenario does not start in the last seconds of a day: its runs
    // would record the next day's date.
    while (local_time_text(15).substr(0, 10) != local_time_text().substr(0, 10))
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    clock_ = local_time_text();
    date_ = compact_date(clock_);
  }
  void TearDown() override {
    central_.stop();
    if (!HasFailure()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    } else {
      std::cerr << "kept for inspection: " << dir_ << "\n";
    }
  }

  void start_central(const QStringList& extra = {}, bool with_sync_server = true) {
    std::string error;
    ASSERT_TRUE(central_.start(dir_ / "central-state.db", extra, with_sync_server, error)) << error;
  }
  void make_installation(const QStringList& extra = {}) {
    ProgramResult r = install(inst_, central_.service_port(), extra);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }
  ScriptResult run(const std::string& script, const std::string& name = "script") {
    return run_script(inst_, script, dir_, name);
  }

  std::string archive(const char* prefix, const char* seq) const {
    return std::string("C:\\Kestrin\\DBBak\\") + prefix + "3201_" + date_ + seq + "同步后.1";
  }
  std::string archive_file(const char* prefix, const char* seq) const {
    return std::string(prefix) + "3201_" + date_ + seq + "同步后.1";
  }
  std::optional<std::string> business(const std::string& sql) const {
    return read_text(app_folder(inst_) / "data" / "vorel.db", sql);
  }
  std::optional<std::string> local_offset() const {
    return business("SELECT max(progress) FROM SYSSYNC WHERE publication_id = 1");
  }

  fs::path dir_, inst_;
  std::string clock_, date_;
  Central central_;
};

// ---------------------------------------------------------------- success

// The whole road from the menu's start to the archive pair, with the
// script that the demo runs.
TEST_F(E2e, FullSessionEndsWithARestorableArchivePair) {
  start_central();
  make_installation();

  ScriptResult r = run(script_file_text("whole_road.json", clock_));
  ASSERT_EQ(r.program.code, 0) << r.program.err;
  const std::string b = archive("mbak_", "01"), rs = archive("rbak_", "01");

  EXPECT_EQ(summary(r.transcript),
            concat({kStart, checks_passed(),
                    {"synclog 1 00:00:03 vorel", full_success_box(b, rs), "close w_dbsync",
                     "close w_halvoryhro", "halt", "close w_tabsheet", "close w_main"}}));
  EXPECT_EQ(log_text(r.transcript), full_session_log(central_.sync_port(), 0, b, rs));
  EXPECT_TRUE(entries(r.transcript, "clock_set").empty()) << "the clock was within limits";

  // The archive pair, and nothing else, in the backup folder.
  EXPECT_EQ(file_names(backup_folder(inst_)),
            (Lines{archive_file("mbak_", "01"), archive_file("rbak_", "01")}));
  EXPECT_EQ(local_offset(), "3000");
  EXPECT_EQ(business("SELECT BackupFlag FROM TS_SysInit WHERE CommNo = '3201'"), "1");

  // The central stand-in: three quality scores, no error report, the server
  // given back, the office in no queue.
  auto& record = central_.record();
  EXPECT_TRUE(record.error_reports().empty());
  ASSERT_EQ(record.quality_reports().size(), 3u);
  for (const auto& q : record.quality_reports()) {
    EXPECT_EQ(q.commno, "3201");
    EXPECT_EQ(q.quality, 98.5);
  }
  ASSERT_EQ(record.servers().size(), 1u);
  EXPECT_EQ(record.servers()[0].port, central_.sync_port());
  EXPECT_FALSE(record.servers()[0].assigned_to.has_value()) << "the server is given back";
  EXPECT_TRUE(record.queue().empty());
  EXPECT_EQ(operations(record),
            (Lines{"GetVorelVersion", "GetServerPort", "GetSyncOffset", "UpdateQuality",
                   "UpdateQuality", "UpdateQuality", "DeleteHostCon"}));

  // The pair restores through the databases' own procedures to copies that
  // carry the same pairing mark and the session's offset.
  ASSERT_EQ(restore_pair(inst_, b, rs), "");
  const fs::path staging = app_folder(inst_) / "backup";
  EXPECT_EQ(read_text(staging / "vorel.db", "SELECT BackupFlag FROM TS_SysInit WHERE CommNo = '3201'"),
            "1");
  EXPECT_EQ(read_text(staging / "vorelres.db",
                      "SELECT BackupFlag FROM TS_ResSysInit WHERE CommNo = '3201'"),
            "1");
  EXPECT_EQ(read_text(staging / "vorel.db",
                      "SELECT max(progress) FROM SYSSYNC WHERE publication_id = 1"),
            "3000");
}

// A clock off by more than half an hour but less than ten days is set to the
// first run's download time (plus two seconds, in UTC at eight hours' offset)
// and the session goes on; one more than ten days off ends the runs with the
// time verdict.
struct ClockCase {
  const char* name;
  int64_t shift_seconds;  // the script's clock against the real one
  bool ends_runs;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class E2eClock : public E2e, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(E2eClock, ClockOffIsCorrectedFromTheFirstDownload) {
  const ClockCase& c = GetParam();
  int64_t shift = c.shift_seconds;
  // Three hours either way keeps the calendar date; pick the way that does.
  if (!c.ends_runs && compact_date(local_time_text(shift)) != compact_date(local_time_text()))
    shift = -shift;
  clock_ = local_time_text(shift);
  date_ = compact_date(clock_);
  start_central();
  make_installation();

  std::string steps =
      c.ends_runs ? R"({"do": "wait_open", "window": "w_dbsync"},
         {"do": "wait_read", "window": "w_dbsync", "control": "st_phasebar", "expect": "时间错误：请重新【整理老人儿童妇女信息】并进行【数据质量检查维护】，再进行数据同步。"},
         {"do": "click", "window": "w_dbsync", "control": "cb_ok"})"
                  : R"({"do": "answer", "title": "信息提示", "text_contains": "同步完全成功"},
         {"do": "click", "window": "w_dbsync", "control": "cb_ok"})";
  ScriptResult r = run(session_script(clock_, steps));
  ASSERT_EQ(r.program.code, 0) << r.program.err;

  // The first run's download time, as the client recorded it.
  const auto download = business(
      "SELECT last_download_time FROM SYSSYNC WHERE publication_id = 6 AND site_name = '3201'");
  ASSERT_TRUE(download.has_value());
  const std::string& d = *download;  // "yyyy-mm-dd hh:mm:ss"
  const std::string shown = d.substr(0, 4) + "年" + d.substr(5, 2) + "月" + d.substr(8, 2) +
                            "日 " + d.substr(11, 2) + "时" + d.substr(14, 2) + "分" +
                            d.substr(17, 2) + "秒";
  // The UTC time handed to the system: the download time + 2 s - 8 h.
  std::tm tm{};
  strptime(d.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  tm.tm_isdst = -1;
  std::time_t t = timegm(&tm) + 2 - 8 * 3600;
  std::tm u{};
  gmtime_r(&t, &u);
  char utc[32];
  std::strftime(utc, sizeof utc, "%Y-%m-%d %H:%M:%S", &u);

  auto clock_sets = entries(r.transcript, "clock_set");
  ASSERT_EQ(clock_sets.size(), 1u);
  EXPECT_EQ(clock_sets[0].value("utc", ""), utc);
  EXPECT_EQ(clock_sets[0].value("set", 0), 1);

  const std::string corrected = "计算机系统时间错误，已自动修改为：" + shown + "\r\n";
  const std::string log = log_text(r.transcript);
  if (c.ends_runs) {
    EXPECT_EQ(log, successful_run(kFirstLabel, true, central_.sync_port(), 1000, "完成……") +
                       corrected +
                       "请重新【整理老人儿童妇女信息】并进行【数据质量检查维护】，然后再进行数据同步。\r\n"
                       "同步结束。本次上传用时：00:00:01\r\n");
    EXPECT_EQ(summary(r.transcript),
              concat({kStart, checks_passed(),
                      {"clock_set " + std::string(utc) + " 1", "synclog 1 00:00:01 vorel",
                       "close w_dbsync", "halt"},
                      kEnd}));
    // No further run moved the business offset: no backup.
    EXPECT_TRUE(file_names(backup_folder(inst_)).empty());
    EXPECT_EQ(local_offset(), "0");
  } else {
    const std::string b = archive("mbak_", "01"), rs = archive("rbak_", "01");
    EXPECT_EQ(log, full_session_log(central_.sync_port(), 0, b, rs, corrected));
    EXPECT_EQ(file_names(backup_folder(inst_)).size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, E2eClock,
                         ::testing::Values(ClockCase{"ThreeHoursOff", 3 * 3600, false},
                                           ClockCase{"ElevenDaysOff", 11 * 86400, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the queue

// The office waits behind two others; each poll of the queue window, fired
// by the script, shows the count plus one; at 0 the server is asked for and
// the session goes on with the please-wait box opened again.
TEST_F(E2e, QueueWaitThenFullSession) {
  start_central({"--ghosts", "2", "--advance", "1"});
  make_installation();

  const std::string line = "正在同步队列中，您前面还有%1个用户在等待同步。。。";
  auto count_line = [&](int n) { return QString::fromStdString(line).arg(n).toStdString(); };
  ScriptResult r = run(session_script(clock_, R"(
    {"do": "wait_open", "window": "w_syncsort"},
    {"do": "read", "window": "w_syncsort", "expect": "数据同步等待"},
    {"do": "read", "window": "w_syncsort", "control": "st_2", "expect": ")" + count_line(3) + R"("},
    {"do": "read", "window": "w_syncsort", "control": "st_1", "expect": "正在等待数据同步"},
    {"do": "timer", "window": "w_syncsort"},
    {"do": "read", "window": "w_syncsort", "control": "st_2", "expect": ")" + count_line(2) + R"("},
    {"do": "timer", "window": "w_syncsort"},
    {"do": "wait_close", "window": "w_syncsort"},
    {"do": "answer", "title": "信息提示", "text_contains": "同步完全成功"},
    {"do": "click", "window": "w_dbsync", "control": "cb_ok"})"));
  ASSERT_EQ(r.program.code, 0) << r.program.err;
  const std::string b = archive("mbak_", "01"), rs = archive("rbak_", "01");

  const std::string server = "@127.0.0.1:" + std::to_string(central_.sync_port());
  EXPECT_EQ(summary(r.transcript),
            concat({kStart,
                    {"open w_dbsync", "open w_msg", "showmsg Tollan版本校验......",
                     "showmsg 获取同步服务器地址......", "close w_msg", "open w_syncsort",
                     "close w_syncsort = " + server, "open w_msg",
                     "showmsg 刷新同步服务器地址......", "close w_msg",
                     "synclog 1 00:00:03 vorel", full_success_box(b, rs), "close w_dbsync",
                     "halt"},
                    kEnd}));
  EXPECT_EQ(log_text(r.transcript), full_session_log(central_.sync_port(), 0, b, rs));

  auto& record = central_.record();
  const auto ops = operations(record);
  EXPECT_EQ(count(ops, "GetSortId"), 2);
  EXPECT_EQ(count(ops, "GetSyncServer"), 1);
  EXPECT_EQ(count(ops, "DeleteSortCon"), 1) << "the queue is left exactly once";
  EXPECT_EQ(count(ops, "DeleteHostCon"), 1);
  EXPECT_TRUE(record.queue().empty());
  EXPECT_FALSE(record.servers()[0].assigned_to.has_value());
  EXPECT_EQ(file_names(backup_folder(inst_)).size(), 2u);
}

// Giving up in the queue: the queue is left once, no server is assigned and
// the session window closes before any run.
TEST_F(E2e, QueueCancelEndsTheSessionBeforeAnyRun) {
  start_central({"--ghosts", "1"});
  make_installation();
  ScriptResult r = run(session_script(clock_, R"(
    {"do": "wait_open", "window": "w_syncsort"},
    {"do": "click", "window": "w_syncsort", "control": "cb_roll"},
    {"do": "wait_close", "window": "w_dbsync"})"));
  ASSERT_EQ(r.program.code, 0) << r.program.err;
  EXPECT_EQ(summary(r.transcript),
            concat({kStart,
                    {"open w_dbsync", "open w_msg", "showmsg Tollan版本校验......",
                     "showmsg 获取同步服务器地址......", "close w_msg", "open w_syncsort",
                     "close w_syncsort", "close w_dbsync", "halt"},
                    kEnd}));
  EXPECT_EQ(log_text(r.transcript), "");
  auto& record = central_.record();
  const auto ops = operations(record);
  EXPECT_EQ(count(ops, "GetSortId"), 0) << "no poll before the first tick";
  EXPECT_EQ(count(ops, "DeleteSortCon"), 1);
  EXPECT_EQ(record.queue().size(), 1u) << "only the other office stays in the queue";
  EXPECT_FALSE(record.servers()[0].assigned_to.has_value());
  EXPECT_TRUE(entries(r.transcript, "synclog").empty());
}

// A queue answer that is not a whole number is a failed call: the service
// client's box tells the operator, then the queue window closes, leaving the
// queue, and the session window closes before any run.
TEST_F(E2e, QueueAnswerThatIsNoNumberIsToldAndEndsTheSession) {
  start_central({"--ghosts", "1", "--scenario", "GetSortId=answer::三"});
  make_installation();
  const std::string text = "调用同步队列服务时发生错误，不能连接到中心队列服务，请保证网络畅通！";
  ScriptResult r = run(session_script(clock_, R"(
    {"do": "wait_open", "window": "w_syncsort"},
    {"do": "timer", "window": "w_syncsort"},
    {"do": "answer", "title": "错误", "text": ")" + text + R"("},
    {"do": "wait_close", "window": "w_dbsync"})"));
  ASSERT_EQ(r.program.code, 0) << r.program.err;
  EXPECT_EQ(summary(r.transcript),
            concat({kStart,
                    {"open w_dbsync", "open w_msg", "showmsg Tollan版本校验......",
                     "showmsg 获取同步服务器地址......", "close w_msg", "open w_syncsort",
                     "box|错误|" + text + "|Information|OK|1|1", "close w_syncsort",
                     "close w_dbsync", "halt"},
                    kEnd}));
  auto& record = central_.record();
  EXPECT_EQ(operations(record),
            (Lines{"GetVorelVersion", "GetServerPort", "GetSortId", "DeleteSortCon"}));
  EXPECT_EQ(record.queue().size(), 1u) << "only the other office stays in the queue";
  EXPECT_TRUE(entries(r.transcript, "synclog").empty());
}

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
        // time-out: only the installation's time-out ends the call.
        SoapSetting{"CallTimeOutOfTheInstallation",
                    {"--version", "2.0.0", "--scenario", "GetVorelVersion=delay:20000"},
                    {{"call_timeout_ms", "1000"}}, kCallFailed,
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

  // The operator restores the first pair through the backup window: the
  // restore link, the question, the business archive chosen in the file
  // dialog, the outcome, the login that follows.
  const std::string restore_script = R"({"clock": ")" + clock_ + R"(", "timeout_ms": 60000, "steps": [
    {"do": "menu", "entry": "系统维护/备份与恢复"},
    {"do": "wait_open", "window": "w_dbbackup"},
    {"do": "click", "window": "w_dbbackup", "control": "shl_6"},
    {"do": "answer", "title": "提示", "text_contains": "数据库恢复后", "button": "yes"},
    {"do": "dialog", "window": "GetFileOpenName", "answer": )" +
                                   json(archive("mbak_", "01")).dump() + R"(},
    {"do": "answer", "title": "信息提示", "text": "数据恢复成功,重新启动应用程序!"},
    {"do": "dialog", "window": "w_login", "answer": "1"},
    {"do": "wait_close", "window": "w_dbbackup"}]})";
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


// ---------------------------------------------------------------- one installation, one host

// A host in the middle of a restore (paused by the file stand-in's test
// facility before the replacement's first move) keeps a second host of the
// same installation from starting; killed there, it leaves an unfinished
// replacement that the next host finishes at its start, before it connects,
// with a box saying which pair each database uses.
TEST_F(E2e, ASecondHostEndsAndTheNextStartFinishesAKilledRestore) {
  start_central();
  make_installation();
  ScriptResult one = run(script_file_text("whole_road.json", clock_), "first");
  ASSERT_EQ(one.program.code, 0) << one.program.err;

  const std::string restore_script = R"({"clock": ")" + clock_ + R"(", "timeout_ms": 60000, "steps": [
    {"do": "menu", "entry": "系统维护/备份与恢复"},
    {"do": "wait_open", "window": "w_dbbackup"},
    {"do": "click", "window": "w_dbbackup", "control": "shl_6"},
    {"do": "answer", "title": "提示", "text_contains": "数据库恢复后", "button": "yes"},
    {"do": "dialog", "window": "GetFileOpenName", "answer": )" +
                                   json(archive("mbak_", "01")).dump() + R"(},
    {"do": "answer", "title": "信息提示", "text": "数据恢复成功,重新启动应用程序!"},
    {"do": "dialog", "window": "w_login", "answer": "1"},
    {"do": "wait_close", "window": "w_dbbackup"}]})";
  const fs::path script = dir_ / "restore.json";
  std::ofstream(script, std::ios::binary) << restore_script;
  const fs::path marker = dir_ / "paused";
  QProcess first;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VOREL_TEST_FILE_FAULTS",
             QString::fromStdString("pause_op=1;marker=" + marker.string()));
  first.setProcessEnvironment(env);
  first.start(E2E_VOREL, {"--install", QString::fromStdString(inst_.string()), "--script",
                          QString::fromStdString(script.string()), "--transcript",
                          QString::fromStdString((dir_ / "restore-transcript.json").string())});
  ASSERT_TRUE(first.waitForStarted(kStartTimeoutMs));
  for (int i = 0; i < 1200 && !fs::exists(marker); ++i) {
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(fs::exists(marker));

  // A second host of this installation says so and ends.
  ScriptResult second = run(R"({"steps": []})", "second");
  EXPECT_EQ(second.program.code, 1);
  EXPECT_NE(second.program.err.find("本系统已经在运行，不能同时运行两个本系统！"), std::string::npos)
      << second.program.err;

  first.kill();  // SIGKILL
  first.waitForFinished(kProgramTimeoutMs);
  EXPECT_TRUE(fs::exists(app_folder(inst_) / "restore.journal"));

  // The next start finishes it before it connects.
  ScriptResult next = run(R"({"steps": [
    {"do": "answer", "title": "提示", "text": "上次数据恢复在替换数据库文件时中断，系统已自动处理，现在使用的数据库为：\r\n系统业务库：恢复前的数据库\r\n系统资料库：恢复前的数据库"}
  ]})", "next");
  EXPECT_EQ(next.program.code, 0) << next.program.err;
  EXPECT_FALSE(fs::exists(app_folder(inst_) / "restore.journal"));
  for (const char* f : {"vorel.db", "vorel.log", "vorelres.db", "vorelres.log"}) {
    EXPECT_TRUE(fs::exists(app_folder(inst_) / "data" / f)) << f;
    EXPECT_FALSE(fs::exists(app_folder(inst_) / f)) << f;
  }
  EXPECT_EQ(local_offset(), "3000");
}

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
