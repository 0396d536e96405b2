// The declared calls of dp_dbbackup and dp_res_dbbackup against the database
// engine stand-in: a backup writes the archive at its root + ".1", a restore
// on the other database's connection gives the content back, and failure is
// the SQL code -1 only.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/archive.h"
#include "platform/db/engine.h"
#include "platform/db/transaction.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "support/scratch_drive.h"
#include "support/database_pair.h"

namespace {

namespace fs = std::filesystem;

const char* kUid = "dba";
// The semicolon is also the separator of the connect string, so connect() sends a password
// containing it, unquoted, between UID and DBKey.
const char* kPwd = "pw;x";
const char* kKey = "key";

// Gives each test two live databases, vorel and vorelres, with an open connection to each. The
// drive letter C: maps to root_ / "c", which is why the same file appears here both as a Windows
// path and as a path under root_.
class ArchiveProcedures : public test_support::ScratchDrive {
 protected:
  // app/data holds the live databases, app/backup receives restored copies, and bak holds the
  // archives.
  ArchiveProcedures() : ScratchDrive("vorel-common-proc", {"app/data", "app/backup", "bak"}) {}
  void SetUp() override {
    ScratchDrive::SetUp();
    // Each database is created with its own procedure only; the failure test depends on vorel
    // lacking the other one. The flag starts at 6, so a 7 found later can only come from a test's
    // update.
    make_db("vorel", "vorel", pb::db::kProcBackup,
            "CREATE TABLE TS_SysInit (CommNo TEXT PRIMARY KEY, BackupFlag INTEGER);"
            "INSERT INTO TS_SysInit VALUES ('3201', 6);");
    make_db("vorelres", "vorelres", pb::db::kProcResBackup,
            "CREATE TABLE TS_ResSysInit (CommNo TEXT PRIMARY KEY, BackupFlag INTEGER);"
            "INSERT INTO TS_ResSysInit VALUES ('3201', 6);");
    business_ = connect("vorel");
    resource_ = connect("vorelres");
  }
  // The connections are released before the base class tears down the drive that holds their
  // database files.
  void TearDown() override {
    business_.reset();
    resource_.reset();
    ScratchDrive::TearDown();
  }

  // A failed ASSERT here leaves only this helper, not SetUp, so the later steps still run and may
  // report follow-on failures.
  void make_db(const std::string& name, const std::string& dsn, const char* procedure,
               const std::string& schema) {
    pb::db::Outcome o = test_support::create_database_pair(
        root_ / "c" / "app" / "data" / (name + ".db"), {kUid, kPwd, kKey}, {procedure}, schema);
    ASSERT_EQ(o.sqlcode, 0) << o.text;
    // connect() names only the DSN; this registry value is what ties that DSN to the database
    // file.
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\" + dsn;
    ASSERT_EQ(pb::RegistrySet(key, "DatabaseFile", "C:\\app\\data\\" + name + ".db"), 1);
  }

  std::unique_ptr<pb::Transaction> connect(const std::string& dsn) {
    auto t = std::make_unique<pb::Transaction>();
    t->DBMS = "ODBC";
    t->DBParm = "ConnectString='DSN=" + dsn + ";UID=" + kUid + ";PWD=" + kPwd + ";DBKey=" + kKey +
                "'";
    t->Connect();
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. A transaction that failed to connect is therefore still returned.
    EXPECT_EQ(t->SQLCode, 0) << t->SQLErrText.str();
    return t;
  }

  // The BackupFlag that a database file holds.
  int64_t mark_in(const fs::path& db_file, const std::string& table) {
    // Opens the file directly, without a DSN or registry entry, so restored copies in the staging
    // folder can be read too.
    std::string error;
    auto c = pb::db::DatabaseConnection::open(db_file, kUid, kPwd, kKey, error);
    EXPECT_TRUE(c) << error;
    if (!c) return -1;
    std::vector<pb::Value> row;
    pb::db::Outcome o = c->select_row("SELECT BackupFlag FROM " + table + " WHERE CommNo = '3201'",
                                      {}, row);
    EXPECT_EQ(o.sqlcode, 0) << o.text;
    // A missing row or a null flag gives -1, which cannot be confused with the marks 6 and 7.
    return row.empty() ? -1 : row[0].as_longlong().value_or(-1);
  }

