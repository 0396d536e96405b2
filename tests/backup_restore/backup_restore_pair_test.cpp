// The restore of both databases (shl_6): a whole restore, the services
// stopped and started around the replacement, and the request with its
// archive pair. The staging, the replacement, the reconnection and further
// edges have files of their own (backup_restore_pair_*_test.cpp).
// Every failure leaves the live databases whole and usable.
#include <functional>

#include "backup_restore_pair_fixture.h"

using namespace backup_test;

// ------------------------------------------------------------ success

TEST_F(RestorePair, RestoresBothDatabasesAsTheyWereArchivedAndLogsInAgain) {
  // A name that neither database holds, so that the later check can pass only if the settings were
  // read again.
  host::gs_commname = "旧名";
  const auto pair = write_pair(bak_folder());
  // Changed after archiving, so that the archived and the live values differ. Otherwise a restore
  // that replaced nothing would pass too.
  change_live_databases();
  ASSERT_EQ(business_name(), pb::String("改名后的社区"));

  w_dbbackup w;
  w.open_event();
  restore_succeeds(w, pair);

  ASSERT_EQ(recorder_->seen.size(), 2u);
  EXPECT_EQ(recorder_->seen[0].buttons, pb::Buttons::YesNo);
  EXPECT_EQ(recorder_->seen[0].default_button, 2) << "No preselected";
  EXPECT_FALSE(recorder_->seen[1].wait_box_open) << "closed before the reconnection";
  EXPECT_EQ(recorder_->seen[1].pointer, pb::Pointer::Arrow);
  // On success the box is closed before the message, and the login follows the message. A failed
  // replacement runs the other way round: there the login finds the box still open.
  EXPECT_EQ(wait_box_at_login_, std::vector<bool>{false});
  EXPECT_TRUE(w.is_closed()) << "the reconnection closes the window";
  EXPECT_EQ(logins_, 1);
  ASSERT_TRUE(host::sqlca().connected());
  ASSERT_TRUE(host::photosqlca().connected());
  EXPECT_EQ(business_name(), pb::String("梅岭社区"));
  EXPECT_EQ(resource_note(), pb::String("当前资料库的版本"));
  EXPECT_EQ(host::gs_commname, pb::String("梅岭社区")) << "settings reloaded";
  EXPECT_EQ(host::gs_commno, pb::String(kCommno));
  // The version is read from the live database before the replacement. It equals the archived
  // 1.0.0, hence the plain success text.
  EXPECT_EQ(w.is_oldversion, pb::String("1.0.0"));
  expect_no_leftovers();
  // Only the keys with the connection values are deleted. The names listed under ODBC Data Sources
  // stay, as the next checks show.
  EXPECT_FALSE(key_exists(std::string(kOdbcIni) + "\\vrbackup"));
  EXPECT_FALSE(key_exists(std::string(kOdbcIni) + "\\vrresbackup"));
  pb::String entry;
  EXPECT_EQ(pb::RegistryGet(std::string(kOdbcIni) + "\\ODBC Data Sources", "vrbackup", entry), 1);
  EXPECT_EQ(entry, pb::String("Adaptive Server Anywhere 9.0")) << "the entries stay";
  EXPECT_EQ(pb::RegistryGet(std::string(kOdbcIni) + "\\ODBC Data Sources", "vrresbackup", entry), 1);
  EXPECT_FALSE(host::w_mesg_is_open());
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
  EXPECT_EQ(pb::GetCurrentDirectory(), pb::String(apppath()));
  EXPECT_TRUE(service_commands().empty()) << "no database runs as a service";

  ASSERT_EQ(file_requests_.size(), 1u);
  EXPECT_EQ(file_requests_[0].title, pb::String("确认要恢复的业务库和资料库在同一目录下，选择一个打开"));
  EXPECT_EQ(file_requests_[0].extension, pb::String("dbback"));
  EXPECT_EQ(file_requests_[0].filter, pb::String("数据库恢复文件(*.1),*.1"));

  int backupdb_calls = 0;
  for (const auto& e : pb::transcript().entries())
    if (e.kind == "host") ++backupdb_calls;
  EXPECT_EQ(backupdb_calls, 1) << "gf_backupdb once";
}

// The partner's name is derived from the chosen one, so choosing either file must restore both
// databases. Both values are checked because a mix-up of the two would show in one of them.
TEST_F(RestorePair, TheResourceArchiveChosenGivesTheSamePair) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  w_dbbackup w;
  choose_archive(pair.resource.str());
  expect_question();
  expect_box("信息提示", kRestoredSameVersion);
  run_restore(w);
  EXPECT_EQ(business_name(), pb::String("梅岭社区"));
  EXPECT_EQ(resource_note(), pb::String("当前资料库的版本"));
  expect_no_leftovers();
}

