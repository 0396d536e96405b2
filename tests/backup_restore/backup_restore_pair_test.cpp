// The restore of both databases (shl_6): the request and the archive pair,
// the staging restore with the pairing check, the replacement of the live
// files with its failure paths, the reconnection and the settings reloaded.
// Every failure leaves the live databases whole and usable.
#include <functional>

#include "backup_operations_fixture.h"
#include "support/holding_process.h"
#include "platform/db/engine.h"
#include "host/w_main.h"

using namespace backup_test;

namespace {

const char* kSetAsideFailed = "删除现有数据库文件失败！";
const char* kMoveInFailed = "恢复的数据库文件在替换现有数据库文件时发生了错误，数据恢复失败！";
const char* kBusinessRestoreFailed =
    "系统业务库恢复失败，失败原因有可能是：\r\n1. 所选择的备份文件无效或者备份文件已经被损坏！。\r\n"
    "2. 系统所在硬盘空间不足！\r\n请检查后重新操作。";
const char* kResourceRestoreFailed =
    "数据库恢复失败，失败原因有可能是：\r\n1. 所选择的数据文件无效或者数据文件已经被损坏！。\r\n"
    "2. 系统所在硬盘空间不足！\r\n请检查后重新操作。";

const std::vector<std::string> kFiles = {"vorel.db", "vorel.log", "vorelres.db", "vorelres.log"};

class RestorePair : public OperationsFixture {
 public:
  // The live databases after the pair was written: changed, so that a
  // restore shows.
  void change_live_databases() {
    exec(host::sqlca(), "UPDATE TS_SysInit SET CommName = ?", {pb::Value("改名后的社区")});
    exec(host::photosqlca(), "UPDATE TS_ResSysInit SET DataBaseNote = ?", {pb::Value("changed")});
  }
  static pb::String business_name() {
    pb::String v = pb::null;
    host::sqlca().SelectInto("SELECT CommName FROM TS_SysInit", {}, {&v});
    return v;
  }
  static pb::String resource_note() {
    pb::String v = pb::null;
    host::photosqlca().SelectInto("SELECT DataBaseNote FROM TS_ResSysInit", {}, {&v});
    return v;
  }
  // Reconnects the host's transactions after a path that left them closed
  // (the reconnection was given up, for example).
  void reconnect() {
    connect(host::sqlca(), "vorel");
    if (!host::photosqlca().connected()) connect(host::photosqlca(), "vorelres");
  }

  void expect_question(int answer = 1) { expect_box("提示", kRestoreQuestion, answer); }

  // Runs one restore through the link's event.
  void run_restore(w_dbbackup& w) { w.shl_6_clicked(); }

  // The operator's part of a restore of `pair`: the business archive chosen,
  // yes to the question, and the box `title` / `text` still to come.
  void script_restore(const common::ArchivePair& pair, const std::string& title,
                      const std::string& text) {
    choose_archive(pair.business.str());
    expect_question();
    expect_box(title, text);
  }
  // One restore of `pair` that ends with the box `title` / `text`; every
  // scripted answer has been used.
  void restore_showing(w_dbbackup& w, const common::ArchivePair& pair, const std::string& title,
                       const std::string& text) {
    script_restore(pair, title, text);
    run_restore(w);
    EXPECT_EQ(responder_->pending(), 0u);
  }
  // One restore that succeeds with the version unchanged.
  void restore_succeeds(w_dbbackup& w, const common::ArchivePair& pair) {
    restore_showing(w, pair, "信息提示", kRestoredSameVersion);
  }
  // One restore whose replacement fails and puts the previous files back.
  void restore_fails_after_login(w_dbbackup& w, const common::ArchivePair& pair,
                                 const char* text) {
    restore_showing(w, pair, "错误", text);
    expect_failure_after_login(text);
  }

