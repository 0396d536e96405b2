#include "backup_restore/file_replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "backup_restore/service_model.h"
#include "platform/db/engine.h"
#include "platform/files.h"

namespace backup_restore {

DatabaseFiles DatabaseFiles::under(const pb::String& apppath, const std::string& base) {
  DatabaseFiles f;
  f.live_db = apppath + ("\\data\\" + base + ".db");
  f.live_log = apppath + ("\\data\\" + base + ".log");
  f.aside_db = apppath + ("\\" + base + ".db");
  f.aside_log = apppath + ("\\" + base + ".log");
  f.staging_db = apppath + ("\\backup\\" + base + ".db");
  f.staging_log = apppath + ("\\backup\\" + base + ".log");
  const bool business = base == "vorel";
  f.label = business ? "系统业务库" : "系统资料库";
  f.service = business ? kVorelService : kVorelresService;
  return f;
}

pb::String journal_path(const pb::String& apppath) { return apppath + "\\restore.journal"; }

ReplacementSteps runtime_file_steps() {
  ReplacementSteps s;
  s.move = [](const pb::String& from, const pb::String& to) { return pb::FileMove(from, to); };
  s.remove = [](const pb::String& path) { return pb::FileDelete(path); };
  s.exists = [](const pb::String& path) { return pb::FileExists(path); };
  s.identity = [](const pb::String& path) { return pb::FileIdentity(path); };
  return s;
}

bool opens_as_one_database(const pb::String& db, const pb::String& uid, const pb::String& pwd,
                           const pb::String& dbkey) {
  if (!pb::FileExists(db)) return false;
  std::string error;
  return pb::db::DatabaseConnection::open(pb::to_local(db), uid.str(), pwd.str(), dbkey.str(),
                                          error) != nullptr;
}

bool stale_copies_removable(const ReplacementSteps& steps, const pb::String& live_db,
                            const pb::String& live_log) {
  if (!steps.exists(live_db) || !steps.exists(live_log)) return false;
  return steps.whole_pair && steps.whole_pair(live_db);
}

namespace {

// ------------------------------------------------------------ the journal

// One file of a replacement: its three places and the identities of the
// previous file (at the live path when the journal was written) and of the
// restored one (in the staging folder then).
struct JournalFile {
  pb::String live, aside, staging;
  std::string previous_id, restored_id;
};
struct JournalDatabase {
  std::string label;
  bool previous_whole = false;  // the previous pair opened as one database
  JournalFile files[2];         // the database file, the log
};

const char* kJournalHeader = "vorel replacement journal 1";

// Written beside its place, flushed, renamed over it and the folder flushed:
// once this returns true the journal survives a crash or a power cut.
bool write_journal(const pb::String& journal, const std::vector<JournalDatabase>& dbs) {
  std::string text = std::string(kJournalHeader) + "\n";
  for (const auto& d : dbs) {
    text += "database\t" + d.label + "\t" + (d.previous_whole ? "1" : "0") + "\n";
    for (const auto& f : d.files) {
      for (const auto* p : {&f.live, &f.aside, &f.staging})
        if (p->str().find_first_of("\t\r\n") != std::string::npos) return false;
      text += "file\t" + f.live.str() + "\t" + f.aside.str() + "\t" + f.staging.str() + "\t" +
              f.previous_id + "\t" + f.restored_id + "\n";
    }
  }
  const std::filesystem::path target = pb::to_local(journal);
  if (target.empty()) return false;
  std::string error;
  return pb::write_file_durably(target, text, 0600, error);
}

bool journal_exists(const pb::String& journal) {
  if (pb::is_null_or_empty(journal)) return false;
  std::error_code ec;
  return std::filesystem::exists(pb::to_local(journal), ec);
}

void remove_journal(const pb::String& journal) {
  const std::filesystem::path p = pb::to_local(journal);
  if (p.empty()) return;
  ::unlink(p.c_str());
  pb::sync_folder_of(p);
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::stringstream ss(line);
  while (std::getline(ss, cell, '\t')) out.push_back(cell);
  if (!line.empty() && line.back() == '\t') out.emplace_back();
  return out;
}

// A journal names a few files: far below this bound.
constexpr size_t kMaxJournalBytes = 1u << 20;

bool read_journal(const pb::String& journal, std::vector<JournalDatabase>& dbs) {
  std::string text, error;
  if (pb::read_small_file(pb::to_local(journal), "the replacement journal", kMaxJournalBytes, text,
                          error) != pb::SmallFileRead::kRead) {
    std::fprintf(stderr, "vorel: %s\n", error.c_str());
    return false;
  }
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kJournalHeader) return false;
  size_t file_count = 0;
  while (std::getline(in, line)) {
    const auto cells = split_tabs(line);
    if (cells.size() == 3 && cells[0] == "database") {
      if (!dbs.empty() && file_count != 2) return false;
      dbs.push_back({cells[1], cells[2] == "1", {}});
      file_count = 0;
    } else if (cells.size() == 6 && cells[0] == "file" && !dbs.empty() && file_count < 2) {
      dbs.back().files[file_count++] = {pb::String(cells[1]), pb::String(cells[2]),
                                        pb::String(cells[3]), cells[4], cells[5]};
    } else {
      return false;
    }
  }
  return !dbs.empty() && file_count == 2;
}

// ------------------------------------------------------------ shared steps

std::string file_name(const pb::String& path) {
  const std::string& s = path.str();
  const auto slash = s.find_last_of('\\');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}
std::string folder_of(const pb::String& path) {
  const std::string& s = path.str();
  const auto slash = s.find_last_of('\\');
  return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

// Moves a file that must not be deleted to the first free name "<file>.keptN"
// in the folder of `place`. The new name, or null when no move succeeded.
pb::String keep_under_new_name(const ReplacementSteps& s, const pb::String& from,
                               const pb::String& place) {
  const std::string base = folder_of(place) + file_name(from) + ".kept";
  for (int n = 1; n <= 1000; ++n) {
    const pb::String candidate(base + std::to_string(n));
    if (s.exists(candidate)) continue;
    if (s.move(from, candidate) == 1) return candidate;
    return pb::null;
  }
  return pb::null;
}

std::string identity(const ReplacementSteps& s, const pb::String& path) {
  return s.identity ? s.identity(path) : std::string();
}

// Where the file with `id` is among the three places of `f` (null: nowhere).
pb::String locate(const ReplacementSteps& s, const JournalFile& f, const std::string& id) {
  if (id.empty()) return pb::null;
  for (const auto* p : {&f.live, &f.aside, &f.staging})
    if (s.exists(*p) && identity(s, *p) == id) return *p;
  return pb::null;
}

DatabaseState state_of(const ReplacementSteps& s, const JournalDatabase& d) {
  DatabaseState st;
  st.label = d.label;
  bool previous = true, restored = true;
  for (const auto& f : d.files) {
    const pb::String p = locate(s, f, f.previous_id);
    const pb::String r = locate(s, f, f.restored_id);
    st.previous.push_back({file_name(f.live), p});
    st.restored.push_back({file_name(f.live), r});
    // A file that had no previous version (a live file that was missing)
    // is in place when its live path holds nothing of this replacement.
    previous = previous && (f.previous_id.empty() ? pb::is_null(r) || r.str() != f.live.str()
                                                  : !pb::is_null(p) && p.str() == f.live.str());
    restored = restored && !pb::is_null(r) && r.str() == f.live.str();
  }
  st.in_place = previous ? PairInPlace::Previous
                         : restored ? PairInPlace::Restored : PairInPlace::Neither;
  return st;
}

// ------------------------------------------------------------ the sequence

struct Sequence {
  const std::vector<DatabaseFiles>& dbs;
  const ReplacementSteps& s;
  std::vector<JournalDatabase> journal;
  ReplacementReport report;

  // The attribute resets take the path trimmed of surrounding blanks.
  void reset(const pb::String& path) const {
    if (s.file_properties) s.file_properties(pb::Trim(path));
  }
  void command(const std::string& line) const {
    if (s.run_command) s.run_command(pb::String(line));
  }
  void stop_services() const {
    for (size_t d = 0; d < dbs.size(); ++d) {
      if (s.disconnect) s.disconnect(d);
      if (dbs[d].runs_as_service) command(net_stop_command(dbs[d].service));
    }
  }
  void start_services() const {
    for (const auto& d : dbs)
      if (d.runs_as_service) command(net_start_command(d.service));
  }
  const JournalFile& file(size_t i) const { return journal[i / 2].files[i % 2]; }
  size_t file_count() const { return dbs.size() * 2; }

  // Set-aside copies left by an earlier restore. They go while the live pair
  // opens as one database. Otherwise either may be the only copy of a file:
  // a copy whose live file is missing goes back to the data folder, and any
  // other copy is kept under a new name, so that the set-aside can proceed.
  void clear_left_over_copies() {
    for (const auto& d : dbs) {
      if (!s.exists(d.aside_db) && !s.exists(d.aside_log)) continue;
      const bool removable = stale_copies_removable(s, d.live_db, d.live_log);
      for (const auto& [aside, live] : {std::pair{&d.aside_db, &d.live_db},
                                        std::pair{&d.aside_log, &d.live_log}}) {
        if (!s.exists(*aside)) continue;
        reset(*aside);
        if (removable) {
          s.remove(*aside);
        } else if (!s.exists(*live)) {
          s.move(*aside, *live);
        } else if (const pb::String kept = keep_under_new_name(s, *aside, *aside);
                   !pb::is_null(kept)) {
          report.kept.push_back(kept);
        }
      }
    }
  }

  void prepare_journal() {
    journal.clear();
    for (const auto& d : dbs) {
      JournalDatabase j;
      j.label = d.label;
      j.previous_whole = s.exists(d.live_db) && s.exists(d.live_log) && s.whole_pair &&
                         s.whole_pair(d.live_db);
      j.files[0] = {d.live_db, d.aside_db, d.staging_db, identity(s, d.live_db),
                    identity(s, d.staging_db)};
      j.files[1] = {d.live_log, d.aside_log, d.staging_log, identity(s, d.live_log),
                    identity(s, d.staging_log)};
      journal.push_back(j);
    }
  }

  // After a failure path: the journal goes only when every previous file is
  // back at its live path; otherwise the next start of the host tries again.
  void finish_failure(ReplacementOutcome outcome) {
    report.outcome = outcome;
    report.databases.clear();
    bool all_back = true;
    for (size_t d = 0; d < dbs.size(); ++d) {
      DatabaseState st = journal_state(d);
      if (st.in_place != PairInPlace::Previous) all_back = false;
      report.databases.push_back(std::move(st));
    }
    report.put_back_failed = !all_back;
    if (all_back && !pb::is_null(s.journal)) remove_journal(s.journal);
  }
  DatabaseState journal_state(size_t d) const {
    if (s.identity) return state_of(s, journal[d]);
    // Without identities: the places alone tell it.
    DatabaseState st;
    st.label = dbs[d].label;
    bool back = true;
    for (const auto& f : journal[d].files) {
      const bool live = s.exists(f.live), aside = s.exists(f.aside);
      st.previous.push_back({file_name(f.live), aside ? f.aside : live ? f.live : pb::null});
      back = back && live && !aside;
    }
    st.in_place = back ? PairInPlace::Previous : PairInPlace::Neither;
    return st;
  }

  ReplacementReport run() {
    stop_services();

    // A replacement that did not end is finished first; while it cannot be,
    // nothing is moved.
    if (journal_exists(s.journal)) {
      const RecoveryReport r = recover_replacement(s);
      report.kept = r.kept;
      if (!r.resolved) {
        start_services();
        report.outcome = ReplacementOutcome::MoveAsideFailed;
        report.put_back_failed = true;
        report.databases = r.databases;
        return report;
      }
    }

    clear_left_over_copies();

    // The journal, before the first move of the live files.
    prepare_journal();
    if (!pb::is_null(s.journal) && !write_journal(s.journal, journal)) {
      start_services();
      report.outcome = ReplacementOutcome::MoveAsideFailed;
      for (size_t d = 0; d < dbs.size(); ++d) report.databases.push_back(journal_state(d));
      return report;
    }

    for (size_t i = 0; i < file_count(); ++i) reset(file(i).live);
    bool set_aside = true;
    for (size_t i = 0; i < file_count(); ++i)
      if (s.move(file(i).live, file(i).aside) != 1) set_aside = false;
    if (!set_aside) {
      // Failure path A: each live file that left goes back where its
      // set-aside freed the name, before the services start, so that they
      // serve whole pairs.
      for (size_t i = 0; i < file_count(); ++i)
        if (!s.exists(file(i).live) && s.exists(file(i).aside)) s.move(file(i).aside, file(i).live);
      start_services();
      finish_failure(ReplacementOutcome::MoveAsideFailed);
      return report;
    }

    for (size_t i = 0; i < file_count(); ++i) reset(file(i).staging);
    std::vector<bool> moved_in(file_count());
    bool all_in = true;
    for (size_t i = 0; i < file_count(); ++i) {
      moved_in[i] = s.move(file(i).staging, file(i).live) == 1;
      if (!moved_in[i]) all_in = false;
    }
    if (!all_in) {
      // Failure path B: every set-aside copy goes back. A restored file
      // that reached the data folder leaves it first (back to the staging
      // folder, or deleted: its archive still holds it), since a move never
      // replaces a file.
      for (size_t i = 0; i < file_count(); ++i) {
        if (moved_in[i]) {
          reset(file(i).live);
          if (s.move(file(i).live, file(i).staging) != 1) s.remove(file(i).live);
        }
        reset(file(i).aside);
        s.move(file(i).aside, file(i).live);
      }
      start_services();
      finish_failure(ReplacementOutcome::MoveInFailed);
      return report;
    }

    start_services();

    // The set-aside copies are no longer needed, unless the previous pair
    // did not open as one database: then they may be the only copies of
    // files of it, and they are kept under new names.
    for (size_t d = 0; d < dbs.size(); ++d) {
      for (const auto& f : journal[d].files) {
        if (!s.exists(f.aside)) continue;
        reset(f.aside);
        if (journal[d].previous_whole) {
          s.remove(f.aside);
        } else if (const pb::String kept = keep_under_new_name(s, f.aside, f.aside);
                   !pb::is_null(kept)) {
          report.kept.push_back(kept);
        }
      }
    }
    if (!pb::is_null(s.journal)) remove_journal(s.journal);
    report.outcome = ReplacementOutcome::Replaced;
    for (size_t d = 0; d < dbs.size(); ++d) {
      DatabaseState st;
      st.label = dbs[d].label;
      st.in_place = PairInPlace::Restored;
      report.databases.push_back(std::move(st));
    }
    return report;
  }
};

// ------------------------------------------------------------ recovery

// Puts the file `id` at the live path of `f`, moving whatever stands there
// out of the way first (to `spare` when it is free, else under a new name):
// true when it stands there.
bool put_in_place(const ReplacementSteps& s, const JournalFile& f, const std::string& id,
                  const pb::String& spare, std::vector<pb::String>& kept) {
  const pb::String at = locate(s, f, id);
  if (id.empty()) {
    // Nothing to put back: only the other file of the pair leaves the live
    // path.
    const std::string& other = &id == &f.previous_id ? f.restored_id : f.previous_id;
    if (other.empty() || !s.exists(f.live) || identity(s, f.live) != other) return true;
    return s.move(f.live, spare) == 1;
  }
  if (pb::is_null(at)) return false;
  if (at.str() == f.live.str()) return true;
  if (s.exists(f.live)) {
    if (s.file_properties) s.file_properties(pb::Trim(f.live));
    if (!s.exists(spare)) {
      if (s.move(f.live, spare) != 1) return false;
    } else {
      const pb::String k = keep_under_new_name(s, f.live, f.aside);
      if (pb::is_null(k)) return false;
      kept.push_back(k);
    }
  }
  if (s.file_properties) s.file_properties(pb::Trim(at));
  return s.move(at, f.live) == 1;
}

bool pair_found(const ReplacementSteps& s, const JournalDatabase& d, bool previous) {
  for (const auto& f : d.files) {
    const std::string& id = previous ? f.previous_id : f.restored_id;
    if (previous && id.empty()) continue;  // there was none
    if (pb::is_null(locate(s, f, id))) return false;
  }
  return true;
}

}  // namespace

ReplacementReport replace_database_files(const std::vector<DatabaseFiles>& databases,
                                         const ReplacementSteps& steps) {
  return Sequence{databases, steps, {}, {}}.run();
}

ReplacementOutcome replace_business_files(const BusinessFiles& files, bool runs_as_service,
                                          const ReplacementSteps& steps) {
  BusinessFiles f = files;
  f.runs_as_service = runs_as_service;
  return replace_database_files({f}, steps).outcome;
}

RecoveryReport recover_replacement(const ReplacementSteps& s) {
  RecoveryReport report;
  if (!journal_exists(s.journal)) return report;
  report.found = true;
  std::vector<JournalDatabase> dbs;
  if (!read_journal(s.journal, dbs)) return report;

  // Back to the previous pairs when all their files are there; else on to
  // the restored pairs when all of theirs are (the two databases stay from
  // one side); else each database to the pair of it that is whole.
  bool all_previous = true, all_restored = true;
  for (const auto& d : dbs) {
    all_previous = all_previous && pair_found(s, d, true);
    all_restored = all_restored && pair_found(s, d, false);
  }
  for (const auto& d : dbs) {
    const bool previous = all_previous || (!all_restored && pair_found(s, d, true));
    const bool restored = !previous && pair_found(s, d, false);
    if (previous) {
      for (const auto& f : d.files) put_in_place(s, f, f.previous_id, f.staging, report.kept);
    } else if (restored) {
      for (const auto& f : d.files) put_in_place(s, f, f.restored_id, f.aside, report.kept);
      // What the interrupted replacement had still to delete: the set-aside
      // copies of a previous pair that opened as one database.
      for (const auto& f : d.files) {
        if (pb::is_null(locate(s, f, f.previous_id)) || !s.exists(f.aside)) continue;
        if (s.identity && s.identity(f.aside) != f.previous_id) continue;
        if (s.file_properties) s.file_properties(pb::Trim(f.aside));
        if (d.previous_whole) {
          s.remove(f.aside);
        } else if (const pb::String k = keep_under_new_name(s, f.aside, f.aside);
                   !pb::is_null(k)) {
          report.kept.push_back(k);
        }
      }
    }
  }

  report.resolved = true;
  for (const auto& d : dbs) {
    DatabaseState st = state_of(s, d);
    if (st.in_place == PairInPlace::Neither) report.resolved = false;
    report.databases.push_back(std::move(st));
  }
  if (report.resolved) remove_journal(s.journal);
  return report;
}

namespace {

std::string places_text(const DatabaseState& st) {
  std::string text;
  for (const auto& group : {&st.previous, &st.restored}) {
    for (const auto& f : *group) {
      text += "\r\n" + std::string(group == &st.previous ? "原" : "恢复的") + st.label + "文件" +
              f.name + "：";
      text += pb::is_null(f.where) ? std::string("未找到") : "【" + f.where.str() + "】";
    }
  }
  return text;
}

std::string kept_text(const std::vector<pb::String>& kept) {
  if (kept.empty()) return {};
  return "\r\n" + kept_copies_text(kept);
}

}  // namespace

std::string kept_copies_text(const std::vector<pb::String>& kept) {
  std::string text = "以下文件可能是原数据库文件的唯一副本，已改名保存，请不要删除：";
  for (const auto& k : kept) text += "\r\n【" + k.str() + "】";
  return text;
}

std::string put_back_failure_text(const ReplacementReport& report) {
  std::string text = "原数据库文件未能全部放回原处，请不要删除下列文件，并与系统管理员联系！";
  for (const auto& st : report.databases)
    if (st.in_place != PairInPlace::Previous) text += places_text(st);
  return text + kept_text(report.kept);
}

std::string recovery_text(const RecoveryReport& report) {
  std::string text = "上次数据恢复在替换数据库文件时中断，";
  text += report.resolved ? "系统已自动处理，现在使用的数据库为："
                          : "系统未能自动处理，请不要删除下列文件，并与系统管理员联系！";
  for (const auto& st : report.databases) {
    switch (st.in_place) {
      case PairInPlace::Previous:
        text += "\r\n" + st.label + "：恢复前的数据库";
        break;
      case PairInPlace::Restored:
        text += "\r\n" + st.label + "：恢复的数据库";
        break;
      case PairInPlace::Neither:
        text += "\r\n" + st.label + "：未能还原" + places_text(st);
        break;
    }
  }
  return text + kept_text(report.kept);
}

}  // namespace backup_restore