TEST_F(RestorePair, AnotherVersionInTheRestoredDatabaseAsksForAnUpgrade) {
  const auto pair = write_pair(bak_folder());
  // Set after archiving: the live row says 2.0.0 and the archive 1.0.0. The former version in the
  // message is therefore 2.0.0 and the present one 1.0.0.
  exec(host::sqlca(), "UPDATE TS_SysInit SET SystemVersion = ?", {pb::Value("2.0.0")});
  w_dbbackup w;
  restore_showing(w, pair, "信息提示",
                  "数据恢复成功，本Kestrin的版本号现为：1.0.0\r\n原版本号为：2.0.0，需要重新进行升级！");
  EXPECT_EQ(system_version(), pb::String("1.0.0"));
}

// The title is cut at its first opening bracket and the new bracket is appended. "系统(一)(二)" keeps
// only "系统", a title that starts with a bracket keeps nothing, and one without a bracket is kept
// whole.
TEST_F(RestorePair, TheMainTitleIsRebuiltFromTheRestoredSettings) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"Kestrin社区管理信息系统(旧区_旧街_旧社区, 编号1)",
       "Kestrin社区管理信息系统(梅岭区_梅岭街道_梅岭社区, 编号3201)"},
      {"(开头就是括号)", "(梅岭区_梅岭街道_梅岭社区, 编号3201)"},
      {"系统(一)(二)", "系统(梅岭区_梅岭街道_梅岭社区, 编号3201)"},
      {"没有括号", "没有括号(梅岭区_梅岭街道_梅岭社区, 编号3201)"},
  };
  host::w_main m;
  pb::run_modeless(m);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    m.set_title(c.before);
    // The previous round left the restored district here, so it is made stale again to show that
    // each restore reads it anew.
    host::gs_district = "旧区";
    const auto pair = write_pair(bak_folder());
    w_dbbackup w;
    script_restore(pair, "信息提示", kRestoredSameVersion);
    run_restore(w);
    EXPECT_EQ(m.title(), pb::String(c.after));
    EXPECT_EQ(host::gs_district, pb::String("梅岭区"));
  }
  m.close_window();
}

TEST_F(RestorePair, AReadOnlyCopyLeftInTheApplicationFolderIsClearedFirst) {
  const auto pair = write_pair(bak_folder());
  // The live pair is whole and opens, so this copy is not the only one of its file and may be
  // deleted. Were it left, it would stand where the live vorel.db is to be set aside.
  write_file(aside("vorel.db"), "left by an earlier restore");
  ASSERT_TRUE(pb::SetFileAttributes(pb::String(aside("vorel.db")), pb::kReadOnly));
  w_dbbackup w;
  restore_succeeds(w, pair);
  expect_no_leftovers();
  EXPECT_TRUE(usable("vorel"));
}

TEST_F(RestorePair, OldFilesInTheStagingFolderAreClearedBeforeTheArchivesAreRestored) {
  const auto pair = write_pair(bak_folder());
  for (const auto& f : kFiles) {
    write_file(staged(f), "stale");
    // Read-only files resist both deleting and overwriting, so the attribute has to be taken off
    // before the staging folder can be cleared.
    pb::SetFileAttributes(pb::String(staged(f)), pb::kReadOnly);
  }
  w_dbbackup w;
  restore_succeeds(w, pair);
  expect_no_leftovers();
}

// ------------------------------------------------------------ services

