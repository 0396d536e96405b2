#include "common/archive_pair.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/db/engine.h"
#include "platform/db/transaction.h"
#include "platform/files.h"

namespace common {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLockPrefix = ".vorel-pair-";
constexpr const char* kLockEnding = ".lock";
constexpr const char* kPairTag = ".pair-";
constexpr size_t kIdLength = 16;
// The lock file's content: the same length in both states, so that the
// change is written over the file's one block and needs no room on a full
// disk.
constexpr char kWriting[] = "writing\n";
constexpr char kPublishing[] = "publish\n";
static_assert(sizeof kWriting == sizeof kPublishing);

bool is_id(const std::string& s) {
  return s.size() == kIdLength && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// An id only has to differ from the ids of other pairs in the folder.
std::string new_id() { return pb::random_hex(kIdLength / 2); }

BackupFailure system_failure(int err, const std::string& what) {
  BackupFailure f;
  f.cause = err == ENOSPC || err == EDQUOT ? BackupCause::DiskFull : BackupCause::Other;
  f.detail = what + "（" + std::strerror(err) + "）";
  return f;
}

// "<root>.pair-<id>" -> the hidden root in the same folder: "." before the
// file name, the tag after it.
pb::String hidden_root(const pb::String& name, const std::string& id) {
  const pb::String root = archive_root(name);
  return folder_of(root) + "." + file_name_of(root) + kPairTag + id;
}

// The lock file of one pair being written: made and locked before anything
// else, marked when the pair is being named, removed last.
class PairLock {
 public:
  ~PairLock() { release(); }

  bool create(const fs::path& folder, BackupFailure& failure) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      id_ = new_id();
      // A sweep of another process may take the new file before this
      // process has locked it, and remove it: then it is made anew.
      switch (file_.create(folder / (std::string(kLockPrefix) + id_ + kLockEnding), 0600)) {
        case pb::LockedFile::Made::kTaken:
          continue;
        case pb::LockedFile::Made::kFailed:
          failure = system_failure(file_.error(), "不能在备份目录中建立文件");
          return false;
        case pb::LockedFile::Made::kMade:
          break;
      }
      if (!file_.overwrite_start(kWriting, sizeof kWriting - 1)) {
        const int err = file_.error();
        release();
        failure = system_failure(err, "不能在备份目录中写入文件");
        return false;
      }
      return true;
    }
    failure = system_failure(EEXIST, "不能在备份目录中建立文件");
    return false;
  }

  const std::string& id() const { return id_; }

  bool mark(const char* state, BackupFailure& failure) {
    if (!file_.overwrite_start(state, std::strlen(state))) {
      failure = system_failure(file_.error(), "不能在备份目录中写入文件");
      return false;
    }
    return true;
  }

  void release() {
    file_.remove();
    file_.close();
  }

 private:
  std::string id_;
  pb::LockedFile file_;
};

// Takes the names of a pair back (named -> hidden), after the lock file has
// stopped saying "publish", so that a kill meanwhile never leaves half a
// pair named; the hidden files are removed with the others.
void undo_names(PairLock& lock, const std::vector<std::pair<fs::path, fs::path>>& names) {
  BackupFailure ignored;
  lock.mark(kWriting, ignored);
  for (const auto& [named, hidden] : names) pb::rename_no_replace(named, hidden);
}

}  // namespace

BackupFailure failure_of(const pb::Transaction& trans) {
  BackupFailure f;
  switch (trans.SQLDBCode & 0xff) {
    case SQLITE_FULL: f.cause = BackupCause::DiskFull; break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: f.cause = BackupCause::Locked; break;
    default: f.cause = BackupCause::Other; break;
  }
  f.detail = trans.SQLErrText.is_null() ? std::string() : trans.SQLErrText.str();
  return f;
}

namespace {
std::string cause_line(const BackupFailure& failure, const char* disk_full) {
  switch (failure.cause) {
    case BackupCause::DiskFull: return disk_full;
    case BackupCause::Locked: return "失败原因：数据库正被其他程序使用，请稍后重新备份！";
    case BackupCause::Other: break;
  }
  return "失败原因：" + failure.detail;
}
}  // namespace

