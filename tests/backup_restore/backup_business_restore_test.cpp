// The restore of the business database alone (shl_3): admission and choice
// of the archive, the staging restore with its check through the temporary
// data source, the replacement of the live files with the service stopped,
// the reconnection and the fresh login; and the close and help buttons and
// the inert resource-restore link.
#include "backup_operations_fixture.h"
#include "support/holding_process.h"
#include "host/uo_button.h"
#include "host/w_main.h"

using namespace backup_test;

namespace {

// The registry key of the temporary data source through which a restored copy is checked. A
// successful restore removes it, while a copy that fails to restore or to open leaves it in place
// with its eleven values.
const char* kVrbackupKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\vrbackup";
// The list of data source names, kept apart from the sources' own keys. Its vrbackup entry
// outlives the key above: after a success the key is gone and the entry is still there.
const char* kOdbcSources = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";
const char* kNotAdministrator = "不是系统管理员，不允许恢复数据！";
const char* kNetworkClient = "当前系统为网络中的客户端，不能做数据恢复，只有服务器才能做数据恢复！";
const char* kNotBusinessArchive = "此文件不是有效的系统业务库文件";
const char* kProbeFailed = "创建数据恢复连接失败！";
const char* kRestoreFailed =
    "数据库恢复失败，失败原因有可能是：\r\n1. 所选择的数据文件无效或者数据文件已经被损坏！。"
    "\r\n2. 系统所在硬盘空间不足！\r\n请检查后重新操作。";
const char* kConnectFailed = "不能正确连接恢复的数据库文件！";
// The two replacement failures are told apart by the stage reached: this one when a live file
// cannot leave its place, the next one when a staged file cannot take that place.
const char* kMoveAsideFailed = "删除现有数据库文件失败！";
const char* kMoveInFailed = "恢复的数据库文件在替换现有数据库文件时发生了错误，数据恢复失败！";

class BusinessRestore : public OperationsFixture {
 public:
  // The user number set here equals the administrator setting of most admission cases, so the
  // tests get past the admission check unless they change it. It is set after the base SetUp,
  // which prepares the installation first.
  void SetUp() override {
    OperationsFixture::SetUp();
    host::gs_userno = "qorvu";
  }