TEST_F(RestorePair, ServicesAreStoppedAfterTheirConnectionAndStartedAfterTheMoveIn) {
  // With both roles at "1" the services hold the live files as well as the host's connections do.
  // Both holders must let go before a file can move.
  set_roles("1", "1");
  backup_restore::start_database_services(host::gs_apppath);
  ASSERT_TRUE(backup_restore::DatabaseServiceModel::running(backup_restore::kVorelService));
  const auto pair = write_pair(bak_folder());
  change_live_databases();

  // What each command finds when it arrives.
  std::vector<std::string> seen;
  // The service model's own handler is kept and called after the recording. Without that call the
  // services would not release their files at the stop, and the set-aside would fail.
  auto model = pb::service_manager().on_command;
  pb::service_manager().on_command = [&, model](const pb::ServiceCommand& c) {
    seen.push_back(c.verb + ":" + c.service + " sqlca=" +
                   (host::sqlca().connected() ? "on" : "off") +
                   " photosqlca=" + (host::photosqlca().connected() ? "on" : "off") +
                   " staged=" + (exists(staged("vorel.db")) ? "yes" : "no"));
    model(c);
  };
  // The services were already started above, so only the seconds slept from here on count for the
  // restore.
  const double slept = clock_->slept_seconds;
  w_dbbackup w;
  restore_succeeds(w, pair);

  // Each database is disconnected before its own service is stopped: the resource connection is
  // still on at the first stop. Both starts find the staged file gone, so the move-in is over, and
  // the host is not connected again until the services run.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "stop:Adaptive Server Anywhere - vorel sqlca=off photosqlca=on staged=yes",
                      "stop:Adaptive Server Anywhere - vorelres sqlca=off photosqlca=off staged=yes",
                      "start:Adaptive Server Anywhere - vorel sqlca=off photosqlca=off staged=no",
                      "start:Adaptive Server Anywhere - vorelres sqlca=off photosqlca=off staged=no",
                  }));
  // Two stops and two starts at eight seconds each make 32.
  EXPECT_DOUBLE_EQ(clock_->slept_seconds - slept, 32) << "eight seconds after each command";
  EXPECT_EQ(business_name(), pb::String("梅岭社区"));
  EXPECT_EQ(resource_note(), pb::String("当前资料库的版本"));
  expect_no_leftovers();
  // The started services serve the restored files.
  EXPECT_EQ(backup_restore::DatabaseServiceModel::held_files(backup_restore::kVorelService).size(),
            2u);
}

// The role is compared with "1" after trimming, so " 1 " sends a stop and a start while "0", "2"
// and an empty value send nothing. The resource role stays "0", so only the business service can
// appear.
TEST_F(RestorePair, OnlyRoleValueOneSendsServiceCommands) {
  for (const char* role : {"0", "", "2", " 1 "}) {
    SCOPED_TRACE(std::string("[") + role + "]");
    // Drops the commands of the earlier rounds, so that each role value is judged by its own.
    pb::service_manager().clear();
    set_roles(role, "0");
    const auto pair = write_pair(bak_folder());
    w_dbbackup w;
    restore_succeeds(w, pair);
    if (std::string(role) == " 1 ")
      EXPECT_EQ(service_commands(), (std::vector<std::string>{"stop:Adaptive Server Anywhere - vorel",
                                                             "start:Adaptive Server Anywhere - vorel"}))
          << "the value is trimmed";
    else
      EXPECT_TRUE(service_commands().empty());
  }
}

// ------------------------------------------------------------ the request