  // Runs `action` when the resource database's stop command arrives, that
  // is once both host connections have let go of their files; the resource
  // role value is "1" for that command, the business one "0".
  void at_resource_stop(std::function<void()> action) {
    set_roles("0", "1");
    pb::service_manager().on_command = [action](const pb::ServiceCommand& c) {
      if (c.verb == "stop" && c.service == backup_restore::kVorelresService) action();
    };
  }
  // Holds a file from the resource database's stop on, as a stuck engine
  // would.
  void hold_at_resource_stop(const std::string& windows) {
    at_resource_stop([this, windows] { hold(windows); });
  }
  void release_holds() {
    for (const auto& p : extra_holds_) pb::release_file(p);
    extra_holds_.clear();
  }

  void expect_no_leftovers() {
    for (const auto& f : kFiles) {
      EXPECT_TRUE(exists(data(f))) << f;
      EXPECT_FALSE(exists(staged(f))) << f;
      EXPECT_FALSE(exists(aside(f))) << f;
    }
  }
  // A replacement that failed and put the previous files back: the
  // reconnection and the login ran with the please-wait box still open and
  // told of no successful restore; the failure message came last, with the
  // box closed and the arrow back.
  void expect_failure_after_login(const char* text) {
    EXPECT_EQ(wait_box_at_login_, std::vector<bool>{true});
    ASSERT_EQ(recorder_->seen.size(), 2u) << "the question and the failure message only";
    EXPECT_EQ(recorder_->seen[1].title, "错误");
    EXPECT_EQ(recorder_->seen[1].text, text);
    EXPECT_FALSE(recorder_->seen[1].wait_box_open);
    EXPECT_EQ(recorder_->seen[1].pointer, pb::Pointer::Arrow);
  }
  // A stop before the replacement: the box closed and the arrow back before
  // its message, which is the last box.
  void expect_stopped_with_box_closed() {
    ASSERT_FALSE(recorder_->seen.empty());
    EXPECT_FALSE(recorder_->seen.back().wait_box_open);
    EXPECT_EQ(recorder_->seen.back().pointer, pb::Pointer::Arrow);
  }
  void expect_live_untouched() {
    for (const auto& f : kFiles) {
      EXPECT_TRUE(exists(data(f))) << f;
      EXPECT_FALSE(exists(aside(f))) << f << " left in the application folder";
    }
    EXPECT_TRUE(usable("vorel"));
    EXPECT_TRUE(usable("vorelres"));
  }
};

}  // namespace

// ------------------------------------------------------------ success

TEST_F(RestorePair, RestoresBothDatabasesAsTheyWereArchivedAndLogsInAgain) {
  host::gs_commname = "旧名";
  const auto pair = write_pair(bak_folder());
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
  EXPECT_EQ(wait_box_at_login_, std::vector<bool>{false});
  EXPECT_TRUE(w.is_closed()) << "the reconnection closes the window";
  EXPECT_EQ(logins_, 1);
  ASSERT_TRUE(host::sqlca().connected());
  ASSERT_TRUE(host::photosqlca().connected());
  EXPECT_EQ(business_name(), pb::String("梅岭社区"));
  EXPECT_EQ(resource_note(), pb::String("当前资料库的版本"));
  EXPECT_EQ(host::gs_commname, pb::String("梅岭社区")) << "settings reloaded";
  EXPECT_EQ(host::gs_commno, pb::String(kCommno));
  EXPECT_EQ(w.is_oldversion, pb::String("1.0.0"));
  expect_no_leftovers();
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
  exec(host::sqlca(), "UPDATE TS_SysInit SET SystemVersion = ?", {pb::Value("2.0.0")});
  w_dbbackup w;
  restore_showing(w, pair, "信息提示",
                  "数据恢复成功，本Kestrin的版本号现为：1.0.0\r\n原版本号为：2.0.0，需要重新进行升级！");
  EXPECT_EQ(system_version(), pb::String("1.0.0"));
}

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
    pb::SetFileAttributes(pb::String(staged(f)), pb::kReadOnly);
  }
  w_dbbackup w;
  restore_succeeds(w, pair);
  expect_no_leftovers();
}