std::string backup_window_cause(const BackupFailure& failure) {
  return cause_line(failure, "失败原因可能是：所选择数据备份路径所在的磁盘没有空间！");
}

std::string session_backup_cause(const BackupFailure& failure) {
  return cause_line(failure, "失败原因可能是：管理系统所在磁盘的可用空间太小！");
}

MarkRaise raise_pairing_mark(pb::Transaction& business, pb::Transaction& resource,
                             const pb::String& commno, bool office_rows_only) {
  MarkRaise out;
  const std::vector<pb::Value> office = {pb::Value(commno)};
  const std::vector<pb::Value> none;
  const std::vector<pb::Value>& where = office_rows_only ? office : none;
  auto fail = [&](bool is_business) {
    out.business_failed = is_business;
    out.failure = failure_of(is_business ? business : resource);
    return out;
  };

  pb::LongLong business_mark = pb::null, resource_mark = pb::null;
  business.SelectInto(office_rows_only ? "SELECT max(BackupFlag) FROM TS_SysInit WHERE CommNo = ?"
                                       : "SELECT max(BackupFlag) FROM TS_SysInit",
                      where, {&business_mark});
  if (business.SQLCode == -1) return fail(true);
  resource.SelectInto(office_rows_only
                          ? "SELECT max(BackupFlag) FROM TS_ResSysInit WHERE CommNo = ?"
                          : "SELECT max(BackupFlag) FROM TS_ResSysInit",
                      where, {&resource_mark});
  if (resource.SQLCode == -1) return fail(false);

  out.mark = std::max(business_mark.is_null() ? int64_t{0} : business_mark.value(),
                      resource_mark.is_null() ? int64_t{0} : resource_mark.value()) +
             1;
  std::vector<pb::Value> params = {pb::Value(out.mark)};
  if (office_rows_only) params.push_back(pb::Value(commno));
  // An update that finds no row (100) changes nothing and is no failure.
  business.Execute(office_rows_only ? "UPDATE TS_SysInit SET BackupFlag = ? WHERE CommNo = ?"
                                    : "UPDATE TS_SysInit SET BackupFlag = ?",
                   params);
  if (business.SQLCode == -1) return fail(true);
  resource.Execute(office_rows_only ? "UPDATE TS_ResSysInit SET BackupFlag = ? WHERE CommNo = ?"
                                    : "UPDATE TS_ResSysInit SET BackupFlag = ?",
                   params);
  if (resource.SQLCode == -1) return fail(false);
  out.ok = true;
  return out;
}

PairWrite write_archive_pair(pb::Transaction& business, pb::Transaction& resource,
                             const ArchivePair& pair, bool resource_after_business_failure) {
  PairWrite out;
  const fs::path folder = pb::to_local(folder_of(pair.business));
  const fs::path business_final = pb::to_local(pair.business);
  const fs::path resource_final = pb::to_local(pair.resource);
  if (folder.empty() || business_final.empty() || resource_final.empty()) {
    out.business_failure.detail =
        "备份目录无效：" + (pair.business.is_null() ? std::string() : pair.business.str());
    if (resource_after_business_failure) {
      out.resource_attempted = true;
      out.resource_failure = out.business_failure;
    }
    return out;
  }
  PairLock lock;
  if (!lock.create(folder, out.business_failure)) {
    // Nothing can be written in that folder, the resource archive neither.
    if (resource_after_business_failure) {
      out.resource_attempted = true;
      out.resource_failure = out.business_failure;
    }
    return out;
  }

  const pb::String business_hidden = hidden_root(pair.business, lock.id());
  const pb::String resource_hidden = hidden_root(pair.resource, lock.id());
  const fs::path business_file = pb::to_local(business_hidden + kArchiveEnding);
  const fs::path resource_file = pb::to_local(resource_hidden + kArchiveEnding);

  out.business_ok = backup_archive(business, kBusinessProcedure, procedure_form(business_hidden));
  if (!out.business_ok) out.business_failure = failure_of(business);
  if (out.business_ok || resource_after_business_failure) {
    out.resource_attempted = true;
    out.resource_ok =
        backup_archive(resource, kResourceProcedure, procedure_form(resource_hidden));
    if (!out.resource_ok) out.resource_failure = failure_of(resource);
  }

  if (out.ok()) {
    // Named together: the mark in the lock file first, so that a kill
    // between the two names leaves a pair that the next sweep finishes.
    bool named = lock.mark(kPublishing, out.resource_failure);
    if (named) {
      // Through the file functions, whose test facility can stop the
      // process between the two names.
      if (pb::FileMove(resource_hidden + kArchiveEnding, pair.resource) != 1) {
        out.resource_failure.detail = "不能为备份文件命名：" + resource_final.filename().string();
        named = false;
      } else if (pb::FileMove(business_hidden + kArchiveEnding, pair.business) != 1) {
        out.resource_failure.detail = "不能为备份文件命名：" + business_final.filename().string();
        named = false;
        undo_names(lock, {{resource_final, resource_file}});
      } else if (!pb::sync_folder_of(business_final)) {
        out.resource_failure = system_failure(errno, "不能写入备份目录");
        named = false;
        undo_names(lock, {{business_final, business_file}, {resource_final, resource_file}});
      }
    }
    if (!named) out.resource_ok = false;
  }
  // What was not named goes.
  pb::remove_file(business_file);
  pb::remove_file(resource_file);
  lock.release();
  return out;
}

