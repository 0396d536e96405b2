// The session driver over a table of scenarios, with the real stand-in
// MobiLink client and synchronisation server, the central-service stand-in
// and the engine's SQLite databases: which runs happen under which labels,
// the clock check, the outcome recorded, the verdict, the server given back
// and the archives that appear.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/archive.h"
#include "host/uo_button.h"
#include "sync_session/w_dbsync_driver.h"
#include "sync_session_driver_fixture.h"

namespace driver_test {
namespace {

constexpr const char* kConsoleList = "pub_ts_mobilink,pub_vorel,pub_vorelvote";
constexpr const char* kConsoleLabel = "上传全部业务数据";
constexpr const char* kResourceList = "pub_res_mobilink,pub_vorelres";
constexpr const char* kResourceLabel = "上传图片数据";
constexpr const char* kVoteList = "pub_vorelvote";
constexpr const char* kVoteLabel = "上传换届选举数据";
constexpr const char* kPrelim = "核对计算机系统时间，并进行代码表数据更新检查";
constexpr const char* kDown = "代码表数据更新";

constexpr const char* kVerdictPartial =
    "提示信息：同步没有完全成功，请仔细阅读窗口中的错误信息或询问技术支持。";
constexpr const char* kVerdictFailed =
    "提示信息：同步失败！请仔细阅读窗口中的错误提示信息或询问技术支持。";
constexpr const char* kVerdictTime =
    "时间错误：请重新【整理老人儿童妇女信息】并进行【数据质量检查维护】，再进行数据同步。";
constexpr const char* kAskAfter =
    "同步后请重新【整理老人儿童妇女信息】并进行【数据质量检查维护】，然后再进行数据同步。\r\n";
constexpr const char* kAskNow =
    "请重新【整理老人儿童妇女信息】并进行【数据质量检查维护】，然后再进行数据同步。\r\n";

enum class Flag { One, Zero, Null, NoRow };
// The download time that the server answers, and so the one that the first
// run records for the clock check: within limits, a day or eleven days
// behind the workstation, none at all; or the row dropped after the run.
enum class ClockAt { Within, OneDay, ElevenDays, NullTime, RowGone };

struct Scenario {
  const char* name;
  const char* list;
  const char* label;
  std::vector<std::string> failing;  // publications whose subscription is missing
  Flag flag;
  ClockAt clock;
  int move_offset_in_run;            // the business offset moves during run N (0: never)
  // expected
  std::vector<std::string> labels;   // the runs, in order
  const char* outcome;
  const char* phase;                 // the phase line at the end
  int backup;                        // 0, 2 (full) or 3 (partial)
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

bool resource_of(const Scenario& s) { return std::string(s.list).find("res") != std::string::npos; }

std::vector<Scenario> scenarios() {
  const std::vector<std::string> three = {kPrelim, kDown, kConsoleLabel};
  const std::vector<std::string> two = {kPrelim, kConsoleLabel};
  return {
      {"three_runs", kConsoleList, kConsoleLabel, {}, Flag::One, ClockAt::Within, 0, three, "1",
       "", 2},
      {"flag_zero_two_runs", kConsoleList, kConsoleLabel, {}, Flag::Zero, ClockAt::Within, 0, two,
       "1", "", 2},
      {"flag_null_two_runs", kConsoleList, kConsoleLabel, {}, Flag::Null, ClockAt::Within, 0, two,
       "1", "", 2},
      {"flag_unread_two_runs", kConsoleList, kConsoleLabel, {}, Flag::NoRow, ClockAt::Within, 0,
       two, "1", "", 2},
      {"first_run_fails", kConsoleList, kConsoleLabel, {"pub_ts_mobilink"}, Flag::One,
       ClockAt::Within, 1, {kPrelim}, "0", kVerdictFailed, 0},
      {"download_fails_offset_moved", kConsoleList, kConsoleLabel, {"pub_down"}, Flag::One,
       ClockAt::Within, 2, {kPrelim, kDown}, "1", "", 3},
      {"download_fails_offset_still", kConsoleList, kConsoleLabel, {"pub_down"}, Flag::One,
       ClockAt::Within, 0, {kPrelim, kDown}, "1", kVerdictPartial, 0},
      {"final_fails_offset_moved", kConsoleList, kConsoleLabel, {"pub_vorelvote"}, Flag::One,
       ClockAt::Within, 3, three, "1", "", 3},
      {"final_fails_offset_still", kConsoleList, kConsoleLabel, {"pub_vorelvote"}, Flag::Zero,
       ClockAt::Within, 0, two, "1", kVerdictPartial, 0},
      {"clock_one_day_off", kConsoleList, kConsoleLabel, {}, Flag::One, ClockAt::OneDay, 0, three,
       "1", "", 2},
      {"clock_eleven_days_off_offset_moved", kConsoleList, kConsoleLabel, {}, Flag::One,
       ClockAt::ElevenDays, 1, {kPrelim}, "1", "", 3},
      {"clock_eleven_days_off_offset_still", kConsoleList, kConsoleLabel, {}, Flag::One,
       ClockAt::ElevenDays, 0, {kPrelim}, "1", kVerdictTime, 0},
      {"clock_time_null", kConsoleList, kConsoleLabel, {}, Flag::One, ClockAt::NullTime, 0, three,
       "1", "", 2},
      {"clock_row_gone", kConsoleList, kConsoleLabel, {}, Flag::One, ClockAt::RowGone, 0, three,
       "1", "", 2},
      {"one_publication_no_clock_check", kVoteList, kVoteLabel, {}, Flag::One,
       ClockAt::ElevenDays, 0, {kVoteLabel}, "1", "", 2},
      // A list without "," never leads to a partial backup.
      {"one_publication_fails", kVoteList, kVoteLabel, {"pub_vorelvote"}, Flag::One,
       ClockAt::Within, 1, {kVoteLabel}, "0", kVerdictFailed, 0},
      {"resource_three_runs_clock_off", kResourceList, kResourceLabel, {}, Flag::One,
       ClockAt::OneDay, 0, {kPrelim, kDown, kResourceLabel}, "1", "", 2},
      {"resource_flag_zero", kResourceList, kResourceLabel, {}, Flag::Zero, ClockAt::Within, 0,
       {kPrelim, kResourceLabel}, "1", "", 2},
      {"resource_download_fails_offset_still", kResourceList, kResourceLabel, {"pub_resdown"},
       Flag::One, ClockAt::Within, 0, {kPrelim, kDown}, "1", kVerdictPartial, 0},
      // The partial backup follows the business offset, also for the
      // resource database's session.
      {"resource_download_fails_business_offset_moved", kResourceList, kResourceLabel,
       {"pub_resdown"}, Flag::One, ClockAt::Within, 2, {kPrelim, kDown}, "1", "", 3},
  };
}

// The labels of the runs in the order the log shows them.
std::vector<std::string> run_labels(const std::string& log) {
  std::vector<std::string> out;
  size_t pos = 0;
  const std::string open = "\r\n【", close = "】\r\n";
  while ((pos = log.find(open, pos)) != std::string::npos) {
    size_t end = log.find(close, pos + open.size());
    if (end == std::string::npos) break;
    out.push_back(log.substr(pos + open.size(), end - pos - open.size()));
    pos = end + close.size();
  }
  return out;
}

std::string backup_box_text(int kind, const std::string& b, const std::string& r) {
  return std::string(kind == 2 ? "同步完全成功" : "同步没有完全成功") +
         "，数据库进行了自动备份：\r\n业务库数据备份文件为：" + b + "\r\n资料库数据备份文件为：" +
         r + "\r\n\r\n请保存好所备份的数据文件。\r\n"
             "如果需要移动备份的数据文件，请将以上两个数据文件移动后放在同一目录下保存。";
}

class SyncSessionDriverScenario : public DriverSite,
                                  public ::testing::WithParamInterface<Scenario> {};

TEST_P(SyncSessionDriverScenario, RunsRecordsAndBacksUp) {
  const Scenario& s = GetParam();
  const bool resource = resource_of(s);
  const std::string db = resource ? "vorelres" : "vorel";

  // ----- the scenario
  for (const std::string& pub : s.failing) {
    exec(db,
         "DELETE FROM SYSSYNC WHERE site_name = '3201' AND publication_id = "
         "(SELECT publication_id FROM SYSPUBLICATION WHERE publication_name = ?)",
         {pb::Value(pub)});
  }
  const char* flag_table = resource ? "TS_ResMobiLink" : "TS_Mobilink";
  switch (s.flag) {
    case Flag::One: break;
    case Flag::Zero: exec(db, std::string("UPDATE ") + flag_table + " SET DownFlag = 0"); break;
    case Flag::Null: exec(db, std::string("UPDATE ") + flag_table + " SET DownFlag = NULL"); break;
    case Flag::NoRow: exec(db, std::string("DELETE FROM ") + flag_table); break;
  }
  std::optional<pb::DateTime> download;
  syncserver::Scenario server;
  switch (s.clock) {
    case ClockAt::Within:
    case ClockAt::RowGone: server.download_time = "2026-03-15 10:20:00"; break;
    case ClockAt::OneDay: download = pb::DateTime{{2026, 3, 14}, {10, 30, 0, 0}}; break;
    case ClockAt::ElevenDays: download = pb::DateTime{{2026, 3, 4}, {10, 30, 0, 0}}; break;
    case ClockAt::NullTime: server.download_time = ""; break;
  }
  if (download) server.download_time = download->to_string();
  sync_->set_scenario(server);

  // The clock as it will stand when the archives are named: the check runs
  // after a successful first run of a list with a ",".
  const std::string list = s.list;
  const bool has_comma = list.find(',') != std::string::npos;
  const std::string first_pub = list.substr(0, list.find(','));
  bool first_ok = true;
  for (const std::string& pub : s.failing) first_ok = first_ok && pub != first_pub;
  const bool corrected = download.has_value() && has_comma && first_ok;
  const pb::Date archive_day = corrected ? download->date : kStart.date;
  const std::string stamp = pb::format_yyyymmdd(archive_day);
  const std::string folder = install_.apppath + "\\DBBak\\";
  const std::string business_archive = folder + "mbak_3201_" + stamp + "01同步后.1";
  const std::string resource_archive = folder + "rbak_3201_" + stamp + "01同步后.1";
  if (s.backup) {
    boxes_->expect("信息提示", backup_box_text(s.backup, business_archive, resource_archive));
  }

  // ----- the session
  auto w = make_window(s.list, s.label);
  // What happens elsewhere while the runs go on: the business offset moves
  // when run N starts (as a run that records part of its work before it
  // fails would move it), or the subscription row of the clock check is
  // dropped at the end of the first run.
  int run = 0;
  w->define_event("ue_display_msg", [&](const pb::Args& a) {
    const pb::String text = a.empty() ? pb::String(pb::null) : a[0].as_string();
    if (pb::Pos(text, "MobiLink synchronization client") == 1 && ++run == s.move_offset_in_run) {
      exec("vorel",
           "UPDATE SYSSYNC SET progress = progress + 1000 WHERE site_name = '3201' AND "
           "publication_id = 1");
    }
    return w->ue_display_msg(text);
  });
  w->define_event("ue_end_sync", [&](const pb::Args& a) {
    if (run == 1 && s.clock == ClockAt::RowGone) {
      exec(db, "DELETE FROM SYSSYNC WHERE site_name = '3201' AND publication_id = " +
                   std::to_string(resource ? kPubResTs : kPubTs));
    }
    return w->ue_end_sync(a.empty() ? 0 : static_cast<int32_t>(a[0].as_long().value_or(0)));
  });
  run_driver(*w);
  const std::string log = w->mle_status->text();
  SCOPED_TRACE(log);

  // The runs, under their labels.
  EXPECT_EQ(run_labels(log), s.labels);
  // Each run pauses one second; nothing else takes time on the fake clock.
  EXPECT_NE(log.find("同步结束。本次上传用时：00:00:0" + std::to_string(s.labels.size()) + "\r\n"),
            std::string::npos);

  // The clock check.
  const bool checked = corrected;
  const auto clock_sets = transcript_of("clock_set");
  if (checked) {
    const std::string shown = dbsync_driver::format_download_time(*download);
    const std::string tail = s.clock == ClockAt::ElevenDays ? kAskNow : kAskAfter;
    EXPECT_NE(log.find("计算机系统时间错误，已自动修改为：" + shown + "\r\n" + tail),
              std::string::npos);
    ASSERT_EQ(clock_sets.size(), 1u);
    pb::DateTime utc = pb::DateTime::from_millis(download->to_millis() + 2000 - 8 * 3600000LL);
    EXPECT_EQ(field(clock_sets[0], "utc"), utc.to_string());
    EXPECT_EQ(pb::Today(), download->date);
  } else {
    EXPECT_EQ(log.find("计算机系统时间错误"), std::string::npos);
    EXPECT_TRUE(clock_sets.empty());
  }

  // The outcome through gf_synclog, once, on the session's database.
  const auto logs = transcript_of("synclog");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(field(logs[0], "outcome"), s.outcome);
  EXPECT_EQ(field(logs[0], "database"), db);
  EXPECT_EQ(field(logs[0], "duration"), "00:00:0" + std::to_string(s.labels.size()));

  // The verdict, or the empty line a backup leaves.
  EXPECT_EQ(w->phase_text(), s.phase);

  // The server given back and the service client gone.
  EXPECT_FALSE(w->invo_web);
  for (const auto& srv : central_->servers()) EXPECT_FALSE(srv.assigned_to.has_value());
  int released = 0;
  for (const auto& r : central_->requests()) released += r.operation == "DeleteHostCon";
  EXPECT_EQ(released, 1);

  // Buttons and pointer at the end.
  EXPECT_TRUE(w->cb_ok->isEnabled());
  EXPECT_FALSE(w->cb_cancel->isEnabled());
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);