TEST_F(RestorePair, DecliningTheQuestionOrTheDialogChangesNothingButTheOldVersion) {
  // One pair serves all three cases, since none of them gets as far as touching a file.
  const auto pair = write_pair(bak_folder());
  struct Case {
    const char* name;
    int answer;       // to the question
    int dialog;       // the dialog's result (1: the business archive chosen)
  } cases[] = {{"No", 2, 1}, {"dialog cancelled", 1, 0}, {"dialog failed", 1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_requests_.clear();
    w_dbbackup w;
    // A false value to start with: it must be replaced by 1.0.0 even when the operator declines,
    // because the version is read before the question.
    w.is_oldversion = "stale";
    // In the "No" case the archive is scripted but never asked for. The dialog comes after the
    // question, which is why no file request is expected there.
    if (c.dialog == 1)
      choose_archive(pair.business.str());
    else
      cancel_archive(c.dialog);
    expect_question(c.answer);
    run_restore(w);
    EXPECT_EQ(responder_->pending(), 0u);
    EXPECT_EQ(w.is_oldversion, pb::String("1.0.0")) << "read before anything is asked";
    EXPECT_EQ(file_requests_.size(), c.answer == 2 ? 0u : 1u);
    EXPECT_FALSE(w.is_closed());
    EXPECT_FALSE(host::w_mesg_is_open());
    EXPECT_TRUE(host::sqlca().connected());
    EXPECT_FALSE(key_exists(std::string(kOdbcIni) + "\\vrbackup"));
  }
  // The boxes add up over the three cases, one question each. Neither a cancelled nor a failed
  // dialog shows a message of its own.
  EXPECT_EQ(boxes().size(), 3u) << "the questions only";
}

TEST_F(RestorePair, ANameWithoutTheExactPrefixIsRefused) {
  // The first four characters must match exactly. The list covers wrong case, names shorter than
  // four characters, another prefix, and the right prefix one character too late.
  for (const char* name : {"MBAK_3201_2026031501.1", "Mbak_3201_2026031501.1", "mba", "rb",
                           "dbk_3201_2026031501.1", "xmbak_3201.1"}) {
    SCOPED_TRACE(name);
    const std::string path = bak_folder() + name;
    // The file exists, so the refusal can only come from its name.
    write_file(path, "x");
    w_dbbackup w;
    choose_archive(path);
    expect_question();
    expect_box("提示", "此文件不是有效的数据备份文件");
    run_restore(w);
    EXPECT_EQ(responder_->pending(), 0u);
    ASSERT_FALSE(recorder_->seen.empty());
    EXPECT_FALSE(recorder_->seen.back().wait_box_open);
    EXPECT_EQ(recorder_->seen.back().pointer, pb::Pointer::Arrow) << "no hourglass yet";
    EXPECT_EQ(recorder_->seen.back().buttons, pb::Buttons::OK);
    // Picking a file in another folder must not leave the current directory there, even when the
    // name is refused.
    EXPECT_EQ(pb::GetCurrentDirectory(), pb::String(apppath()));
    EXPECT_FALSE(host::w_mesg_is_open());
  }
}

TEST_F(RestorePair, AMissingArchiveOfThePairIsNamedBusinessFirst) {
  const auto pair = write_pair(bak_folder());
  struct Case {
    const char* name;
    bool remove_business, remove_resource;
    bool choose_business;
  } cases[] = {
      {"resource missing, business chosen", false, true, true},
      {"business missing, resource chosen", true, false, false},
      {"both missing, resource chosen: business named", true, true, false},
  };
  // The rounds delete the archives, so their contents are kept here and written back at the start
  // of each round.
  const std::string business = read_file(pair.business.str());
  const std::string resource = read_file(pair.resource.str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(pair.business.str(), business);
    write_file(pair.resource.str(), resource);
    // The chosen file was there when it was chosen; the partner is not.
    w_dbbackup w;
    choose_archive(c.choose_business ? pair.business.str() : pair.resource.str());
    // Removed after the choice, as the scripted dialog stands for a file that was there when it
    // was picked. In the last case the chosen resource file is gone too, yet the business file is
    // the one named.
    if (c.remove_business) std::filesystem::remove(local(pair.business.str()));
    if (c.remove_resource) std::filesystem::remove(local(pair.resource.str()));
    expect_question();
    // Follows the order of the checks: the business archive is looked for first, so the resource
    // message comes only when the business file exists.
    if (c.remove_business)
      expect_box("提示", "数据文件所在目录中找不到系统业务库备份文件！\r\n请确认文件【" +
                             pair.business.str() + "】存在！");
    else
      expect_box("提示", "数据文件所在目录中找不到系统资料库备份文件！\r\n请确认文件【" +
                             pair.resource.str() + "】存在！");
    run_restore(w);
    EXPECT_EQ(responder_->pending(), 0u);
    EXPECT_FALSE(host::w_mesg_is_open());
    ASSERT_FALSE(recorder_->seen.empty());
    EXPECT_EQ(recorder_->seen.back().pointer, pb::Pointer::Arrow) << "no hourglass yet";
    EXPECT_EQ(recorder_->seen.back().buttons, pb::Buttons::OK);
  }
}

TEST_F(RestorePair, TheBareFourLettersHaveTheOtherFourAsPartner) {
  // "mbak" alone pairs with "rbak" alone; neither is an archive, so the
  // business restore then fails, with both names found.
  write_file(bak_folder() + "mbak", "not an archive");
  // The partner is found by exchanging the first four letters and keeping the rest, which is empty
  // here: "rbak" gives "mbak". If either name were not found, the box would be the one for a
  // missing file.
  write_file(bak_folder() + "rbak", "not an archive");
  w_dbbackup w;
  choose_archive(bak_folder() + "rbak");
  expect_question();
  expect_box("错误", kBusinessRestoreFailed);
  run_restore(w);
  EXPECT_EQ(responder_->pending(), 0u);
}

TEST_F(RestorePair, AFolderNamedLikeTheArchiveIsKept) {
  // The folder is cut from the path by the name's length.
  const std::string name = "mbak_3201_" + std::string("2026031501.1");
  // The name now stands twice in the path, as the folder and as the file. Cutting at its first
  // occurrence would lose the folder, and the partner would be looked for one level too high.
  const std::string folder = bak_folder() + name + "\\";
  std::filesystem::create_directories(local(folder));
  const auto pair = write_pair(folder);
  // The folder's name was written by hand. If the archive got any other name, the restore would
  // succeed without testing the case.
  ASSERT_EQ(common::file_name_of(pair.business).str(), name);
  w_dbbackup w;
  restore_succeeds(w, pair);
  expect_no_leftovers();
}

TEST_F(RestorePair, ANetworkClientRoleDoesNotStopTheRestore) {
  // The value "2" is not "1", so no service is stopped or started, but the files are replaced all
  // the same.
  set_roles("2", "2");
  const auto pair = write_pair(bak_folder());
  w_dbbackup w;
  restore_succeeds(w, pair);
  EXPECT_TRUE(service_commands().empty());
}
