// The paired backups of both databases (the backup window's and the one
// after a synchronisation): the pairing mark, the two archives written so
// that they appear together or not at all, the cause of a failure, and the
// leftovers of a pair that was cut short.
//
// A pair is written under hidden names and named last. Its writer first
// makes a lock file ".vorel-pair-<id>.lock" in the backup folder and holds
// a lock (flock) on it while it works; each database then writes its
// archive at a hidden root (".mbak_3201_2026031501.pair-<id>" and the
// same with "rbak_", so the archive file ends in ".pair-<id>.1"). When both
// are written, the lock file is marked "publish", the resource archive and
// then the business archive get their names (never over an existing file),
// and the folder is flushed; when either failed, both hidden files are
// removed. No archive-name rule accepts a name that begins with ".", so
// neither the restores nor the free-number search ever see a hidden file.
//
// A writer killed part-way leaves a lock file that nobody holds.
// remove_archive_leftovers, run before each paired backup in its folder and
// at the host's start, finishes such a pair when it was being named (the
// lock file says "publish": the half still hidden gets its name) and
// otherwise removes its hidden files; it also removes the hidden temporary
// files of the database engine that no running writer holds.
#pragma once

#include <cstdint>
#include <string>

#include "common/archive.h"
#include "platform/nullable.h"

namespace pb {
class Transaction;
}

namespace common {

// Why a step of a backup failed.
enum class BackupCause { DiskFull, Locked, Other };
struct BackupFailure {
  BackupCause cause = BackupCause::Other;
  std::string detail;  // the engine's or the system's own text
};
// The cause of the last failed statement or procedure call of `trans`:
// a full disk, a lock that its wait did not get, or anything else.
BackupFailure failure_of(const pb::Transaction& trans);

// The line after "业务数据库备份失败！" or "资源数据库备份失败！": for a full
// disk the backup window says "失败原因可能是：所选择数据备份路径所在的磁盘没有空间！"
// and the session log "失败原因可能是：管理系统所在磁盘的可用空间太小！"; a lock
// and other faults are told as what they are.
std::string backup_window_cause(const BackupFailure& failure);
std::string session_backup_cause(const BackupFailure& failure);

// The pairing mark: one more than the highest mark that any row to be
// written holds in either database (1 when all are null), so that marks
// only ever go up; written into TS_SysInit through `business`, then into
// TS_ResSysInit through `resource`, pending in each connection's
// transaction. `office_rows_only` limits the reads and writes to the rows
// of `commno` (the backup after a synchronisation); otherwise every row is
// written (the backup window). A read or a write that fails stops the
// raise: `ok` false, the database that failed and why.
struct MarkRaise {
  bool ok = false;
  bool business_failed = false;  // false with !ok: the resource database failed
  BackupFailure failure;
  int64_t mark = 0;
};
MarkRaise raise_pairing_mark(pb::Transaction& business, pb::Transaction& resource,
                             const pb::String& commno, bool office_rows_only);

// Writes the pair's two archives (dp_dbbackup through `business`, then
// dp_res_dbbackup through `resource`) and names them together. The resource
// archive is not attempted after a failed business archive unless
// `resource_after_business_failure`. Naming that fails counts as a failure
// of the resource side. Whatever fails, neither name exists afterwards.
struct PairWrite {
  bool business_ok = false;
  bool resource_attempted = false;
  bool resource_ok = false;
  BackupFailure business_failure, resource_failure;
  bool ok() const { return business_ok && resource_ok; }
};
PairWrite write_archive_pair(pb::Transaction& business, pb::Transaction& resource,
                             const ArchivePair& pair, bool resource_after_business_failure);

// Finishes or removes what cut-short pairs and killed engine writers left in
// `folder` (Windows form), leaving what a running process holds. A folder
// that does not exist or cannot be read is passed over.
void remove_archive_leftovers(const pb::String& folder);

}  // namespace common
