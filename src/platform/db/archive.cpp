// The archive procedures dp_dbbackup and dp_res_dbbackup.
//
// flag 1 writes an archive of the calling connection's database at
// filepath + ".1". The connection's pending transaction is committed first
// (the backup commits implicitly, so the archive holds what the caller has
// just written, the pairing mark included). Then, under a read transaction
// of that connection, the database file's bytes are copied into the archive
// with a checksum taken in the same pass. The read transaction keeps every
// writer from committing while the copy runs, and the database is kept with
// a rollback journal, so the file holds exactly the state that the
// connection sees: one consistent state, nothing half of a later commit.
//
// flag 2 restores the archive whose root is `filename` into the new
// database file `filepath`: the bytes are copied and the checksum verified
// in one pass, the copy gets a generation of its own and its ".log" is
// written beside it.
//
// Archive file, all integers little-endian:
//   header    32 bytes  kMagic (16), content length (8), reserved 0 (8)
//   content             the database file, byte for byte
//   checksum   8 bytes  XXH64 of header and content
// The header keeps the file from ever being opened as a database: only a
// restore brings it back. Archives written before the checksum existed are
// plain database files of this engine with a generation that no log names;
// they are restored as before, with the engine's full integrity check in place
// of the checksum.
//
// Both directions stream through one fixed buffer, so memory does not grow
// with the database. Neither ever replaces an existing file: each writes a
// hidden temporary file in the target folder, syncs it and only then gives
// it its name (never over an existing file) and syncs the folder. A failure
// at any point removes the temporary file, so no partial archive or
// restored file is ever left under the real name. The writer holds a lock
// (flock) on its temporary for as long as it writes it; a temporary that
// nobody holds is what a killed writer left, and the next backup or restore
// into that folder (and the host's start, remove_stale_temporaries) removes
// it.
//
// A failure says what failed: a full disk (ENOSPC, EDQUOT) gives the
// engine code SQLITE_FULL, a lock that the wait did not get SQLITE_BUSY,
// every other failure of a file SQLITE_IOERR or SQLITE_CANTOPEN.
//
// Paths arrive in procedure form (every "\" doubled). They are un-doubled
// once and mapped like every other Windows-form path; they are only ever
// used as file names, never as SQL text.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/checksum.h"
#include "platform/db/engine.h"
#include "platform/db/engine_internal.h"
#include "platform/atomic_file.h"
#include "platform/files.h"

