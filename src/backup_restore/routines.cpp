#include "backup_restore/routines.h"

#include <memory>

#include "backup_restore/file_replacement.h"
#include "common/archive_pair.h"
#include "backup_restore/service_model.h"
#include "backup_restore/temporary_data_source.h"
#include "host/host_runtime.h"
#include "platform/runtime.h"
#include "backup_restore/w_dbbackup.h"
#include "host/globals.h"
#include "host/window_classes.h"
#include "platform/files.h"

void register_backup_restore_routines() {
  host::register_window_class("w_dbbackup", [] { return std::make_unique<w_dbbackup>(); });
  host::add_start_hook([] { backup_restore::start_of_host(); });
  host::add_start_hook([] { backup_restore::remove_backup_leftovers(); });
}

namespace backup_restore {

void start_of_host() {
  if (pb::is_null_or_empty(host::gs_apppath)) return;
  // A replacement of database files that did not end is finished before
  // anything opens the databases, and the operator is told which pair each
  // database now uses.
  ReplacementSteps steps = runtime_file_steps();
  steps.whole_pair = opens_with_installation_login;
  steps.file_properties = [](const pb::String& path) {
    return pb::FileExists(path) && pb::SetFileAttributes(path, pb::kArchive);
  };
  steps.journal = journal_path(host::gs_apppath);
  const RecoveryReport report = recover_replacement(steps);
  if (report.found) pb::MessageBox(recovery_title(report), recovery_text(report));
  // The services of the databases whose role value is "1" run from the
  // host's start and hold their files until they are stopped.
  start_database_services(host::gs_apppath);
}

void remove_backup_leftovers() {
  if (pb::is_null_or_empty(host::gs_apppath)) return;
  // The folders that backups write into and restores stage in: the default
  // backup folder, the session's fallback folder and the staging folder.
  common::remove_archive_leftovers(host::gs_dbbakpath);
  common::remove_archive_leftovers(host::gs_apppath + "\\DBBak");
  common::remove_archive_leftovers(host::gs_apppath + "\\backup");
}

}  // namespace backup_restore
