#include "backup_restore/file_replacement.h"

#include "backup_restore/service_model.h"
#include "platform/db/engine.h"
#include "platform/files.h"

namespace backup_restore {

BusinessFiles BusinessFiles::under(const pb::String& apppath) {
  BusinessFiles f;
  f.live_db = apppath + "\\data\\vorel.db";
  f.live_log = apppath + "\\data\\vorel.log";
  f.aside_db = apppath + "\\vorel.db";
  f.aside_log = apppath + "\\vorel.log";
  f.staging_db = apppath + "\\backup\\vorel.db";
  f.staging_log = apppath + "\\backup\\vorel.log";
  return f;
}

ReplacementSteps runtime_file_steps() {
  ReplacementSteps s;
  s.move = [](const pb::String& from, const pb::String& to) { return pb::FileMove(from, to); };
  s.remove = [](const pb::String& path) { return pb::FileDelete(path); };
  s.exists = [](const pb::String& path) { return pb::FileExists(path); };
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

struct Sequence {
  const BusinessFiles& f;
  bool service;
  const ReplacementSteps& s;

  // The attribute resets take the path trimmed of surrounding blanks.
  void reset(const pb::String& path) const {
    if (s.file_properties) s.file_properties(pb::Trim(path));
  }
  void command(const std::string& line) const {
    if (s.run_command) s.run_command(pb::String(line));
  }

  // Set-aside copies left by an earlier restore are deleted only while the
  // live pair opens as one database (stale_copies_removable); otherwise
  // both stay, since either may be the only copy of a previous file.
  void remove_stale_copies() const {
    if (!s.exists(f.aside_db) && !s.exists(f.aside_log)) return;
    if (!stale_copies_removable(s, f.live_db, f.live_log)) return;
    for (const auto* aside : {&f.aside_db, &f.aside_log}) {
      if (!s.exists(*aside)) continue;
      reset(*aside);
      s.remove(*aside);
    }
  }

  // Put-back after a failed move-aside: a live file that never left the
  // data folder stays where it is.
  void put_back_missing(const pb::String& aside, const pb::String& live) const {
    if (s.exists(live) || !s.exists(aside)) return;
    s.move(aside, live);
  }

  // Before the set-aside copy goes back, a restored file that reached the
  // live path leaves it again (back to the staging folder, or deleted: the
  // archive still holds it), since a move never replaces a file.
  void undo_move_in(bool moved_in, const pb::String& live, const pb::String& staging) const {
    if (!moved_in) return;
    reset(live);
    if (s.move(live, staging) == 1) return;
    s.remove(live);
  }

  ReplacementOutcome run() const {
    if (service) command(net_stop_command(kVorelService));

    remove_stale_copies();

    reset(f.live_db);
    reset(f.live_log);
    const int aside_db = s.move(f.live_db, f.aside_db);
    const int aside_log = s.move(f.live_log, f.aside_log);
    if (aside_db != 1 || aside_log != 1) {
      // Failure path A. The set-aside copies go back before the service
      // starts, so that it serves the whole pair.
      put_back_missing(f.aside_db, f.live_db);
      put_back_missing(f.aside_log, f.live_log);
      if (service) command(net_start_command(kVorelService));
      return ReplacementOutcome::MoveAsideFailed;
    }

    reset(f.staging_db);
    reset(f.staging_log);
    const int in_db = s.move(f.staging_db, f.live_db);
    const int in_log = s.move(f.staging_log, f.live_log);
    if (in_db != 1 || in_log != 1) {
      // Failure path B: the previous pair goes back whole.
      undo_move_in(in_db == 1, f.live_db, f.staging_db);
      undo_move_in(in_log == 1, f.live_log, f.staging_log);
      reset(f.aside_db);
      s.move(f.aside_db, f.live_db);
      reset(f.aside_log);
      s.move(f.aside_log, f.live_log);
      if (service) command(net_start_command(kVorelService));
      return ReplacementOutcome::MoveInFailed;
    }

    if (service) command(net_start_command(kVorelService));
    for (const auto* aside : {&f.aside_db, &f.aside_log}) {
      if (!s.exists(*aside)) continue;
      reset(*aside);
      s.remove(*aside);
    }
    return ReplacementOutcome::Replaced;
  }
};

}  // namespace

ReplacementOutcome replace_business_files(const BusinessFiles& files, bool runs_as_service,
                                          const ReplacementSteps& steps) {
  return Sequence{files, runs_as_service, steps}.run();
}

}  // namespace backup_restore