namespace pb::db {

namespace {

namespace fs = std::filesystem;

constexpr char kMagic[16] = {'v', 'o', 'r', 'e', 'l', ' ', 'a', 'r',
                             'c', 'h', 'i', 'v', 'e', '\n', '\x1a', '\x02'};
constexpr size_t kHeaderSize = 32;
constexpr size_t kChecksumSize = 8;
constexpr char kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                   'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// One copy buffer: large enough that system calls cost nothing beside the
// bytes, small enough to stay in the processor's cache while the checksum
// runs over it.
constexpr size_t kBufferSize = 1 << 20;

void put_u64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t get_u64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The errno of the last failed file operation of this thread, kept until
// the outcome is built, so that a full disk is told apart from other faults.
thread_local int t_failed_errno = 0;

std::string errno_text() {
  t_failed_errno = errno;
  return std::strerror(errno);
}

// The engine code of a failure of the file work.
int file_failure_code() {
  return t_failed_errno == ENOSPC || t_failed_errno == EDQUOT ? SQLITE_FULL : SQLITE_IOERR;
}

// The temporary files of this engine: "." + final name + ".partial-" + 12
// hex digits.
constexpr const char* kPartialTag = ".partial-";
bool is_temporary_name(const std::string& name) {
  const size_t tag = name.rfind(kPartialTag);
  if (name.size() < 2 || name[0] != '.' || tag == std::string::npos || tag < 2) return false;
  const std::string hex = name.substr(tag + std::strlen(kPartialTag));
  return hex.size() == 12 && hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Reads exactly n bytes at `offset`; a file that ends early is an error.
bool read_at(int fd, unsigned char* p, size_t n, uint64_t offset, std::string& error) {
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      error = r < 0 ? "cannot read the archive: " + errno_text() : "the archive ends early";
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

// The text of a failure of the hidden file that is written first and named
// last (an AtomicFile's ".<name>.partial-<hex>": its name begins with "." so
// that no archive-name rule ever accepts it), its errno kept for the
// outcome.
std::string failure_text(const AtomicFile& out) {
  errno = out.failed_errno();
  const std::string name = "'" + out.target().filename().string() + "'";
  switch (out.failed_step()) {
    case AtomicFile::Step::kCreate: return "cannot create " + name + ": " + errno_text();
    case AtomicFile::Step::kWrite: return "cannot write: " + errno_text();
    case AtomicFile::Step::kSync: return "cannot sync " + name + ": " + errno_text();
    case AtomicFile::Step::kClose: return "cannot close " + name + ": " + errno_text();
    case AtomicFile::Step::kRename:
      return errno == EEXIST ? "File " + name + " already exists"
                             : "cannot name " + name + ": " + errno_text();
    case AtomicFile::Step::kOpenFolder:
      return "cannot open the folder to sync it: " + errno_text();
    case AtomicFile::Step::kSyncFolder: return "cannot sync the folder: " + errno_text();
    case AtomicFile::Step::kNone: break;
  }
  return "cannot write " + name;
}

// Opens a restored copy (not yet known to anyone), checks that it is a
// database of this engine, runs the full integrity check where the archive
// carried no checksum, and gives it the generation `generation`.
bool adopt_copy(const fs::path& copy, bool integrity_check, const std::string& generation,
                std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    error = "not an archive of this engine";
    return false;
  }
  sqlite3_busy_timeout(db, busy_timeout_ms());
  // Nobody else knows the file yet, and a failure removes it as a whole:
  // no rollback journal is needed, and the file is synced afterwards.
  exec_sql(db, "PRAGMA journal_mode=OFF", nullptr);
  exec_sql(db, "PRAGMA synchronous=OFF", nullptr);
  bool ok = false;
  auto values = read_engine_values(db, ok);
  if (!ok || values["format"] != "1") {
    sqlite3_close(db);
    error = "not an archive of this engine";
    return false;
  }
  if (integrity_check) {
    // The engine's full check: every page, every record, and every index
    // against its table, since an archive without a checksum has nothing
    // else that tells a changed byte.
    std::string check;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      check = t ? t : "";
    }
    sqlite3_finalize(st);
    if (check != "ok") {
      sqlite3_close(db);
      error = "the archive is damaged";
      return false;
    }
  }
  if (!set_engine_value(db, "generation", generation)) {
    sqlite3_close(db);
    error = "cannot mark the restored copy";
    return false;
  }
  if (sqlite3_close(db) != SQLITE_OK) {
    error = "cannot close the restored copy";
    return false;
  }
  return true;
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
  if (fs::symlink_status(archive, ec).type() != fs::file_type::not_found)
    return Outcome::error("File '" + archive.filename().string() + "' already exists");

  // The backup statement commits what the connection has pending (a
  // commit that waits for a lock in vain fails with SQLITE_BUSY).
  Outcome c = commit();
  if (c.sqlcode != 0) return c;

  t_failed_errno = 0;
  remove_stale_temporaries(archive.parent_path());
  std::string err;
  int engine_code = 0;  // set when the engine, not the file, failed
  AtomicFile out(archive);
  if (!out.create_partial(0600))
    return Outcome::error("Backup failed: " + failure_text(out), file_failure_code());
  auto buffer = std::make_unique<unsigned char[]>(kBufferSize);

  // The engine's own read of its file, under a read transaction of this
  // connection: the file holds what the connection sees, and stays so until
  // the transaction ends. Reading through the engine's own file handle (and
  // no second descriptor of the file) leaves the engine's locks alone.
  trusted_ = true;
  bool ok = true;
  {
    sqlite3_stmt* st = nullptr;
    std::string mode;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      mode = t ? t : "";
    }
    sqlite3_finalize(st);
    if (mode != "delete") {
      err = "the database is not kept with a rollback journal";
      ok = false;
    }
  }
  if (ok) {
    int rc = exec_sql(db_, "BEGIN", &err);
    if (rc == SQLITE_OK) rc = exec_sql(db_, "SELECT count(*) FROM sys_vorel_engine", &err);
    if (rc != SQLITE_OK) {
      engine_code = rc;
      ok = false;
    }
  }
  sqlite3_file* file = nullptr;
  if (ok && (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
             !file || !file->pMethods)) {
    err = "cannot reach the database file";
    ok = false;
  }
  sqlite3_int64 size = 0;
  if (ok && file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
    err = "cannot read the size of the database file";
    ok = false;
  }
  Xxh64 sum;
  if (ok) {
    unsigned char header[kHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    put_u64(header + 16, static_cast<uint64_t>(size));
    sum.update(header, sizeof header);
    ok = out.write(header, sizeof header);
    if (!ok) err = failure_text(out);
  }
  for (sqlite3_int64 offset = 0; ok && offset < size;) {
    const int n = static_cast<int>(std::min<sqlite3_int64>(kBufferSize, size - offset));
    if (file->pMethods->xRead(file, buffer.get(), n, offset) != SQLITE_OK) {
      err = "cannot read the database file";
      ok = false;
      break;
    }
    sum.update(buffer.get(), static_cast<size_t>(n));
    ok = out.write(buffer.get(), static_cast<size_t>(n));
    if (!ok) err = failure_text(out);
    offset += n;
  }
  exec_sql(db_, "COMMIT", nullptr);
  trusted_ = false;
  if (ok) {
    unsigned char trailer[kChecksumSize];
    put_u64(trailer, sum.digest());
    ok = out.write(trailer, sizeof trailer);
    if (!ok) err = failure_text(out);
  }
  if (ok && !out.commit(AtomicFile::Replace::kNever)) {
    // Named, but the name may not survive a crash: no archive is better.
    if (out.committed()) fs::remove(archive, ec);
    err = failure_text(out);
    ok = false;
  }
  if (!ok)
    return Outcome::error("Backup failed: " + err, engine_code ? engine_code : file_failure_code());
  return Outcome::ok();
}

void remove_stale_temporaries(const fs::path& folder) {
  std::vector<fs::path> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (is_temporary_name(it->path().filename().string())) candidates.push_back(it->path());
  for (const fs::path& p : candidates) {
    // Only a regular file that no writer holds; the lock is kept while the
    // name is removed, so no writer can take it up meanwhile.
    LockedFile held;
    if (held.lock_existing(p, /*writable*/ false, /*regular_only*/ true)) held.remove();
  }
}

Outcome restore_archive_file(const fs::path& archive, const fs::path& target) {
  const fs::path log = log_file_for(target);
  std::error_code ec;
  if (!fs::is_regular_file(archive, ec))
    return Outcome::error("Archive not found: " + archive.filename().string());
  if (!fs::is_directory(target.parent_path(), ec))
    return Outcome::error("Target folder does not exist");
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found ||
      fs::symlink_status(log, ec).type() != fs::file_type::not_found)
    return Outcome::error("Target database file or its log already exists: " +
                          target.filename().string());