// ------------------------------------------------------------ services

TEST_F(RestorePair, ServicesAreStoppedAfterTheirConnectionAndStartedAfterTheMoveIn) {
  set_roles("1", "1");
  backup_restore::start_database_services(host::gs_apppath);
  ASSERT_TRUE(backup_restore::DatabaseServiceModel::running(backup_restore::kVorelService));
  const auto pair = write_pair(bak_folder());
  change_live_databases();

  // What each command finds when it arrives.
  std::vector<std::string> seen;
  auto model = pb::service_manager().on_command;
  pb::service_manager().on_command = [&, model](const pb::ServiceCommand& c) {
    seen.push_back(c.verb + ":" + c.service + " sqlca=" +
                   (host::sqlca().connected() ? "on" : "off") +
                   " photosqlca=" + (host::photosqlca().connected() ? "on" : "off") +
                   " staged=" + (exists(staged("vorel.db")) ? "yes" : "no"));
    model(c);
  };
  const double slept = clock_->slept_seconds;
  w_dbbackup w;
  restore_succeeds(w, pair);

  EXPECT_EQ(seen, (std::vector<std::string>{
                      "stop:Adaptive Server Anywhere - vorel sqlca=off photosqlca=on staged=yes",
                      "stop:Adaptive Server Anywhere - vorelres sqlca=off photosqlca=off staged=yes",
                      "start:Adaptive Server Anywhere - vorel sqlca=off photosqlca=off staged=no",
                      "start:Adaptive Server Anywhere - vorelres sqlca=off photosqlca=off staged=no",
                  }));
  EXPECT_DOUBLE_EQ(clock_->slept_seconds - slept, 32) << "eight seconds after each command";
  EXPECT_EQ(business_name(), pb::String("梅岭社区"));
  EXPECT_EQ(resource_note(), pb::String("当前资料库的版本"));
  expect_no_leftovers();
  // The started services serve the restored files.
  EXPECT_EQ(backup_restore::DatabaseServiceModel::held_files(backup_restore::kVorelService).size(),
            2u);
}

TEST_F(RestorePair, OnlyRoleValueOneSendsServiceCommands) {
  for (const char* role : {"0", "", "2", " 1 "}) {
    SCOPED_TRACE(std::string("[") + role + "]");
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

// ------------------------------------------------------------ replacement failures

TEST_F(RestorePair, AServiceThatKeepsItsFilesFailsTheSetAsideAndTheLiveFilesStay) {
  // The business database runs as a service that the role value does not
  // name: nothing stops it, so its files cannot be moved.
  backup_restore::DatabaseServiceModel::install(host::gs_apppath);
  backup_restore::DatabaseServiceModel::start(backup_restore::kVorelService);
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  w_dbbackup w;
  restore_fails_after_login(w, pair, kSetAsideFailed);
  EXPECT_EQ(logins_, 1) << "the login comes before the failure message";
  expect_live_untouched();
  EXPECT_EQ(business_name(), pb::String("改名后的社区")) << "the live data, not the archive's";
  EXPECT_EQ(resource_note(), pb::String("changed"));
  for (const auto& f : kFiles) EXPECT_TRUE(exists(staged(f))) << f << " stays staged";
  EXPECT_FALSE(host::w_mesg_is_open());
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
}

TEST_F(RestorePair, OneLiveFileThatCannotMoveLeavesTheOtherThreePutBack) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  // Held once the host's connection has let it go, as a stuck engine would.
  hold_at_resource_stop(data("vorelres.log"));
  w_dbbackup w;
  restore_fails_after_login(w, pair, kSetAsideFailed);
  EXPECT_EQ(service_commands(), (std::vector<std::string>{
                                    "stop:Adaptive Server Anywhere - vorelres",
                                    "start:Adaptive Server Anywhere - vorelres"}));
  release_holds();
  expect_live_untouched();
  reconnect();
  EXPECT_EQ(business_name(), pb::String("改名后的社区"));
  EXPECT_EQ(resource_note(), pb::String("changed"));
}

// A sqlite3 shell in a read transaction on the live resource database: the
// file cannot be moved, so the set-aside fails and every file stays whole
// with its pair; the shell's view is not replaced under it.
TEST_F(RestorePair, ALiveFileThatAnotherProgramHoldsOpenFailsTheSetAside) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  test_support::HoldingProcess holder(local(data("vorelres.db")), true);
  ASSERT_TRUE(holder.ready());
  w_dbbackup w;
  restore_fails_after_login(w, pair, kSetAsideFailed);
  holder.end();
  expect_live_untouched();
  EXPECT_EQ(business_name(), pb::String("改名后的社区"));
  EXPECT_EQ(resource_note(), pb::String("changed"));
}

