// The backup-and-restore window as the host opens it by name ("w_dbbackup":
// the scripted mode's "open" step and the main window's menu), and the
// database services of a workstation whose databases run as services (the
// stand-in service manager serves them; see service_model.h).
#pragma once

void register_backup_restore_routines();
