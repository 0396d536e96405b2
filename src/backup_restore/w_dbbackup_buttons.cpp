// w_dbbackup: the close and help buttons, and the resource-restore link,
// which offers nothing: the window has no restore of the resource database
// alone.
#include "backup_restore/w_dbbackup.h"
#include "platform/runtime.h"

// uo_button runs its own clicked handling before these.
void w_dbbackup::cb_close_clicked() { close_window(); }

void w_dbbackup::cb_help_clicked() {
  pb::ShowHelp("Kestrin.chm", pb::HelpCommand::Keyword, "备份和恢复");
}

void w_dbbackup::shl_4_clicked() {}