  // A business archive of the database as it is now; the live database then
  // moves on, so that a restore can be told from its absence.
  std::string business_archive() {
    const std::string name = archive(bak_folder(), "mbak_", "01");
    // EXPECT rather than ASSERT, because a fatal assertion can be used only in a function that
    // returns void. A failed archive is therefore reported, and the test still runs on.
    EXPECT_TRUE(common::backup_archive(host::sqlca(), common::kBusinessProcedure,
                                       common::root_procedure_form(pb::String(name))));
    // From here the archive holds options.commname and the live database holds "after the
    // archive". Reading the name later tells which of the two databases is in place.
    exec(host::sqlca(), "UPDATE TS_SysInit SET CommName = 'after the archive'");
    return name;
  }
  // Reads through the current global connection, so after a restore it shows what the reconnected
  // database holds. The variable starts as null, so a query that fills nothing is not mistaken for
  // a name.
  static pb::String comm_name() {
    pb::String v = pb::null;
    host::sqlca().SelectInto("SELECT CommName FROM TS_SysInit WHERE CommNo = ?",
                             {pb::Value(kCommno)}, {&v});
    return v;
  }
  // Scripts the reply to the first question of a restore: 1 is yes and 2 is no. With 2 the run
  // ends at the question and no file dialog is opened, which the admission tests use to stop
  // early.
  void answer_question(int answer = 1) {
    responder_->expect({"提示", std::string(kRestoreQuestion), false, answer});
  }
  // The operator's part of a restore of the archive `name` that succeeds
  // with the version unchanged: the archive chosen, yes to the question, the
  // "确认" box and then the reconnection's message.
  void script_success(const std::string& name) {
    // The file choice is scripted before the question although the window asks the question first.
    // The file dialog and the message boxes are scripted separately, so just the order among the
    // boxes matters.
    choose_archive(name);
    answer_question();
    expect_box("确认", kRestoredSameVersion);
    // The same text is expected twice under different titles. The second box depends on the
    // version comparison, so a test with differing versions has to script its boxes itself.
    expect_box("信息提示", kRestoredSameVersion);
  }
  // The files of the restore in the staging folder and the application
  // folder itself.
  bool leftovers() const {
    // Looks at four places: each file of the pair in the staging folder and under its moved-aside
    // name. One remaining file is enough for true.
    for (const char* n : {"vorel.db", "vorel.log"})
      if (exists(staged(n)) || exists(aside(n))) return true;
    return false;
  }
  // Puts the business database behind a running service. The start goes straight to the model, so
  // the command lists expected by the tests contain just the window's own stop and start.
  void service_runs() {
    set_role("VorelNet", std::string("1"));
    backup_restore::DatabaseServiceModel::install(pb::String(apppath()));
    backup_restore::DatabaseServiceModel::start(backup_restore::kVorelService);
  }
};

TEST_F(BusinessRestore, ReplacesTheLivePairReconnectsAndAsksForALogin) {
  const std::string name = business_archive();
  script_success(name);
  // Taken before the click, so that the comparison below can show that the resource connection was
  // replaced too, not merely left open.
  const auto old_resource = host::photosqlca_ptr();
  w_dbbackup w;
  click(w.shl_3);

  EXPECT_EQ(responder_->pending(), 0u);
  ASSERT_EQ(recorder_->seen.size(), 3u);
  EXPECT_EQ(recorder_->seen[0].icon, pb::Icon::Question);
  EXPECT_EQ(recorder_->seen[0].buttons, pb::Buttons::YesNo);
  // Button 2 is No, so confirming the box without choosing does not start a restore that
  // overwrites live data.
  EXPECT_EQ(recorder_->seen[0].default_button, 2);
  EXPECT_EQ(recorder_->seen[0].pointer, pb::Pointer::Arrow);
  EXPECT_FALSE(recorder_->seen[1].wait_box_open) << "the box closes before the 确认 message";
  EXPECT_EQ(recorder_->seen[1].pointer, pb::Pointer::Arrow);
  EXPECT_EQ(logins_, 1);
  EXPECT_TRUE(w.is_closed());
  EXPECT_FALSE(pb::halting());

  // The reconnected business database is the archive's.
  ASSERT_TRUE(host::sqlca().connected());
  EXPECT_EQ(comm_name(), pb::String(installed_.ok ? options.commname : ""));
  EXPECT_NE(host::photosqlca_ptr(), old_resource);
  EXPECT_TRUE(host::photosqlca().connected());
  EXPECT_FALSE(leftovers());
  EXPECT_TRUE(exists(name)) << "the archive itself is only read";
  // The data source's key is cleaned up, but its entry in the source list is expected to stay. The
  // two checks belong together: a change that also removes the entry fails here.
  EXPECT_FALSE(key_exists(kVrbackupKey));
  pb::String listed = pb::null;
  EXPECT_EQ(pb::RegistryGet(kOdbcSources, "vrbackup", listed), 1);
  EXPECT_EQ(listed, pb::String("Adaptive Server Anywhere 9.0"));
  EXPECT_EQ(pb::GetCurrentDirectory(), pb::String(apppath()));
  EXPECT_TRUE(pb::service_manager().commands().empty());
  // The pauses belong to the service commands. This database runs without a service, so neither a
  // command nor a waiting second may appear.
  EXPECT_EQ(clock_->slept_seconds, 0) << "no service command, no pause";
  ASSERT_EQ(file_requests_.size(), 1u);
  EXPECT_EQ(file_requests_[0].title, pb::String("请选择要恢复的数据库备份文件"));
  EXPECT_EQ(file_requests_[0].extension, pb::String("dbback"));
  EXPECT_EQ(file_requests_[0].filter, pb::String("数据库恢复文件(*.1),*.1"));
}

TEST_F(BusinessRestore, ADifferentVersionAfterTheRestoreNamesBothVersions) {
  const std::string name = business_archive();  // holds 1.0.0
  // Changed after the archiving, so the live version is 2.0.0 while the archive still carries
  // 1.0.0. The restore thus goes back a version, and the last message has to name both.
  exec(host::sqlca(), "UPDATE TS_SysInit SET SystemVersion = '2.0.0'");
  choose_archive(name);
  answer_question();
  // The first success box keeps its wording even though the versions differ; the comparison shows
  // up in the box after it.
  expect_box("确认", kRestoredSameVersion);
  expect_box("信息提示",
             "数据恢复成功，本Kestrin的版本号现为：1.0.0\r\n原版本号为：2.0.0，需要重新进行升级！");
  w_dbbackup w;
  click(w.shl_3);
  EXPECT_EQ(responder_->pending(), 0u);
  // The old version has to be read before the replacement, since afterwards the database itself
  // answers 1.0.0.
  EXPECT_EQ(w.is_oldversion, pb::String("2.0.0"));
}

TEST_F(BusinessRestore, AServiceDatabaseIsStoppedForTheReplacementAndStartedAgain) {
  const std::string name = business_archive();
  service_runs();
  script_success(name);
  w_dbbackup w;
  click(w.shl_3);
  EXPECT_EQ(responder_->pending(), 0u);
  // The running service held the files: the replacement succeeded only
  // because it was stopped first.
  const std::vector<std::string> expected{"stop:Adaptive Server Anywhere - vorel",
                                          "start:Adaptive Server Anywhere - vorel"};
  EXPECT_EQ(service_commands(), expected);
  EXPECT_TRUE(backup_restore::DatabaseServiceModel::running(backup_restore::kVorelService));
  // Two commands with a pause of eight seconds each give 16. The test clock counts these seconds,
  // so an added or dropped pause changes the sum.
  EXPECT_EQ(clock_->slept_seconds, 16) << "eight seconds after each command";
  EXPECT_EQ(comm_name(), pb::String(options.commname));
  EXPECT_FALSE(leftovers());
}

// ------------------------------------------------------------ admission

struct AdmissionCase {
  // The name becomes part of the test's name, so it has to be unique within the suite and consist
  // of letters and digits.
  const char* name;
  std::optional<std::string> userno;  // nullopt: null
  bool admitted;
  // Cases that leave this out are compared with "qorvu"; the later ones set it to show that the
  // setting decides, not a fixed number.
  const char* adminno = "qorvu";  // the administrator's setting
};
class BusinessRestoreAdmission : public BusinessRestore,
                                 public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(BusinessRestoreAdmission, OnlyTheAdministratorGetsTheQuestion) {
  const AdmissionCase& c = GetParam();
  host::gs_adminno = pb::String(c.adminno);
  host::gs_userno = c.userno ? pb::String(*c.userno) : pb::String(pb::null);
  // An admitted user answers No, so both branches end after exactly one box and without a file
  // dialog. The common checks below can then serve every case.
  if (c.admitted)
    answer_question(2);
  else
    expect_box("警告", kNotAdministrator);
  w_dbbackup w;
  click(w.shl_3);
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(recorder_->seen.size(), 1u);
  EXPECT_TRUE(file_requests_.empty());
  // The version is recorded first, whatever follows.
  EXPECT_EQ(w.is_oldversion, pb::String("1.0.0"));
  // The pointer must be back to the arrow on the refused path as well as after a declined
  // question.
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
  EXPECT_FALSE(w.is_closed());
}

// The cases fix the comparison rule: letter case is ignored on both sides ("QorVU" matches
// "qorvu", "verwalter" matches "Verwalter"), but blanks count. An empty user number is refused
// even when the setting is empty, so plain equality of the two would not be enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusinessRestoreAdmission,
    ::testing::Values(AdmissionCase{"Administrator", "qorvu", true},
                      AdmissionCase{"AdministratorInCapitals", "QorVU", true},
                      AdmissionCase{"LeadingBlank", " qorvu", false},
                      AdmissionCase{"TrailingBlank", "qorvu ", false},
                      AdmissionCase{"OtherUser", "0001", false},
                      AdmissionCase{"Empty", "", false}, AdmissionCase{"Null", std::nullopt, false},
                      AdmissionCase{"AdministratorOfTheSetting", "verwalter", true, "Verwalter"},
                      AdmissionCase{"BuiltInNumberUnderAnotherSetting", "qorvu", false, "verwalter"},
                      AdmissionCase{"EmptySettingAdmitsNobody", "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct RoleCase {
  const char* name;
  // Without a value the role is missing from the settings altogether, which has to be treated as
  // not being a network client.
  std::optional<std::string> vorel_net;
  const char* vrres_net;
  bool refused;
};
class BusinessRestoreRole : public BusinessRestore,
                            public ::testing::WithParamInterface<RoleCase> {};

TEST_P(BusinessRestoreRole, ANetworkClientOfTheBusinessDatabaseIsRefused) {
  // The user is the administrator from SetUp, so a refusal here can come only from the role. The
  // expected text is the one about network clients, under a different title from the administrator
  // warning.
  set_role("VorelNet", GetParam().vorel_net);
  set_role("VrresNet", std::string(GetParam().vrres_net));
  if (GetParam().refused)
    expect_box("提示", kNetworkClient);
  else
    answer_question(2);
  w_dbbackup w;
  click(w.shl_3);
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(recorder_->seen.size(), 1u);
}

// The value 2 marks a network client, and blanks around it are ignored: " 2 " is refused. A 2 for
// the resource database has no effect on this restore, so VorelNet 0 with VrresNet 2 still reaches
// the question.
INSTANTIATE_TEST_SUITE_P(Cases, BusinessRestoreRole,
                         ::testing::Values(RoleCase{"TwoWithBlanks", " 2 ", "0", true},
                                           RoleCase{"Missing", std::nullopt, "0", false},
                                           RoleCase{"Service", "1", "0", false},
                                           RoleCase{"ResourceTwoIsNotRead", "0", "2", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BusinessRestore, ACancelledOrFailedFileDialogEndsWithoutAnything) {
  // Zero stands for a cancelled dialog and -1 for a failed one; both must end the run quietly,
  // with no box after the question.
  for (int result : {0, -1}) {
    SCOPED_TRACE(result);
    // Starting outside the application folder makes an unwanted change of folder visible. After a
    // dialog that did return a file, the tests expect the application folder instead.
    pb::ChangeDirectory(pb::String(bak_folder()));
    cancel_archive(result);
    answer_question();
    pb::transcript().clear();
    w_dbbackup w;
    click(w.shl_3);
    EXPECT_EQ(responder_->pending(), 0u);
    EXPECT_EQ(pb::GetCurrentDirectory(), pb::String(apppath() + "\\DBBak"))
        << "the current folder is not changed";
    EXPECT_FALSE(host::w_mesg_is_open());
    EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
    EXPECT_TRUE(host::sqlca().connected());
  }
}

TEST_F(BusinessRestore, OnlyANameBeginningWithTheBusinessPrefixIsAccepted) {
  // The prefix is compared with its letter case, so "MBAK_" and "Mbak_" fail although user numbers
  // ignore case. "mba" covers a name shorter than the prefix itself.
  const char* refused[] = {"rbak_3201_2026031501.1", "dbk_3201_2026031501.1",
                           "MBAK_3201_2026031501.1", "Mbak_3201.1", "mba"};
  for (const char* n : refused) {
    SCOPED_TRACE(n);
    pb::ChangeDirectory(pb::String(bak_folder()));
    // None of these files is created by the test, so the refusal has to come from the name. The
    // folder starts with the prefix on purpose: a check on the full path that searched for "mbak_"
    // anywhere would wrongly accept them.
    choose_archive(apppath() + "\\mbak_folder\\" + n);  // the folder does not count
    answer_question();
    expect_box("提示", kNotBusinessArchive);
    w_dbbackup w;
    click(w.shl_3);
    EXPECT_EQ(responder_->pending(), 0u);
    // Once a file has been chosen the application folder is current again, even though the name
    // was refused.
    EXPECT_EQ(pb::GetCurrentDirectory(), pb::String(apppath()));
    EXPECT_FALSE(host::w_mesg_is_open());
    EXPECT_TRUE(host::sqlca().connected());
  }
}

TEST_F(BusinessRestore, ATaggedArchiveIsAcceptedLikeAnUntaggedOne) {
  // The tag stands between the digits and the extension, so a check that expects the name to end
  // in digits before ".1" would refuse it.
  const std::string tagged = bak_folder() + "mbak_3201_2026031501同步后.1";
  EXPECT_TRUE(common::backup_archive(host::sqlca(), common::kBusinessProcedure,
                                     common::root_procedure_form(pb::String(tagged))));
  // The live data is not changed after this archive, so the test shows that the name is accepted
  // and the boxes appear, not which data came back.
  script_success(tagged);
  w_dbbackup w;
  click(w.shl_3);
  EXPECT_EQ(responder_->pending(), 0u);
}

// ------------------------------------------------------------ staging

TEST_F(BusinessRestore, OldStagingFilesAndAStaleDataSourceGoFirst) {
  const std::string name = business_archive();
  write_file(staged("vorel.db"), "old");
  write_file(staged("vorel.log"), "old");
  // Both files are read-only, one also hidden and the other system, so the clean-up has to clear
  // the attributes before it can delete or overwrite them.
  pb::SetFileAttributes(pb::String(staged("vorel.db")), pb::kReadOnly | pb::kHidden);
  pb::SetFileAttributes(pb::String(staged("vorel.log")), pb::kReadOnly | pb::kSystem);
  // A value that the restore does not write itself. It would survive if the old key were merely
  // filled again instead of being removed.
  pb::RegistrySet(kVrbackupKey, "Stale", "x");
  script_success(name);
  w_dbbackup w;
  click(w.shl_3);
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(comm_name(), pb::String(options.commname));
  EXPECT_FALSE(key_exists(kVrbackupKey));
}

TEST_F(BusinessRestore, AnOdbcRegistryThatCannotBeListedFailsBeforeAnyValueIsWritten) {
  const std::string name = business_archive();
  write_file(staged("vorel.db"), "old");
  // An empty value name deletes the whole key, so the later listing has nothing to read. The
  // result is asserted because the test would prove nothing with the key still there.
  ASSERT_EQ(pb::RegistryDelete(kOdbcIni, ""), 1);
  choose_archive(name);
  answer_question();
  expect_box("错误", kProbeFailed);
  w_dbbackup w;
  click(w.shl_3);
  EXPECT_EQ(responder_->pending(), 0u);
  ASSERT_EQ(recorder_->seen.size(), 2u);
  EXPECT_FALSE(recorder_->seen[1].wait_box_open);
  EXPECT_EQ(recorder_->seen[1].pointer, pb::Pointer::Arrow);
  // The old staged file is gone although the run failed, which places the clean-up of the staging
  // folder before the registry step.
  EXPECT_FALSE(exists(staged("vorel.db")));
  EXPECT_FALSE(key_exists(kVrbackupKey));
  EXPECT_TRUE(host::sqlca().connected());
  EXPECT_FALSE(w.is_closed());
}

TEST_F(BusinessRestore, AnArchiveThatDoesNotRestoreLeavesTheLiveDatabaseRunning) {
  const std::string bad = bak_folder() + "mbak_damaged.1";
  // The name carries the right prefix, so the run gets past the name check and fails in the
  // restore itself.
  write_file(bad, "this is no archive");
  choose_archive(bad);
  answer_question();
  expect_box("错误", kRestoreFailed);
  w_dbbackup w;
  click(w.shl_3);
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_FALSE(recorder_->seen.back().wait_box_open);
  EXPECT_TRUE(host::sqlca().connected());
  // No business_archive call was made here, so the unchanged live database still holds the
  // original name.
  EXPECT_EQ(comm_name(), pb::String(options.commname));
  // The data source stays with its eleven values until the next restore.
  std::vector<pb::String> names;
  ASSERT_EQ(pb::RegistryValues(kVrbackupKey, names), 1);
  EXPECT_EQ(names.size(), 11u);
  pb::String file = pb::null;
  pb::RegistryGet(kVrbackupKey, "DatabaseFile", file);
  // The temporary data source must point at the staged copy; pointing it at the live file would
  // make the check open the wrong database.
  EXPECT_EQ(file, pb::String(staged("vorel.db")));
  pb::String compress = pb::null;
  pb::RegistryGet(kVrbackupKey, "Compress", compress);
  EXPECT_EQ(compress, pb::String("NO"));
  // The live connection was not given up for this failure, so no fresh login is asked for.
  EXPECT_EQ(logins_, 0);
}

TEST_F(BusinessRestore, ACopyThatTheInstallationsCredentialsDoNotOpenIsRefusedAndKept) {
  const std::string name = business_archive();
  choose_archive(name);
  answer_question();
  expect_box("错误", kConnectFailed);
  // Changed after the archive was made and while the live connection is already open, so it
  // affects the opening of the restored copy and not the steps before it.
  host::gs_dbkey = "another key";  // what the restored copy is opened with
  w_dbbackup w;
  click(w.shl_3);
  // Put back before the checks, so that they run with the installation's own key.
  host::gs_dbkey = installed_.dbkey;
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_TRUE(exists(staged("vorel.db")));
  EXPECT_TRUE(exists(staged("vorel.log")));
  EXPECT_TRUE(host::sqlca().connected());
  EXPECT_TRUE(usable("vorel"));
  // The data source stays, with its eleven values and its list entry.
  std::vector<pb::String> names;
  ASSERT_EQ(pb::RegistryValues(kVrbackupKey, names), 1);
  EXPECT_EQ(names.size(), 11u);
  pb::String listed = pb::null;
  EXPECT_EQ(pb::RegistryGet(kOdbcSources, "vrbackup", listed), 1);
  EXPECT_EQ(listed, pb::String("Adaptive Server Anywhere 9.0"));
}

// ------------------------------------------------------------ replacement failures

TEST_F(BusinessRestore, ALiveFileThatCannotMoveBringsEverythingBackThenLoginThenMessage) {
  const std::string name = business_archive();
  // Holding just one file of the pair tests that the two stay together: if vorel.db has already
  // been moved aside when the log refuses, it has to return.
  hold(data("vorel.log"));
  choose_archive(name);
  answer_question();
  expect_box("错误", kMoveAsideFailed);
  bool wait_box_open_at_login = false;
  // This takes over the answering of the login, so it has to count logins_ itself. Other dialogs
  // get no answer from it. The "1" accepts the login, where "0" in the later tests cancels it.
  host::set_dialog_answerer([&](const std::string& dialog) -> std::optional<pb::Parm> {
    if (dialog != "w_login") return std::nullopt;
    ++logins_;
    // The wait box is recorded during the login because it is closed again by the time the failure
    // message appears; the two states together prove the order.
    wait_box_open_at_login = host::w_mesg_is_open();
    return pb::string_parm("1");
  });
  w_dbbackup w;
  click(w.shl_3);
  EXPECT_EQ(responder_->pending(), 0u);
  // No box that tells of a successful restore: the reconnection and the
  // login come first, then the failure message.
  ASSERT_EQ(recorder_->seen.size(), 2u);
  EXPECT_TRUE(wait_box_open_at_login) << "the reconnection comes first";
  EXPECT_FALSE(recorder_->seen[1].wait_box_open);
  EXPECT_EQ(recorder_->seen[1].pointer, pb::Pointer::Arrow);
  EXPECT_EQ(logins_, 1);
  EXPECT_TRUE(w.is_closed());
  ASSERT_TRUE(host::sqlca().connected());
  EXPECT_EQ(comm_name(), pb::String("after the archive")) << "the live pair is the previous one";
  EXPECT_FALSE(exists(aside("vorel.db")));
  EXPECT_TRUE(exists(staged("vorel.db"))) << "the restored pair stays in the staging folder";
}

TEST_F(BusinessRestore, AStagedFileThatCannotMovePutsThePreviousPairBackWhole) {
  const std::string name = business_archive();
  service_runs();
  // Something takes the staged log once the service has stopped.
  auto model = pb::service_manager().on_command;
  // The earlier handler is captured by value, since calling on_command from inside its own
  // replacement would recurse without end.
  pb::service_manager().on_command = [this, model](const pb::ServiceCommand& c) {
    model(c);
    // The hold begins after the model has handled the stop. By then the staged pair exists and has
    // been checked, so the failure falls into the move into place.
    if (c.verb == "stop") hold(staged("vorel.log"));
  };
  choose_archive(name);
  answer_question();
  expect_box("错误", kMoveInFailed);
  w_dbbackup w;
  click(w.shl_3);
  EXPECT_EQ(responder_->pending(), 0u);
  const std::vector<std::string> expected{"stop:Adaptive Server Anywhere - vorel",
                                          "start:Adaptive Server Anywhere - vorel"};
  // The service must be started again after a failed replacement too, otherwise the office would
  // be left without its database.
  EXPECT_EQ(service_commands(), expected);
  ASSERT_TRUE(host::sqlca().connected());
  EXPECT_EQ(comm_name(), pb::String("after the archive"));
  // Both moved-aside files must be gone: the previous pair went back to its live names, and no
  // half of it stays behind.
  EXPECT_FALSE(exists(aside("vorel.db")));
  EXPECT_FALSE(exists(aside("vorel.log")));
  EXPECT_TRUE(exists(staged("vorel.db"))) << "the restored file went back to the staging folder";
}

TEST_F(BusinessRestore, ACancelledLoginEndsTheApplicationBeforeAFailureMessage) {
  const std::string name = business_archive();
  hold(data("vorel.db"));
  login_answer_ = "0";
  choose_archive(name);
  answer_question();
  // No failure box is scripted: the move fails, the reconnection and the login follow, and the
  // cancelled login ends the run before the message would be due.
  w_dbbackup w;
  click(w.shl_3);
  EXPECT_TRUE(pb::halting());
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(logins_, 1);
  EXPECT_EQ(recorder_->seen.size(), 1u) << "no failure message";
  // The database can still be read, because the previous pair was put back and reconnected before
  // the login was asked for.
  EXPECT_EQ(comm_name(), pb::String("after the archive"));
}

TEST_F(BusinessRestore, ACancelledLoginAfterASuccessEndsTheApplication) {
  const std::string name = business_archive();
  login_answer_ = "0";
  script_success(name);
  w_dbbackup w;
  click(w.shl_3);
  EXPECT_TRUE(pb::halting());
  // Nothing pending means that both success boxes were shown before the application ended, unlike
  // in the failed case above, where the message is dropped.
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(comm_name(), pb::String(options.commname));
}

// ------------------------------------------------------------ buttons

class WindowButtons : public OperationsFixture {};

TEST_F(WindowButtons, CloseRunsTheAncestorFirstAndClosesTheWindow) {
  w_dbbackup w;
  click(w.cb_close);
  EXPECT_TRUE(w.is_closed());
  EXPECT_EQ(w.cb_close->ancestor_clicks(), 1);
  EXPECT_TRUE(recorder_->seen.empty());
}

TEST_F(WindowButtons, HelpOpensTheWindowsTopicEachTimeAndLeavesTheWindowOpen) {
  w_dbbackup w;
  pb::transcript().clear();
  click(w.cb_help);
  click(w.cb_help);
  EXPECT_FALSE(w.is_closed());
  EXPECT_EQ(w.cb_help->ancestor_clicks(), 2);
  std::vector<std::string> helps;
  for (const auto& e : pb::transcript().entries()) {
    if (e.kind != "help") continue;
    std::string line;
    // Joins the fields as "name=value;". The closing semicolon lets the searches below match a
    // whole value and not just its beginning.
    for (const auto& [k, v] : e.fields) line += k + "=" + v.as_string().str() + ";";
    helps.push_back(line);
  }
  ASSERT_EQ(helps.size(), 2u);
  EXPECT_NE(helps[0].find("file=Kestrin.chm;"), std::string::npos) << helps[0];
  EXPECT_NE(helps[0].find("keyword=备份和恢复;"), std::string::npos) << helps[0];
  EXPECT_EQ(helps[0], helps[1]);
}

TEST_F(WindowButtons, TheResourceRestoreLinkDoesNothing) {
  // Under these roles the business restore would answer with the network client message. Silence
  // therefore shows that the link does not even run the admission checks.
  set_roles("2", "2");
  host::gs_userno = "qorvu";
  w_dbbackup w;
  pb::transcript().clear();
  // Set beforehand so that any change of the pointer, even one back to the arrow, would be
  // noticed. It is global, so the test resets it afterwards.
  pb::SetPointer(pb::Pointer::HourGlass);
  click(w.shl_4);
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::HourGlass) << "the pointer is not touched";
  pb::SetPointer(pb::Pointer::Arrow);
  EXPECT_TRUE(recorder_->seen.empty());
  EXPECT_TRUE(pb::transcript().entries().empty());
  EXPECT_FALSE(w.is_closed());
  EXPECT_TRUE(host::sqlca().connected());
  EXPECT_GE(w.shl_4->y(), w.height()) << "below the window's visible area";
}

}  // namespace

// ------------------------------------------------------------ the office's own data, held files

TEST_F(BusinessRestore, AnArchiveOfAnotherCommunityIsRestoredOnlyWhenTheOperatorSaysYes) {
  const char* kOtherCommunity =
      "所要恢复的备份文件属于编号为3201的社区，本系统的社区编号为9999！\r\n"
      "恢复后本系统的数据将被替换为该社区的数据，确定要恢复吗？";
  const std::string name = business_archive();
  // Set after the archive was made, so the archive still belongs to 3201 while the running system
  // counts as 9999.
  host::gs_commno = "9999";
  // No comes first because it must leave everything as it was: the yes run then starts from the
  // same live data and the same archive.
  for (int answer : {2, 1}) {
    SCOPED_TRACE(answer == 1 ? "yes" : "no");
    // The boxes of the first round would otherwise shift the positions, and seen[1] would no
    // longer be the community question of this round.
    recorder_->seen.clear();
    choose_archive(name);
    answer_question();
    expect_box("提示", kOtherCommunity, answer);
    if (answer == 1) {
      expect_box("确认", kRestoredSameVersion);
      expect_box("信息提示", kRestoredSameVersion);
    }
    // The count runs on across both rounds, so the declined restore is measured against its value
    // before the click.
    const int logins_before = logins_;
    w_dbbackup w;
    click(w.shl_3);
    EXPECT_EQ(responder_->pending(), 0u);
    ASSERT_GE(recorder_->seen.size(), 2u);
    EXPECT_EQ(recorder_->seen[1].buttons, pb::Buttons::YesNo);
    EXPECT_EQ(recorder_->seen[1].default_button, 2);
    pb::String v = pb::null;
    host::sqlca().SelectInto("SELECT CommName FROM TS_SysInit", {}, {&v});
    if (answer == 2) {
      EXPECT_EQ(v, pb::String("after the archive")) << "nothing changed";
      EXPECT_TRUE(host::sqlca().connected());
      EXPECT_EQ(logins_, logins_before);
      EXPECT_FALSE(host::w_mesg_is_open());
      EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
      EXPECT_FALSE(exists(aside("vorel.db")));
    } else {
      EXPECT_EQ(v, pb::String(options.commname));
      EXPECT_FALSE(leftovers());
    }
  }
}

TEST_F(BusinessRestore, ALiveFileThatAnotherProgramHoldsOpenStaysWithItsPair) {
  const std::string name = business_archive();
  test_support::HoldingProcess holder(local(data("vorel.db")), true);
  // Without a confirmed hold the replacement could succeed, and the failure expected below would
  // then say nothing about held files.
  ASSERT_TRUE(holder.ready());
  choose_archive(name);
  answer_question();
  expect_box("错误", kMoveAsideFailed);
  w_dbbackup w;
  click(w.shl_3);
  EXPECT_EQ(responder_->pending(), 0u);
  // Released only after the click, so the hold covers the whole run, including the attempt to move
  // the pair aside.
  holder.end();
  EXPECT_EQ(comm_name(), pb::String("after the archive")) << "the live database, not the archive's";
  EXPECT_FALSE(exists(aside("vorel.db")));
  EXPECT_FALSE(exists(aside("vorel.log")));
  // The restored copy stays in the staging folder after this failure, just as it does when the
  // live log cannot move.
  EXPECT_TRUE(exists(staged("vorel.db")));
}
