// Files written through a descriptor that the object owns.
//
// LockedFile is a file held under an exclusive lock (flock) for as long as
// the object keeps its descriptor: a sweep that removes what killed writers
// left takes only files that nobody holds.
//
// AtomicFile is the one way the module writes a file that must appear
// whole or not at all: a temporary beside the target is created (with its
// mode exactly, whatever the umask), written, and committed: flushed to the
// disk, closed, renamed to the target (over an existing file or never) and
// the folder flushed. Until the commit the target is untouched; the
// destructor removes a temporary that was not committed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace pb {

class LockedFile {
 public:
  LockedFile() = default;
  // Closes the descriptor, and with it the lock; the file stays.
  ~LockedFile() { close(); }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Makes `path` anew (it must not exist yet) with `mode` and locks it. A
  // sweep of another process may take the new file before it is locked and
  // remove it; that is noticed (the name no longer names the locked file).
  // kTaken: the name exists or was taken meanwhile, and another name is to
  // be tried; kFailed: error() is the errno.
  enum class Made { kMade, kTaken, kFailed };
  Made create(const std::filesystem::path& path, unsigned mode);

  // Opens an existing file, neither following a link nor blocking on it,
  // and locks it without waiting. False when it cannot be opened, another
  // process holds it, or (with `regular_only`) it is no regular file.
  bool lock_existing(const std::filesystem::path& path, bool writable, bool regular_only);

  // Writes `n` bytes over the start of the file and flushes them (the data,
  // not the times) to the disk.
  bool overwrite_start(const void* data, size_t n);
  // Reads exactly `n` bytes from the start of the file.
  bool read_start(void* data, size_t n);
  // Removes the file's name while the lock is still held, so that nobody
  // takes the file up between the two.
  bool remove();
  void close();

  bool is_open() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  int error() const { return error_; }

 private:
  friend class AtomicFile;
  std::filesystem::path path_;
  int fd_ = -1;
  int error_ = 0;
};

class AtomicFile {
 public:
  // The step that failed last, with its errno.
  enum class Step { kNone, kCreate, kWrite, kSync, kClose, kRename, kOpenFolder, kSyncFolder };
  enum class Replace { kNever, kExisting };

  explicit AtomicFile(std::filesystem::path target) : target_(std::move(target)) {}
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The temporary is `temporary` (beside the target); a file left under
  // that name by an earlier writer is removed first, so the caller makes
  // sure that one writer at a time uses the name.
  bool create_named(const std::filesystem::path& temporary, unsigned mode);
  // The temporary is ".NAME.part.PID.N" (N counts within this process): a
  // leftover of a process that no longer runs is told by its PID.
  bool create_part(unsigned mode);
  // The temporary is ".NAME.partial-HEX" (12 hex digits), locked as a
  // LockedFile until it is closed: a leftover is one that nobody holds.
  bool create_partial(unsigned mode);

  // Appends bytes. Every few megabytes the disk is asked to start writing
  // what came before, so that the write-out runs beside the writing and the
  // final flush has little left to wait for.
  bool write(const void* data, size_t n);
  bool write(std::string_view text) { return write(text.data(), text.size()); }
  // Flushes the temporary to the disk and closes it (its lock goes with
  // the descriptor). commit() does it when it was not done before.
  bool sync();
  // Gives the flushed temporary the target's name and flushes the folder.
  // A failure of the folder's flush (kOpenFolder, kSyncFolder) leaves the
  // file under its name: the caller decides whether that is a failure.
  bool commit(Replace replace);

  const std::filesystem::path& target() const { return target_; }
  // Empty before the temporary is created and once it is committed.
  const std::filesystem::path& temporary() const { return file_.path_; }
  bool committed() const { return committed_; }
  Step failed_step() const { return step_; }
  int failed_errno() const { return errno_; }

 private:
  bool create_new(const std::filesystem::path& temporary, unsigned mode);
  bool fail(Step step, int err);

  std::filesystem::path target_;
  LockedFile file_;  // the temporary; locked only when made by create_partial
  bool synced_ = false, committed_ = false;
  uint64_t written_ = 0, started_ = 0;
  Step step_ = Step::kNone;
  int errno_ = 0;
};

// Flushes the folder `dir`, so that the renames and removals in it survive a
// crash or a power cut: kNone, or the step that failed (kOpenFolder,
// kSyncFolder) with errno telling why.
AtomicFile::Step flush_folder(const std::filesystem::path& dir);

}  // namespace pb
