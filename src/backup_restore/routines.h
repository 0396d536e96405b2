// The backup-and-restore window as the host opens it by name ("w_dbbackup":
// the scripted mode's "open" step and the main window's menu), and what the
// host's start does for the databases (see start_of_host).
#pragma once

void register_backup_restore_routines();

namespace backup_restore {

// At the host's start, before it connects: a replacement of database files
// that did not end (the process was killed or the power failed) is rolled
// back or completed, with a box naming the pair each database now uses;
// then the services of the databases whose role value is "1" start (the
// stand-in service manager serves them; see service_model.h).
void start_of_host();

}  // namespace backup_restore
