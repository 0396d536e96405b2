#include "backup_restore/file_replacement.h"

#include <sqlite3.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "backup_restore/service_model.h"
#include "common/archive.h"
#include "platform/db/engine.h"
#include "platform/files.h"

namespace backup_restore {

namespace fs = std::filesystem;

DatabaseFiles DatabaseFiles::under(const pb::String& apppath, const std::string& base) {
  DatabaseFiles f;
  f.live_db = apppath + ("\\data\\" + base + ".db");
  f.live_log = apppath + ("\\data\\" + base + ".log");
  f.aside_db = apppath + ("\\" + base + ".db");
  f.aside_log = apppath + ("\\" + base + ".log");
  f.staging_db = apppath + ("\\backup\\" + base + ".db");
  f.staging_log = apppath + ("\\backup\\" + base + ".log");
  const bool business = base == "vorel";
  f.base = base;
  f.label = business ? "系统业务库" : "系统资料库";
  f.service = business ? kVorelService : kVorelresService;
  return f;
}

pb::String journal_path(const pb::String& apppath) { return apppath + "\\restore.journal"; }

namespace {

std::string hex64(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// The generation id and the highest pairing mark of a database file of the
// engine, read without changing anything; false when it is none.
bool read_database_facts(const fs::path& file, std::string& generation, std::string& mark) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  auto single = [db](const char* sql, std::string& out) {
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_ROW;
    if (ok) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out = t ? t : "";
    }
    sqlite3_finalize(st);
    return ok;
  };
  const bool ok =
      single("SELECT value FROM sys_vorel_engine WHERE name = 'generation'", generation) &&
      generation.size() == 32 && generation.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (ok && !single("SELECT max(BackupFlag) FROM TS_SysInit", mark) &&
      !single("SELECT max(BackupFlag) FROM TS_ResSysInit", mark))
    mark.clear();
  sqlite3_close(db);
  return ok;
}

}  // namespace

std::string file_fingerprint(const pb::String& path) {
  const fs::path p = pb::to_local(path);
  std::error_code ec;
  if (p.empty() || !fs::is_regular_file(p, ec)) return {};
  const auto bytes = fs::file_size(p, ec);
  if (ec) return {};
  const std::string size = std::to_string(bytes);
  const std::string log_generation = pb::db::read_log_generation(p);
  if (!log_generation.empty()) return "log:" + log_generation + ":" + size;
  std::string generation, mark;
  if (read_database_facts(p, generation, mark)) return "db:" + generation + ":" + size + ":" + mark;
  std::ifstream in(p, std::ios::binary);
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return "file:" + size + ":" + hex64(XXH64(head.data(), head.size(), 0));
}

