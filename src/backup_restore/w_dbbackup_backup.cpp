// w_dbbackup: the backup of both databases into an archive pair (shl_5) and
// the backups of either database alone (shl_1, shl_2).
#include <string>

#include "backup_restore/dialogs.h"
#include "backup_restore/w_dbbackup.h"
#include "common/archive.h"
#include "common/archive_pair.h"
#include "common/role_values.h"
#include "host/globals.h"
#include "host/w_mesg.h"
#include "platform/db/transaction.h"
#include "platform/files.h"
#include "platform/runtime.h"

namespace {

const char* kRefusal = "当前系统为网络中的客户端，不能做数据备份，只有服务器才能做数据备份！";
const char* kFolderTitle = "请选择保存备份文件的目录：";
const char* kWaitText = "正在备份数据";

// Once the hourglass is set, the arrow comes back when the event ends, also
// on the exits that do not set it themselves (no folder, a failed archive),
// as the runtime does at the end of an event.
struct ArrowAtEventEnd {
  ~ArrowAtEventEnd() { pb::SetPointer(pb::Pointer::Arrow); }
};

void close_wait_box() {
  if (host::w_mesg_is_open()) host::close_w_mesg();
}

// The folder of a backup: the default backup folder when it exists, or the
// one chosen in the folder dialog (for this backup only), after the folder
// rule. Returns the dialog's result (1 when a folder is settled).
int choose_backup_folder(pb::String& folder) {
  folder = "c:\\";
  int result = 1;
  if (pb::DirectoryExists(host::gs_dbbakpath)) {
    folder = host::gs_dbbakpath;
  } else {
    result = backup_restore::GetFolder(kFolderTitle, folder);
  }
  folder = common::archive_folder(folder);
  return result;
}

// The start of every backup after its role check: the refusal on a
// network client, otherwise the folder, with the hourglass from then on.
// False when the event ends here: the refusal shown, or no folder settled
// (the arrow then back at once, as at the end of the event).
bool admit_and_choose_folder(bool network_client, pb::String& folder) {
  if (network_client) {
    pb::MessageBox("提示", kRefusal);
    return false;
  }
  const int li_result = choose_backup_folder(folder);
  pb::SetPointer(pb::Pointer::HourGlass);
  if (li_result == 1) return true;
  pb::SetPointer(pb::Pointer::Arrow);
  return false;
}

}  // namespace

void w_dbbackup::shl_5_clicked() {
  // The resource database's system row, which carries its side of the
  // pairing mark: added when the table is empty (not tested, not committed).
  pb::Long ll_count = 0;
  host::photosqlca().SelectInto("SELECT count(*) FROM TS_ResSysInit", {}, {&ll_count});
  if (ll_count == 0) {
    host::photosqlca().Execute(
        "INSERT INTO TS_ResSysInit (CommNo, ResDataVersion, DataBaseNote) VALUES (?, ?, ?)",
        {pb::Value(host::gs_commno), pb::Value("5.0.0"), pb::Value("当前资料库的版本")});
  }

  pb::String ls_path;
  if (!admit_and_choose_folder(
          common::read_role_value_trimmed(common::RoleDatabase::Business) == "2" ||
              common::read_role_value_trimmed(common::RoleDatabase::Resource) == "2",
          ls_path))
    return;
  ArrowAtEventEnd arrow_at_end;

  // What an earlier pair cut short left in the folder is finished or
  // removed before the numbers are counted.
  common::remove_archive_leftovers(ls_path);
  const common::ArchivePair pair =
      common::find_free_pair(ls_path, host::gs_commno, "", pb::Today(), /*trim_names=*/true);
  const pb::String ls_business_root = common::root_procedure_form(pair.business);
  const pb::String ls_resource_root = common::root_procedure_form(pair.resource);

  host::open_w_mesg(kWaitText);
  wf_close_window();

  // A business failure is shown over the please-wait box; the please-wait
  // box is gone before a resource failure is shown.
  auto business_failed = [](const common::BackupFailure& f) {
    pb::MessageBox("错误", "业务数据库备份失败！\r\n" + common::backup_window_cause(f));
    close_wait_box();
  };
  auto resource_failed = [](const common::BackupFailure& f) {
    close_wait_box();
    pb::MessageBox("错误", "资源数据库备份失败！\r\n" + common::backup_window_cause(f));
  };

  // The pairing mark, raised above every mark either database holds and
  // written into both before either archive is written, pending in each
  // connection's transaction, so that each archive carries it. A mark that
  // cannot be read or written fails the backup.
  const common::MarkRaise mark = common::raise_pairing_mark(
      host::sqlca(), host::photosqlca(), host::gs_commno, /*office_rows_only=*/false);
  if (!mark.ok) {
    if (mark.business_failed) business_failed(mark.failure);
    else resource_failed(mark.failure);
    return;
  }

  // Both archives, named together or not at all.
  const common::PairWrite written = common::write_archive_pair(
      host::sqlca(), host::photosqlca(), pair, /*resource_after_business_failure=*/false);
  if (!written.business_ok) {
    business_failed(written.business_failure);
    return;
  }
  if (!written.resource_ok) {
    resource_failed(written.resource_failure);
    return;
  }

  close_wait_box();
  pb::SetPointer(pb::Pointer::Arrow);
  const pb::String ls_business_shown = common::display_form(ls_business_root);
  const pb::String ls_resource_shown = common::display_form(ls_resource_root);
  pb::MessageBox("数据备份成功",
                 "当前数据备份文件有两个：\r\n业务库数据备份文件为：" + ls_business_shown +
                     "\r\n资料库数据备份文件为：" + ls_resource_shown +
                     "\r\n\r\n请保存好所备份的数据文件。\r\n"
                     "如果需要移动备份的数据文件，请将以上两个数据文件移动后放在同一目录下保存。");
}

void w_dbbackup::single_backup(bool business) {
  const pb::String ls_net = common::read_role_value_trimmed(
      business ? common::RoleDatabase::Business : common::RoleDatabase::Resource);
  pb::String ls_path;
  if (!admit_and_choose_folder(ls_net == "2", ls_path)) return;
  ArrowAtEventEnd arrow_at_end;

  const pb::String ls_name = common::find_free_single(
      ls_path, business ? common::kBusinessPrefix : common::kResourcePrefix, host::gs_commno, "",
      pb::Today(), /*trim_names=*/true);
  const pb::String ls_root = common::root_procedure_form(ls_name);

  host::open_w_mesg(kWaitText);
  wf_close_window();

  pb::Transaction& trans = business ? host::sqlca() : host::photosqlca();
  if (!common::backup_archive(trans, business ? common::kBusinessProcedure
                                              : common::kResourceProcedure,
                              ls_root)) {
    pb::MessageBox("错误", "备份数据失败!");
    close_wait_box();
    return;
  }
  close_wait_box();
  pb::SetPointer(pb::Pointer::Arrow);
  pb::MessageBox("数据备份成功",
                 "所备份的文件为：" + common::display_form(ls_root));
}

void w_dbbackup::shl_1_clicked() { single_backup(true); }

void w_dbbackup::shl_2_clicked() { single_backup(false); }
