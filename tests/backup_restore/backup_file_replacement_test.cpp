// Replacing the live business database pair by the restored one: the order
// of the service commands and the moves, the put-back on every failure, and
// that no fault at any step loses the live database files.
//
// The databases are real engine pairs; the business database's service is
// the database service model on the stand-in service manager: while it runs
// it holds the files of the data folder, a stop releases them and a start
// holds what the data folder then holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup_restore/file_replacement.h"
#include "backup_restore/service_model.h"
#include "platform/db/engine.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "platform/services.h"
#include "support/temp_dir.h"
#include "support/database_pair.h"

namespace {

namespace fs = std::filesystem;
using backup_restore::BusinessFiles;
using backup_restore::ReplacementOutcome;

const char* kApp = "C:\\Kestrin";

class FileReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::fresh_temp_dir("vorel-backup-replace-");
    fs::create_directories(root_ / "c" / "Kestrin" / "data");
    fs::create_directories(root_ / "c" / "Kestrin" / "backup");
    pb::clear_drive_map();
    pb::map_drive('c', root_ / "c");
    files_ = BusinessFiles::under(kApp);
    make_pair(files_.live_db, "original");
    make_pair(files_.staging_db, "restored");
    original_ = {inode(files_.live_db), inode(files_.live_log)};
    pb::service_manager().clear();
    pb::service_manager().set_running(backup_restore::kVorelService, false);
  }
  void TearDown() override {
    release_service_holds();
    pb::service_manager().on_command = nullptr;
    pb::service_manager().clear();
    pb::clear_drive_map();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static fs::path local(const pb::String& p) { return pb::to_local(p); }

  // Two engine pairs made once (a database's creation hashes its secrets,
  // which takes a while) and copied for each test: a copied pair opens as
  // the pair it was copied from.
  static fs::path templates() {
    static fs::path dir;
    if (dir.empty() || !fs::exists(dir)) {
      dir = test_support::fresh_temp_dir("vorel-backup-pairs-");
      for (const char* marker : {"original", "restored", "original_res", "restored_res"})
        create_pair(dir / (std::string(marker) + ".db"), marker);
    }
    return dir;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(templates(), ec);
  }
  static void make_pair(const pb::String& db, const std::string& marker) {
    const fs::path from = templates() / (marker + ".db");
    fs::copy_file(from, local(db));
    fs::copy_file(pb::db::log_file_for(from), pb::db::log_file_for(local(db)));
  }
  static void create_pair(const fs::path& db, const std::string& marker) {
    const pb::db::Outcome o = test_support::create_database_pair(
        db, {"dba", "sql", "kestrin"}, {pb::db::kProcBackup},
        "CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('" + marker + "');");
    ASSERT_EQ(o.sqlcode, 0) << o.text;
  }

  // What the pair at `db` opens as: "original", "restored", or "" when it
  // does not open.
  static std::string opens_as(const pb::String& db) {
    std::string error;
    auto c = pb::db::DatabaseConnection::open(local(db), "dba", "sql", "kestrin", error);
    if (!c) return "";
    std::vector<pb::Value> row;
    if (c->select_row("SELECT v FROM marker", {}, row).sqlcode != 0 || row.empty()) return "";
    return row[0].as_string().str();
  }

  static ino_t inode(const pb::String& p) {
    struct stat st {};
    if (::stat(local(p).c_str(), &st) != 0) return 0;
    return st.st_ino;
  }
  // How many of the previous pair's files are still somewhere in the
  // application folder (under any name, kept copies included).
  int original_files_left() const { return files_left(original_); }
  int files_left(const std::vector<ino_t>& inodes) const {
    std::set<ino_t> present;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(local(pb::String(kApp)), ec), end; !ec && it != end;
         it.increment(ec)) {
      struct stat st {};
      if (::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) present.insert(st.st_ino);
    }
    int n = 0;
    for (ino_t ino : inodes) n += present.count(ino) ? 1 : 0;
    return n;
  }
  // The copies kept under new names in the application folder.
  std::vector<std::string> kept_copies() const {
    std::vector<std::string> out;
    for (const auto& name : pb::ListFiles(pb::String(kApp), "*.kept*")) out.push_back(name);
    return out;
  }
  static bool journal_left() { return pb::FileExists(backup_restore::journal_path(kApp)); }

  // The business database's service, running and holding the files of the
  // data folder until it is stopped.
  void service_runs() {
    backup_restore::DatabaseServiceModel::install(pb::String(kApp));
    backup_restore::DatabaseServiceModel::start(backup_restore::kVorelService);
  }
  // Lets go of the service's files (a service that ends) and of the files
  // a test held itself.
  void release_service_holds() {
    backup_restore::DatabaseServiceModel::uninstall();
    for (const auto& p : held_) pb::release_file(p);
    held_.clear();
  }

  // The steps: the runtime's file functions, commands through the runtime's
  // Run (served by the stand-in service manager), every call recorded.
  backup_restore::ReplacementSteps steps() {
    auto s = backup_restore::runtime_file_steps();
    auto move = s.move;
    s.move = [this, move](const pb::String& from, const pb::String& to) {
      const bool service_running =
          pb::service_manager().is_running(backup_restore::kVorelService);
      const int r = fail_move_.count(moves_.size()) ? -1 : move(from, to);
      moves_.push_back({from.str(), to.str(), r, service_running});
      log_.push_back("move " + short_name(from) + " " + short_name(to) + " " + std::to_string(r));
      full_log_.push_back(log_.back());
      return r;
    };
    auto remove = s.remove;
    s.remove = [this, remove](const pb::String& path) {
      const bool r = fail_remove_.count(removes_++) ? false : remove(path);
      log_.push_back("delete " + short_name(path) + (r ? " 1" : " 0"));
      full_log_.push_back(log_.back());
      return r;
    };
    auto sync = s.sync_folder;
    s.sync_folder = [this, sync](const pb::String& folder) {
      full_log_.push_back("sync " + short_name(folder) + (journal_left() ? " (journal)" : ""));
      return sync(folder);
    };
    s.run_command = [this](const pb::String& line) {
      log_.push_back(line.str());
      pb::Run(line);
    };
    s.whole_pair = [](const pb::String& db) {
      return backup_restore::opens_as_one_database(db, "dba", "sql", "kestrin");
    };
    s.file_properties = [this](const pb::String& path) {
      attribute_resets_.push_back(path.str());
      if (!pb::FileExists(path)) return false;
      pb::SetFileAttributes(path, pb::kArchive);
      return true;
    };
    s.journal = backup_restore::journal_path(kApp);
    return s;
  }
  // "data\vorel.db", "vorel.log", "backup\vorel.db".
  static std::string short_name(const pb::String& p) {
    std::string s = p.str();
    const std::string app = std::string(kApp) + "\\";
    return s.rfind(app, 0) == 0 ? s.substr(app.size()) : s;
  }

  ReplacementOutcome run(bool service) { return replace_business_files(files_, service, steps()); }
  // A later replacement without faults, the call records emptied. With
  // `fresh_staging` a freshly restored pair waits in the staging folder (a
  // restore's staging step clears the folder first); otherwise the staging
  // folder holds what the earlier one left there.
  ReplacementOutcome run_again(bool fresh_staging = true) {
    fail_move_.clear();
    fail_remove_.clear();
    removes_ = 0;
    moves_.clear();
    log_.clear();
    if (fresh_staging) {
      fs::remove(local(files_.staging_db));
      fs::remove(local(files_.staging_log));
      make_pair(files_.staging_db, "restored");
    }
    return run(false);
  }

  fs::path root_;
  BusinessFiles files_;
  std::vector<ino_t> original_;
  std::vector<fs::path> held_;
  struct Move {
    std::string from, to;
    int result;
    bool service_running;
  };
  std::vector<Move> moves_;
  std::vector<std::string> log_;
  // The moves and deletes with the folder flushes between them, each flush
  // marked while the journal is still there.
  std::vector<std::string> full_log_;
  std::vector<std::string> attribute_resets_;
  std::set<size_t> fail_move_;
  std::set<int> fail_remove_;
  int removes_ = 0;
};

