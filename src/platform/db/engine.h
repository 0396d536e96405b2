// The embedded database engine stand-in over SQLite.
//
// A database is a pair of files owned by the engine: "name.db" (an SQLite
// file in rollback-journal mode) and its companion "name.log". The log names
// the generation id of its database; a .db whose .log is missing or carries
// another id refuses to open, so a mixed pair can never be used. A restore
// gives the copy a new generation and writes its own log. Nothing else is left
// beside the pair: no WAL, and the rollback journal exists only while a write
// transaction is open.
//
// Each database records, when it is created, its user name and salted hashes
// (PBKDF2-HMAC-SHA256) of its password and key; a connect is checked against
// them. The secrets themselves are stored nowhere. The files are not
// encrypted: the key is a credential here, not a cipher key.
//
// The engine's catalog tables are created in every database:
//   SYSPUBLICATION (publication_id, publication_name, creator, remarks, type)
//   SYSSYNC (sync_id, type, publication_id, progress, site_name, option,
//            server_connect, server_conn_type, last_download_time,
//            last_upload_time, created, log_sent, generation_number,
//            extended_state)
// A SYSSYNC row without publication is a synchronisation user (site_name
// the user name); a row with a publication and no site name is the
// publication's own subscription definition; a row with both is a user's
// subscription. `option` holds the MobiLink client's extended options as
// "name=value;name=value" (ALTER SYNCHRONIZATION ... OPTION merges into it),
// `server_conn_type` the communication type ("TCPIP") and `server_connect`
// the address text ("host=...;port=...").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

struct sqlite3;

namespace pb {

struct NamedArg;

namespace db {

// The outcome of one engine operation, as a transaction object reports it.
struct Outcome {
  int32_t sqlcode = 0;  // 0 ok, 100 no row, -1 error
  int32_t dbcode = 0;   // the engine's own error number (SQLite's result code)
  std::string text;     // never holds a secret
  int64_t rows = 0;
  static Outcome ok(int64_t rows = 0) { return Outcome{0, 0, {}, rows}; }
  static Outcome error(std::string text, int32_t dbcode = 0) {
    return Outcome{-1, dbcode, std::move(text), 0};
  }
};

// How long a statement waits for a lock held by another connection, of
// this process or another program, before it fails with SQLITE_BUSY
// (milliseconds; 0 fails at once). The engine the module was written for
// waits in a queue behind the lock; the stand-in polls for it every
// millisecond or so (a bounded busy wait), so that a program that commits
// in a loop cannot starve it. Bounded to 0..120000; 30000 by default.
inline constexpr int kDefaultBusyTimeoutMs = 30000;
void set_busy_timeout_ms(int ms);
int busy_timeout_ms();

// The native procedures a database can offer.
inline constexpr const char* kProcBackup = "dp_dbbackup";
inline constexpr const char* kProcResBackup = "dp_res_dbbackup";

// What a new database is made of.
struct CreateSpec {
  std::filesystem::path db_file;       // local path of "name.db"
  std::string uid, pwd, dbkey;         // the credentials it opens with
  std::vector<std::string> procedures; // e.g. {"dp_dbbackup"}
  std::string schema_sql;              // statements run once after creation
};

// Creates "name.db" and its "name.log". Refuses when either exists or the
// folder is missing; leaves nothing behind on failure.
Outcome create_database(const CreateSpec& spec);

// Restores the archive file `archive` into the new database file `target`
// and writes its ".log" beside it: the reader behind flag 2 of the archive
// procedures. The archive's checksum is verified in the same pass as the
// copy (an archive written before the checksum existed, a plain database
// file, gets the engine's full integrity check instead); a damaged, truncated or extended archive, or a
// file that is no archive of this engine, is refused. Refuses an existing
// target or log; on any failure neither is left behind.
Outcome restore_archive_file(const std::filesystem::path& archive,
                             const std::filesystem::path& target);

// Removes from `folder` the hidden temporary files that a backup or a
// restore of this engine left when it was killed (".<name>.partial-<hex>"),
// leaving those that a running writer holds. Nothing else is touched.
void remove_stale_temporaries(const std::filesystem::path& folder);

// "x/name.db" -> "x/name.log" (a path not ending in ".db" gets ".log" added).
std::filesystem::path log_file_for(const std::filesystem::path& db_file);

// Reads the generation id that a .log file names; empty when the file is
// missing or is no log of this engine.
std::string read_log_generation(const std::filesystem::path& log_file);

// Resolves an ODBC data source through the registry stand-in
// (HKEY_LOCAL_MACHINE\SOFTWARE\ODBC\ODBC.INI\<dsn>, value "DatabaseFile",
// mapped with to_local). Empty path and an error text when it cannot.
std::filesystem::path resolve_data_source(const std::string& dsn, std::string& error);

// Un-doubles every "\\" of a procedure-form path once.
std::string undouble_backslashes(std::string_view s);

// How long one connection has waited for a lock (the engine's busy wait).
struct LockWait {
  std::chrono::steady_clock::time_point since{};
  uint32_t jitter = 0;
};

// One open database. Owned by a Transaction (or used directly by the
// engine's own tools); not shareable between threads.
class DatabaseConnection {
 public:
  // Opens an existing database pair; nullptr and `error` on failure. Never
  // creates a file.
  static std::unique_ptr<DatabaseConnection> open(const std::filesystem::path& db_file,
                                                  const std::string& uid,
                                                  const std::string& pwd,
                                                  const std::string& dbkey,
                                                  std::string& error);
  // Commits what is pending (an orderly close loses nothing), closes the
  // file and releases the two files.
  ~DatabaseConnection();
  DatabaseConnection(const DatabaseConnection&) = delete;
  DatabaseConnection& operator=(const DatabaseConnection&) = delete;

