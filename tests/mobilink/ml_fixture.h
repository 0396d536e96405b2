// A scratch installation for runs of the real stand-in MobiLink client: drive
// C: mapped to a fresh temporary folder, a registry file of its own with the
// data source "vorel", the business database with its publications and the
// community's subscriptions re-pointed at a synchronisation server stand-in
// on an ephemeral loopback port, and the client program in the application
// folder under its Windows name.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/globals.h"
#include "platform/db/engine.h"
#include "platform/files.h"
#include "platform/guard.h"
#include "platform/mobilink/mobilink.h"
#include "platform/registry.h"
#include "platform/responder.h"
#include "platform/runtime.h"
#include "support/scratch_drive.h"
#include "syncserver.h"
#include "support/database_pair.h"

namespace mltest {

namespace fs = std::filesystem;

inline const char* kCommNo = "C001";
inline const char* kDbPwd = "Db-Secret;77";  // a ";" that a careless split would leak
inline const char* kDbKey = "Key-Secret-55";
inline const char* kMlPwd = "Ml-Secret-99";

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// /proc/PID/<what> with its NULs turned into blanks.
inline std::string proc_text(int64_t pid, const char* what) {
  std::string s = read_file("/proc/" + std::to_string(pid) + "/" + what);
  for (char& c : s) {
    if (c == '\0') c = ' ';
  }
  return s;
}

inline bool process_exists(int64_t pid) {
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

class MlFixture : public test_support::ScratchDrive {
 protected:
  MlFixture() : ScratchDrive("vorel-mltest", {"app/data"}) {}
  void SetUp() override {
    ScratchDrive::SetUp();
    responder_ = std::make_shared<pb::ScriptedResponder>();
    old_responder_ = pb::set_box_responder(responder_);
    pb::set_dbmlsync_cancel_grace(std::chrono::milliseconds(3000));
    // No installation here: the test program lets the client's test options
    // act itself.
    pb::set_test_facilities(true);

    make_database();
    port_ = server_.start(0, root_ / "syncserver.db");
    ASSERT_GT(port_, 0);
    repoint("127.0.0.1", std::to_string(port_));

    fs::create_symlink(DBMLSYNC_PATH, root_ / "c" / "app" / "dbmlsync.exe");
    host::gs_apppath = "c:\\app";
    host::gs_pwd = db_pwd_;
    host::gs_dbkey = db_key_;
    host::gs_commno = kCommNo;
  }

  void TearDown() override {
    server_.stop();
    pb::set_box_responder(old_responder_);
    pb::set_dbmlsync_cancel_grace(std::chrono::milliseconds(5000));
    pb::set_test_facilities(false);
    ScratchDrive::TearDown();
  }

  // The synchronisation server holds its answer for a minute: only a cancel
  // or a kill ends the run.
  void hold_server_answer() {
    syncserver::Scenario sc;
    sc.delay_ms = 60000;
    server_.set_scenario(sc);
  }

  std::unique_ptr<pb::db::DatabaseConnection> open_db() {
    std::string error;
    auto c = test_support::open_database_pair(local("app/data/vorel.db"), {"dba", db_pwd_, db_key_},
                                              error);
    EXPECT_TRUE(c) << error;
    return c;
  }

  void exec(pb::db::DatabaseConnection& c, const std::string& sql) {
    auto o = c.execute(sql, {}, true);
    ASSERT_EQ(o.sqlcode, 0) << sql << ": " << o.text;
  }

  void make_database() {
    auto o = test_support::create_database_pair(local("app/data/vorel.db"),
                                                {"dba", db_pwd_, db_key_});
    ASSERT_EQ(o.sqlcode, 0) << o.text;
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\vorel";
    ASSERT_EQ(pb::RegistrySet(key, "DatabaseFile", "C:\\app\\data\\vorel.db"), 1);
    pb::RegistrySet(key, "UID", "dba");
    auto c = open_db();
    ASSERT_TRUE(c);
    const char* pubs[] = {"pub_vorel", "pub_down", "pub_report_upload", "pub_report_download",
                          "pub_vorelvote", "pub_ts_mobilink"};
    for (int i = 0; i < 6; ++i) {
      exec(*c, "INSERT INTO SYSPUBLICATION (publication_id, publication_name) VALUES (" +
                   std::to_string(i + 1) + ", '" + pubs[i] + "')");
      exec(*c, "INSERT INTO SYSSYNC (publication_id, site_name, progress) VALUES (" +
                   std::to_string(i + 1) + ", NULL, NULL)");
      exec(*c, "INSERT INTO SYSSYNC (publication_id, site_name, progress) VALUES (" +
                   std::to_string(i + 1) + ", '" + kCommNo + "', 5000)");
    }
    exec(*c, std::string("INSERT INTO SYSSYNC (publication_id, site_name) VALUES (NULL, '") +
                 kCommNo + "')");
  }

  // Points the community's subscriptions at a server, as re-pointing does.
  void repoint(const std::string& host, const std::string& port) {
    auto c = open_db();
    ASSERT_TRUE(c);
    const char* pubs[] = {"pub_vorel", "pub_down", "pub_report_upload", "pub_report_download",
                          "pub_vorelvote", "pub_ts_mobilink"};
    const std::string adr = " TYPE 'TCPIP' ADDRESS 'host=" + host + ";port=" + port + "'";
    exec(*c, std::string("ALTER SYNCHRONIZATION USER \"") + kCommNo + "\"" + adr);
    for (const char* p : pubs) {
      exec(*c, std::string("ALTER SYNCHRONIZATION SUBSCRIPTION TO ") + p + " FOR \"" + kCommNo +
                   "\"" + adr + " option sv='ver1',sa='OFF',st='ON',uo='ON'");
    }
  }

  // progress and last_download_time of the community's subscription.
  std::pair<int64_t, std::string> subscription_state(int publication_id) {
    auto c = open_db();
    std::vector<pb::Value> row;
    auto o = c->select_row(
        "SELECT progress, last_download_time FROM SYSSYNC WHERE publication_id = ? AND "
        "site_name = ?",
        {pb::Value(publication_id), pb::Value(kCommNo)}, row);
    EXPECT_EQ(o.sqlcode, 0) << o.text;
    if (o.sqlcode != 0) return {-1, ""};
    return {row[0].as_longlong().value_or(-1), pb::text_or_empty(row[1].as_string())};
  }

  // The database's password and key (a derived fixture may set others in
  // its constructor).
  std::string db_pwd_ = kDbPwd;
  std::string db_key_ = kDbKey;
  int port_ = 0;
  syncserver::SyncServer server_;
  std::shared_ptr<pb::ScriptedResponder> responder_;
  std::shared_ptr<pb::BoxResponder> old_responder_;
};

// The seven strings of a run as the driver hands them to the runtime.
inline std::string connect_switch() {
  return std::string(" -c \"dsn=vorel;PWD=") + kDbPwd + ";DBKEY=" + kDbKey + "\"";
}
inline const char* kOtherSwitches = " -Q  -vn -o c:\\dbmlsync.txt -k ";

}  // namespace mltest
