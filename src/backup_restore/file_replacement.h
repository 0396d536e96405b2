// Putting restored databases in the place of the live ones.
//
// A restore leaves the restored pair of each database (its ".db" and ".log")
// in the staging folder (gs_apppath + "\backup\"). The replacement takes the
// live files out of the data folder to set-aside copies in the application
// folder, moves the staged files into the data folder, and puts the
// set-aside copies back when a move fails, with each database's service
// stopped around the file work when it runs as a service. The restore of the
// business database alone replaces one pair, the restore of both databases
// two, always business first.
//
// Nothing is lost on the way:
// - before its first move the replacement writes a journal (durably) naming
//   the databases it replaces and, for each of their files, what the engine
//   reads in the previous file and in the restored one (see
//   file_fingerprint); a replacement that did not end (the process was
//   killed, the power failed) is rolled back by recover_replacement() at the
//   next start of the host, or completed where the restored pair is whole
//   and the previous one is not. Files are known by their names in the
//   installation's three places and by what they hold, never by where the
//   file system keeps them, so the same decision is reached on any file
//   system, after a move to another disk and in a copy of the installation;
// - the journal holds no path: it names only the installation's databases
//   ("vorel", "vorelres"), whose files are looked for only under their own
//   names in the data folder, the staging folder and the application folder
//   of the installation that reads it; it ends with a checksum over its
//   whole text. A journal that is not whole, or that does not fit the files
//   on the disk, moves nothing: it is kept under a name of its own beside
//   its place and the operator is told once, and where a database's data
//   folder then holds no whole pair while one stands in those places, that
//   pair goes back into the free names of the data folder;
// - each folder is flushed after its moves and before the step that relies
//   on them, so that a power cut never undoes a step already built upon;
// - every put-back is checked: when a previous file could not go back, the
//   journal stays (the next start tries again) and the report tells where
//   each file of the pair is now; nothing that may be the only copy of a
//   previous file is deleted;
// - set-aside copies left by an earlier replacement are deleted only while
//   the live pair opens as one database; a copy that may be the only copy of
//   a file is moved back where its live file is missing, or kept under a new
//   unique name in the application folder, so that the restore can proceed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/nullable.h"