  // The archives and the pairing mark.
  std::vector<std::string> archives;
  for (const auto& e : fs::directory_iterator(app("DBBak"))) archives.push_back(e.path().filename());
  const auto mark = [&](const std::string& d, const std::string& table) {
    auto r = rows(d, "SELECT BackupFlag FROM " + table + " WHERE CommNo = '3201'");
    return r.empty() ? int64_t{-1} : r[0][0].as_longlong().value_or(-1);
  };
  pb::String location = "unchanged";
  pb::RegistryGet("HKEY_LOCAL_MACHINE\\SOFTWARE\\Sybase\\Adaptive Server Anywhere\\9.0", "Location",
                  location);
  if (s.backup) {
    EXPECT_TRUE(pb::FileExists(business_archive));
    EXPECT_TRUE(pb::FileExists(resource_archive));
    EXPECT_EQ(archives.size(), 2u);
    EXPECT_NE(log.find("正在备份数据……\r\n数据库进行了自动备份：\r\n业务库数据备份文件为：" +
                       business_archive + "\r\n资料库数据备份文件为：" + resource_archive +
                       "\r\n请保存好所备份的数据文件。\r\n如果需要移动备份的数据文件，"
                       "请将以上两个数据文件移动后放在同一目录下保存。\r\n"),
              std::string::npos);
    EXPECT_EQ(mark("vorel", "TS_SysInit"), 1);
    EXPECT_EQ(mark("vorelres", "TS_ResSysInit"), 1);
    EXPECT_EQ(location.str(), "unchanged") << "the engine's Location value is deleted";
  } else {
    EXPECT_TRUE(archives.empty());
    EXPECT_EQ(log.find("正在备份数据"), std::string::npos);
    EXPECT_EQ(mark("vorel", "TS_SysInit"), 0);
    EXPECT_EQ(location.str(), install_.apppath);
  }
  EXPECT_EQ(boxes_->pending(), 0u);
  EXPECT_TRUE(box_failures_.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, SyncSessionDriverScenario, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace driver_test

