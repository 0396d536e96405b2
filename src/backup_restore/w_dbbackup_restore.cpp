// w_dbbackup: the restore of the business database alone (shl_3), open to
// the administrator on a server workstation: admission and choice of the
// archive, the staging restore through the resource database with its check
// through a temporary data source, and the replacement of the live files.
#include <string>
#include <vector>

#include "backup_restore/dialogs.h"
#include "backup_restore/file_replacement.h"
#include "backup_restore/temporary_data_source.h"
#include "backup_restore/w_dbbackup.h"
#include "common/archive.h"
#include "common/role_values.h"
#include "host/globals.h"
#include "host/transactions.h"
#include "host/w_mesg.h"
#include "platform/db/transaction.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/runtime.h"

namespace {

using backup_restore::close_wait_box_and_arrow;
using backup_restore::kOdbcIni;
using backup_restore::staging_failure;

}  // namespace

void w_dbbackup::shl_3_clicked() {
  // The version in use, for the reconnection's comparison after the
  // restore; a read that finds nothing leaves it as it was.
  host::sqlca().SelectInto("SELECT SystemVersion FROM TS_SysInit WHERE CommNo = ?",
                           {pb::Value(host::gs_commno)}, {&is_oldversion});

  // An empty administrator setting admits nobody.
  if (pb::is_null_or_empty(host::gs_adminno) ||
      !(pb::Lower(host::gs_userno) == pb::Lower(host::gs_adminno))) {
    pb::MessageBox("警告", "不是系统管理员，不允许恢复数据！");
    return;
  }

  const pb::String ls_net = common::read_role_value_trimmed(common::RoleDatabase::Business);
  if (ls_net == "2") {
    pb::MessageBox("提示",
                   "当前系统为网络中的客户端，不能做数据恢复，只有服务器才能做数据恢复！");
    return;
  }

  if (pb::MessageBox("提示",
                     "数据库恢复后，数据库中的数据将恢复到数据库备份时间的状态，继续吗?"
                     "\r\n数据恢复可能会影响数据上传，该备份中必须包含最后一次的同步信息（从未同步的除外），"
                     "\r\n因此，请慎重执行此操作，详细说明请参见联机帮助。",
                     pb::Icon::Question, pb::Buttons::YesNo, 2) != 1)
    return;

  pb::String ls_filename = "", ls_named = "";
  const int ll_value = backup_restore::GetFileOpenName(
      "请选择要恢复的数据库备份文件", ls_filename, ls_named, "dbback", "数据库恢复文件(*.1),*.1");
  if (ll_value != 1) return;

  pb::ChangeDirectory(host::gs_apppath);

  if (!common::accepted_by_business_restore(ls_named)) {
    pb::MessageBox("提示", "此文件不是有效的系统业务库文件");
    return;
  }

  pb::SetPointer(pb::Pointer::HourGlass);
  wf_close_window();
  host::open_w_mesg("正在恢复数据");

  if (!restore_business_to_staging(ls_filename)) return;
  replace_business_files(ls_net);
}

bool w_dbbackup::restore_business_to_staging(const pb::String& as_filename) {
  const backup_restore::DatabaseFiles business =
      backup_restore::DatabaseFiles::under(host::gs_apppath);
  const pb::String ls_staging_db = business.staging_db;
  clear_staging(business);

  // The temporary data source through which the restored copy is opened.
  const pb::String ls_key = backup_restore::data_source_key("vrbackup");
  pb::RegistryDelete(ls_key, "");
  std::vector<pb::String> ls_keys;
  if (pb::RegistryKeys(kOdbcIni, ls_keys) == -1) return staging_failure("创建数据恢复连接失败！");
  backup_restore::register_data_source("vrbackup", ls_staging_db);

  // The business archive is restored through the resource database.
  const pb::String ls_root = common::restore_root_procedure_form(as_filename);
  const pb::String ls_path = common::procedure_form(ls_staging_db);
  if (!common::restore_archive(host::photosqlca(), common::kResourceProcedure, ls_path, ls_root))
    return staging_failure(
        "数据库恢复失败，失败原因有可能是：\r\n1. 所选择的数据文件无效或者数据文件已经被损坏！。"
        "\r\n2. 系统所在硬盘空间不足！\r\n请检查后重新操作。");

  // The restored copy must open with the installation's user, password and
  // key. The connect string takes them exactly, whatever they hold.
  pb::Transaction sqlback;
  backup_restore::setup_temporary(sqlback, "vrbackup");
  sqlback.Connect();
  if (sqlback.SQLCode != 0) return staging_failure("不能正确连接恢复的数据库文件！");

  const pb::String ls_archive_commno = backup_restore::other_community(sqlback);

  // Closing the copy releases its files before they are moved.
  sqlback.Disconnect();
  pb::RegistryDelete(ls_key, "");
  if (!backup_restore::confirm_other_community(ls_archive_commno)) {
    close_wait_box_and_arrow();
    return false;
  }
  return true;
}

void w_dbbackup::replace_business_files(const pb::String& as_net) {
  host::sqlca().Disconnect();

  backup_restore::DatabaseFiles business = backup_restore::DatabaseFiles::under(host::gs_apppath);
  business.runs_as_service = as_net == "1";
  const backup_restore::ReplacementReport report =
      backup_restore::replace_database_files({business}, replacement_steps());
  if (!end_failed_replacement(report)) return;
  close_wait_box_and_arrow();
  pb::MessageBox("确认", "数据恢复成功,重新启动应用程序!");
  wf_app_connection();
}