TEST_F(FileReplacement, ReplacesThePairAndLeavesNoCopies) {
  EXPECT_EQ(run(false), ReplacementOutcome::Replaced);
  EXPECT_EQ(opens_as(files_.live_db), "restored");
  for (const auto* p : {&files_.aside_db, &files_.aside_log, &files_.staging_db, &files_.staging_log})
    EXPECT_FALSE(pb::FileExists(*p)) << p->str();
  const std::vector<std::string> expected{
      "move data\\vorel.db vorel.db 1",       "move data\\vorel.log vorel.log 1",
      "move backup\\vorel.db data\\vorel.db 1", "move backup\\vorel.log data\\vorel.log 1",
      "delete vorel.db 1",                      "delete vorel.log 1"};
  EXPECT_EQ(log_, expected);
  EXPECT_TRUE(pb::service_manager().commands().empty());
}

// Each folder is flushed after its moves and before the step that relies on
// them; the journal goes only once the restored pair is on the disk.
TEST_F(FileReplacement, EachFolderIsFlushedBeforeTheStepThatReliesOnItsMoves) {
  EXPECT_EQ(run(false), ReplacementOutcome::Replaced);
  const std::vector<std::string> expected{
      "move data\\vorel.db vorel.db 1",       "move data\\vorel.log vorel.log 1",
      "sync data (journal)",                   "sync C:\\Kestrin (journal)",
      "move backup\\vorel.db data\\vorel.db 1", "move backup\\vorel.log data\\vorel.log 1",
      "sync backup (journal)",                 "sync data (journal)",
      "delete vorel.db 1",                      "delete vorel.log 1",
      "sync C:\\Kestrin (journal)"};
  EXPECT_EQ(full_log_, expected);
  EXPECT_FALSE(journal_left());
}

