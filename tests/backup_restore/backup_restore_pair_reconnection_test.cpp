// The restore of both databases (shl_6), its last phase: the login again
// after the replacement, and the application's connection to the restored
// databases with the settings read from them.
#include <functional>

#include "backup_restore_pair_fixture.h"

using namespace backup_test;

// ------------------------------------------------------------ the reconnection

TEST_F(RestorePair, ALoginGivenUpEndsTheApplicationBeforeTheSettingsAreRead) {
  const auto pair = write_pair(bak_folder());
  host::w_main m;
  pb::run_modeless(m);
  m.set_title("系统(旧)");
  host::gs_commname = "旧名";
  // The answer "0" gives the login up. The success box is still scripted because it comes before
  // the login.
  login_answer_ = "0";
  w_dbbackup w;
  script_restore(pair, "信息提示", kRestoredSameVersion);
  // The halt comes out of the login, after the new files have been moved in. The name and the
  // title therefore still show the old settings, while no staged or set-aside file is left.
  EXPECT_THROW(run_restore(w), pb::HaltApplication);
  EXPECT_TRUE(pb::halting());
  EXPECT_EQ(host::gs_commname, pb::String("旧名"));
  EXPECT_EQ(m.title(), pb::String("系统(旧)"));
  // The halt flag is still set after the exception has been caught, so it is cleared by hand
  // before the test goes on.
  pb::reset_halting_for_tests();
  expect_no_leftovers();
  EXPECT_TRUE(usable("vorel"));
  m.close_window();
}

// No answer is not the same as "0": the restore goes on, reads the settings and does not end the
// application.
TEST_F(RestorePair, ALoginClosedWithoutAnAnswerLetsTheRestoreFinish) {
  const auto pair = write_pair(bak_folder());
  login_answer_ = std::nullopt;
  w_dbbackup w;
  script_restore(pair, "信息提示", kRestoredSameVersion);
  run_restore(w);
  EXPECT_FALSE(pb::halting());
  EXPECT_EQ(host::gs_commname, pb::String("梅岭社区"));
}

// These tests call wf_app_connection directly, without archives or a replacement. Each one
// disconnects the business transaction first, so that the call has to open it again.
class AppConnection : public BackupWindowFixture {};

TEST_F(AppConnection, ABusinessDatabaseThatCannotOpenEndsTheApplicationAfterOneMessage) {
  host::sqlca().Disconnect();
  // Kept for comparing identity: the resource object may be replaced only once the business
  // database has opened, and here it never does.
  auto resource = host::photosqlca_ptr();
  host::gs_pwd = "wrong";
  // The message names the database that the business transaction carries.
  expect_box("系统提示", "数据库" + host::sqlca().Database.str() + "连接失败，需要重新恢复！");
  w_dbbackup w;
  EXPECT_THROW(w.wf_app_connection(), pb::HaltApplication);
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(boxes().size(), 1u) << "no second connection is tried";
  EXPECT_EQ(host::photosqlca_ptr(), resource) << "the resource object stays as it was";
  EXPECT_EQ(logins_, 0);
}

TEST_F(AppConnection, AResourceDatabaseThatCannotOpenEndsTheApplication) {
  host::sqlca().Disconnect();
  // Only the resource data source points to a missing file. The business database opens first and
  // stays connected, and the message names no database.
  pb::RegistrySet(std::string(kOdbcIni) + "\\vorelres", "DatabaseFile",
                  pb::String(apppath() + "\\data\\missing.db"));
  expect_box("系统提示", "数据库连接失败，需要重新恢复！");
  w_dbbackup w;
  EXPECT_THROW(w.wf_app_connection(), pb::HaltApplication);
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_TRUE(host::sqlca().connected());
  EXPECT_FALSE(host::photosqlca().connected());
  EXPECT_EQ(logins_, 0);
}

// The upgrade text appears only when both versions are known and differ. An empty former version
// is a value and differs from 1.0.0, while a null on either side gives the plain success text.
TEST_F(AppConnection, TheVersionMessageComparesTheFormerVersionExactly) {
  struct Case {
    const char* name;
    pb::String old_version;
    std::optional<std::string> db_version;  // nullopt: null in the row
    const char* text;
  } cases[] = {
      {"equal", "1.0.0", "1.0.0", kRestoredSameVersion},
      {"differs", "0.9", "1.0.0",
       "数据恢复成功，本Kestrin的版本号现为：1.0.0\r\n原版本号为：0.9，需要重新进行升级！"},
      {"former empty", "", "1.0.0",
       "数据恢复成功，本Kestrin的版本号现为：1.0.0\r\n原版本号为：，需要重新进行升级！"},
      {"former null", pb::String(pb::null), "1.0.0", kRestoredSameVersion},
      {"null in the row", "1.0.0", std::nullopt, kRestoredSameVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row must be written before the disconnect below. From the second case on, this runs over
    // the connection that the previous case opened.
    exec(host::sqlca(), "UPDATE TS_SysInit SET SystemVersion = ?",
         {c.db_version ? pb::Value(*c.db_version) : pb::Value()});
    host::sqlca().Disconnect();
    w_dbbackup w;
    w.is_oldversion = c.old_version;
    expect_box("信息提示", c.text);
    // The login count runs on through the cases, so each one checks for a single login more than
    // before.
    const int logins = logins_;
    w.wf_app_connection();
    EXPECT_EQ(responder_->pending(), 0u);
    EXPECT_TRUE(w.is_closed());
    EXPECT_EQ(logins_, logins + 1);
    EXPECT_TRUE(host::sqlca().connected());
    EXPECT_TRUE(host::photosqlca().connected());
  }
}

TEST_F(AppConnection, ANewResourceObjectTakesTheOldOnesPlace) {
  host::sqlca().Disconnect();
  auto old_resource = host::photosqlca_ptr();
  expect_box("信息提示", kRestoredSameVersion);
  w_dbbackup w;
  w.is_oldversion = "1.0.0";
  w.wf_app_connection();
  EXPECT_NE(host::photosqlca_ptr(), old_resource);
  EXPECT_TRUE(host::photosqlca().connected());
  EXPECT_EQ(host::photosqlca().DBMS, pb::String("ODBC"));
}