TEST_F(RestorePair, AFailedMoveInPutsTheWholeLivePairBack) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  // The third staged file cannot be moved in: the two business files reach
  // the data folder first and must leave it again.
  hold_at_resource_stop(staged("vorelres.db"));
  w_dbbackup w;
  restore_fails_after_login(w, pair, kMoveInFailed);
  EXPECT_EQ(logins_, 1);
  release_holds();
  expect_live_untouched();
  EXPECT_EQ(business_name(), pb::String("改名后的社区")) << "the previous business database";
  EXPECT_EQ(resource_note(), pb::String("changed"));
  for (const auto& f : kFiles) EXPECT_TRUE(exists(staged(f))) << f << " back in the staging folder";
  EXPECT_FALSE(host::w_mesg_is_open());
}

TEST_F(RestorePair, AFailedMoveInOfTheLastFileStillLeavesAWholeLivePair) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  hold_at_resource_stop(staged("vorelres.log"));
  w_dbbackup w;
  restore_fails_after_login(w, pair, kMoveInFailed);
  release_holds();
  expect_live_untouched();
  EXPECT_EQ(resource_note(), pb::String("changed"));
}

// ------------------------------------------------------------ the request

TEST_F(RestorePair, DecliningTheQuestionOrTheDialogChangesNothingButTheOldVersion) {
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
    w.is_oldversion = "stale";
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
  EXPECT_EQ(boxes().size(), 3u) << "the questions only";
}