// A move onto another disk cut off between the rename of its whole copy and
// the removal of its source leaves the file in both places, and one cut off
// during its copy a hidden temporary. The next start puts the previous pair
// back, removes the copy that holds the same bytes as the file in place and
// the temporary of a process that no longer runs, and keeps the temporary
// of a process that still does.
TEST_F(FileReplacement, TheNextStartRemovesWhatAMoveToAnotherDiskLeftWhenCutOff) {
  struct Killed {};
  auto s = steps();
  s.move = [](const pb::String&, const pb::String&) -> int { throw Killed{}; };
  EXPECT_THROW(replace_business_files(files_, false, s), Killed);
  ASSERT_TRUE(journal_left());
  fs::copy_file(local(files_.live_db), local(files_.aside_db));
  const fs::path dead = local(pb::String(kApp)) / ".vorel.log.part.999999999.1";
  const fs::path running =
      local(pb::String(kApp)) / (".vorel.log.part." + std::to_string(::getpid()) + ".1");
  std::ofstream(dead) << "part";
  std::ofstream(running) << "part";
  const backup_restore::RecoveryReport r = backup_restore::recover_replacement(steps());
  EXPECT_TRUE(r.resolved);
  EXPECT_EQ(backup_restore::recovery_text(r),
            "上次数据恢复在替换数据库文件时中断，系统已自动处理，现在使用的数据库为："
            "\r\n系统业务库：恢复前的数据库");
  EXPECT_EQ(opens_as(files_.live_db), "original");
  EXPECT_EQ(inode(files_.live_db), original_[0]);
  EXPECT_FALSE(pb::FileExists(files_.aside_db));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(running));
  fs::remove(running);
  EXPECT_FALSE(journal_left());
}

TEST_F(FileReplacement, ServiceIsStoppedBeforeTheFilesMoveAndStartedAfter) {
  service_runs();
  EXPECT_EQ(run(true), ReplacementOutcome::Replaced);
  EXPECT_EQ(opens_as(files_.live_db), "restored");
  ASSERT_EQ(moves_.size(), 4u);
  for (const auto& m : moves_) EXPECT_FALSE(m.service_running) << m.from;
  ASSERT_GE(log_.size(), 6u);
  EXPECT_EQ(log_.front(), "net stop \"Adaptive Server Anywhere - vorel\"");
  EXPECT_EQ(log_[5], "net start \"Adaptive Server Anywhere - vorel\"");
  const auto& cmds = pb::service_manager().commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].verb, "stop");
  EXPECT_EQ(cmds[1].verb, "start");
  EXPECT_EQ(cmds[1].service, "Adaptive Server Anywhere - vorel");
  // The started service serves the restored pair.
  EXPECT_TRUE(pb::is_held(local(files_.live_db)));
}

TEST_F(FileReplacement, AServiceThatIsNotStoppedKeepsItsFilesAndTheLivePair) {
  // The role value is not "1", yet a service holds the files: the move-aside
  // fails and nothing leaves the data folder.
  service_runs();
  EXPECT_EQ(run(false), ReplacementOutcome::MoveAsideFailed);
  release_service_holds();
  EXPECT_EQ(opens_as(files_.live_db), "original");
  EXPECT_EQ(opens_as(files_.staging_db), "restored");
  EXPECT_TRUE(pb::service_manager().commands().empty());
}

TEST_F(FileReplacement, NoServiceCommandForOtherRoleValues) {
  EXPECT_EQ(run(false), ReplacementOutcome::Replaced);
  for (const auto& line : log_) EXPECT_EQ(line.rfind("net ", 0), std::string::npos) << line;
}

