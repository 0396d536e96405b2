// Putting a restored business database in the place of the live one.
//
// The restore of the business database alone leaves the restored pair in the
// staging folder (gs_apppath + "\backup\"). This sequence takes the live pair
// out of the data folder to set-aside copies in the application folder, moves
// the staging pair into the data folder, and puts the set-aside copies back
// when a move fails, with the database's service stopped around the file work
// when the business database runs as a service. Its caller has already
// disconnected sqlca; it reconnects afterwards.
//
// Whatever fails, the data folder is left holding a whole pair of one
// database (the previous one or the restored one) or, after a second fault,
// the files of the previous pair stand in the data folder and as set-aside
// copies: set-aside copies left by an earlier restore are deleted only while
// the live pair opens as one database, a file that reached the data folder
// from the staging folder leaves it again before the set-aside copy is put
// back, and nothing is deleted that is the only copy of a database file.
#pragma once

#include <functional>
#include <string>

#include "platform/nullable.h"

namespace backup_restore {

// The six files of the business database pair, Windows form, each the
// application folder followed directly by its suffix.
struct BusinessFiles {
  pb::String live_db, live_log;        // \data\vorel.db, \data\vorel.log
  pb::String aside_db, aside_log;      // \vorel.db, \vorel.log
  pb::String staging_db, staging_log;  // \backup\vorel.db, \backup\vorel.log
  static BusinessFiles under(const pb::String& apppath);
};

// What the sequence calls. The window gives its own functions for the first
// two; the file operations default to the runtime's and are replaceable so
// that every one of them can be made to fail.
struct ReplacementSteps {
  // Runs a command line and waits the fixed pause (wf_runcommand).
  std::function<void(const pb::String& command)> run_command;
  // Gives an existing file the archive attribute alone (wf_file_properties).
  std::function<bool(const pb::String& path)> file_properties;
  // 1 when moved; never replaces an existing target.
  std::function<int(const pb::String& from, const pb::String& to)> move;
  std::function<bool(const pb::String& path)> remove;
  std::function<bool(const pb::String& path)> exists;
  // True when the database file at the path and the log beside it open as
  // one database. Empty: that cannot be told, and set-aside copies left by
  // an earlier restore are kept.
  std::function<bool(const pb::String& db)> whole_pair;
};

// True when the database file `db` and its log beside it open as one
// database with these credentials: both files are there and the log
// belongs to that database file.
bool opens_as_one_database(const pb::String& db, const pb::String& uid, const pb::String& pwd,
                           const pb::String& dbkey);

// Whether set-aside copies left in the application folder by an earlier
// restore may be deleted before the live files of the same database are set
// aside. Only a failed delete after a completed replacement leaves copies of
// a replaced database beside a live pair that opens as one database, and
// only then are they deleted. Any other copy is the only copy of a file of
// the previous database (a restore whose put-back failed left it: the data
// folder then holds a restored file beside a previous one, or lacks a file),
// and it stays; the set-aside then fails on it and puts everything back.
bool stale_copies_removable(const ReplacementSteps& steps, const pb::String& live_db,
                            const pb::String& live_log);
// The runtime's move, delete and exists; run_command, file_properties and
// whole_pair empty (the caller fills them in).
ReplacementSteps runtime_file_steps();

enum class ReplacementOutcome {
  Replaced,         // the restored pair is the live pair; set-aside copies removed
  MoveAsideFailed,  // the live pair is back in the data folder (failure path A)
  MoveInFailed,     // the previous pair is back in the data folder (failure path B)
};

// The sequence from the service stop to the service start, with the file
// work between them. `runs_as_service`: the business role value is "1".
ReplacementOutcome replace_business_files(const BusinessFiles& files, bool runs_as_service,
                                          const ReplacementSteps& steps);

}  // namespace backup_restore