ReplacementSteps runtime_file_steps() {
  ReplacementSteps s;
  s.move = [](const pb::String& from, const pb::String& to) { return pb::FileMove(from, to); };
  s.remove = [](const pb::String& path) { return pb::FileDelete(path); };
  s.exists = [](const pb::String& path) { return pb::FileExists(path); };
  s.identity = file_fingerprint;
  s.sync_folder = [](const pb::String& folder) { return pb::FlushFolder(folder); };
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

// ------------------------------------------------------------ fingerprints

// The part of a fingerprint that tells which file it is, whatever has been
// written in it since: the kind and the generation for the engine's own
// files, the whole fingerprint for any other.
std::string identity_key(const std::string& fp) {
  if (fp.rfind("db:", 0) == 0 || fp.rfind("log:", 0) == 0) return fp.substr(0, fp.find(':', 4));
  return fp;
}
std::string kind_of(const std::string& fp) { return fp.substr(0, fp.find(':')); }
std::string generation_of(const std::string& fp) {
  if (kind_of(fp) != "db" && kind_of(fp) != "log") return {};
  const auto a = fp.find(':') + 1;
  return fp.substr(a, fp.find(':', a) - a);
}
std::string mark_of(const std::string& fp) {
  return kind_of(fp) == "db" ? fp.substr(fp.rfind(':') + 1) : std::string();
}
bool same_file(const std::string& now, const std::string& recorded) {
  return !now.empty() && !recorded.empty() && identity_key(now) == identity_key(recorded);
}
// A fingerprint as a journal may carry it.
bool valid_fingerprint(const std::string& fp) {
  std::vector<std::string> cells;
  std::stringstream ss(fp);
  for (std::string c; std::getline(ss, c, ':');) cells.push_back(c);
  if (!fp.empty() && fp.back() == ':') cells.emplace_back();
  auto number = [](const std::string& t) {
    return !t.empty() && t.size() <= 20 && t.find_first_not_of("0123456789") == std::string::npos;
  };
  auto hex = [](const std::string& t, size_t n) {
    return t.size() == n && t.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  if (cells.empty()) return false;
  if (cells[0] == "db")
    return cells.size() == 4 && hex(cells[1], 32) && number(cells[2]) &&
           (cells[3].empty() || cells[3].find_first_not_of("-0123456789") == std::string::npos);
  if (cells[0] == "log") return cells.size() == 3 && hex(cells[1], 32) && number(cells[2]);
  if (cells[0] == "file") return cells.size() == 3 && number(cells[1]) && hex(cells[2], 16);
  return false;
}

// Whether two files hold the same bytes.
bool same_bytes(const pb::String& a, const pb::String& b) {
  std::ifstream x(pb::to_local(a), std::ios::binary), y(pb::to_local(b), std::ios::binary);
  if (!x || !y) return false;
  std::array<char, 1 << 16> p{}, q{};
  for (;;) {
    x.read(p.data(), p.size());
    y.read(q.data(), q.size());
    if (x.gcount() != y.gcount()) return false;
    if (std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0) return false;
    if (x.gcount() == 0 || !x || !y) return !x && !y;
  }
}

// ------------------------------------------------------------ the journal

// One file of a replacement: its three places and the fingerprints of the
// previous file (at the live path when the journal was written) and of the
// restored one (in the staging folder then).
struct JournalFile {
  pb::String live, aside, staging;
  std::string previous_id, restored_id;
};
struct JournalDatabase {
  std::string base, label;
  bool previous_whole = false;  // the previous pair opened as one database
  JournalFile files[2];         // the database file, the log
};

// The journal's first line. Journals of the earlier format ("... 1") named
// files by device and inode, which a copy or another disk changes: they are
// not trusted.
const char* kJournalHeader = "vorel replacement journal 2";
// No genuine journal comes near this size.
constexpr std::streamsize kJournalLimit = 64 * 1024;

// The folder of a journal: the application folder.
pb::String apppath_of(const pb::String& journal) {
  std::string folder = common::folder_of(journal).str();
  if (!folder.empty()) folder.pop_back();  // without its last "\"
  return pb::String(folder);
}

JournalDatabase journal_database(const DatabaseFiles& d) {
  JournalDatabase j;
  j.base = d.base;
  j.label = d.label;
  j.files[0] = {d.live_db, d.aside_db, d.staging_db, {}, {}};
  j.files[1] = {d.live_log, d.aside_log, d.staging_log, {}, {}};
  return j;
}

std::string journal_text(const std::vector<JournalDatabase>& dbs) {
  std::string text = std::string(kJournalHeader) + "\n";
  for (const auto& d : dbs) {
    text += "database\t" + d.base + "\t" + (d.previous_whole ? "1" : "0") + "\n";
    for (size_t k = 0; k < 2; ++k) {
      const auto& f = d.files[k];
      text += "file\t" + d.base + (k == 0 ? ".db" : ".log") + "\t" +
              (f.previous_id.empty() ? "-" : f.previous_id) + "\t" +
              (f.restored_id.empty() ? "-" : f.restored_id) + "\n";
    }
  }
  return text + "checksum\t" + hex64(XXH64(text.data(), text.size(), 0)) + "\n";
}

// Written beside its place, flushed, renamed over it and the folder flushed:
// once this returns true the journal survives a crash or a power cut.
bool write_journal(const pb::String& journal, const std::vector<JournalDatabase>& dbs) {
  for (const auto& d : dbs)
    if (d.base != "vorel" && d.base != "vorelres") return false;
  const fs::path target = pb::to_local(journal);
  if (target.empty()) return false;
  std::string error;
  return pb::write_file_durably(target, journal_text(dbs), 0600, error);
}

bool journal_exists(const pb::String& journal) {
  if (pb::is_null_or_empty(journal)) return false;
  std::error_code ec;
  return fs::exists(pb::to_local(journal), ec);
}

void remove_journal(const pb::String& journal) {
  const fs::path p = pb::to_local(journal);
  if (p.empty()) return;
  pb::remove_file(p);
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

// Reads a journal of this installation: true only when it is whole (its
// checksum holds), of this format, and names the installation's databases
// in their order, each file under its own name, with fingerprints of the
// kinds its files can have. The places come from the installation, never
// from the journal.
bool read_journal(const pb::String& journal, std::vector<JournalDatabase>& dbs) {
  std::string text, error;
  if (pb::read_small_file(pb::to_local(journal), "the replacement journal",
                          static_cast<size_t>(kJournalLimit), text, error) != pb::SmallFileRead::kRead) {
    std::fprintf(stderr, "vorel: %s\n", error.c_str());
    return false;
  }
  if (text.empty() || text.back() != '\n') return false;
  text.pop_back();
  const auto last = text.rfind('\n');
  if (last == std::string::npos) return false;
  const std::string body = text.substr(0, last + 1);
  const auto sum = split_tabs(text.substr(last + 1));
  if (sum.size() != 2 || sum[0] != "checksum" || sum[1] != hex64(XXH64(body.data(), body.size(), 0)))
    return false;

  std::vector<std::string> lines;
  std::stringstream ss(body);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  if (lines.empty() || lines[0] != kJournalHeader) return false;
  if (lines.size() != 4 && lines.size() != 7) return false;
  const pb::String apppath = apppath_of(journal);
  const char* bases[] = {"vorel", "vorelres"};
  for (size_t d = 0; d * 3 + 1 < lines.size(); ++d) {
    const auto head = split_tabs(lines[d * 3 + 1]);
    if (head.size() != 3 || head[0] != "database" || head[1] != bases[d] ||
        (head[2] != "0" && head[2] != "1"))
      return false;
    JournalDatabase j = journal_database(DatabaseFiles::under(apppath, bases[d]));
    j.previous_whole = head[2] == "1";
    for (size_t k = 0; k < 2; ++k) {
      const auto cells = split_tabs(lines[d * 3 + 2 + k]);
      if (cells.size() != 4 || cells[0] != "file" ||
          cells[1] != std::string(bases[d]) + (k == 0 ? ".db" : ".log"))
        return false;
      for (size_t c : {2u, 3u})
        if (cells[c] != "-" && !valid_fingerprint(cells[c])) return false;
      j.files[k].previous_id = cells[2] == "-" ? std::string() : cells[2];
      j.files[k].restored_id = cells[3] == "-" ? std::string() : cells[3];
    }
    // A restored file is of its own kind, and the two of them are one pair;
    // so is a previous pair that opened as one database.
    const auto& db = j.files[0];
    const auto& log = j.files[1];
    auto pair_ok = [](const std::string& a, const std::string& b, bool both) {
      if (!a.empty() && kind_of(a) != "db") return false;
      if (!b.empty() && kind_of(b) != "log") return false;
      if (a.empty() || b.empty()) return !both;
      return generation_of(a) == generation_of(b);
    };
    if (!pair_ok(db.restored_id, log.restored_id, false)) return false;
    if (j.previous_whole && !pair_ok(db.previous_id, log.previous_id, true)) return false;
    dbs.push_back(j);
  }
  return !dbs.empty();
}

// ------------------------------------------------------------ shared steps

// A path's name and folder as plain text (empty for a null path).
std::string file_name(const pb::String& path) { return common::file_name_of(path).str(); }
std::string folder_of(const pb::String& path) { return common::folder_of(path).str(); }

// Moves a file that must not be deleted to the first free name "<file>.keptN"
// in the folder of `place`. The new name, or null when no move succeeded.
pb::String keep_under_new_name(const ReplacementSteps& s, const pb::String& from,
                               const pb::String& place, const std::string& suffix = ".kept") {
  const std::string base = folder_of(place) + file_name(from) + suffix;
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

// Flushes the folders of the given places (each once, in order), so that
// the moves and deletes in them are on the disk before the next step.
void sync_folders(const ReplacementSteps& s, std::initializer_list<const pb::String*> places) {
  if (!s.sync_folder) return;
  std::vector<std::string> done;
  for (const pb::String* p : places) {
    std::string folder = folder_of(*p);
    if (folder.size() > 1) folder.pop_back();  // without its last "\"
    if (folder.empty() || std::find(done.begin(), done.end(), folder) != done.end()) continue;
    done.push_back(folder);
    s.sync_folder(pb::String(folder));
  }
}

// Where the file `id` is among the three places of `f` (null: nowhere): a
// place that holds it unchanged first, else one that holds the same file of
// the engine with something written in it since.
pb::String locate(const ReplacementSteps& s, const JournalFile& f, const std::string& id) {
  if (id.empty()) return pb::null;
  std::string now[3];
  const pb::String* places[] = {&f.live, &f.aside, &f.staging};
  for (size_t i = 0; i < 3; ++i) {
    if (!s.exists(*places[i])) continue;
    now[i] = identity(s, *places[i]);
    if (now[i] == id) return *places[i];
  }
  for (size_t i = 0; i < 3; ++i)
    if (same_file(now[i], id)) return *places[i];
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
  // The data folder, the application folder and the staging folder, as
  // the first database's places name them.
  const pb::String& data_place() const { return dbs.front().live_db; }
  const pb::String& aside_place() const { return dbs.front().aside_db; }
  const pb::String& staging_place() const { return dbs.front().staging_db; }

  // Set-aside copies left by an earlier restore. They go while the live pair
  // opens as one database. Otherwise either may be the only copy of a file:
  // a copy whose live file is missing goes back to the data folder, and any
  // other copy is kept under a new name, so that the set-aside can proceed.
  void clear_left_over_copies() {
    bool any = false;
    for (const auto& d : dbs) {
      if (!s.exists(d.aside_db) && !s.exists(d.aside_log)) continue;
      any = true;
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
    // What the set-aside and the journal rely on: the data folder whole again.
    if (any) sync_folders(s, {&data_place(), &aside_place()});
  }

  void prepare_journal() {
    journal.clear();
    for (const auto& d : dbs) {
      JournalDatabase j = journal_database(d);
      j.previous_whole = s.exists(d.live_db) && s.exists(d.live_log) && s.whole_pair &&
                         s.whole_pair(d.live_db);
      j.files[0].previous_id = identity(s, d.live_db);
      j.files[0].restored_id = identity(s, d.staging_db);
      j.files[1].previous_id = identity(s, d.live_log);
      j.files[1].restored_id = identity(s, d.staging_log);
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
    // nothing is moved. A journal that cannot be trusted has been set aside
    // and told; the restore goes on.
    if (journal_exists(s.journal)) {
      report.earlier = recover_replacement(s);
      const RecoveryReport& r = report.earlier;
      report.kept = r.kept;
      if (journal_exists(s.journal)) {
        start_services();
        report.outcome = ReplacementOutcome::MoveAsideFailed;
        report.put_back_failed = !r.unreadable;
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
    // The set-aside is on the disk before anything is moved in its place.
    sync_folders(s, {&data_place(), &aside_place()});
    if (!set_aside) {
      // Failure path A: each live file that left goes back where its
      // set-aside freed the name, before the services start, so that they
      // serve whole pairs.
      for (size_t i = 0; i < file_count(); ++i)
        if (!s.exists(file(i).live) && s.exists(file(i).aside)) s.move(file(i).aside, file(i).live);
      sync_folders(s, {&data_place(), &aside_place()});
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
    // The move-in is on the disk before the set-aside copies or the journal
    // go, and before the services serve it.
    sync_folders(s, {&staging_place(), &data_place()});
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
      sync_folders(s, {&data_place(), &staging_place(), &aside_place()});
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
    sync_folders(s, {&aside_place()});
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
    if (other.empty() || !s.exists(f.live) || !same_file(identity(s, f.live), other)) return true;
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

// A copy of the file now at the live path left at another place of it (a
// move to another file system cut off between its copy and the removal of
// its source): removed once it is seen to hold the same bytes.
void remove_duplicates(const ReplacementSteps& s, const JournalFile& f) {
  if (!s.exists(f.live)) return;
  const std::string here = identity(s, f.live);
  for (const auto* p : {&f.aside, &f.staging}) {
    if (!s.exists(*p) || identity(s, *p) != here || !same_bytes(*p, f.live)) continue;
    if (s.file_properties) s.file_properties(pb::Trim(*p));
    s.remove(*p);
  }
}

// Whether the files at two places are one whole pair of the engine: a
// database file and the log that names its generation.
bool whole_pair_at(const ReplacementSteps& s, const pb::String& db, const pb::String& log,
                   std::string* db_fp = nullptr) {
  if (!s.exists(db) || !s.exists(log)) return false;
  const std::string a = identity(s, db), b = identity(s, log);
  if (db_fp) *db_fp = a;
  return kind_of(a) == "db" && kind_of(b) == "log" && generation_of(a) == generation_of(b);
}

// Whether the journal fits the files on the disk: each database has its
// previous or its restored pair somewhere in its places, and a whole pair
// in its data folder is one of the two.
bool consistent(const ReplacementSteps& s, const JournalDatabase& d) {
  const bool previous = pair_found(s, d, true) && !d.files[0].previous_id.empty();
  if (!previous && !pair_found(s, d, false)) return false;
  std::string live;
  if (!whole_pair_at(s, d.files[0].live, d.files[1].live, &live)) return true;
  return same_file(live, d.files[0].previous_id) || same_file(live, d.files[0].restored_id);
}

// After a journal that cannot be trusted: a database whose data folder holds
// no whole pair gets one that stands whole in its places (a pair whose
// pairing mark is the other database's first, then what stands in the data
// folder already, then the set-aside copies, then the staged copies), moved
// only into free names of the data folder; a file of another pair that
// stands in one of them goes to a free place of its own name first. Nothing
// is deleted.
void repair_pairs(const ReplacementSteps& s, const pb::String& apppath, RecoveryReport& report) {
  const DatabaseFiles dbs[] = {DatabaseFiles::under(apppath, "vorel"),
                               DatabaseFiles::under(apppath, "vorelres")};
  // The mark of the pair in a database's data folder, when it is whole.
  auto live_mark = [&](const DatabaseFiles& f) {
    std::string fp;
    return whole_pair_at(s, f.live_db, f.live_log, &fp) ? mark_of(fp) : std::string();
  };
  for (size_t d = 0; d < 2; ++d) {
    const DatabaseFiles& f = dbs[d];
    PairRepair repair;
    repair.label = f.label;
    if (whole_pair_at(s, f.live_db, f.live_log)) {
      report.repairs.push_back(repair);
      continue;
    }
    const pb::String* db_places[] = {&f.live_db, &f.aside_db, &f.staging_db};
    const pb::String* log_places[] = {&f.live_log, &f.aside_log, &f.staging_log};
    std::string db_fp[3], log_fp[3];
    for (size_t i = 0; i < 3; ++i) {
      if (s.exists(*db_places[i])) db_fp[i] = identity(s, *db_places[i]);
      if (s.exists(*log_places[i])) log_fp[i] = identity(s, *log_places[i]);
    }
    // The best pair: {rank, database file's place, log's place}.
    int best = -1;
    size_t best_db = 0, best_log = 0;
    const std::string other_mark = live_mark(dbs[1 - d]);
    for (size_t i = 0; i < 3; ++i) {
      if (kind_of(db_fp[i]) != "db") continue;
      for (size_t k = 0; k < 3; ++k) {
        if (kind_of(log_fp[k]) != "log" || generation_of(log_fp[k]) != generation_of(db_fp[i]))
          continue;
        const bool mark_fits = !other_mark.empty() && mark_of(db_fp[i]) == other_mark;
        const int rank = (mark_fits ? 0 : 10) + static_cast<int>(std::min(i, k) * 3 + std::max(i, k));
        if (best < 0 || rank < best) {
          best = rank;
          best_db = i;
          best_log = k;
        }
      }
    }
    bool done = best >= 0;
    if (done) {
      for (const auto& [places, chosen] : {std::pair{db_places, best_db}, std::pair{log_places, best_log}}) {
        if (chosen == 0) continue;
        const pb::String& live = *places[0];
        if (s.exists(live)) {
          // A file of another pair in the way: to a free place of its name.
          const pb::String* free_place = nullptr;
          for (size_t i = 1; i < 3 && !free_place; ++i)
            if (i != chosen && !s.exists(*places[i])) free_place = places[i];
          if (!free_place || s.move(live, *free_place) != 1) {
            done = false;
            break;
          }
        }
        if (s.file_properties) s.file_properties(pb::Trim(*places[chosen]));
        if (s.move(*places[chosen], live) != 1) {
          done = false;
          break;
        }
        repair.moved.push_back(*places[chosen]);
      }
      sync_folders(s, {&f.live_db, &f.aside_db, &f.staging_db});
    }
    repair.whole = done && whole_pair_at(s, f.live_db, f.live_log);
    if (!repair.whole) {
      for (const auto* p : {&f.live_db, &f.aside_db, &f.staging_db, &f.live_log, &f.aside_log,
                            &f.staging_log})
        if (s.exists(*p)) repair.found.push_back({file_name(*p), *p});
    }
    report.repairs.push_back(repair);
  }
}

// Hidden temporaries of moves to another file system (".NAME.part.PID.N")
// that a process which no longer runs left in the four names' folders.
void remove_cut_off_moves(const pb::String& apppath) {
  for (const char* folder : {"\\data", "\\backup", ""}) {
    const fs::path dir = pb::to_local(apppath + folder);
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) continue;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      for (const char* known : {"vorel.db", "vorel.log", "vorelres.db", "vorelres.log"}) {
        const std::string prefix = std::string(".") + known + ".part.";
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const long pid = std::strtol(rest.c_str(), nullptr, 10);
        if (pid <= 0 || pb::process_exists(pid)) continue;
        pb::remove_file(it->path());
      }
    }
  }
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
  // A journal whose writing was cut off never became the journal, and no
  // file was moved after it: its temporary goes.
  if (!pb::is_null_or_empty(s.journal)) {
    fs::path tmp = pb::to_local(s.journal);
    if (!tmp.empty()) pb::remove_file(tmp += ".tmp");
  }
  if (!journal_exists(s.journal)) return report;
  report.found = true;
  report.journal = s.journal;
  const pb::String apppath = apppath_of(s.journal);
  remove_cut_off_moves(apppath);

  std::vector<JournalDatabase> dbs;
  bool trusted = read_journal(s.journal, dbs);
  for (const auto& d : dbs) trusted = trusted && consistent(s, d);
  if (!trusted) {
    // Kept beside its place under a name of its own, so that it is told
    // once and no later restore meets it; nothing is moved on its word.
    report.unreadable = true;
    report.kept_journal = keep_under_new_name(s, s.journal, s.journal, ".bad");
    sync_folders(s, {&s.journal});
    repair_pairs(s, apppath, report);
    report.resolved = true;
    for (const auto& r : report.repairs) report.resolved = report.resolved && r.whole;
    return report;
  }

  // Back to the previous pairs when they were whole and all their files are
  // there; else on to the restored pairs when all of theirs are (the two
  // databases stay from one side); else each database to the pair of it
  // that is whole, and a previous pair that was not whole back as it was.
  auto usable_previous = [&](const JournalDatabase& d) {
    return d.previous_whole && pair_found(s, d, true);
  };
  bool all_previous = true, all_restored = true;
  for (const auto& d : dbs) {
    all_previous = all_previous && usable_previous(d);
    all_restored = all_restored && pair_found(s, d, false);
  }
  for (const auto& d : dbs) {
    const bool previous = all_previous || (!all_restored && usable_previous(d)) ||
                          !pair_found(s, d, false);
    if (previous) {
      for (const auto& f : d.files) put_in_place(s, f, f.previous_id, f.staging, report.kept);
    } else {
      for (const auto& f : d.files) put_in_place(s, f, f.restored_id, f.aside, report.kept);
      // What the interrupted replacement had still to delete: the set-aside
      // copies of a previous pair that opened as one database.
      for (const auto& f : d.files) {
        if (pb::is_null(locate(s, f, f.previous_id)) || !s.exists(f.aside)) continue;
        if (!same_file(identity(s, f.aside), f.previous_id)) continue;
        if (s.file_properties) s.file_properties(pb::Trim(f.aside));
        if (d.previous_whole) {
          s.remove(f.aside);
        } else if (const pb::String k = keep_under_new_name(s, f.aside, f.aside);
                   !pb::is_null(k)) {
          report.kept.push_back(k);
        }
      }
    }
    for (const auto& f : d.files) remove_duplicates(s, f);
  }
  // Every move of the recovery is on the disk before its journal goes.
  if (!dbs.empty())
    sync_folders(s, {&dbs[0].files[0].live, &dbs[0].files[0].staging, &dbs[0].files[0].aside});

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

// After a journal that could not be trusted.
std::string untrusted_text(const RecoveryReport& report) {
  std::string text =
      "上次数据恢复留下的替换记录无法识别或与现有的数据库文件不符，系统没有按它移动任何文件，";
  text += pb::is_null(report.kept_journal)
              ? "该记录【" + report.journal.str() + "】未能改名，请与系统管理员联系！"
              : "该记录已改名保存为【" + report.kept_journal.str() + "】。";
  for (const auto& r : report.repairs) {
    if (r.moved.empty() && r.whole) continue;
    text += "\r\n" + r.label + "：数据目录中没有完整的数据库文件，";
    if (r.whole) {
      text += "已将下列文件移回数据目录：";
      for (const auto& m : r.moved) text += "\r\n【" + m.str() + "】";
    } else {
      text += "请不要删除下列文件，并与系统管理员联系！";
      for (const auto& f : r.found) text += "\r\n" + r.label + "文件" + f.name + "：【" + f.where.str() + "】";
    }
  }
  return text + kept_text(report.kept);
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

std::string recovery_title(const RecoveryReport& report) {
  if (report.unreadable) return "警告";
  return report.resolved ? "提示" : "错误";
}

std::string recovery_text(const RecoveryReport& report) {
  if (report.unreadable) return untrusted_text(report);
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
