// The restore of both databases (shl_6), further edges: the archive root,
// a staged copy that does not open, a failed set-aside move in the middle,
// a reconnection that ends the application, unusual system tables.
#include <functional>

#include "backup_restore_pair_fixture.h"

using namespace backup_test;

// ------------------------------------------------------------ further edges

TEST_F(RestorePair, TheArchiveRootDropsTheLastTwoCharactersWhateverTheyAre) {
  // Chosen: the pair's names with "zz" added. Their roots are then the
  // archives' own names, so the procedures read those names + ".1".
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  for (const std::string& a : {pair.business.str(), pair.resource.str()}) {
    std::filesystem::rename(local(a), local(a + ".1"));
    write_file(a + "zz", "chosen, never read");
  }
  w_dbbackup w;
  choose_archive(pair.resource.str() + "zz");
  expect_question();
  expect_box("信息提示", kRestoredSameVersion);
  run_restore(w);
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(business_name(), pb::String("梅岭社区"));
  EXPECT_EQ(resource_note(), pb::String("当前资料库的版本"));
}

TEST_F(RestorePair, AStagedCopyThatCannotBeOpenedStopsWithTheLiveDatabasesConnected) {
  struct Case {
    const char* name;
    bool business;  // the staged business copy fails; otherwise the resource copy
    const char* text;
  } cases[] = {
      {"business copy", true, "不能正确打开要恢复的系统业务库文件！"},
      {"resource copy", false, "不能正确打开要恢复的系统资源库文件！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pair = write_pair(bak_folder());
    change_live_databases();
    const pb::String key = host::gs_dbkey;
    if (c.business) {
      // The copies open with the settings' key; this one is not theirs.
      host::gs_dbkey = "another key";
    } else {
      // A resource archive of a database with another key: it restores, but
      // the settings do not open it.
      std::filesystem::remove(local(pair.resource.str()));
      const std::string file = apppath() + "\\foreign.db";
      ASSERT_EQ(test_support::create_database_pair(
                    local(file), {host::gs_uid.str(), host::gs_pwd.str(), "another key"},
                    {common::kResourceProcedure},
                    "CREATE TABLE TS_ResSysInit (CommNo TEXT PRIMARY KEY, ResDataVersion TEXT, "
                    "DataBaseNote TEXT, BackupFlag INTEGER);")
                    .sqlcode,
                0);
      pb::RegistrySet(std::string(kOdbcIni) + "\\foreign", "DatabaseFile", pb::String(file));
      host::gs_dbkey = "another key";
      pb::Transaction foreign;
      foreign.DBMS = "ODBC";
      foreign.DBParm = host::make_dbparm("foreign");
      host::gs_dbkey = key;
      foreign.Connect();
      ASSERT_EQ(foreign.SQLCode, 0) << foreign.SQLErrText;
      ASSERT_TRUE(common::backup_archive(foreign, common::kResourceProcedure,
                                         common::root_procedure_form(pair.resource)));
      foreign.Disconnect();
    }
    recorder_->seen.clear();
    w_dbbackup w;
    script_restore(pair, "错误", c.text);
    run_restore(w);
    host::gs_dbkey = key;
    EXPECT_EQ(responder_->pending(), 0u);
    expect_stopped_with_box_closed();
    EXPECT_TRUE(host::sqlca().connected());
    EXPECT_TRUE(host::photosqlca().connected());
    EXPECT_FALSE(w.is_closed());
    EXPECT_EQ(logins_, 0);
    EXPECT_TRUE(exists(staged("vorel.db")));
    EXPECT_FALSE(pb::is_held(local(staged("vorel.db")))) << "no temporary connection open";
    if (!c.business) {
      EXPECT_TRUE(exists(staged("vorelres.db")));
    }
    EXPECT_TRUE(key_exists(std::string(kOdbcIni) + "\\vrbackup")) << "left for the next restore";
    EXPECT_TRUE(key_exists(std::string(kOdbcIni) + "\\vrresbackup"));
    EXPECT_EQ(business_name(), pb::String("改名后的社区"));
    EXPECT_EQ(resource_note(), pb::String("changed"));
    expect_live_untouched();
  }
}

TEST_F(RestorePair, AFailedSecondSetAsideMoveStillTriesTheThirdAndFourthAndPutsBackBeforeTheStart) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  set_roles("1", "0");
  // Held once the business service has stopped, as a stuck engine would.
  // The start command of path A comes before any file is moved back.
  // The start command of path A comes after the files are moved back, so
  // that the service serves whole pairs.
  bool all_back_at_start = false;
  pb::service_manager().on_command = [&](const pb::ServiceCommand& c) {
    if (c.verb == "stop") hold(data("vorel.log"));
    if (c.verb == "start") {
      all_back_at_start = true;
      for (const auto& f : kFiles)
        all_back_at_start = all_back_at_start && exists(data(f)) && !exists(aside(f));
    }
  };
  FileOperationLog ops;
  w_dbbackup w;
  restore_fails_after_login(w, pair, kSetAsideFailed);
  EXPECT_TRUE(all_back_at_start);
  EXPECT_EQ(ops.moves(), (std::vector<std::string>{
                             data("vorel.db") + " " + aside("vorel.db") + " 1",
                             data("vorel.log") + " " + aside("vorel.log") + " -1",
                             data("vorelres.db") + " " + aside("vorelres.db") + " 1",
                             data("vorelres.log") + " " + aside("vorelres.log") + " 1",
                             aside("vorel.db") + " " + data("vorel.db") + " 1",
                             aside("vorelres.db") + " " + data("vorelres.db") + " 1",
                             aside("vorelres.log") + " " + data("vorelres.log") + " 1",
                         }))
      << "the third and fourth set-aside moves were tried";
  release_holds();
  expect_live_untouched();
  EXPECT_EQ(business_name(), pb::String("改名后的社区"));
  EXPECT_EQ(resource_note(), pb::String("changed"));
}

