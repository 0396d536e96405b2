// The post-session backup and the clock check on the session window itself,
// and the session that a failed cancel ends.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/archive.h"
#include "support/small_tmpfs.h"
#include "host/uo_button.h"
#include "sync_session/w_dbsync_driver.h"
#include "sync_session_driver_fixture.h"

namespace driver_test {
namespace {

// Opens with its own line break and ends without one. The box puts a further break before it,
// which leaves a blank line after the resource path, while the status log joins it straight to the
// path and adds the closing break itself.
const char* kSaveLines =
    "\r\n请保存好所备份的数据文件。\r\n"
    "如果需要移动备份的数据文件，请将以上两个数据文件移动后放在同一目录下保存。";

class SyncSessionDriverBackup : public DriverSite {
 protected:
  // The trailing backslash is needed, because name() and the hand-built file names append to this
  // string directly. wf_backup() is given the folder in the same form.
  std::string folder() const { return install_.apppath + "\\DBBak\\"; }
  // name("mbak_", "01") gives the folder, then "mbak_3201_", the day of kStart as digits, and
  // "01同步后.1". The day comes from kStart and not from the clock, so these names match only while a
  // test leaves the clock on that day.
  std::string name(const char* prefix, const char* seq) const {
    return folder() + prefix + "3201_" + pb::format_yyyymmdd(kStart.date) + seq + "同步后.1";
  }
  // Gives -1 both for a missing row and for a null flag, so a test that has to tell the two apart
  // must query the rows itself.
  int64_t mark(const std::string& db, const std::string& table) {
    auto r = rows(db, "SELECT BackupFlag FROM " + table + " WHERE CommNo = '3201'");
    return r.empty() || r[0][0].is_null() ? int64_t{-1} : r[0][0].as_longlong().value_or(-1);
  }
  // Must be called before the backup, since the box is answered while wf_backup() runs. Kind 2
  // selects the wording for complete success and any other value the wording for partial success.
  // The text is compared with both archive paths in it, so it also fixes the number chosen for the
  // pair.
  void expect_success_box(int kind, const std::string& b, const std::string& r) {
    boxes_->expect("信息提示",
                   std::string(kind == 2 ? "同步完全成功" : "同步没有完全成功") +
                       "，数据库进行了自动备份：\r\n业务库数据备份文件为：" + b +
                       "\r\n资料库数据备份文件为：" + r + "\r\n" + kSaveLines);
  }
};

// The marks start apart, 7 in the business database and 3 in the resource one, so the result shows
// where the new mark comes from: both end at 7 + 1 = 8. Had each database raised its own mark, the
// resource side would hold 4.
TEST_F(SyncSessionDriverBackup, ArchivesRestoreToCopiesHoldingTheSameMark) {
  exec("vorel", "UPDATE TS_SysInit SET BackupFlag = 7");
  exec("vorelres", "UPDATE TS_ResSysInit SET BackupFlag = 3");
  const std::string b = name("mbak_", "01"), r = name("rbak_", "01");
  expect_success_box(2, b, r);
  auto w = make_window("pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据");
  // Puts some text in the phase line first, so that finding it empty afterwards proves that the
  // backup cleared it.
  w->set_phase_text("verdict");
  w->wf_backup(folder(), 2);
  EXPECT_EQ(boxes_->pending(), 0u);
  EXPECT_EQ(w->phase_text(), "");
  EXPECT_EQ(w->mle_status->text(),
            "正在备份数据……\r\n数据库进行了自动备份：\r\n业务库数据备份文件为：" + b +
                "\r\n资料库数据备份文件为：" + r + kSaveLines + "\r\n");
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::HourGlass) << "the backup leaves the hourglass";

