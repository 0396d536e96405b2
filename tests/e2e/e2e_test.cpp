// End-to-end scenarios of a synchronisation session, driven the way an
// operator drives the program: an installation laid out by vorel-install,
// the central-service stand-in vorel-central with its synchronisation server
// on ephemeral loopback ports, and the host program vorel in its scripted
// mode, the session started from the console. Each scenario checks the transcript
// (boxes, windows, the please-wait box's lines, the log box's final text,
// the session record, the clock setting), the files it leaves (the archive
// pair, restorable) and what the central stand-in received.
// Here: the sessions that succeed, with the queue before them; the refusals,
// the failures and the one host per installation have files of their own
// (e2e_*_test.cpp).
#include "e2e_session_fixture.h"

namespace e2e {
namespace {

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

// Five offices on one vorel-central with four synchronisation servers, each
// office's host a program of its own on an installation of its own. An
// office whose host went away while it waited in the queue (killed, so that
// it never left the queue) holds nobody up once its ticket has expired, and
// when it comes back before that, it gets a free server instead of its
// ticket again; every session of the other offices then gets a server at
// once.
TEST_F(E2e, FiveOfficesFourServersAndAnOfficeThatWentAwayInTheQueue) {
  // Each run waits at the server, so that four sessions hold the four
  // servers at the same time (for several seconds, however slowly the four
  // hosts start) while the fifth office arrives.
  start_central({"--sync-scenario", "delay:2000"});
  auto& record = central_.record();
  for (int i = 0; i < 3; ++i) record.add_server("127.0.0.1", central_.sync_port());
  ASSERT_EQ(record.servers().size(), 4u);

  const std::vector<std::string> offices = {"3301", "3302", "3303", "3304", "3305"};
  auto inst = [&](const std::string& office) { return dir_ / ("inst-" + office); };
  for (const auto& office : offices) {
    ProgramResult r = install(inst(office), central_.service_port(), {"--commno", QString::fromStdString(office)});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }
  const std::string session = session_script(clock_, R"(
    {"do": "answer", "title": "信息提示", "text_contains": "同步完全成功"},
    {"do": "click", "window": "w_dbsync", "control": "cb_ok"},
    {"do": "wait_close", "window": "w_dbsync"})");
  // Sessions of the first four offices at the same time; each must get a
  // server at once (a queue window would leave its script waiting).
  auto four_sessions = [&](const std::string& round, std::vector<ScriptResult>& results) {
    results.assign(4, ScriptResult{});
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 4; ++i)
      threads.emplace_back([&, i, round] {
        results[i] = run_script(inst(offices[i]), session, dir_, offices[i] + "-" + round);
      });
    return threads;
  };
  auto succeeded = [](const ScriptResult& r) {
    for (const auto& line : summary(r.transcript))
      if (line.find("同步完全成功") != std::string::npos) return r.program.code == 0;
    return false;
  };
  auto assigned = [&] {
    int n = 0;
    for (const auto& s : record.servers()) n += s.assigned_to.has_value();
    return n;
  };
  // The fifth office queues behind the four and its host is killed there.
  auto fifth_killed_in_the_queue = [&](const std::string& round) {
    const fs::path script = dir_ / ("3305-" + round + ".json");
    std::ofstream(script, std::ios::binary) << session_script(clock_, R"(
      {"do": "wait_open", "window": "w_syncsort"},
      {"do": "wait_close", "window": "w_syncsort", "timeout_ms": 120000})");
    QProcess fifth;
    fifth.start(E2E_VOREL, {"--install", QString::fromStdString(inst("3305").string()), "--script",
                            QString::fromStdString(script.string())});
    EXPECT_TRUE(fifth.waitForStarted(kStartTimeoutMs));
    bool queued = false;
    for (int i = 0; i < 600 && !queued; ++i) {
      for (const auto& q : record.queue()) queued = queued || q.commno == "3305";
      if (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(queued) << "the fifth office did not queue";
    fifth.kill();
    fifth.waitForFinished(kProgramTimeoutMs);
  };
  auto wait_for_four_servers = [&] {
    for (int i = 0; i < 1200 && assigned() < 4; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return assigned();
  };

  // Round 1: four sessions hold the servers; the fifth queues and goes away.
  {
    std::vector<ScriptResult> results;
    auto threads = four_sessions("1", results);
    EXPECT_EQ(wait_for_four_servers(), 4);
    fifth_killed_in_the_queue("1");
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(succeeded(results[i])) << offices[i] << " " << results[i].program.err;
  }
  ASSERT_EQ(record.queue().size(), 1u) << "the killed host never left the queue";
  EXPECT_EQ(assigned(), 0);

  // Round 2: the fifth office comes back while it still holds its ticket;
  // the servers are free and nobody is ahead of it: it gets one at once.
  ScriptResult back = run_script(inst("3305"), session, dir_, "3305-back");
  EXPECT_TRUE(succeeded(back)) << back.program.err;
  EXPECT_TRUE(record.queue().empty());

  // Round 3: as round 1, then the ticket expires unattended.
  {
    std::vector<ScriptResult> results;
    auto threads = four_sessions("3", results);
    EXPECT_EQ(wait_for_four_servers(), 4);
    fifth_killed_in_the_queue("3");
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(succeeded(results[i])) << offices[i];
  }
  ASSERT_EQ(record.queue().size(), 1u);
  record.set_ticket_expiry_ms(500);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));

  // Round 4: the four offices again, all at once: nobody queues behind the
  // ticket of the office that went away.
  {
    std::vector<ScriptResult> results;
    auto threads = four_sessions("4", results);
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(succeeded(results[i])) << offices[i];
  }
  EXPECT_TRUE(record.queue().empty());
  EXPECT_EQ(assigned(), 0);
  int queue_windows = 0;
  for (const auto& r : record.requests()) queue_windows += r.operation == "GetSortId";
  EXPECT_EQ(queue_windows, 0) << "only the killed hosts waited, and never polled";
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

}  // namespace
}  // namespace e2e
