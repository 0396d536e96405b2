// The session driver of w_dbsync (ue_postopen), the clock check
// (wf_verifydate, setsystemtime) and the post-session backup (wf_backup).
#include "sync_session/w_dbsync_driver.h"

#include <cstdio>
#include <cstdlib>

#include "common/archive.h"
#include "common/archive_pair.h"
#include "host/globals.h"
#include "host/uo_button.h"
#include "platform/db/transaction.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/runtime.h"
#include "sync_session/w_dbsync.h"

namespace dbsync_driver {

namespace {

std::string two_digits(int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

}  // namespace

ClockCheck check_clock(const pb::NullableDateTime& last_download, const pb::DateTime& now) {
  ClockCheck c;
  if (last_download.is_null()) return c;  // nothing read: the clock is left alone
  const pb::DateTime d = last_download.value();
  c.compared = true;
  c.day_difference = std::llabs(pb::DaysAfter(d.date, now.date));
  c.second_difference = std::llabs(pb::SecondsAfter(d.time, now.time));
  c.clock_off = c.day_difference > 0 || c.second_difference > 1800;
  if (c.clock_off) c.utc = corrected_utc(d);
  if (c.day_difference > 10) {
    c.result = 1;
  } else if (c.day_difference > 0) {
    c.ask_after_sync = true;
  }
  return c;
}

str_systemtime corrected_utc(const pb::DateTime& last_download) {
  const int64_t ms =
      last_download.to_millis() + 2000 - int64_t{kUtcOffsetHours} * 3600 * 1000;
  pb::DateTime t = pb::DateTime::from_millis(ms);
  str_systemtime s;
  s.iyear = static_cast<int16_t>(t.date.year);
  s.imonth = static_cast<int16_t>(t.date.month);
  s.idayofweek = 0;
  s.iday = static_cast<int16_t>(t.date.day);
  s.ihour = static_cast<int16_t>(t.time.hour);
  s.iminute = static_cast<int16_t>(t.time.minute);
  s.isecond = static_cast<int16_t>(t.time.second);
  s.imilliseconds = 0;
  return s;
}

std::string format_download_time(const pb::DateTime& t) {
  char year[16];
  std::snprintf(year, sizeof year, "%04d", t.date.year);
  return std::string(year) + "年" + two_digits(t.date.month) + "月" + two_digits(t.date.day) +
         "日 " + two_digits(t.time.hour) + "时" + two_digits(t.time.minute) + "分" +
         two_digits(t.time.second) + "秒";
}

std::string duration_text(int64_t elapsed_ms) {
  if (elapsed_ms < 0) elapsed_ms = 0;
  const int64_t seconds = elapsed_ms / 1000;
  return two_digits(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" +
         two_digits(seconds % 60);
}

pb::DateTime duration_as_time_of_day(const pb::Date& today, int64_t elapsed_ms) {
  if (elapsed_ms < 0) elapsed_ms = 0;
  const int64_t seconds = elapsed_ms / 1000;
  pb::DateTime t;
  t.date = today;
  if (seconds >= 86400) {
    t.time = pb::Time{23, 59, 59, 0};
  } else {
    t.time = pb::Time{static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60), 0};
  }
  return t;
}

}  // namespace dbsync_driver

namespace {

constexpr const char* kPreliminaryLabel = "核对计算机系统时间，并进行代码表数据更新检查";
constexpr const char* kDownloadLabel = "代码表数据更新";
constexpr const char* kVerdictPartial =
    "提示信息：同步没有完全成功，请仔细阅读窗口中的错误信息或询问技术支持。";
constexpr const char* kVerdictFailed =
    "提示信息：同步失败！请仔细阅读窗口中的错误提示信息或询问技术支持。";
constexpr const char* kVerdictTime =
    "时间错误：请重新【整理老人儿童妇女信息】并进行【数据质量检查维护】，再进行数据同步。";
constexpr const char* kEngineKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Sybase\\Adaptive Server Anywhere\\9.0";

// The clock more than ten days off: no further run, the time verdict.
constexpr int32_t kClockVerdict = -100;

// The largest progress of publication 1, whatever the site: the business
// database's sync offset, 64-bit. Not tested: a failed read leaves it.
void read_local_offset(pb::LongLong& offset) {
  host::sqlca().SelectInto("SELECT max(progress) FROM syssync WHERE publication_id = 1", {},
                           {&offset});
}

// Sets the arrow back however the driver leaves.
struct ArrowOnExit {
  ~ArrowOnExit() { pb::SetPointer(pb::Pointer::Arrow); }
};

}  // namespace

void w_dbsync::ue_postopen() {
  ArrowOnExit arrow_on_exit;

  pb::LongLong ll_sysncoffset_old = 0;
  pb::LongLong ll_sysncoffset_new = 0;
  int32_t ll_firstrc = 0;
  int32_t ll_rc = 0;
  pb::String ls_pubname = "";
  pb::String ls_mlcontent = "";
  pb::String ls_path = "";
  // The last download time starts as "not read": the clock is never set from
  // a value that no read delivered.
  pb::NullableDateTime ld_date = pb::null;
  pb::Integer li_downflag1 = 0;

  // Start.
  read_local_offset(ll_sysncoffset_old);
  const int64_t ll_starttime = pb::Cpu();
  hpb_progress->set_position(0);
  set_phase_text("");
  cb_ok->uf_setenabled(false);
  cb_cancel->uf_setenabled(true);

  const pb::Long comma = pb::Pos(is_opt.a_pubname, ",");
  if (comma > 0) {
    // A list: its first publication alone, the clock check, the code tables
    // when asked for, then the rest of the list in one run.
    const int32_t at = comma.value();
    ls_pubname = pb::Mid(is_opt.a_pubname, at + 1);
    ls_mlcontent = is_opt.a_mlcontent;
    is_opt.a_pubname = pb::Left(is_opt.a_pubname, at - 1);
    is_opt.a_mlcontent = kPreliminaryLabel;

    ll_rc = wf_runsync();
    ll_firstrc = ll_rc;

    const bool resource = pb::Pos(ls_pubname, "res") > 0;
    // After a failed cancel the window is to close: nothing further starts.
    if (ll_rc == 0 && !close_pending()) {
      pb::Transaction& trans = resource ? host::photosqlca() : host::sqlca();
      pb::NullableDateTime read_date = pb::null;
      trans.SelectInto(
          "SELECT last_download_time FROM syssync WHERE publication_id = ? AND site_name = ?",
          {pb::Value(resource ? 3 : 6), pb::Value(host::gs_commno)}, {&read_date});
      if (trans.SQLCode == 0) ld_date = read_date;

      if (wf_verifydate(ld_date) != 0) {
        ll_rc = kClockVerdict;
      } else {
        trans.SelectInto(resource ? "SELECT DownFlag FROM TS_ResMobiLink"
                                  : "SELECT DownFlag FROM TS_Mobilink",
                         {}, {&li_downflag1});
        if (li_downflag1 == 1 && !close_pending()) {
          is_opt.a_pubname = resource ? "pub_resdown" : "pub_down";
          is_opt.a_mlcontent = kDownloadLabel;
          ll_rc = wf_runsync();
        }
      }
    }
    if (ll_rc == 0 && !close_pending()) {
      is_opt.a_pubname = ls_pubname;
      is_opt.a_mlcontent = ls_mlcontent;
      ll_rc = wf_runsync();
    }
  } else {
    // One run of the whole list under the request's label.
    ll_rc = wf_runsync();
    ll_firstrc = ll_rc;
  }

  // End, after either branch.
  const bool resource = pb::Pos(ls_pubname, "res") > 0;
  cb_ok->uf_setenabled(true);
  cb_cancel->uf_setenabled(false);
  const int64_t elapsed = pb::Cpu() - ll_starttime;
  const pb::String ls_time = dbsync_driver::duration_text(elapsed);
  const pb::DateTime ldt_usetime = dbsync_driver::duration_as_time_of_day(pb::Today(), elapsed);

  if (invo_web) invo_web->ue_deletewebcon(host::gs_centerip, host::gs_centerport);
  invo_web.reset();

  host::gf_synclog(ll_firstrc == 0 ? "1" : "0", ldt_usetime,
                   resource ? host::photosqlca() : host::sqlca());

  if (ll_rc == -1 && ll_firstrc == 0) {
    set_phase_text(kVerdictPartial);
  } else if (ll_rc == -1) {
    set_phase_text(kVerdictFailed);
  } else if (ll_rc == kClockVerdict) {
    set_phase_text(kVerdictTime);
  }

  log_scrolled("同步结束。本次上传用时：" + ls_time + "\r\n");

  // The backup folder: the stored default, or the application folder's
  // DBBak, created when missing.
  pb::Transaction& sqlca = host::sqlca();
  sqlca.SelectInto("SELECT ParmValue FROM TS_GlobalParm WHERE ParmId = ?", {pb::Value(4)},
                   {&ls_path});
  if (sqlca.SQLCode != 0 || pb::is_null_or_empty(ls_path) || !pb::DirectoryExists(ls_path)) {
    ls_path = host::gs_apppath + "\\DBBak\\";
  }
  if (!pb::DirectoryExists(ls_path)) pb::CreateDirectory(ls_path);
  const pb::String trimmed = pb::Trim(ls_path);
  if (pb::Right(trimmed, 1) != "\\") ls_path = trimmed + "\\";

  // A window that is to close after a failed cancel makes no backup.
  if (ll_firstrc == 0 && !close_pending()) {
    if (ll_rc == 0) {
      wf_backup(ls_path, 2);
    } else {
      read_local_offset(ll_sysncoffset_new);
      if (ll_sysncoffset_new != ll_sysncoffset_old) wf_backup(ls_path, 3);
    }
  }
}

bool w_dbsync::setsystemtime(str_systemtime str_time) {
  if (!pb::is_valid_date(str_time.iyear, str_time.imonth, str_time.iday) ||
      !pb::is_valid_time(str_time.ihour, str_time.iminute, str_time.isecond,
                         str_time.imilliseconds)) {
    return false;
  }
  pb::DateTime utc{{str_time.iyear, str_time.imonth, str_time.iday},
                   {str_time.ihour, str_time.iminute, str_time.isecond, str_time.imilliseconds}};
  return pb::clock().set_system_time_utc(utc);
}

int16_t w_dbsync::wf_verifydate(const pb::NullableDateTime& as_date) {
  const dbsync_driver::ClockCheck c = dbsync_driver::check_clock(as_date, pb::Now());
  if (!c.compared) return 0;
  if (c.clock_off) {
    const std::string shown = dbsync_driver::format_download_time(as_date.value());
    if (setsystemtime(c.utc)) {
      log("计算机系统时间错误，已自动修改为：" + shown + "\r\n");
    } else {
      log("计算机系统时间错误，自动修改失败。当前系统时间应为：" + shown + "\r\n");
    }
  }
  if (c.result != 0) {
    log("请重新【整理老人儿童妇女信息】并进行【数据质量检查维护】，然后再进行数据同步。\r\n");
    return 1;
  }
  if (c.ask_after_sync) {
    log("同步后请重新【整理老人儿童妇女信息】并进行【数据质量检查维护】，然后再进行数据同步。\r\n");
  }
  return 0;
}

void w_dbsync::wf_backup(const pb::String& as_path, int16_t ai_ab) {
  pb::RegistryDelete(kEngineKey, "Location");
  pb::SetPointer(pb::Pointer::HourGlass);

  // Both names of the pair with one date and the first number free for both,
  // once what an earlier pair cut short left in the folder is finished or
  // removed.
  common::remove_archive_leftovers(as_path);
  const common::ArchivePair pair =
      common::find_free_pair(as_path, host::gs_commno, common::kSyncTag, pb::Today());
  pb::String ls_business = common::root_procedure_form(pair.business);
  pb::String ls_resource = common::root_procedure_form(pair.resource);

  log("正在备份数据……\r\n");
  set_phase_text("");

  auto business_failed = [this](const common::BackupFailure& f) {
    log("业务数据库备份失败！\r\n" + common::session_backup_cause(f) + "\r\n");
  };
  auto resource_failed = [this](const common::BackupFailure& f) {
    log("资源数据库备份失败！\r\n" + common::session_backup_cause(f) + "\r\n");
  };

  // The pairing mark: raised above the marks of the community's rows in
  // both databases (1 when they are null) and written into them without a
  // commit of its own. A mark that cannot be read or written fails the
  // backup: no archive is written without it.
  bool lb_ok = true;
  const common::MarkRaise mark = common::raise_pairing_mark(
      host::sqlca(), host::photosqlca(), host::gs_commno, /*office_rows_only=*/true);
  if (!mark.ok) {
    if (mark.business_failed) business_failed(mark.failure);
    else resource_failed(mark.failure);
    lb_ok = false;
  } else {
    // Both archives, the resource one also after a failed business one,
    // named together or not at all.
    const common::PairWrite written = common::write_archive_pair(
        host::sqlca(), host::photosqlca(), pair, /*resource_after_business_failure=*/true);
    if (!written.business_ok) business_failed(written.business_failure);
    if (written.resource_attempted && !written.resource_ok) resource_failed(written.resource_failure);
    lb_ok = written.ok();
  }

  ls_business = common::display_form(ls_business);
  ls_resource = common::display_form(ls_resource);

  if (lb_ok) {
    log("数据库进行了自动备份：\r\n业务库数据备份文件为：" + ls_business +
        ".1\r\n资料库数据备份文件为：" + ls_resource +
        ".1\r\n请保存好所备份的数据文件。\r\n"
        "如果需要移动备份的数据文件，请将以上两个数据文件移动后放在同一目录下保存。\r\n");
    ue_scroll_mle();
    const char* first = ai_ab == 2 ? "同步完全成功，数据库进行了自动备份：\r\n业务库数据备份文件为："
                                   : "同步没有完全成功，数据库进行了自动备份：\r\n业务库数据备份文件为：";
    pb::MessageBox("信息提示",
                   first + ls_business + ".1\r\n资料库数据备份文件为：" + ls_resource +
                       ".1\r\n\r\n请保存好所备份的数据文件。\r\n"
                       "如果需要移动备份的数据文件，请将以上两个数据文件移动后放在同一目录下保存。",
                   pb::Icon::Information, pb::Buttons::OK);
  } else {
    pb::MessageBox("信息提示",
                   ai_ab == 2 ? "同步完全成功，数据库自动备份失败！"
                              : "同步没有完全成功，数据库自动备份失败！",
                   pb::Icon::Information, pb::Buttons::OK);
  }
}