  const std::filesystem::path& db_file() const { return db_file_; }
  const std::filesystem::path& log_file() const { return log_file_; }
  std::string generation() const { return generation_; }
  bool has_procedure(std::string_view name) const;

  // True while a transaction started by a write is pending.
  bool in_transaction() const;

  // A statement without a result set. With `autocommit` false a write opens
  // a transaction that stays pending until commit() or rollback(); a read
  // never opens one. ALTER SYNCHRONIZATION statements are served by the
  // engine. UPDATE and DELETE that touch no row give 100.
  Outcome execute(std::string_view sql, const std::vector<Value>& params, bool autocommit);
  // A single-row read: 0 and `row` filled (the first row when there are
  // several), 100 when none, -1 on error. `row` is cleared first.
  Outcome select_row(std::string_view sql, const std::vector<Value>& params,
                     std::vector<Value>& row);
  // Every row of a read; `columns` gets the result column names.
  Outcome select_rows(std::string_view sql, const std::vector<Value>& params,
                      std::vector<std::vector<Value>>& rows,
                      std::vector<std::string>* columns = nullptr);
  Outcome call_procedure(std::string_view name, const std::vector<NamedArg>& args);
  Outcome commit();
  Outcome rollback();

  // For the engine's tools and tests: the raw handle. The statement guard
  // (an SQLite authorizer) stays installed on it; a tool that must change the
  // engine's tables lifts it with sqlite3_set_authorizer(handle, nullptr, nullptr).
  sqlite3* handle() const { return db_; }

 private:
  DatabaseConnection() = default;
  Outcome prepare_and_run(std::string_view sql, const std::vector<Value>& params,
                          bool autocommit, std::vector<std::vector<Value>>* rows,
                          std::vector<std::string>* columns, bool first_only);
  Outcome alter_synchronization(std::string_view sql, bool autocommit);
  Outcome begin_if_needed(bool autocommit);
  Outcome backup_to(const std::string& filepath);
  Outcome restore_from(const std::string& filepath, const std::string& archive_root);

  sqlite3* db_ = nullptr;
  std::filesystem::path db_file_, log_file_;
  std::string generation_;
  std::vector<std::string> procedures_;
  bool trusted_ = false;  // the engine's own work: the authorizer lets it pass
  LockWait lock_wait_;
  bool held_ = false;
};

}  // namespace db
}  // namespace pb