namespace backup_restore {

// The six files of one database, Windows form, each the application folder
// followed directly by its suffix, and the database's service.
struct DatabaseFiles {
  pb::String live_db, live_log;        // \data\vorel.db, \data\vorel.log
  pb::String aside_db, aside_log;      // \vorel.db, \vorel.log
  pb::String staging_db, staging_log;  // \backup\vorel.db, \backup\vorel.log
  std::string base;                    // "vorel" or "vorelres"
  std::string label;                   // "系统业务库" or "系统资料库"
  std::string service;                 // its Windows service
  bool runs_as_service = false;        // its role value is "1"
  // "vorel" (the business database) or "vorelres" (the resource database).
  static DatabaseFiles under(const pb::String& apppath, const std::string& base = "vorel");
};
using BusinessFiles = DatabaseFiles;

// The journal of the replacements of an installation.
pb::String journal_path(const pb::String& apppath);

// What the engine reads in a file, the same on any file system and in any
// copy of it: "db:GENERATION:SIZE:MARK" for a database file of the engine
// (its own generation id, which only a restore changes, its size and its
// highest pairing mark), "log:GENERATION:SIZE" for a transaction log, and
// "file:SIZE:HASH" for any other file (a checksum of its first 64 KiB).
// Empty when there is no file. Reads only; changes nothing.
std::string file_fingerprint(const pb::String& path);

// What the sequence calls. The window gives its own functions for the
// commands and the attribute resets; the file operations default to the
// runtime's and are replaceable so that every one of them can be made to
// fail.
struct ReplacementSteps {
  // Runs a command line and waits the fixed pause (wf_runcommand).
  std::function<void(const pb::String& command)> run_command;
  // Gives an existing file the archive attribute alone (wf_file_properties).
  std::function<bool(const pb::String& path)> file_properties;
  // 1 when moved; never replaces an existing target.
  std::function<int(const pb::String& from, const pb::String& to)> move;
  std::function<bool(const pb::String& path)> remove;
  std::function<bool(const pb::String& path)> exists;
  // What a file holds (file_fingerprint); empty when it is missing.
  std::function<std::string(const pb::String& path)> identity;
  // Flushes a folder after moves and deletes in it (pb::FlushFolder).
  std::function<bool(const pb::String& folder)> sync_folder;
  // True when the database file at the path and the log beside it open as
  // one database. Empty: that cannot be told, and set-aside copies are kept.
  std::function<bool(const pb::String& db)> whole_pair;
  // Closes this system's connection to database `index` (before its stop).
  std::function<void(size_t index)> disconnect;
  // The journal; null: none is written (and nothing can be recovered).
  pb::String journal = pb::null;
};

// True when the database file `db` and its log beside it open as one
// database with these credentials: both files are there and the log
// belongs to that database file.
bool opens_as_one_database(const pb::String& db, const pb::String& uid, const pb::String& pwd,
                           const pb::String& dbkey);

// Whether set-aside copies left in the application folder by an earlier
// restore may be deleted before the live files of the same database are set
// aside: only when both live files are there and open as one database.
bool stale_copies_removable(const ReplacementSteps& steps, const pb::String& live_db,
                            const pb::String& live_log);
// The runtime's move, delete, exists, identity and folder flush; the rest
// empty (the caller fills them in).
ReplacementSteps runtime_file_steps();

enum class ReplacementOutcome {
  Replaced,         // the restored pairs are the live pairs; set-aside copies removed
  MoveAsideFailed,  // failure path A: the live files are put back
  MoveInFailed,     // failure path B: the previous files are put back
};

// Which pair of a database stands in its data folder.
enum class PairInPlace { Previous, Restored, Neither };

// Where one file of a pair is now: the path, or null when it is nowhere.
struct FilePlace {
  std::string name;  // "vorel.db"
  pb::String where;
};

struct DatabaseState {
  std::string label;
  PairInPlace in_place = PairInPlace::Neither;
  std::vector<FilePlace> previous;  // the previous database file and log
  std::vector<FilePlace> restored;  // the restored database file and log
};

// What the start did for one database after a journal that could not be
// trusted: nothing when its data folder holds a whole pair; otherwise the
// files of a whole pair found in the installation's places moved into the
// free names of the data folder, or, when there is none, where its files
// are.
struct PairRepair {
  std::string label;
  bool whole = true;  // its data folder now holds a whole pair
  std::vector<pb::String> moved;  // the files moved into the data folder (their former places)
  std::vector<FilePlace> found;   // when not whole: every place holding one of its names
};

struct RecoveryReport {
  bool found = false;     // a journal of an unfinished replacement was there
  bool resolved = false;  // every database now holds one whole pair
  std::vector<DatabaseState> databases;
  std::vector<pb::String> kept;
  // The journal was not whole, was of an earlier format, or did not fit the
  // files: nothing was moved on its word.
  bool unreadable = false;
  pb::String journal;       // where it was
  pb::String kept_journal;  // its new name beside it; null when it could not be renamed
  std::vector<PairRepair> repairs;
};

struct ReplacementReport {
  ReplacementOutcome outcome = ReplacementOutcome::MoveAsideFailed;
  // A previous file that should be back in the data folder is not.
  bool put_back_failed = false;
  std::vector<DatabaseState> databases;
  // Copies kept under new names in the application folder (Windows form).
  std::vector<pb::String> kept;
  // A journal found before the replacement began, and what its recovery did.
  RecoveryReport earlier;
};

// The sequence from the service stops to the service starts, with the file
// work between them, for one database or for two (business first).
ReplacementReport replace_database_files(const std::vector<DatabaseFiles>& databases,
                                         const ReplacementSteps& steps);
// The business database alone; `runs_as_service`: its role value is "1".
ReplacementOutcome replace_business_files(const BusinessFiles& files, bool runs_as_service,
                                          const ReplacementSteps& steps);

// The operator's text after a failed put-back: where each file of the
// databases that are not back whole is now, and that none may be deleted.
std::string put_back_failure_text(const ReplacementReport& report);
// The operator's text naming copies kept under new names.
std::string kept_copies_text(const std::vector<pb::String>& kept);

// At the start of the host, before it connects: finishes a replacement that
// did not end. Its previous pairs go back when they were whole and all their
// files are there; otherwise a database whose restored pair is whole gets
// that one. The journal is removed once every database holds one whole
// pair. A journal that cannot be trusted is set aside instead (see above).
// Hidden temporaries of moves to another file system that were cut off
// ("." NAME ".part." PID "." N beside the four names' places, of a process
// that no longer runs) are removed first.
RecoveryReport recover_replacement(const ReplacementSteps& steps);

// The operator's box after a recovery: which pair each database now uses,
// or, after a journal that could not be trusted, where it is kept.
std::string recovery_title(const RecoveryReport& report);
std::string recovery_text(const RecoveryReport& report);

}  // namespace backup_restore