  std::unique_ptr<pb::Transaction> business_, resource_;
};

TEST_F(ArchiveProcedures, PairRoundTripKeepsTheUncommittedMark) {
  // With no archives yet the sequence is 01: office 3201 on 2026-12-20 gives mbak_3201_ + 20261220
  // + 01 + .1.
  common::ArchivePair pair = common::find_free_pair("C:\\bak\\", "3201", "", {2026, 12, 20});
  ASSERT_EQ(pair.business.str(), "C:\\bak\\mbak_3201_2026122001.1");

  // The mark is written without a commit, just before the archives.
  business_->Execute("UPDATE TS_SysInit SET BackupFlag = ? WHERE CommNo = ?",
                     {pb::Value(int64_t{7}), pb::Value("3201")});
  resource_->Execute("UPDATE TS_ResSysInit SET BackupFlag = ? WHERE CommNo = ?",
                     {pb::Value(int64_t{7}), pb::Value("3201")});

  // The backup runs on the same transaction that holds the pending update. An archive of committed
  // data alone would carry 6, and the final checks would fail.
  EXPECT_TRUE(common::backup_archive(*business_, common::kBusinessProcedure,
                                     common::root_procedure_form(pair.business)))
      << business_->SQLErrText.str();
  EXPECT_TRUE(common::backup_archive(*resource_, common::kResourceProcedure,
                                     common::root_procedure_form(pair.resource)))
      << resource_->SQLErrText.str();
  // The pair's names already end in .1 while the procedure takes a root, so this also checks that
  // root_procedure_form leads back to the same file.
  EXPECT_TRUE(pb::FileExists(pair.business));
  EXPECT_TRUE(pb::FileExists(pair.resource));

  // Each archive comes back through the other database's procedure.
  EXPECT_TRUE(common::restore_archive(*resource_, common::kResourceProcedure,
                                      common::procedure_form("C:\\app\\backup\\vorel.db"),
                                      common::restore_root_procedure_form(pair.business)))
      << resource_->SQLErrText.str();
  EXPECT_TRUE(common::restore_archive(*business_, common::kBusinessProcedure,
                                      common::procedure_form("C:\\app\\backup\\vorelres.db"),
                                      common::restore_root_procedure_form(pair.resource)))
      << business_->SQLErrText.str();
  // Restores go to the staging folder, leaving the live files in app/data alone; each yields a
  // .log beside its .db.
  const fs::path staging = root_ / "c" / "app" / "backup";
  EXPECT_TRUE(fs::exists(staging / "vorel.log"));
  EXPECT_TRUE(fs::exists(staging / "vorelres.log"));
  EXPECT_EQ(mark_in(staging / "vorel.db", "TS_SysInit"), 7);
  EXPECT_EQ(mark_in(staging / "vorelres.db", "TS_ResSysInit"), 7);
}

TEST_F(ArchiveProcedures, NextSearchSeesTheWrittenPair) {
  common::ArchivePair first = common::find_free_pair("C:\\bak\\", "3201", "", {2026, 12, 20});
  ASSERT_TRUE(common::backup_archive(*resource_, common::kResourceProcedure,
                                     common::root_procedure_form(first.resource)));
  // Only the resource archive was written: the next pair skips the number.
  common::ArchivePair second = common::find_free_pair("C:\\bak\\", "3201", "", {2026, 12, 20});
  // The business name with 01 is still free, but a pair needs both names free under one number.
  EXPECT_EQ(second.sequence, "02");
  // A single search looks at the business prefix alone, so the resource archive does not block 01.
  EXPECT_EQ(common::find_free_single("C:\\bak\\", common::kBusinessPrefix, "3201", "",
                                     {2026, 12, 20}),
            first.business);
}

TEST_F(ArchiveProcedures, FailureIsReportedBySqlCodeMinusOne) {
  const pb::String name = "C:\\bak\\mbak_3201_2026122001.1";
  // This first backup has to succeed, since the next call needs an existing file to collide with.
  ASSERT_TRUE(common::backup_archive(*business_, common::kBusinessProcedure,
                                     common::root_procedure_form(name)));
  // An existing archive is never overwritten.
  EXPECT_FALSE(common::backup_archive(*business_, common::kBusinessProcedure,
                                      common::root_procedure_form(name)));
  EXPECT_EQ(business_->SQLCode, -1);
  // A database that lacks the procedure.
  EXPECT_FALSE(common::backup_archive(*business_, common::kResourceProcedure,
                                      common::root_procedure_form("C:\\bak\\x.1")));
  // A folder that does not exist.
  EXPECT_FALSE(common::backup_archive(*resource_, common::kResourceProcedure,
                                      common::root_procedure_form("C:\\nowhere\\rbak_1.1")));
  // A restore from an archive that is not there.
  EXPECT_FALSE(common::restore_archive(*resource_, common::kResourceProcedure,
                                       common::procedure_form("C:\\app\\backup\\vorel.db"),
                                       common::restore_root_procedure_form("C:\\bak\\none.1")));
}

}  // namespace