TEST_F(FileReplacement, MissingLiveLogPutsTheDatabaseFileBack) {
  fs::remove(local(files_.live_log));
  service_runs();
  EXPECT_EQ(run(true), ReplacementOutcome::MoveAsideFailed);
  EXPECT_TRUE(pb::FileExists(files_.live_db));
  EXPECT_EQ(inode(files_.live_db), original_[0]);
  EXPECT_FALSE(pb::FileExists(files_.aside_db));
  EXPECT_EQ(opens_as(files_.staging_db), "restored");  // the staging pair stays
  // The service starts only once the file is back, and serves it.
  const std::vector<std::string> tail(log_.end() - 2, log_.end());
  EXPECT_EQ(tail[0], "move vorel.db data\\vorel.db 1");
  EXPECT_EQ(tail[1], "net start \"Adaptive Server Anywhere - vorel\"");
}

TEST_F(FileReplacement, HeldLiveDatabaseFileBringsTheLogBack) {
  pb::hold_file(local(files_.live_db));
  held_.push_back(local(files_.live_db));
  EXPECT_EQ(run(false), ReplacementOutcome::MoveAsideFailed);
  release_service_holds();
  EXPECT_EQ(opens_as(files_.live_db), "original");
  EXPECT_FALSE(pb::FileExists(files_.aside_log));
}

// The staging folder holding neither, only the database file or only the
// log: the move-in fails, and the previous pair is whole in the data folder
// again (a restored file that made it in leaves first, since a move never
// replaces a file).
struct StagingCase {
  const char* name;
  bool keep_db, keep_log;
};
class FileReplacementStaging : public FileReplacement,
                               public ::testing::WithParamInterface<StagingCase> {};

TEST_P(FileReplacementStaging, MoveInFailurePutsThePreviousPairBack) {
  if (!GetParam().keep_db) fs::remove(local(files_.staging_db));
  if (!GetParam().keep_log) fs::remove(local(files_.staging_log));
  service_runs();
  EXPECT_EQ(run(true), ReplacementOutcome::MoveInFailed);
  release_service_holds();
  EXPECT_EQ(opens_as(files_.live_db), "original");
  EXPECT_EQ(inode(files_.live_db), original_[0]);
  EXPECT_EQ(inode(files_.live_log), original_[1]);
  EXPECT_FALSE(pb::FileExists(files_.aside_db));
  EXPECT_FALSE(pb::FileExists(files_.aside_log));
  if (GetParam().keep_db && GetParam().keep_log) return;
  // What the move-in took is back in the staging folder.
  EXPECT_EQ(pb::FileExists(files_.staging_db), GetParam().keep_db);
  EXPECT_EQ(pb::FileExists(files_.staging_log), GetParam().keep_log);
  EXPECT_EQ(log_.back(), "net start \"Adaptive Server Anywhere - vorel\"");
}