void remove_archive_leftovers(const pb::String& folder_text) {
  if (pb::is_null_or_empty(folder_text)) return;
  const fs::path folder = pb::to_local(folder_text);
  if (folder.empty()) return;
  pb::db::remove_stale_temporaries(folder);

  std::set<std::string> locks;                          // ids with a lock file
  std::map<std::string, std::vector<std::string>> hidden;  // id -> hidden archives
  const std::string lock_prefix = kLockPrefix, lock_ending = kLockEnding;
  const std::string archive_ending = std::string(kArchiveEnding);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == lock_prefix.size() + kIdLength + lock_ending.size() &&
        name.rfind(lock_prefix, 0) == 0 &&
        name.compare(name.size() - lock_ending.size(), lock_ending.size(), lock_ending) == 0) {
      const std::string id = name.substr(lock_prefix.size(), kIdLength);
      if (is_id(id)) locks.insert(id);
      continue;
    }
    // ".mbak_...pair-<id>.1" or ".rbak_...pair-<id>.1"
    const size_t tail = std::strlen(kPairTag) + kIdLength + archive_ending.size();
    if (name.size() <= 1 + tail || name[0] != '.') continue;
    if (archive_kind(pb::String(name.substr(1))) == ArchiveKind::None) continue;
    if (name.compare(name.size() - tail, std::strlen(kPairTag), kPairTag) != 0) continue;
    if (name.compare(name.size() - archive_ending.size(), archive_ending.size(), archive_ending) != 0)
      continue;
    const std::string id = name.substr(name.size() - kIdLength - archive_ending.size(), kIdLength);
    if (is_id(id)) hidden[id].push_back(name);
  }

  std::set<std::string> ids = locks;
  for (const auto& [id, names] : hidden) ids.insert(id);
  for (const std::string& id : ids) {
    pb::LockedFile held;
    bool publishing = false;
    const fs::path lock_file = folder / (lock_prefix + id + lock_ending);
    if (locks.count(id)) {
      // Not taken: a running backup writes this pair.
      if (!held.lock_existing(lock_file, /*writable*/ true, /*regular_only*/ false)) continue;
      char state[sizeof kPublishing - 1] = {};
      publishing = held.read_start(state, sizeof state) &&
                   std::memcmp(state, kPublishing, sizeof state) == 0;
    }
    // Without a lock file nobody writes the pair: its writer makes the lock
    // file before anything else and removes it last.
    for (const std::string& name : hidden[id]) {
      const fs::path file = folder / name;
      const std::string shown = name.substr(1, name.size() - 1 - std::strlen(kPairTag) - kIdLength -
                                                   archive_ending.size()) +
                                archive_ending;
      if (publishing && pb::rename_no_replace(file, folder / shown) == 0) continue;
      pb::remove_file(file);
    }
    pb::sync_folder_of(lock_file);
    held.remove();
    held.close();
  }
}

}  // namespace common