  t_failed_errno = 0;
  remove_stale_temporaries(target.parent_path());
  int in = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Outcome::error("Cannot open the archive: " + errno_text(), SQLITE_CANTOPEN);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  struct stat st {};
  if (::fstat(in, &st) != 0) return Outcome::error("Cannot read the archive: " + errno_text());
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);

  // Which kind of archive: one with its checksum, or a plain database file
  // of an earlier version. Anything else is refused before a byte is copied.
  unsigned char header[kHeaderSize] = {};
  std::string err;
  const size_t head = static_cast<size_t>(std::min<uint64_t>(file_size, kHeaderSize));
  if (!read_at(in, header, head, 0, err)) return Outcome::error(err);
  bool with_checksum = false;
  uint64_t content_offset = 0, content_size = file_size;
  if (head >= sizeof kMagic && std::memcmp(header, kMagic, sizeof kMagic) == 0) {
    with_checksum = true;
    content_offset = kHeaderSize;
    content_size = head == kHeaderSize ? get_u64(header + 16) : 0;
    if (file_size < kHeaderSize + kChecksumSize ||
        content_size != file_size - kHeaderSize - kChecksumSize)
      return Outcome::error("The archive is damaged: its length does not match its header");
  } else if (head < sizeof kSqliteMagic ||
             std::memcmp(header, kSqliteMagic, sizeof kSqliteMagic) != 0) {
    return Outcome::error("Not an archive of this engine: " + archive.filename().string());
  }

  auto fail = [&](const std::string& text) {
    return Outcome::error("Restore failed: " + text, file_failure_code());
  };
  AtomicFile out(target);
  if (!out.create_partial(0600)) return fail(failure_text(out));

  // Copy and verify in one pass.
  auto buffer = std::make_unique<unsigned char[]>(kBufferSize);
  Xxh64 sum;
  if (with_checksum) sum.update(header, kHeaderSize);
  for (uint64_t done = 0; done < content_size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBufferSize, content_size - done));
    if (!read_at(in, buffer.get(), n, content_offset + done, err)) return fail(err);
    if (with_checksum) sum.update(buffer.get(), n);
    if (!out.write(buffer.get(), n)) return fail(failure_text(out));
    done += n;
  }
  if (with_checksum) {
    unsigned char stored[kChecksumSize];
    if (!read_at(in, stored, sizeof stored, content_offset + content_size, err)) return fail(err);
    if (get_u64(stored) != sum.digest()) return fail("the archive is damaged: its checksum differs");
    // The file must not have grown while it was read.
    unsigned char extra;
    if (::pread(in, &extra, 1, static_cast<off_t>(file_size)) != 0)
      return fail("the archive is damaged: it changed while it was read");
  }
  // The copy is a database of its own: its new generation ties it to the
  // log written for it, so it never pairs with the live database's log.
  const std::string generation = random_hex(16);
  // The engine works on the copy by name while the descriptor (and with it
  // the lock) stays open: it is closed only after the engine has closed the
  // file, so that closing it never drops a lock of the engine's.
  if (!adopt_copy(out.temporary(), !with_checksum, generation, err)) return fail(err);
  if (!out.commit(AtomicFile::Replace::kNever)) {
    if (out.committed()) fs::remove(target, ec);
    return fail(failure_text(out));
  }
  // The log's commit flushes the folder that holds both names.
  if (!write_new_log(log, generation, err)) {
    fs::remove(target, ec);
    fs::remove(log, ec);
    return fail(err);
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
  return restore_archive_file(archive, target);
}

}  // namespace pb::db