  // Both databases carry the raised mark, and so do their archives: each
  // comes back through the other database's procedure with the same mark.
  EXPECT_EQ(mark("vorel", "TS_SysInit"), 8);
  EXPECT_EQ(mark("vorelres", "TS_ResSysInit"), 8);
  const std::string staging = install_.apppath + "\\backup\\";
  // The business archive b is restored over the resource connection, and r over the business
  // connection further down. Both targets lie in the backup folder, away from the live files in
  // the data folder, so the live marks checked above stay untouched.
  ASSERT_TRUE(common::restore_archive(host::photosqlca(), common::kResourceProcedure,
                                      common::procedure_form(staging + "vorel.db"),
                                      common::restore_root_procedure_form(b)))
      << host::photosqlca().SQLErrText.str();
  ASSERT_TRUE(common::restore_archive(host::sqlca(), common::kBusinessProcedure,
                                      common::procedure_form(staging + "vorelres.db"),
                                      common::restore_root_procedure_form(r)))
      << host::sqlca().SQLErrText.str();
  // Opens the restored file on a connection of its own, with the installation's password and key,
  // so the mark is read from the copy and not from the live database. A file that does not open, a
  // missing row and a null flag all give -1, which can never equal the expected 8.
  const auto copy_mark = [&](const std::string& file, const std::string& table) {
    std::string error;
    auto c = pb::db::DatabaseConnection::open(app("backup/" + file), "dba", install_.pwd,
                                              install_.dbkey, error);
    // This has to be EXPECT and not ASSERT: the lambda returns a value, and a fatal gtest
    // assertion may only stand in a function returning void. The test of c two lines below
    // therefore guards the query.
    EXPECT_TRUE(c) << error;
    std::vector<pb::Value> row;
    if (c) c->select_row("SELECT BackupFlag FROM " + table + " WHERE CommNo = '3201'", {}, row);
    return row.empty() ? int64_t{-1} : row[0].as_longlong().value_or(-1);
  };
  EXPECT_EQ(copy_mark("vorel.db", "TS_SysInit"), 8);
  EXPECT_EQ(copy_mark("vorelres.db", "TS_ResSysInit"), 8);
  // The restored pair is a pair by name as well.
  EXPECT_EQ(common::partner_archive_path(b).str(), r);
}

// A null mark is raised as if it were 0, giving 1. With its row deleted the resource database has
// nowhere to store the mark, yet its archive is still written and no row is inserted for it.
TEST_F(SyncSessionDriverBackup, NullMarkBecomesOneAndAMissingResourceRowIsNoFailure) {
  exec("vorel", "UPDATE TS_SysInit SET BackupFlag = NULL");
  exec("vorelres", "DELETE FROM TS_ResSysInit");
  expect_success_box(3, name("mbak_", "01"), name("rbak_", "01"));
  auto w = make_window("pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据");
  w->wf_backup(folder(), 3);
  EXPECT_EQ(boxes_->pending(), 0u);
  EXPECT_EQ(mark("vorel", "TS_SysInit"), 1);
  EXPECT_TRUE(rows("vorelres", "SELECT * FROM TS_ResSysInit").empty());
  EXPECT_TRUE(pb::FileExists(name("rbak_", "01")));
}

// Number 01 is taken for the business file only, and still both files move on to 02, because the
// two halves of a pair must share one number. The file ending in "02.1" lacks the 同步后 tag, so it
// does not push the pair on to 03.
TEST_F(SyncSessionDriverBackup, PairSkipsANumberAtWhichEitherFileExists) {
  // Only the business archive 01 is there; an untagged pair 02 does not count.
  for (const std::string& f : {name("mbak_", "01"), folder() + "mbak_3201_" +
                                   pb::format_yyyymmdd(kStart.date) + "02.1"}) {
    std::ofstream(pb::to_local(pb::String(f))) << "x";
  }
  expect_success_box(2, name("mbak_", "02"), name("rbak_", "02"));
  auto w = make_window("pub_vorelvote", "上传换届选举数据");
  w->wf_backup(folder(), 2);
  EXPECT_EQ(boxes_->pending(), 0u);
  EXPECT_TRUE(pb::FileExists(name("rbak_", "02")));
  // If each file looked for its own free number, the resource archive would have landed here, at
  // 01.
  EXPECT_FALSE(pb::FileExists(name("rbak_", "01")));
}

// A business mark that cannot be read fails the backup before any archive
// is written.
TEST_F(SyncSessionDriverBackup, ABusinessMarkThatCannotBeReadWritesNoArchive) {
  // Only the business connection is closed; the resource one is left alone. That the log below has
  // no line about the resource database therefore shows that its backup was not attempted.
  host::sqlca().Disconnect();
  boxes_->expect("信息提示", "同步没有完全成功，数据库自动备份失败！");
  auto w = make_window("pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据");
  w->wf_backup(folder(), 3);
  EXPECT_EQ(boxes_->pending(), 0u);
  EXPECT_EQ(w->mle_status->text(),
            "正在备份数据……\r\n业务数据库备份失败！\r\n失败原因：Transaction not connected\r\n");
  EXPECT_FALSE(pb::FileExists(name("mbak_", "01")));
  EXPECT_FALSE(pb::FileExists(name("rbak_", "01")));
}

// Here the mark can be read, so the failure comes only when the archives are written. Each
// database then reports its own failure with its own cause, but the user gets a single box for the
// pair.
TEST_F(SyncSessionDriverBackup, BothFailInAFolderThatCannotBeWritten) {
  boxes_->expect("信息提示", "同步完全成功，数据库自动备份失败！");
  auto w = make_window("pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据");
  w->wf_backup(install_.apppath + "\\nowhere\\", 2);
  EXPECT_EQ(boxes_->pending(), 0u);
  const std::string cause = "失败原因：不能在备份目录中建立文件（No such file or directory）\r\n";
  EXPECT_EQ(w->mle_status->text(), "正在备份数据……\r\n业务数据库备份失败！\r\n" + cause +
                                       "资源数据库备份失败！\r\n" + cause);
}

// A full disk (a small file system of its own as the folder) that takes the
// resource archive but not the business one: the business line says the
// disk is full, the resource procedure still runs, and neither archive of
// the pair is left, hidden or named.
TEST_F(SyncSessionDriverBackup, AFullDiskForTheBusinessArchiveLeavesNeitherArchive) {
  const fs::path business_db = pb::to_local(pb::String(install_.apppath + "\\data\\vorel.db"));
  const fs::path resource_db = pb::to_local(pb::String(install_.apppath + "\\data\\vorelres.db"));
  host::sqlca().Execute("CREATE TABLE Filler (data BLOB)");
  // The recursion yields i = 1 to 400, so the table takes 400 × 4000 = 1,600,000 bytes. Random
  // data hardly compresses, so the bulk would survive any packing.
  host::sqlca().Execute(
      "INSERT INTO Filler WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
      "WHERE i < 400) SELECT randomblob(4000) FROM n");
  host::sqlca().Commit();
  // The margins depend on each other. The disk made below holds the resource database plus 300
  // KiB, and the business database must exceed the resource one by more than 600 KiB, so it
  // overshoots the disk by over 300 KiB while the resource file fits. Change one figure only
  // together with the other.
  ASSERT_GT(fs::file_size(business_db), fs::file_size(resource_db) + 600 * 1024);
  const fs::path bak = pb::to_local(pb::String(folder()));
  // The folder has to exist before the small file system can be mounted on it.
  fs::create_directories(bak);
  test_support::SmallTmpfs disk(bak, fs::file_size(resource_db) + 300 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  boxes_->expect("信息提示", "同步完全成功，数据库自动备份失败！");
  auto w = make_window("pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据");
  w->wf_backup(folder(), 2);
  EXPECT_EQ(w->mle_status->text(),
            "正在备份数据……\r\n业务数据库备份失败！\r\n"
            "失败原因可能是：管理系统所在磁盘的可用空间太小！\r\n");
  EXPECT_TRUE(fs::is_empty(bak)) << "no half pair, no hidden leftover";
}

// ----------------------------------------------------------- the clock check

struct VerifyCase {
  const char* name;
  pb::NullableDateTime download;
  bool refuse;
  int16_t result;
  std::string log;   // exactly
  bool set;          // a time was handed to the system
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class SyncSessionDriverVerify : public DriverSite,
                                public ::testing::WithParamInterface<VerifyCase> {};

// For 21:41:56 the time handed over is 21:41:58 local, which is 13:41:58 UTC: two seconds are
// added and the eight hours of the local zone taken off. The log line still shows the download
// time without the two seconds.
TEST_P(SyncSessionDriverVerify, LinesResultAndTheClock) {
  const VerifyCase& c = GetParam();
  clock_->refuse_set(c.refuse);
  auto w = make_window("pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据");
  EXPECT_EQ(w->wf_verifydate(c.download), c.result);
  EXPECT_EQ(w->mle_status->text(), c.log);
  const auto sets = transcript_of("clock_set");
  // Fatal on a mismatch, because sets[0] is read next. A refused attempt is recorded too, with
  // "set" as 0, so a refusal still counts as one entry.
  ASSERT_EQ(sets.size(), c.set ? 1u : 0u);
  if (c.set) {
    const pb::DateTime d = c.download.value();
    const pb::DateTime utc = pb::DateTime::from_millis(d.to_millis() + 2000 - 8 * 3600000LL);
    EXPECT_EQ(field(sets[0], "utc"), utc.to_string());
    EXPECT_EQ(field(sets[0], "set"), c.refuse ? "0" : "1");
    // The module's clock now runs from the download time (plus two seconds).
    if (!c.refuse) {
      EXPECT_EQ(pb::Now(), pb::DateTime::from_millis(d.to_millis() + 2000));
    }
  }
  if (!c.set || c.refuse) {
    EXPECT_EQ(pb::Now(), kStart);
  }
}

// Goes with the ten-day row, whose result is 0: the advice is for after the synchronisation. kNow
// lacks that opening and goes with the row whose result is 1.
const char* kAfter =
    "同步后请重新【整理老人儿童妇女信息】并进行【数据质量检查维护】，然后再进行数据同步。\r\n";
const char* kNow =
    "请重新【整理老人儿童妇女信息】并进行【数据质量检查维护】，然后再进行数据同步。\r\n";

// The ten-day and eleven-day rows sit on either side of a day boundary, so keep their dates in
// step with kStart. A null download time behaves like one within limits: no line, no clock change,
// result 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncSessionDriverVerify,
    ::testing::Values(
        VerifyCase{"within", pb::DateTime{{2026, 3, 15}, {10, 0, 0, 0}}, false, 0, "", false},
        VerifyCase{"same_day_off", pb::DateTime{{2026, 3, 15}, {21, 41, 56, 0}}, false, 0,
                   "计算机系统时间错误，已自动修改为：2026年03月15日 21时41分56秒\r\n", true},
        VerifyCase{"same_day_refused", pb::DateTime{{2026, 3, 15}, {21, 41, 56, 0}}, true, 0,
                   "计算机系统时间错误，自动修改失败。当前系统时间应为：2026年03月15日 "
                   "21时41分56秒\r\n",
                   true},
        VerifyCase{"ten_days", pb::DateTime{{2026, 3, 5}, {10, 30, 0, 0}}, false, 0,
                   std::string("计算机系统时间错误，已自动修改为：2026年03月05日 10时30分00秒\r\n") +
                       kAfter,
                   true},
        VerifyCase{"eleven_days_refused", pb::DateTime{{2026, 3, 4}, {10, 30, 0, 0}}, true, 1,
                   std::string("计算机系统时间错误，自动修改失败。当前系统时间应为：2026年03月04日 "
                               "10时30分00秒\r\n") +
                       kNow,
                   true},
        VerifyCase{"null", pb::null, false, 0, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------- a partial backup and null offsets

// The business offset before the session and as the final run leaves it
// (nullptr: null); the final run fails.
struct NullOffsetCase {
  const char* name;
  // Both offsets are pasted into the UPDATE as SQL text, which is why the numbers are strings and
  // nullptr turns into the word NULL.
  const char* before;
  const char* during_final_run;
};

void PrintTo(const NullOffsetCase& c, std::ostream* os) { *os << c.name; }

class SyncSessionDriverNullOffset : public DriverSite,
                                    public ::testing::WithParamInterface<NullOffsetCase> {};

TEST_P(SyncSessionDriverNullOffset, NullNeverCountsAsMoved) {
  const NullOffsetCase& c = GetParam();
  const std::string set = "UPDATE SYSSYNC SET progress = ";
  const std::string where = " WHERE site_name = '3201' AND publication_id = 1";
  exec("vorel", set + (c.before ? c.before : "NULL") + where);
  // The third publication loses its subscription row, which makes the final run fail.
  exec("vorel",
       "DELETE FROM SYSSYNC WHERE site_name = '3201' AND publication_id = "
       "(SELECT publication_id FROM SYSPUBLICATION WHERE publication_name = 'pub_vorelvote')");
  syncserver::Scenario server;
  server.download_time = "2026-03-15 10:20:00";  // a clock within limits
  sync_->set_scenario(server);
  auto w = make_window("pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据");
  int run = 0;
  // Takes the place of the window's own handler, so it must pass each text on to ue_display_msg();
  // otherwise the log checked below would stay empty of these messages.
  w->define_event("ue_display_msg", [&](const pb::Args& a) {
    const pb::String text = a.empty() ? pb::String(pb::null) : a[0].as_string();
    // Pos() counts from 1, so this matches only a text that begins with the client's banner. The
    // counter rises just for those, once per run, and at the third banner the offset is rewritten
    // while the final run is under way.
    if (pb::Pos(text, "MobiLink synchronization client") == 1 && ++run == 3) {
      exec("vorel", set + (c.during_final_run ? c.during_final_run : "NULL") + where);
    }
    return w->ue_display_msg(text);
  });
  run_driver(*w);
  const std::string log = w->mle_status->text();
  SCOPED_TRACE(log);
  EXPECT_EQ(run, 3);
  EXPECT_EQ(w->phase_text(),
            "提示信息：同步没有完全成功，请仔细阅读窗口中的错误信息或询问技术支持。");
  EXPECT_EQ(log.find("正在备份数据"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(app("DBBak"))) << "no partial backup";
  EXPECT_EQ(boxes_->pending(), 0u);
  EXPECT_TRUE(box_failures_.empty());
}

// Reading null as 0 would turn the first row into a move from 0 to 5000 and the second into one
// from 100 to 0, and either could set off a partial backup.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncSessionDriverNullOffset,
    ::testing::Values(NullOffsetCase{"null_before_value_after", nullptr, "5000"},
                      NullOffsetCase{"value_before_null_after", "100", nullptr},
                      NullOffsetCase{"null_before_and_after", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------- a failed cancel

// A fake clock that runs a callback at the pause after each run.
class PauseHookClock : public pb::FakeClock {
 public:
  using pb::FakeClock::FakeClock;
  void sleep(double seconds) override {
    // The base class finishes its own pause first, so the callback acts between two runs.
    pb::FakeClock::sleep(seconds);
    if (on_sleep) on_sleep();
  }
  std::function<void()> on_sleep;
};

TEST_F(SyncSessionDriverBackup, AFailedCancelStartsNoFurtherRunAndClosesAfterTheEndSteps) {
  auto clock = std::make_shared<PauseHookClock>(kStart);
  pb::set_clock(clock);
  syncserver::Scenario server;
  server.download_time = "2026-03-14 10:30:00";  // a clock that would be corrected
  sync_->set_scenario(server);
  auto w = make_window("pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据");
  // After the first run no run is in progress, so a cancel fails.
  int pauses = 0;
  // The callback refers to locals of this test, so it must not fire after the body ends. It
  // cancels at the first pause only but counts every one, so a second run would show up as a
  // second pause.
  clock->on_sleep = [&] {
    if (++pauses == 1) w->cb_cancel_clicked();
  };
  run_driver(*w);
  const std::string log = w->mle_status->text();
  SCOPED_TRACE(log);
  EXPECT_EQ(pauses, 1) << "no further run";
  EXPECT_NE(log.find("取消同步失败！\r\n"), std::string::npos);
  // The download time is a day old, so a clock check would have left both this line and a
  // clock_set entry. Finding neither shows that the check was skipped.
  EXPECT_EQ(log.find("计算机系统时间错误"), std::string::npos);
  EXPECT_TRUE(transcript_of("clock_set").empty());
  EXPECT_NE(log.find("同步结束。本次上传用时：00:00:01\r\n"), std::string::npos);
  const auto logs = transcript_of("synclog");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(field(logs[0], "outcome"), "1");
  // The end steps must still release the synchronisation server; one left assigned here would stay
  // taken after the window has closed.
  for (const auto& srv : central_->servers()) EXPECT_FALSE(srv.assigned_to.has_value());
  EXPECT_FALSE(w->invo_web);
  EXPECT_TRUE(fs::is_empty(app("DBBak"))) << "no backup after a failed cancel";
  EXPECT_TRUE(w->is_closed());
  // wf_backup() on its own leaves the hourglass, so the arrow has to come back from the driver's
  // own ending, on this path too.
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
}

}  // namespace
}  // namespace driver_test

