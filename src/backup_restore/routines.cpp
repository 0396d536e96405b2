#include "backup_restore/routines.h"

#include <memory>

#include "backup_restore/service_model.h"
#include "backup_restore/w_dbbackup.h"
#include "host/globals.h"
#include "host/window_classes.h"

void register_backup_restore_routines() {
  host::register_window_class("w_dbbackup", [] { return std::make_unique<w_dbbackup>(); });
  // The services of the databases whose role value is "1" run from the
  // host's start and hold their files until they are stopped.
  if (!pb::is_null_or_empty(host::gs_apppath)) backup_restore::start_database_services(host::gs_apppath);
}
