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
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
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

bool write_all(int fd, const unsigned char* p, size_t n, std::string& error) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;  // a write that takes nothing: no room
      error = "cannot write: " + errno_text();
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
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

bool sync_folder(const fs::path& folder, std::string& error) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the folder to sync it: " + errno_text();
    return false;
  }
  bool ok = ::fsync(fd) == 0;
  if (!ok) error = "cannot sync the folder: " + errno_text();
  ::close(fd);
  return ok;
}

// A hidden file beside `final_name` that is written first and named last.
// Its name begins with "." so that no archive-name rule ever accepts it.
class TempFile {
 public:
  explicit TempFile(const fs::path& final_name) : final_(final_name) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the temporary and takes its lock. A sweep that runs between
  // the two steps could remove the new file; the name is then checked
  // again, and a removed file is made anew.
  bool create(std::string& error) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      fs::path p = final_.parent_path() /
                   ("." + final_.filename().string() + kPartialTag + random_hex(6));
      fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ < 0) {
        if (errno != EEXIST) break;
        continue;
      }
      struct stat mine {}, named {};
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd_, &mine) == 0 &&
          ::stat(p.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
          mine.st_dev == named.st_dev) {
        path_ = p;
        return true;
      }
      ::close(fd_);
      fd_ = -1;
    }
    error = "cannot create '" + final_.filename().string() + "': " + errno_text();
    return false;
  }
  const fs::path& path() const { return path_; }

  // Appends bytes. Every few megabytes the disk is asked to start writing
  // what came before, so that the write-out runs beside the copy and the
  // final sync has little left to wait for.
  bool append(const unsigned char* p, size_t n, std::string& error) {
    if (!write_all(fd_, p, n, error)) return false;
    written_ += n;
    if (written_ - started_ >= kWriteBehind) {
      ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                        SYNC_FILE_RANGE_WRITE);
      started_ = written_;
    }
    return true;
  }

  bool close(std::string& error) {
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    if (!ok) error = "cannot close '" + final_.filename().string() + "': " + errno_text();
    return ok;
  }

  // Syncs and closes the file. The descriptor (and with it the lock) stays
  // open while the engine works on the file by name (the restore's copy):
  // it is closed only after the engine has closed the file, so that closing
  // it never drops a lock of the engine's.
  bool sync_and_close(std::string& error) {
    bool ok = ::fsync(fd_) == 0;
    if (!ok) error = "cannot sync '" + final_.filename().string() + "': " + errno_text();
    std::string close_error;
    if (!close(close_error) && ok) {
      error = close_error;
      ok = false;
    }
    return ok;
  }

  // Gives the synced (and closed) file its name, never over an existing
  // file. The caller syncs the folder (sync_folder) so that the name
  // survives a crash.
  bool publish(std::string& error) {
    if (const int rc = pb::rename_no_replace(path_, final_); rc != 0) {
      errno = rc;
      error = rc == EEXIST ? "File '" + final_.filename().string() + "' already exists"
                           : "cannot name '" + final_.filename().string() + "': " + errno_text();
      return false;
    }
    path_.clear();
    return true;
  }

 private:
  static constexpr uint64_t kWriteBehind = 8 << 20;
  fs::path final_, path_;
  int fd_ = -1;
  uint64_t written_ = 0, started_ = 0;
};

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
  TempFile out(archive);
  if (!out.create(err)) return Outcome::error("Backup failed: " + err, file_failure_code());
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
    ok = out.append(header, sizeof header, err);
  }
  for (sqlite3_int64 offset = 0; ok && offset < size;) {
    const int n = static_cast<int>(std::min<sqlite3_int64>(kBufferSize, size - offset));
    if (file->pMethods->xRead(file, buffer.get(), n, offset) != SQLITE_OK) {
      err = "cannot read the database file";
      ok = false;
      break;
    }
    sum.update(buffer.get(), static_cast<size_t>(n));
    ok = out.append(buffer.get(), static_cast<size_t>(n), err);
    offset += n;
  }
  exec_sql(db_, "COMMIT", nullptr);
  trusted_ = false;
  if (ok) {
    unsigned char trailer[kChecksumSize];
    put_u64(trailer, sum.digest());
    ok = out.append(trailer, sizeof trailer, err);
  }
  ok = ok && out.sync_and_close(err) && out.publish(err);
  if (ok && !sync_folder(archive.parent_path(), err)) {
    fs::remove(archive, ec);
    ok = false;
  }
  if (!ok)
    return Outcome::error("Backup failed: " + err, engine_code ? engine_code : file_failure_code());
  return Outcome::ok();
}

void remove_stale_temporaries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<fs::path> candidates;
  while (dirent* e = ::readdir(dir))
    if (is_temporary_name(e->d_name)) candidates.push_back(folder / e->d_name);
  ::closedir(dir);
  for (const fs::path& p : candidates) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Only a regular file that no writer holds; the lock is kept while the
    // name is removed, so no writer can take it up meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(p.c_str());
    ::close(fd);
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
  TempFile out(target);
  if (!out.create(err)) return fail(err);

  // Copy and verify in one pass.
  auto buffer = std::make_unique<unsigned char[]>(kBufferSize);
  Xxh64 sum;
  if (with_checksum) sum.update(header, kHeaderSize);
  for (uint64_t done = 0; done < content_size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBufferSize, content_size - done));
    if (!read_at(in, buffer.get(), n, content_offset + done, err)) return fail(err);
    if (with_checksum) sum.update(buffer.get(), n);
    if (!out.append(buffer.get(), n, err)) return fail(err);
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
  if (!adopt_copy(out.path(), !with_checksum, generation, err)) return fail(err);
  if (!out.sync_and_close(err) || !out.publish(err)) return fail(err);
  if (!write_new_log(log, generation, err) || !sync_folder(target.parent_path(), err)) {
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
