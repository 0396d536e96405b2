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

// At the host's start, after start_of_host: what backups and restores that
// were cut short left in the default backup folder, the session's fallback
// folder "DBBak" and the staging folder "backup" is finished or removed,
// unless a running process writes it (common::remove_archive_leftovers).
void remove_backup_leftovers();

}  // namespace backup_restore
