// Windows-form paths and the runtime's file functions.
//
// The module keeps paths in their Windows form ("c:\dbmlsync.txt",
// gs_apppath + "\data\") because they are shown to the operator and handed
// to database procedures. to_local() maps such a text onto this machine's
// file system: each drive letter maps to a configured folder, "Z:" to "/",
// and "\" to "/"; an existing file is found case-insensitively. to_windows()
// is the inverse, for paths that a dialog returns. Every file operation of
// the module goes through these functions, and each reports failure by its
// result, never by crashing.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/nullable.h"

namespace pb {

// Drive letters and their folders ('c' -> /tmp/inst/c). Z: always maps to /.
void map_drive(char letter, const std::filesystem::path& folder);
void clear_drive_map();
// The mapped drives, 'C' -> folder, in letter order (without Z:).
std::vector<std::pair<char, std::filesystem::path>> mapped_drives();
// The drive map, and the current folder, back to their start: the drives
// from the environment (VOREL_DRIVE_C=/some/folder, ... for each letter) and
// the process's working folder.
void reset_file_state();
// Maps a Windows-form path (absolute "x:\...", or relative to the current
// folder) to a local path; an empty path for null, empty or unmappable text
// (an unmapped drive, a network path). "." and ".." are resolved and never
// climb above the drive's folder. A text that begins with "/" is already a
// local path and is only normalised.
std::filesystem::path to_local(const String& windows_path);
// The Windows form of a local path; null when no mapped drive holds it.
String to_windows(const std::filesystem::path& local);

bool FileExists(const String& path);
bool DirectoryExists(const String& path);
// Deletes a file; false when it is missing, read-only or held open (below).
bool FileDelete(const String& path);
// Moves a file; never replaces an existing target. 1 ok, -1 the source
// cannot be read (missing, held open), -2 the target cannot be written
// (exists, held open). Onto another file system the file is copied to a
// hidden temporary beside the target (".NAME.part.PID.N", flushed), renamed
// to the target and only then removed at its source: a move that is
// killed leaves the whole file at the source, or at both places, and at
// worst that temporary.
int FileMove(const String& from, const String& to);
// 1 ok, -1 source error, -2 target error; `replace` false refuses an
// existing target.
int FileCopy(const String& from, const String& to, bool replace = false);
int CreateDirectory(const String& path);   // 1 ok, -1 error
int RemoveDirectory(const String& path);   // 1 ok, -1 error
int ChangeDirectory(const String& path);   // 1 ok, -1 error
String GetCurrentDirectory();              // Windows form
int64_t FileLength(const String& path);    // -1 when missing
// Names (not paths) of the files in a folder that match a pattern with "*"
// and "?" (case-insensitive); empty when the folder is missing.
std::vector<std::string> ListFiles(const String& folder, const std::string& pattern = "*");

// The file-attribute stand-in. 32 (archive) clears read-only; 1 sets it.
enum FileAttribute : unsigned {
  kReadOnly = 1,
  kHidden = 2,
  kSystem = 4,
  kDirectory = 16,
  kArchive = 32
};
// Returns false when the file does not exist.
bool SetFileAttributes(const String& path, unsigned attributes);
unsigned GetFileAttributes(const String& path);  // 0 when missing

// A file that any program holds open cannot be moved or deleted, as on the
// original platform. The database engine registers what it holds in this
// process; any other process (a second host, a database shell) is found
// through its open file descriptors under /proc (processes of other users
// whose descriptors cannot be read are not seen).
void hold_file(const std::filesystem::path& local);
void release_file(const std::filesystem::path& local);
bool is_held(const std::filesystem::path& local);
// True when a process of this machine (this one included) has the file open.
bool open_in_any_process(const std::filesystem::path& local);

// The file's identity on this machine ("device:inode"), which a move within
// one file system keeps; empty when the file does not exist.
std::string FileIdentity(const String& path);

// Writes `text` to `file` so that a crash or a power cut leaves either the
// old file or the whole new one: a temporary beside it (created with `mode`,
// whatever the umask) is written and flushed, renamed over the file, and the
// folder flushed. False with a message on failure; the temporary is gone.
bool write_file_durably(const std::filesystem::path& file, const std::string& text,
                        unsigned mode, std::string& error);

// Flushes a folder (Windows form), so that the moves and deletes in it
// survive a crash or a power cut. False when it cannot be opened or
// flushed. Recorded by the test facility's log ("sync FOLDER RESULT").
bool FlushFolder(const String& folder);

// Flushes the folder that holds `file`, so that a rename or an unlink in it
// survives a crash. False when the folder cannot be opened or flushed.
bool sync_folder_of(const std::filesystem::path& file);

// Writes `text` to the inherited descriptor `fd` and closes it: a one-time
// report to the process that started this one. Failures are ignored (the
// reader sees the descriptor closed without the text).
void report_to_descriptor(int fd, const std::string& text);

// Reads a small file whole, for `what` (named in messages: "the settings
// file"). The file is opened without blocking (a FIFO or a device never
// holds the caller), refused unless the opened file is a regular file,
// checked by `check` when one is given (a refusal text, or "" to go on), and
// read until its end or until more than `max_bytes` have been read, whatever
// size the file claims. With `follow_links` false a symbolic link is refused.
// `check` sees the opened file's owner and permission bits.
// kMissing: there is no such file; kRefused: `error` says why nothing was
// read (a message that names `what` and the file, never its content; with
// `what` empty only the reason: "it is not a regular file").
enum class SmallFileRead { kRead, kMissing, kRefused };
struct OpenedFileFacts {
  bool owned_by_user = false;  // owned by the effective user of this process
  unsigned mode = 0;           // the permission bits (07777)
};
SmallFileRead read_small_file(const std::filesystem::path& file, const std::string& what,
                              size_t max_bytes, std::string& text, std::string& error,
                              bool follow_links = true,
                              const std::function<std::string(const OpenedFileFacts&)>& check = {});

// Removes one name of a file (never a folder); false when nothing was
// removed. A file held open elsewhere is removed all the same: this is for
// the module's own temporaries, journals and leftovers, not the operator's
// files (FileDelete).
bool remove_file(const std::filesystem::path& file);

// True when a process with this id runs on this machine (one of another
// user's included).
bool process_exists(long pid);

// `bytes` random bytes from the system's generator as lower-case hex.
std::string random_hex(size_t bytes);

// Locks a folder for the rest of the process's life, without waiting: the
// folder is opened for reading (no write access, no room on the disk needed)
// and an exclusive lock taken on it, which every path to the same folder
// meets. kTaken: another process holds the lock; kFailed: `error` is the
// errno of what failed (the folder cannot be opened).
enum class FolderLock { kHeld, kTaken, kFailed };
FolderLock lock_folder_for_process(const std::filesystem::path& folder, int& error);

// Gives `from` the name `to` in one step, never over an existing file (a
// file system without the no-replace rename gets a hard link and an
// unlink). 0, or the errno of the failure (EEXIST when `to` exists).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Test facility: faults and pauses in FileMove and FileDelete, read from the
// environment variable VOREL_TEST_FILE_FAULTS, in an installation marked for
// tests only (test_facilities_enabled() in guard.h; elsewhere the variable is
// ignored):
// items separated by ";":
//   fail_move=N[,M...]    the Nth move (1-based, counted from the first move
//                         of the process or the last reset) fails with -1
//   fail_delete=N[,M...]  the Nth delete fails
//   pause_op=N            before the Nth move-or-delete counted from the
//                         first move (which is 1), the process writes the
//                         file named by marker= and waits until killed
//   marker=PATH           see pause_op
//   log=PATH              every move, delete and folder flush is appended
//                         to PATH ("move FROM TO RESULT", "delete PATH
//                         RESULT", "sync FOLDER RESULT")
// reset_file_faults() reads the variable again and restarts the counters.
void reset_file_faults();

}  // namespace pb
