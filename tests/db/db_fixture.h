// A scratch installation for the database tests: drive C: mapped to a fresh
// temporary folder, a registry file of its own (test_support::ScratchDrive),
// and helpers to make database
// pairs and data sources in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/db/engine.h"
#include "platform/db/transaction.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "support/scratch_drive.h"
#include "support/database_pair.h"

namespace dbtest {

namespace fs = std::filesystem;

inline const char* kUid = "dba";
inline const char* kPwd = "s3cret;pw";
inline const char* kKey = "k3y'=x";

class DbFixture : public test_support::ScratchDrive {
 public:
  DbFixture() : ScratchDrive("vorel-dbtest", {"app/data", "app/backup", "bak"}) {}
  void SetUp() override {
    ScratchDrive::SetUp();
    pb::db::set_busy_timeout_ms(0);
  }
  void TearDown() override {
    pb::db::set_busy_timeout_ms(pb::db::kDefaultBusyTimeoutMs);
    ScratchDrive::TearDown();
  }

  // Creates app\data\<name>.db with the test credentials, one table T and
  // the given procedures, and registers data source `dsn` for it.
  void make_db(const std::string& name, const std::string& dsn,
               std::vector<std::string> procs = {pb::db::kProcBackup},
               const std::string& schema =
                   "CREATE TABLE T (id INTEGER PRIMARY KEY, name TEXT, amount INTEGER, "
                   "score REAL, stamp TIMESTAMP);"
                   "INSERT INTO T VALUES (1, 'one', 10, 1.5, '2026-12-20 08:30:00');"
                   "INSERT INTO T VALUES (2, NULL, NULL, NULL, NULL);") {
    auto o = test_support::create_database_pair(local("app/data/" + name + ".db"),
                                                {kUid, kPwd, kKey}, std::move(procs), schema);
    ASSERT_EQ(o.sqlcode, 0) << o.text;
    register_dsn(dsn, "C:\\app\\data\\" + name + ".db");
  }

  void register_dsn(const std::string& dsn, const std::string& windows_file) {
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\" + dsn;
    ASSERT_EQ(pb::RegistrySet(key, "DatabaseFile", windows_file), 1);
    pb::RegistrySet(key, "UID", "dba");
    pb::RegistrySet("HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources", dsn,
                    "Adaptive Server Anywhere 9.0");
  }

  static std::string dbparm(const std::string& dsn, const std::string& uid = kUid,
                            const std::string& pwd = kPwd, const std::string& key = kKey) {
    return "ConnectString='DSN=" + dsn + ";UID=" + uid + ";PWD=" + pwd + ";DBKey=" + key + "'";
  }

  std::unique_ptr<pb::Transaction> connect(const std::string& dsn, const std::string& uid = kUid,
                                           const std::string& pwd = kPwd,
                                           const std::string& key = kKey) {
    auto t = std::make_unique<pb::Transaction>();
    t->DBMS = "ODBC";
    t->DBParm = dbparm(dsn, uid, pwd, key);
    t->Connect();
    return t;
  }
};

}  // namespace dbtest
