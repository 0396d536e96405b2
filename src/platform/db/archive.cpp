// The archive procedures dp_dbbackup and dp_res_dbbackup.
//
// flag 1 writes an archive of the calling connection's database at
// filepath + ".1": the connection's pending transaction is committed first
// (the backup commits implicitly, so the archive holds what the caller has
// just written), then SQLite's online backup copies the pages into a new
// file. flag 2 restores the archive whose root is `filename` into the new
// database file `filepath`, gives the copy a generation of its own and writes
// its ".log" beside it. Both copy page by page through bounded page caches,
// so memory does not grow with the size of the database. Neither ever
// replaces an existing file; a failure removes what it had created.
//
// Paths arrive in procedure form (every "\" doubled). They are un-doubled
// once and mapped like every other Windows-form path; they are only ever
// used as file names, never as SQL text.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/db/engine.h"
#include "platform/db/engine_internal.h"
#include "platform/files.h"

namespace pb::db {

namespace {

namespace fs = std::filesystem;

// Pages copied per backup step. The source stays locked for reading from the
// first step to the last (an explicit read transaction), so the archive is
// one consistent state.
constexpr int kPagesPerStep = 1024;

bool create_exclusive(const fs::path& p, std::string& error) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno == EEXIST ? "File '" + p.filename().string() + "' already exists"
                            : "Cannot create '" + p.filename().string() + "': " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

// Copies the main database of `src` into the empty file `dest_file` and
// gives the copy the generation id `generation`.
bool copy_pages(sqlite3* src, const fs::path& dest_file, const std::string& generation,
                std::string& error) {
  sqlite3* dest = nullptr;
  if (sqlite3_open_v2(dest_file.c_str(), &dest, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    error = "Cannot open the target file";
    sqlite3_close(dest);
    return false;
  }
  sqlite3_busy_timeout(dest, busy_timeout_ms());
  // A fresh file that nobody else knows yet needs no rollback journal; a
  // failed copy is removed as a whole.
  exec_sql(dest, "PRAGMA journal_mode=OFF", nullptr);
  exec_sql(dest, "PRAGMA cache_size=-2048", nullptr);
  sqlite3_backup* b = sqlite3_backup_init(dest, "main", src, "main");
  if (!b) {
    error = sqlite3_errmsg(dest);
    sqlite3_close(dest);
    return false;
  }
  int rc;
  do {
    rc = sqlite3_backup_step(b, kPagesPerStep);
  } while (rc == SQLITE_OK);
  if (rc != SQLITE_DONE) error = sqlite3_errstr(rc);
  int frc = sqlite3_backup_finish(b);
  if (rc == SQLITE_DONE && frc != SQLITE_OK) {
    error = sqlite3_errmsg(dest);
    rc = frc;
  }
  if (rc == SQLITE_DONE && !set_engine_value(dest, "generation", generation)) {
    error = "Cannot mark the copy";
    rc = SQLITE_ERROR;
  }
  exec_sql(dest, "PRAGMA journal_mode=DELETE", nullptr);
  if (sqlite3_close(dest) != SQLITE_OK && rc == SQLITE_DONE) {
    error = "Cannot close the target file";
    return false;
  }
  return rc == SQLITE_DONE;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

Outcome DatabaseConnection::backup_to(const std::string& filepath) {
  const std::string windows = undouble_backslashes(filepath) + ".1";
  const fs::path archive = pb::to_local(String(windows));
  if (filepath.empty() || archive.empty())
    return Outcome::error("Archive path cannot be mapped: " + windows);
  std::error_code ec;
  if (!fs::is_directory(archive.parent_path(), ec))
    return Outcome::error("Archive folder does not exist: " + windows);

  // The backup statement commits what the connection has pending.
  Outcome c = commit();
  if (c.sqlcode != 0) return c;

  std::string err;
  if (!create_exclusive(archive, err)) return Outcome::error(err);

  trusted_ = true;
  bool ok = exec_sql(db_, "BEGIN", &err) == SQLITE_OK &&
            exec_sql(db_, "SELECT count(*) FROM sys_vorel_engine", &err) == SQLITE_OK;
  // The archive gets a generation that no log names, so that the file can
  // never be opened as a database beside any .log: only a restore brings
  // it back.
  if (ok) ok = copy_pages(db_, archive, random_hex(16), err);
  exec_sql(db_, "COMMIT", nullptr);
  trusted_ = false;
  if (!ok) {
    remove_quietly(archive);
    return Outcome::error("Backup failed: " + err);
  }
  return Outcome::ok();
}

Outcome DatabaseConnection::restore_from(const std::string& filepath,
                                         const std::string& archive_root) {
  const std::string target_windows = undouble_backslashes(filepath);
  const std::string archive_windows = undouble_backslashes(archive_root) + ".1";
  const fs::path target = pb::to_local(String(target_windows));
  const fs::path archive = pb::to_local(String(archive_windows));
  if (filepath.empty() || archive_root.empty() || target.empty() || archive.empty())
    return Outcome::error("Restore path cannot be mapped");
  const fs::path log = log_file_for(target);
  std::error_code ec;
  if (!fs::is_regular_file(archive, ec))
    return Outcome::error("Archive not found: " + archive_windows);
  if (!fs::is_directory(target.parent_path(), ec))
    return Outcome::error("Target folder does not exist: " + target_windows);
  if (fs::exists(target, ec) || fs::exists(log, ec))
    return Outcome::error("Target database file or its log already exists: " + target_windows);

  sqlite3* src = nullptr;
  if (sqlite3_open_v2(archive.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(src);
    return Outcome::error("Cannot open the archive");
  }
  sqlite3_busy_timeout(src, busy_timeout_ms());
  bool ok = false;
  auto values = read_engine_values(src, ok);
  if (!ok || values["format"] != "1") {
    sqlite3_close(src);
    return Outcome::error("Not an archive of this engine: " + archive_windows);
  }
  std::string err;
  if (!create_exclusive(target, err)) {
    sqlite3_close(src);
    return Outcome::error(err);
  }
  auto fail = [&](std::string text) {
    remove_quietly(target);
    remove_quietly(log);
    return Outcome::error("Restore failed: " + text);
  };
  const std::string generation = random_hex(16);
  ok = copy_pages(src, target, generation, err);
  sqlite3_close(src);
  if (!ok) return fail(err);

  // The copy is a database of its own: its new generation ties it to the
  // log written for it, so it never pairs with the live database's log.
  sqlite3* dest = nullptr;
  if (sqlite3_open_v2(target.c_str(), &dest, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(dest);
    return fail("cannot open the restored file");
  }
  configure_handle(dest);
  std::string check;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(dest, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      check = t ? t : "";
    }
    sqlite3_finalize(st);
  }
  if (check != "ok") {
    sqlite3_close(dest);
    return fail("the archive is damaged");
  }
  if (sqlite3_close(dest) != SQLITE_OK) return fail("cannot close the restored file");
  if (!write_new_log(log, generation, err)) return fail(err);
  return Outcome::ok();
}

}  // namespace pb::db
