// The console's single-archive backup of the business database.
#include "common/archive.h"
#include "console/folder_dialog.h"
#include "console/w_halvoryhro.h"
#include "host/globals.h"
#include "host/w_mesg.h"
#include "platform/db/transaction.h"
#include "platform/runtime.h"

namespace console {

int16_t w_halvoryhro::wf_dbbackup() {
  pb::String ls_path = "c:\\";
  const int li_result = GetFolder("请选择保存备份文件的目录：", ls_path);
  // The folder always gets a "\" of its own, also when it ends in one (a
  // drive root then ends in two).
  const pb::String ls_folder = ls_path + "\\";
  pb::SetPointer(pb::Pointer::HourGlass);
  if (li_result != 1) {
    pb::SetPointer(pb::Pointer::Arrow);
    return -1;
  }

  // The first free number of the day, counting up from "01"; only this
  // prefix counts. The date is read once for the whole search, as in every
  // backup of the module: a search that runs across midnight still ends at
  // the first free number of the date that its names carry, instead of
  // going on with the next day's names from the number it had reached.
  const pb::String ls_name = common::find_free_single(ls_folder, common::kConsolePrefix,
                                                      host::gs_commno, "", pb::Today(),
                                                      /*trim_names*/ true);
  // The archive root (without ".1"), each "\" doubled for the procedure.
  pb::String ls_root = common::archive_root(pb::Trim(ls_name));
  ls_root = host::gf_replaceall(ls_root, "\\", "\\\\");

  host::open_w_mesg("正在备份数据");
  pb::Transaction& sqlca = host::sqlca();
  if (!common::backup_archive(sqlca, common::kBusinessProcedure, ls_root)) {
    pb::MessageBox("错误", "备份数据失败!");
    if (host::w_mesg_is_open()) host::close_w_mesg();
    pb::SetPointer(pb::Pointer::Arrow);
    return -1;
  }
  if (host::w_mesg_is_open()) host::close_w_mesg();
  pb::SetPointer(pb::Pointer::Arrow);
  ls_root = host::gf_replaceall(ls_root, "\\\\", "\\");
  pb::MessageBox("数据备份成功", "所备份的文件为：" + ls_root);
  return 0;
}

}  // namespace console
