/*
 * Writes a file under a temporary name and moves it onto its target only after its bytes are
 * synced, so that a reader finds the old file or the whole new one. The order is one of the create
 * calls, write() as often as needed, then commit(), which runs sync() itself; an AtomicFile
 * destroyed before its rename removes the temporary. LockedFile supplies the descriptor, the path
 * and, for create_partial(), an exclusive flock. Failures are kept as a step and an errno value.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace pb {

// ----- LockedFile

LockedFile::Made LockedFile::create(const fs::path& path, unsigned mode) {
  close();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    error_ = errno;
    return error_ == EEXIST ? Made::kTaken : Made::kFailed;
  }
  // Between the open and the lock another process may have removed or replaced the name. The file
  // counts as made only when the name still leads to the inode held here; otherwise the caller
  // gets kTaken and can try another name.
  struct stat mine {}, named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 &&
      ::stat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
      mine.st_dev == named.st_dev) {
    fd_ = fd;
    path_ = path;
    error_ = 0;
    return Made::kMade;
  }
  error_ = errno;
  ::close(fd);
  return Made::kTaken;
}

bool LockedFile::lock_existing(const fs::path& path, bool writable, bool regular_only) {
  close();
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from
  // waiting on a FIFO without a writer.
  const int fd =
      ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  struct stat st {};
  if (regular_only && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    error_ = errno;
    ::close(fd);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error_ = errno;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  error_ = 0;
  return true;
}

bool LockedFile::overwrite_start(const void* data, size_t n) {
  const ssize_t w = ::pwrite(fd_, data, n, 0);
  if (w != static_cast<ssize_t>(n) || ::fdatasync(fd_) != 0) {
    // A short write sets no errno, so it is reported as a full disk.
    error_ = w >= 0 && w != static_cast<ssize_t>(n) ? ENOSPC : errno;
    return false;
  }
  return true;
}

bool LockedFile::read_start(void* data, size_t n) {
  const ssize_t r = ::pread(fd_, data, n, 0);
  if (r != static_cast<ssize_t>(n)) {
    error_ = r < 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool LockedFile::remove() {
  if (path_.empty()) return false;
  const bool ok = ::unlink(path_.c_str()) == 0;
  if (!ok) error_ = errno;
  // Forgotten even after a failure; the descriptor and its lock stay until close().
  path_.clear();
  return ok;
}

void LockedFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

// ----- AtomicFile

namespace {

constexpr uint64_t kWriteBehind = 8 << 20;

}  // namespace

AtomicFile::~AtomicFile() {
  // The name goes first, while the descriptor (and any lock) is held.
  if (!committed_ && !file_.path_.empty()) ::unlink(file_.path_.c_str());
  file_.close();
}

bool AtomicFile::fail(Step step, int err) {
  step_ = step;
  errno_ = err;
  return false;
}

bool AtomicFile::create_new(const fs::path& temporary, unsigned mode) {
  // The umask may take bits away at the creation; the mode asked for is
  // what counts.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(Step::kCreate, errno);
  ::fchmod(fd, mode);
  file_.fd_ = fd;
  file_.path_ = temporary;
  return true;
}

// A leftover of that name goes first, as create_new() refuses an existing file.
bool AtomicFile::create_named(const fs::path& temporary, unsigned mode) {
  ::unlink(temporary.c_str());
  return create_new(temporary, mode);
}

bool AtomicFile::create_part(unsigned mode) {
  static std::atomic<int> counter{0};
  // The temporary sits in the target's folder because rename() cannot cross file systems. For
  // a.txt, process 42 and the first call the name is .a.txt.part.42.1.
  const fs::path p = target_.parent_path() / ("." + target_.filename().string() + ".part." +
                                              std::to_string(::getpid()) + "." +
                                              std::to_string(++counter));
  return create_new(p, mode);
}

bool AtomicFile::create_partial(unsigned mode) {
  // A sweep that runs between the creation and the lock could remove the
  // new file; it is then made anew under another name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path p =
        target_.parent_path() / ("." + target_.filename().string() + ".partial-" + random_hex(6));
    switch (file_.create(p, mode)) {
      case LockedFile::Made::kMade:
        ::fchmod(file_.fd_, mode);
        return true;
      case LockedFile::Made::kTaken:
        continue;
      case LockedFile::Made::kFailed:
        return fail(Step::kCreate, file_.error_);
    }
  }
  return fail(Step::kCreate, file_.error_);
}

bool AtomicFile::write(const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(file_.fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return fail(Step::kWrite, w == 0 ? ENOSPC : errno);  // nothing taken: no room
    p += w;
    n -= static_cast<size_t>(w);
    written_ += static_cast<uint64_t>(w);
  }
  // Starts writing back early so that the final fsync has less left to do; it gives no durability
  // by itself. With calls of 3 MiB, 3 and 6 stay below the 8 MiB mark and the third call sends all
  // 9.
  if (written_ - started_ >= kWriteBehind) {
    ::sync_file_range(file_.fd_, static_cast<off_t>(started_),
                      static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
  return true;
}

bool AtomicFile::sync() {
  if (synced_) return true;
  if (file_.fd_ < 0) return fail(Step::kSync, EBADF);
  const bool flushed = ::fsync(file_.fd_) == 0;
  // Saved because close() can overwrite errno.
  const int flush_errno = errno;
  const bool closed = ::close(file_.fd_) == 0;
  const int close_errno = errno;
  file_.fd_ = -1;
  if (!flushed) return fail(Step::kSync, flush_errno);
  if (!closed) return fail(Step::kClose, close_errno);
  synced_ = true;
  return true;
}

bool AtomicFile::commit(Replace replace) {
  if (!sync()) return false;
  const fs::path& tmp = file_.path_;
  const int rc = replace == Replace::kExisting
                     ? (::rename(tmp.c_str(), target_.c_str()) == 0 ? 0 : errno)
                     : rename_no_replace(tmp, target_);
  if (rc != 0) return fail(Step::kRename, rc);
  committed_ = true;
  file_.path_.clear();
  // A bare file name has no parent path and lies in the current folder.
  fs::path dir = target_.parent_path();
  if (dir.empty()) dir = ".";
  // The new name is sure to last through a power cut only once the folder is synced. A false
  // result from here on leaves the new file already in place.
  const Step flushed = flush_folder(dir);
  return flushed == Step::kNone || fail(flushed, errno);
}

AtomicFile::Step flush_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return AtomicFile::Step::kOpenFolder;
  const bool ok = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  // commit() reads errno after the return, so close() must not change it.
  errno = err;
  return ok ? AtomicFile::Step::kNone : AtomicFile::Step::kSyncFolder;
}

}  // namespace pb