TEST_F(RestorePair, ANameWithoutTheExactPrefixIsRefused) {
  for (const char* name : {"MBAK_3201_2026031501.1", "Mbak_3201_2026031501.1", "mba", "rb",
                           "dbk_3201_2026031501.1", "xmbak_3201.1"}) {
    SCOPED_TRACE(name);
    const std::string path = bak_folder() + name;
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
  const std::string business = read_file(pair.business.str());
  const std::string resource = read_file(pair.resource.str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(pair.business.str(), business);
    write_file(pair.resource.str(), resource);
    // The chosen file was there when it was chosen; the partner is not.
    w_dbbackup w;
    choose_archive(c.choose_business ? pair.business.str() : pair.resource.str());
    if (c.remove_business) std::filesystem::remove(local(pair.business.str()));
    if (c.remove_resource) std::filesystem::remove(local(pair.resource.str()));
    expect_question();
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
  const std::string folder = bak_folder() + name + "\\";
  std::filesystem::create_directories(local(folder));
  const auto pair = write_pair(folder);
  ASSERT_EQ(common::file_name_of(pair.business).str(), name);
  w_dbbackup w;
  restore_succeeds(w, pair);
  expect_no_leftovers();
}

TEST_F(RestorePair, ANetworkClientRoleDoesNotStopTheRestore) {
  set_roles("2", "2");
  const auto pair = write_pair(bak_folder());
  w_dbbackup w;
  restore_succeeds(w, pair);
  EXPECT_TRUE(service_commands().empty());
}

// ------------------------------------------------------------ staging failures

TEST_F(RestorePair, ABrokenBusinessArchiveStopsBeforeAnyLiveFileIsTouched) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  write_file(pair.business.str(), "broken");
  w_dbbackup w;
  restore_showing(w, pair, "错误", kBusinessRestoreFailed);
  expect_stopped_with_box_closed();
  EXPECT_TRUE(host::sqlca().connected());
  EXPECT_TRUE(host::photosqlca().connected());
  EXPECT_EQ(business_name(), pb::String("改名后的社区"));
  EXPECT_FALSE(host::w_mesg_is_open());
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
  EXPECT_TRUE(key_exists(std::string(kOdbcIni) + "\\vrbackup")) << "left for the next restore";
  EXPECT_TRUE(key_exists(std::string(kOdbcIni) + "\\vrresbackup"));
  EXPECT_FALSE(w.is_closed());
  expect_live_untouched();

  // The next restore deletes the keys first and then succeeds.
  const auto good = write_pair(bak_folder());
  choose_archive(good.business.str());
  expect_question();
  expect_box("信息提示", kRestoredSameVersion);
  run_restore(w);
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_FALSE(key_exists(std::string(kOdbcIni) + "\\vrbackup"));
  expect_no_leftovers();
}

TEST_F(RestorePair, ABrokenResourceArchiveStopsWithTheStagedBusinessCopyClosed) {
  const auto pair = write_pair(bak_folder());
  write_file(pair.resource.str(), "broken");
  w_dbbackup w;
  restore_showing(w, pair, "错误", kResourceRestoreFailed);
  expect_stopped_with_box_closed();
  EXPECT_TRUE(exists(staged("vorel.db")));
  EXPECT_FALSE(pb::is_held(local(staged("vorel.db")))) << "the temporary connection is closed";
  EXPECT_TRUE(pb::FileDelete(pb::String(staged("vorel.db"))));
  EXPECT_TRUE(host::sqlca().connected());
  expect_live_untouched();
}

TEST_F(RestorePair, AnUnlistableDataSourceKeyStopsBeforeAnyKeyIsWritten) {
  const auto pair = write_pair(bak_folder());
  pb::RegistryDelete(kOdbcIni, "");  // the connections are open already
  w_dbbackup w;
  restore_showing(w, pair, "错误", "创建业务库数据恢复连接失败！");
  expect_stopped_with_box_closed();
  EXPECT_FALSE(key_exists(std::string(kOdbcIni) + "\\vrbackup"));
  EXPECT_FALSE(exists(staged("vorel.db")));
  EXPECT_FALSE(host::w_mesg_is_open());
  EXPECT_TRUE(host::sqlca().connected());
  EXPECT_TRUE(host::photosqlca().connected());
  for (const auto& f : kFiles) EXPECT_TRUE(exists(data(f))) << f;
  EXPECT_EQ(business_name(), pb::String("梅岭社区"));
}

TEST_F(RestorePair, TheTemporaryDataSourcesHoldTheirValuesWhileTheRestoreRuns) {
  const auto pair = write_pair(bak_folder());
  write_file(pair.resource.str(), "broken");  // stops after both are registered
  w_dbbackup w;
  script_restore(pair, "错误", kResourceRestoreFailed);
  run_restore(w);
  const std::vector<std::pair<const char*, std::string>> business = {
      {"Driver", apppath() + "\\dbodbc9.dll"},
      {"UID", "dba"},
      {"PWD", ""},
      {"DatabaseFile", apppath() + "\\backup\\vorel.db"},
      {"EngineName", "vrbackup"},
      {"AutoStop", "Yes"},
      {"Integrated", "No"},
      {"Debug", "No"},
      {"DisableMultiRowFetch", "No"},
      {"DatabaseKey", ""},
      {"Compress", "NO"},
  };
  for (const char* dsn : {"vrbackup", "vrresbackup"}) {
    SCOPED_TRACE(dsn);
    const std::string key = std::string(kOdbcIni) + "\\" + dsn;
    std::vector<pb::String> names;
    ASSERT_EQ(pb::RegistryValues(key, names), 1);
    std::vector<std::string> listed;
    for (const auto& n : names) listed.push_back(n.str());
    std::vector<std::string> expected;
    for (const auto& [name, value] : business) expected.push_back(name);
    EXPECT_EQ(listed, expected) << "eleven values in order";
    for (auto [name, value] : business) {
      if (std::string(name) == "DatabaseFile" && std::string(dsn) == "vrresbackup")
        value = apppath() + "\\backup\\vorelres.db";
      pb::String v;
      EXPECT_EQ(pb::RegistryGet(key, name, v), 1) << name;
      EXPECT_EQ(v, pb::String(value)) << name;
    }
  }
}

// ------------------------------------------------------------ pairing marks

namespace {
struct MarkCase {
  const char* name;
  std::optional<int> business, resource;  // nullopt: a null mark
  bool business_row = true, resource_row = true;
  bool refused;
};
}  // namespace

TEST_F(RestorePair, MarksThatAreBothKnownAndDifferRefuseThePair) {
  const MarkCase cases[] = {
      {"12 and 12", 12, 12, true, true, false},
      {"12 and 11", 12, 11, true, true, true},
      {"null and 12", std::nullopt, 12, true, true, false},
      {"12 and null", 12, std::nullopt, true, true, false},
      {"null and null", std::nullopt, std::nullopt, true, true, false},
      {"4 against no resource row", 4, 0, true, false, true},
      {"0 against no resource row", 0, 0, true, false, false},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_marks(c.business ? pb::Long(*c.business) : pb::Long(pb::null),
              c.resource ? pb::Long(*c.resource) : pb::Long(pb::null));
    exec(host::sqlca(), "UPDATE TS_SysInit SET CommName = ?", {pb::Value("梅岭社区")});
    if (!c.resource_row) exec(host::photosqlca(), "DELETE FROM TS_ResSysInit");
    const auto pair = write_pair(bak_folder());
    if (!c.resource_row)
      exec(host::photosqlca(), "INSERT INTO TS_ResSysInit (CommNo, ResDataVersion, DataBaseNote, BackupFlag) VALUES (?, '5.0.0', '当前资料库的版本', 0)",
           {pb::Value(kCommno)});
    change_live_databases();
    w_dbbackup w;
    choose_archive(pair.business.str());
    expect_question();
    if (c.refused)
      expect_box("提示", "所要恢复的系统业务库文件和系统资源库文件不匹配！\r\n请确认文件【" +
                             common::restore_root_procedure_form(pair.business).str() +
                             "】和文件【" +
                             common::restore_root_procedure_form(pair.resource).str() +
                             "】 为同一次备份的文件！");
    else
      expect_box("信息提示", kRestoredSameVersion);
    run_restore(w);
    EXPECT_EQ(responder_->pending(), 0u);
    EXPECT_FALSE(key_exists(std::string(kOdbcIni) + "\\vrbackup"));
    EXPECT_FALSE(key_exists(std::string(kOdbcIni) + "\\vrresbackup"));
    EXPECT_FALSE(pb::is_held(local(staged("vorel.db")))) << "no temporary connection open";
    EXPECT_FALSE(host::w_mesg_is_open());
    if (c.refused) {
      expect_stopped_with_box_closed();
      EXPECT_EQ(business_name(), pb::String("改名后的社区")) << "live databases untouched";
      EXPECT_FALSE(w.is_closed());
      expect_live_untouched();
    } else {
      EXPECT_EQ(business_name(), pb::String("梅岭社区"));
      expect_no_leftovers();
    }
  }
}

// A pair of another community passes the pairing check (neither copy has
// this community's row, so both marks count as 0), and the operator is asked
// before anything is replaced, No being the default.
TEST_F(RestorePair, ArchivesOfAnotherCommunityAreRestoredOnlyWhenTheOperatorSaysYes) {
  const char* kOtherCommunity =
      "所要恢复的备份文件属于编号为3201的社区，本系统的社区编号为9999！\r\n"
      "恢复后本系统的数据将被替换为该社区的数据，确定要恢复吗？";
  for (int answer : {1, 2}) {
    SCOPED_TRACE(answer == 1 ? "yes" : "no");
    set_marks(5, 6);
    const auto pair = write_pair(bak_folder());
    change_live_databases();
    host::gs_commno = "9999";
    recorder_->seen.clear();
    const int logins_before = logins_;
    w_dbbackup w;
    choose_archive(pair.business.str());
    expect_question();
    expect_box("提示", kOtherCommunity, answer);
    if (answer == 1) expect_box("信息提示", kRestoredSameVersion);
    run_restore(w);
    EXPECT_EQ(responder_->pending(), 0u);
    ASSERT_EQ(recorder_->seen.size(), answer == 1 ? 3u : 2u);
    EXPECT_EQ(recorder_->seen[1].icon, pb::Icon::Question);
    EXPECT_EQ(recorder_->seen[1].buttons, pb::Buttons::YesNo);
    EXPECT_EQ(recorder_->seen[1].default_button, 2);
    if (answer == 2) {
      // Nothing changed: the live databases still connected and as they
      // were, the box closed and the arrow back.
      EXPECT_FALSE(host::w_mesg_is_open());
      EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
      EXPECT_TRUE(host::sqlca().connected());
      EXPECT_EQ(business_name(), pb::String("改名后的社区"));
      EXPECT_EQ(resource_note(), pb::String("changed"));
      EXPECT_EQ(logins_, logins_before);
      EXPECT_EQ(host::gs_commno, pb::String("9999"));
      expect_live_untouched();
    } else {
      EXPECT_EQ(host::gs_commno, pb::String(kCommno)) << "re-read from the restored database";
      EXPECT_EQ(business_name(), pb::String("梅岭社区"));
    }
  }
}

TEST_F(RestorePair, APairOfThisCommunityAsksNothingMore) {
  const auto pair = write_pair(bak_folder());
  w_dbbackup w;
  restore_succeeds(w, pair);
  EXPECT_EQ(recorder_->seen.size(), 2u) << "the question and the success message only";
}

// ------------------------------------------------------------ the reconnection

TEST_F(RestorePair, ALoginGivenUpEndsTheApplicationBeforeTheSettingsAreRead) {
  const auto pair = write_pair(bak_folder());
  host::w_main m;
  pb::run_modeless(m);
  m.set_title("系统(旧)");
  host::gs_commname = "旧名";
  login_answer_ = "0";
  w_dbbackup w;
  script_restore(pair, "信息提示", kRestoredSameVersion);
  EXPECT_THROW(run_restore(w), pb::HaltApplication);
  EXPECT_TRUE(pb::halting());
  EXPECT_EQ(host::gs_commname, pb::String("旧名"));
  EXPECT_EQ(m.title(), pb::String("系统(旧)"));
  pb::reset_halting_for_tests();
  expect_no_leftovers();
  EXPECT_TRUE(usable("vorel"));
  m.close_window();
}

TEST_F(RestorePair, ALoginClosedWithoutAnAnswerLetsTheRestoreFinish) {
  const auto pair = write_pair(bak_folder());
  login_answer_ = std::nullopt;
  w_dbbackup w;
  script_restore(pair, "信息提示", kRestoredSameVersion);
  run_restore(w);
  EXPECT_FALSE(pb::halting());
  EXPECT_EQ(host::gs_commname, pb::String("梅岭社区"));
}

class AppConnection : public BackupWindowFixture {};

TEST_F(AppConnection, ABusinessDatabaseThatCannotOpenEndsTheApplicationAfterOneMessage) {
  host::sqlca().Disconnect();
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
    exec(host::sqlca(), "UPDATE TS_SysInit SET SystemVersion = ?",
         {c.db_version ? pb::Value(*c.db_version) : pb::Value()});
    host::sqlca().Disconnect();
    w_dbbackup w;
    w.is_oldversion = c.old_version;
    expect_box("信息提示", c.text);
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

// ------------------------------------------------------------ copies left behind

TEST_F(RestorePair, ALeftOverCopyThatIsTheOnlyCopyOfALiveFileGoesBackAndTheRestoreProceeds) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  // Once both connections are closed, the business database file stands
  // only in the application folder, as an earlier restore that could not
  // put it back would have left it: it goes back first, the live pair is
  // whole again and the restore replaces it.
  std::string previous_db;
  at_resource_stop([&] {
    previous_db = read_file(data("vorel.db"));
    ASSERT_EQ(pb::FileMove(pb::String(data("vorel.db")), pb::String(aside("vorel.db"))), 1);
  });
  w_dbbackup w;
  restore_succeeds(w, pair);
  EXPECT_EQ(business_name(), pb::String("梅岭社区"));
  EXPECT_EQ(resource_note(), pb::String("当前资料库的版本"));
  expect_no_leftovers();
}

TEST_F(RestorePair, CopiesBesideALivePairThatDoesNotOpenAreKeptAndTheRestoreProceeds) {
  const auto pair = write_pair(bak_folder());
  // Once both connections are closed, the data folder holds a restored
  // business database file beside the previous log, and the previous
  // database file stands only in the application folder: what an earlier
  // restore leaves when its put-back meets a second fault.
  std::string previous_db, foreign_db;
  at_resource_stop([&] {
    previous_db = read_file(data("vorel.db"));
    ASSERT_EQ(pb::FileMove(pb::String(data("vorel.db")), pb::String(aside("vorel.db"))), 1);
    ASSERT_TRUE(pb::FileCopy(pb::String(staged("vorel.db")), pb::String(data("vorel.db"))));
    foreign_db = read_file(data("vorel.db"));
  });
  const std::string previous_log = read_file(data("vorel.log"));
  w_dbbackup w;
  choose_archive(pair.business.str());
  expect_question();
  // The previous files are kept under new names, never deleted, and the
  // operator is told where.
  const std::string kept = "以下文件可能是原数据库文件的唯一副本，已改名保存，请不要删除：\r\n【" +
                           aside("vorel.db.kept1") + "】\r\n【" + aside("vorel.db.kept2") +
                           "】\r\n【" + aside("vorel.log.kept1") + "】";
  expect_box("提示", kept);
  expect_box("信息提示", kRestoredSameVersion);
  run_restore(w);
  EXPECT_EQ(responder_->pending(), 0u);
  ASSERT_FALSE(previous_db.empty());
  EXPECT_EQ(read_file(aside("vorel.db.kept1")), previous_db) << "the only copy is kept";
  EXPECT_EQ(read_file(aside("vorel.db.kept2")), foreign_db);
  EXPECT_EQ(read_file(aside("vorel.log.kept1")), previous_log);
  EXPECT_EQ(business_name(), pb::String("梅岭社区"));
  expect_no_leftovers();
}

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
      pb::db::CreateSpec spec;
      spec.db_file = local(file);
      spec.uid = host::gs_uid.str();
      spec.pwd = host::gs_pwd.str();
      spec.dbkey = "another key";
      spec.procedures = {common::kResourceProcedure};
      spec.schema_sql =
          "CREATE TABLE TS_ResSysInit (CommNo TEXT PRIMARY KEY, ResDataVersion TEXT, "
          "DataBaseNote TEXT, BackupFlag INTEGER);";
      ASSERT_EQ(pb::db::create_database(spec).sqlcode, 0);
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