INSTANTIATE_TEST_SUITE_P(Cases, FileReplacementStaging,
                         ::testing::Values(StagingCase{"Neither", false, false},
                                           StagingCase{"OnlyDatabase", true, false},
                                           StagingCase{"OnlyLog", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileReplacement, StaleSetAsideCopiesAreRemovedFirstEvenWhenReadOnly) {
  for (const auto* p : {&files_.aside_db, &files_.aside_log}) {
    pb::FileCopy(files_.staging_db, *p);
    ASSERT_TRUE(pb::SetFileAttributes(*p, pb::kReadOnly | pb::kHidden));
  }
  EXPECT_EQ(run(false), ReplacementOutcome::Replaced);
  EXPECT_EQ(opens_as(files_.live_db), "restored");
  EXPECT_EQ(log_[0], "delete vorel.db 1");
  EXPECT_EQ(log_[1], "delete vorel.log 1");
  EXPECT_FALSE(pb::FileExists(files_.aside_db));
  EXPECT_FALSE(pb::FileExists(files_.aside_log));
}

TEST_F(FileReplacement, ASetAsideCopyWithoutItsLiveFileGoesBackBeforeTheSetAside) {
  // An earlier restore ended after its move-aside: the copy in the
  // application folder is the only database file there is. It goes back to
  // the data folder, the live pair opens as one database again, and the
  // restore proceeds.
  ASSERT_EQ(pb::FileMove(files_.live_db, files_.aside_db), 1);
  EXPECT_EQ(run(false), ReplacementOutcome::Replaced);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_[0], "move vorel.db data\\vorel.db 1");
  EXPECT_EQ(log_[1], "move data\\vorel.db vorel.db 1");
  EXPECT_EQ(opens_as(files_.live_db), "restored");
  EXPECT_TRUE(kept_copies().empty());
}

TEST_F(FileReplacement, ReadOnlyLiveAndStagingFilesAreResetAndMoved) {
  for (const auto* p : {&files_.live_db, &files_.live_log, &files_.staging_db, &files_.staging_log})
    ASSERT_TRUE(pb::SetFileAttributes(*p, pb::kReadOnly | pb::kSystem));
  EXPECT_EQ(run(false), ReplacementOutcome::Replaced);
  EXPECT_EQ(opens_as(files_.live_db), "restored");
  const std::vector<std::string> expected{
      "C:\\Kestrin\\data\\vorel.db", "C:\\Kestrin\\data\\vorel.log",
      "C:\\Kestrin\\backup\\vorel.db", "C:\\Kestrin\\backup\\vorel.log",
      "C:\\Kestrin\\vorel.db",         "C:\\Kestrin\\vorel.log"};
  EXPECT_EQ(attribute_resets_, expected);
  EXPECT_EQ(pb::GetFileAttributes(files_.live_db) & pb::kReadOnly, 0u);
}

// Every single move that fails, wherever it falls, leaves a database in the
// data folder that opens: the previous one or the restored one.
TEST_F(FileReplacement, AFailureAtAnyMoveLeavesAUsablePair) {
  ASSERT_EQ(run(false), ReplacementOutcome::Replaced);
  const size_t moves_in_success = moves_.size();
  for (size_t n = 0; n < moves_in_success + 4; ++n) {
    TearDown();
    SetUp();
    moves_.clear();
    log_.clear();
    fail_move_ = {n};
    service_runs();
    const ReplacementOutcome outcome = run(true);
    release_service_holds();
    const std::string live = opens_as(files_.live_db);
    SCOPED_TRACE("failed move " + std::to_string(n));
    EXPECT_FALSE(live.empty());
    EXPECT_EQ(live == "restored", outcome == ReplacementOutcome::Replaced);
    if (outcome != ReplacementOutcome::Replaced) {
      EXPECT_EQ(original_files_left(), 2);
    }
    // The service is started again after the last move.
    size_t last_move = 0, last_start = 0;
    for (size_t i = 0; i < log_.size(); ++i) {
      if (log_[i].rfind("move ", 0) == 0) last_move = i;
      if (log_[i] == "net start \"Adaptive Server Anywhere - vorel\"") last_start = i;
    }
    EXPECT_GT(last_start, last_move);
  }
}

// The put-back after a failed move-in meets a second fault: the restored
// database file reached the data folder and can neither go back to the
// staging folder nor be deleted, so the set-aside database file cannot
// return (a move never replaces) while the log does. The operator learns
// where each file is, the journal stays, and whatever comes next (the next
// start of the host or the next restore) first puts the previous pair back.
TEST_F(FileReplacement, ADoubleFaultedPutBackIsFinishedByWhateverComesNext) {
  for (bool next_is_a_restore : {false, true}) {
    SCOPED_TRACE(next_is_a_restore ? "the next restore" : "the next start of the host");
    TearDown();
    SetUp();
    moves_.clear();
    log_.clear();
    removes_ = 0;
    fail_move_ = {3, 4};  // the log's move-in, the restored file's way back
    fail_remove_ = {0};   // the restored file's delete
    auto files = files_;
    const backup_restore::ReplacementReport report =
        backup_restore::replace_database_files({files}, steps());
    EXPECT_EQ(report.outcome, ReplacementOutcome::MoveInFailed);
    EXPECT_TRUE(report.put_back_failed);
    EXPECT_EQ(inode(files_.aside_db), original_[0]);
    EXPECT_EQ(inode(files_.live_log), original_[1]);
    EXPECT_EQ(opens_as(files_.live_db), "") << "a restored file beside the previous log";
    EXPECT_TRUE(journal_left());
    ASSERT_EQ(report.databases.size(), 1u);
    const auto& db = report.databases[0];
    EXPECT_EQ(db.in_place, backup_restore::PairInPlace::Neither);
    ASSERT_EQ(db.previous.size(), 2u);
    EXPECT_EQ(db.previous[0].where, files_.aside_db);
    EXPECT_EQ(db.previous[1].where, files_.live_log);
    EXPECT_EQ(db.restored[0].where, files_.live_db);
    EXPECT_EQ(db.restored[1].where, files_.staging_log);
    EXPECT_EQ(backup_restore::put_back_failure_text(report),
              "原数据库文件未能全部放回原处，请不要删除下列文件，并与系统管理员联系！"
              "\r\n原系统业务库文件vorel.db：【C:\\Kestrin\\vorel.db】"
              "\r\n原系统业务库文件vorel.log：【C:\\Kestrin\\data\\vorel.log】"
              "\r\n恢复的系统业务库文件vorel.db：【C:\\Kestrin\\data\\vorel.db】"
              "\r\n恢复的系统业务库文件vorel.log：【C:\\Kestrin\\backup\\vorel.log】");

    if (next_is_a_restore) {
      EXPECT_EQ(run_again(false), ReplacementOutcome::Replaced);
      EXPECT_EQ(opens_as(files_.live_db), "restored");
    } else {
      fail_move_.clear();
      fail_remove_.clear();
      log_.clear();
      const backup_restore::RecoveryReport r = backup_restore::recover_replacement(steps());
      EXPECT_TRUE(r.found);
      EXPECT_TRUE(r.resolved);
      EXPECT_EQ(opens_as(files_.live_db), "original");
      EXPECT_EQ(inode(files_.live_db), original_[0]);
      EXPECT_EQ(inode(files_.live_log), original_[1]);
      EXPECT_EQ(backup_restore::recovery_text(r),
                "上次数据恢复在替换数据库文件时中断，系统已自动处理，现在使用的数据库为："
                "\r\n系统业务库：恢复前的数据库");
      for (const auto& line : log_) EXPECT_EQ(line.rfind("delete ", 0), std::string::npos) << line;
    }
    EXPECT_FALSE(journal_left());
  }
}

// Set-aside copies left beside a live pair that does not open as one
// database. A copy whose live file is missing goes back; any other is kept
// under a new name. The restore then proceeds, and the set-aside copies of a
// live pair that did not open are kept as well: nothing of the previous
// files is deleted.
struct KeptCopiesCase {
  const char* name;
  bool aside_db, aside_log;  // the previous files moved to the application folder
  bool foreign_db;           // a database file of another pair in the data folder
  size_t kept;               // copies kept under new names
};
class FileReplacementKeptCopies : public FileReplacement,
                                  public ::testing::WithParamInterface<KeptCopiesCase> {};

TEST_P(FileReplacementKeptCopies, CopiesBesideABrokenLivePairAreKeptAndTheRestoreProceeds) {
  const KeptCopiesCase& c = GetParam();
  if (c.aside_db) {
    ASSERT_EQ(pb::FileMove(files_.live_db, files_.aside_db), 1);
  }
  if (c.aside_log) {
    ASSERT_EQ(pb::FileMove(files_.live_log, files_.aside_log), 1);
  }
  if (c.foreign_db) {
    fs::remove(local(files_.live_db));
    fs::copy_file(local(files_.staging_db), local(files_.live_db));
  }
  EXPECT_EQ(run(false), ReplacementOutcome::Replaced);
  EXPECT_EQ(opens_as(files_.live_db), "restored");
  EXPECT_EQ(kept_copies().size(), c.kept);
  if (c.kept > 0) {
    EXPECT_EQ(original_files_left(), 2);
    for (const auto& line : log_) EXPECT_EQ(line.rfind("delete ", 0), std::string::npos) << line;
  }
  EXPECT_FALSE(journal_left());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileReplacementKeptCopies,
    ::testing::Values(
        KeptCopiesCase{"DatabaseCopyBesideAForeignDatabaseFile", true, false, true, 3},
        KeptCopiesCase{"BothCopiesBesideAForeignDatabaseFileAlone", true, true, true, 3},
        KeptCopiesCase{"LogCopyWithoutItsLiveLog", false, true, false, 0},
        KeptCopiesCase{"BothCopiesWithoutLiveFiles", true, true, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A replacement whose last delete failed leaves a copy of the replaced pair
// beside a live pair that opens: the next restore deletes it and replaces.
TEST_F(FileReplacement, ACopyLeftByAFailedDeleteGoesWithTheNextRestore) {
  fail_remove_ = {1};  // the set-aside log's delete
  ASSERT_EQ(run(false), ReplacementOutcome::Replaced);
  ASSERT_TRUE(pb::FileExists(files_.aside_log));
  EXPECT_EQ(run_again(), ReplacementOutcome::Replaced);
  EXPECT_EQ(log_.front(), "delete vorel.log 1");
  EXPECT_EQ(opens_as(files_.live_db), "restored");
  EXPECT_FALSE(pb::FileExists(files_.aside_db));
  EXPECT_FALSE(pb::FileExists(files_.aside_log));
}

// Two failures anywhere (moves or deletes): the files of the previous pair
// are never lost; they stand in the data folder or as set-aside copies, and
// stay so through a following restore that fails.
TEST_F(FileReplacement, NoTwoFailuresLoseThePreviousPair) {
  auto check = [this](size_t a, size_t b, bool fresh_staging) {
    SCOPED_TRACE("failed moves " + std::to_string(a) + " and " + std::to_string(b) +
                 (fresh_staging ? ", a fresh staging pair" : ", the staging folder as left"));
    TearDown();
    SetUp();
    moves_.clear();
    log_.clear();
    fail_move_ = {a, b};
    fail_remove_ = {0};
    removes_ = 0;
    if (run(false) == ReplacementOutcome::Replaced) {
      EXPECT_EQ(opens_as(files_.live_db), "restored");
      return;
    }
    EXPECT_EQ(original_files_left(), 2);
    if (run_again(fresh_staging) == ReplacementOutcome::Replaced) {
      EXPECT_EQ(opens_as(files_.live_db), "restored");
    } else {
      EXPECT_EQ(original_files_left(), 2) << "after the next restore";
    }
  };
  for (size_t a = 0; a < 8; ++a)
    for (size_t b = a + 1; b < 9; ++b)
      for (bool fresh_staging : {false, true}) check(a, b, fresh_staging);
}

// ------------------------------------------------------------ both databases

// The replacement of both databases' four files, both running as services,
// with one or two of its moves failing: which move fails, in which phase
// (set-aside, move-in, or the put-back that follows), and whether the
// deletes fail too (a restored file that can neither go back to the staging
// folder nor be deleted keeps its previous file from returning).
struct FourFileFault {
  size_t first;   // the first failing move, 1-based (1-4 set-aside, 5-8 move-in)
  size_t second;  // a later failing move, 0: none
  bool deletes_fail;
};

std::string phase_name(size_t first, size_t move) {
  if (move <= 4) return "SetAside" + std::to_string(move);
  if (first > 4 && move <= 8) return "MoveIn" + std::to_string(move - 4);
  return "PutBack" + std::to_string(move - (first <= 4 ? 4 : 8));
}

std::vector<FourFileFault> four_file_faults() {
  std::vector<FourFileFault> out;
  for (size_t first = 1; first <= 8; ++first)
    for (size_t second = 0; second <= first + 8; second = second == 0 ? first + 1 : second + 1)
      for (bool deletes_fail : {false, true}) out.push_back({first, second, deletes_fail});
  return out;
}

class FourFileReplacement : public FileReplacement,
                            public ::testing::WithParamInterface<FourFileFault> {
 protected:
  void SetUp() override {
    FileReplacement::SetUp();
    res_ = backup_restore::DatabaseFiles::under(kApp, "vorelres");
    make_pair(res_.live_db, "original_res");
    make_pair(res_.staging_db, "restored_res");
    res_original_ = {inode(res_.live_db), inode(res_.live_log)};
    backup_restore::DatabaseServiceModel::install(pb::String(kApp));
    backup_restore::DatabaseServiceModel::start(backup_restore::kVorelService);
    backup_restore::DatabaseServiceModel::start(backup_restore::kVorelresService);
  }
  backup_restore::ReplacementReport run_both() {
    auto business = files_;
    business.runs_as_service = true;
    auto resource = res_;
    resource.runs_as_service = true;
    return backup_restore::replace_database_files({business, resource}, steps());
  }
  backup_restore::DatabaseFiles res_;
  std::vector<ino_t> res_original_;
};

TEST_P(FourFileReplacement, NoFaultLosesAFileOrLeavesAMixedPairUntold) {
  const FourFileFault& f = GetParam();
  fail_move_ = {f.first - 1};
  if (f.second) fail_move_.insert(f.second - 1);
  if (f.deletes_fail) fail_remove_ = {0, 1, 2, 3, 4, 5, 6, 7};
  const backup_restore::ReplacementReport report = run_both();
  release_service_holds();
  ASSERT_EQ(report.outcome,
            f.first <= 4 ? ReplacementOutcome::MoveAsideFailed : ReplacementOutcome::MoveInFailed);

  // The services are started once each, after the last move of the
  // put-back, so that they serve whatever the data folder then holds.
  size_t last_move = 0, starts = 0, first_start = log_.size();
  for (size_t i = 0; i < log_.size(); ++i) {
    if (log_[i].rfind("move ", 0) == 0) last_move = i;
    if (log_[i].rfind("net start ", 0) == 0) {
      ++starts;
      first_start = std::min(first_start, i);
    }
  }
  EXPECT_EQ(starts, 2u);
  EXPECT_GT(first_start, last_move);

  // Nothing of the previous files is deleted.
  EXPECT_EQ(original_files_left(), 2);
  EXPECT_EQ(files_left(res_original_), 2);
  ASSERT_EQ(report.databases.size(), 2u);
  if (!report.put_back_failed) {
    // Told nothing more than the failure: each database is its previous
    // pair again, and the journal is gone.
    EXPECT_EQ(opens_as(files_.live_db), "original");
    EXPECT_EQ(opens_as(res_.live_db), "original_res");
    EXPECT_EQ(inode(files_.live_db), original_[0]);
    EXPECT_EQ(inode(res_.live_log), res_original_[1]);
    EXPECT_FALSE(journal_left());
    return;
  }
  // A put-back failed: the report tells where each previous file is, and
  // that is where it is; the journal stays for the next start.
  EXPECT_TRUE(journal_left());
  EXPECT_TRUE(f.second != 0 || f.deletes_fail);
  const std::vector<std::vector<ino_t>> inodes{original_, res_original_};
  for (size_t d = 0; d < 2; ++d) {
    const auto& db = report.databases[d];
    ASSERT_EQ(db.previous.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      ASSERT_FALSE(pb::is_null(db.previous[k].where)) << db.label << " " << k;
      EXPECT_EQ(inode(db.previous[k].where), inodes[d][k]) << db.previous[k].where.str();
    }
    if (db.in_place == backup_restore::PairInPlace::Previous) {
      EXPECT_EQ(opens_as(d == 0 ? files_.live_db : res_.live_db),
                d == 0 ? "original" : "original_res");
    }
  }
  const std::string text = backup_restore::put_back_failure_text(report);
  EXPECT_EQ(text.rfind("原数据库文件未能全部放回原处，请不要删除下列文件，并与系统管理员联系！", 0), 0u);

  // The next start of the host puts both previous pairs back.
  fail_move_.clear();
  fail_remove_.clear();
  const backup_restore::RecoveryReport r = backup_restore::recover_replacement(steps());
  EXPECT_TRUE(r.resolved);
  EXPECT_EQ(opens_as(files_.live_db), "original");
  EXPECT_EQ(opens_as(res_.live_db), "original_res");
  EXPECT_EQ(inode(files_.live_db), original_[0]);
  EXPECT_EQ(inode(files_.live_log), original_[1]);
  EXPECT_EQ(inode(res_.live_db), res_original_[0]);
  EXPECT_EQ(inode(res_.live_log), res_original_[1]);
  EXPECT_FALSE(journal_left());
}

INSTANTIATE_TEST_SUITE_P(Faults, FourFileReplacement, ::testing::ValuesIn(four_file_faults()),
                         [](const auto& info) {
                           const FourFileFault& f = info.param;
                           std::string name = phase_name(f.first, f.first);
                           if (f.second) name += "_" + phase_name(f.first, f.second);
                           if (f.deletes_fail) name += "_DeletesFail";
                           return name;
                         });

TEST_F(FourFileReplacement, WithoutFaultsBothRestoredPairsAreLiveAndTheServicesServeThem) {
  const backup_restore::ReplacementReport report = run_both();
  EXPECT_EQ(report.outcome, ReplacementOutcome::Replaced);
  EXPECT_EQ(backup_restore::DatabaseServiceModel::held_files(backup_restore::kVorelresService).size(),
            2u);
  release_service_holds();
  EXPECT_EQ(opens_as(files_.live_db), "restored");
  EXPECT_EQ(opens_as(res_.live_db), "restored_res");
  EXPECT_FALSE(journal_left());
  EXPECT_TRUE(kept_copies().empty());
  const std::vector<std::string> commands{
      "net stop \"Adaptive Server Anywhere - vorel\"", "net stop \"Adaptive Server Anywhere - vorelres\"",
      "net start \"Adaptive Server Anywhere - vorel\"", "net start \"Adaptive Server Anywhere - vorelres\""};
  std::vector<std::string> seen;
  for (const auto& l : log_)
    if (l.rfind("net ", 0) == 0) seen.push_back(l);
  EXPECT_EQ(seen, commands);
}

}  // namespace