TEST_F(RestorePair, AReconnectionThatEndsTheApplicationShowsNoFailureMessage) {
  struct Case {
    const char* name;
    bool missing_live_log;  // else a staged file that cannot move in
    const char* reconnection_box;  // nullptr: none (the login is given up)
  } cases[] = {
      // The resource database without its log: the other three files are set
      // aside and put back, and the resource database does not open again.
      {"a live file missing", true, "数据库连接失败，需要重新恢复！"},
      {"the login given up after a failed move-in", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pair = write_pair(bak_folder());
    set_roles("0", "1");
    bool others_back = false;
    FileOperationLog ops;
    const std::string spare = apppath() + "\\spare.log";
    pb::service_manager().on_command = [&](const pb::ServiceCommand& cmd) {
      if (cmd.verb == "stop") {
        if (c.missing_live_log)
          std::filesystem::rename(local(data("vorelres.log")), local(spare));
        else
          hold(staged("vorelres.db"));
      }
      if (cmd.verb == "start" && c.missing_live_log)
        others_back = exists(data("vorel.db")) && exists(data("vorel.log")) &&
                      exists(data("vorelres.db"));
    };
    login_answer_ = c.reconnection_box ? std::optional<std::string>("1") : "0";
    recorder_->seen.clear();
    w_dbbackup w;
    choose_archive(pair.business.str());
    expect_question();
    if (c.reconnection_box) expect_box("系统提示", c.reconnection_box);
    EXPECT_THROW(run_restore(w), pb::HaltApplication);
    pb::reset_halting_for_tests();
    EXPECT_EQ(responder_->pending(), 0u);
    EXPECT_EQ(recorder_->seen.size(), c.reconnection_box ? 2u : 1u) << "no failure message";
    EXPECT_EQ(service_commands(), (std::vector<std::string>{
                                      "stop:Adaptive Server Anywhere - vorelres",
                                      "start:Adaptive Server Anywhere - vorelres"}));
    pb::service_manager().clear();
    release_holds();
    if (c.missing_live_log) {
      EXPECT_TRUE(others_back) << "the service starts once the files are back";
      const auto moves = ops.moves();
      ASSERT_GE(moves.size(), 4u);
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(moves[i], data(kFiles[i]) + " " + aside(kFiles[i]) + " 1")
            << "the three other set-aside moves ran";
      EXPECT_EQ(logins_, 0);
      for (const auto& f : {"vorel.db", "vorel.log", "vorelres.db"}) {
        EXPECT_TRUE(exists(data(f))) << f << " put back";
        EXPECT_FALSE(exists(aside(f))) << f;
      }
      // The log comes back so that the next case starts from a whole pair.
      std::filesystem::rename(local(spare), local(data("vorelres.log")));
      reconnect();
    } else {
      EXPECT_EQ(logins_, 1);
      expect_live_untouched();
    }
  }
}

TEST_F(RestorePair, ARestoredSystemTableWithoutOrWithSeveralRowsStillGivesATitle) {
  // The settings read takes no condition and is not tested: no message, and
  // the title is built from whatever the six settings hold afterwards.
  struct Case {
    const char* name;
    const char* prepare;  // run on the live database before the pair is written
    bool settings_kept;   // no row: the settings keep what they held
  } cases[] = {
      {"no row", "DELETE FROM TS_SysInit", true},
      {"two rows",
       "INSERT INTO TS_SysInit (CommNo, CommName, DistrictName, StreetName, CenterIp, CenterPort, "
       "SystemVersion, BackupFlag) VALUES ('0001', '别的社区', '别区', '别街', '10.0.0.9', '81', "
       "'1.0.0', NULL)",
       false},
  };
  host::w_main m;
  pb::run_modeless(m);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_marks(pb::Long(pb::null), pb::Long(pb::null));
    exec(host::sqlca(), c.prepare);
    const auto pair = write_pair(bak_folder());
    m.set_title("系统(旧)");
    host::gs_commno = kCommno;
    host::gs_commname = "旧社区";
    host::gs_district = "旧区";
    host::gs_street = "旧街";
    host::gs_centerip = "10.1.1.1";
    host::gs_centerport = "80";
    recorder_->seen.clear();
    w_dbbackup w;
    restore_succeeds(w, pair);
    EXPECT_EQ(recorder_->seen.size(), 2u) << "no message of the read";
    if (c.settings_kept) {
      EXPECT_EQ(host::gs_commno, pb::String(kCommno));
      EXPECT_EQ(host::gs_commname, pb::String("旧社区"));
      EXPECT_EQ(host::gs_district, pb::String("旧区"));
      EXPECT_EQ(host::gs_street, pb::String("旧街"));
      EXPECT_EQ(host::gs_centerip, pb::String("10.1.1.1"));
      EXPECT_EQ(host::gs_centerport, pb::String("80"));
    }
    EXPECT_EQ(m.title(), pb::String("系统(") + host::gs_district + "_" + host::gs_street + "_" +
                             host::gs_commname + ", 编号" + host::gs_commno + ")");
    // The next case starts from this community's row.
    if (c.settings_kept)
      exec(host::sqlca(),
           "INSERT INTO TS_SysInit (CommNo, CommName, DistrictName, StreetName, CenterIp, "
           "CenterPort, SystemVersion, BackupFlag) VALUES (?, '梅岭社区', '梅岭区', '梅岭街道', "
           "'10.2.2.2', '80', '1.0.0', NULL)",
           {pb::Value(kCommno)});
  }
  m.close_window();
}
