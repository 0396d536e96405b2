// The backup of both databases into an archive pair (shl_5) and the backups
// of either database alone (shl_1, shl_2).
#include "backup_operations_fixture.h"
#include "host/w_main.h"

using namespace backup_test;

namespace {

const char* kRefusal = "当前系统为网络中的客户端，不能做数据备份，只有服务器才能做数据备份！";
const char* kFolderTitle = "请选择保存备份文件的目录：";
const char* kBusinessFailed =
    "业务数据库备份失败！\r\n失败原因可能是：所选择数据备份路径所在的磁盘没有空间！";
const char* kResourceFailed =
    "资源数据库备份失败！\r\n失败原因可能是：所选择数据备份路径所在的磁盘没有空间！";

std::string pair_success(const std::string& business_root, const std::string& resource_root) {
  return "当前数据备份文件有两个：\r\n业务库数据备份文件为：" + business_root +
         "\r\n资料库数据备份文件为：" + resource_root +
         "\r\n\r\n请保存好所备份的数据文件。\r\n"
         "如果需要移动备份的数据文件，请将以上两个数据文件移动后放在同一目录下保存。";
}

class PairedBackup : public OperationsFixture {};

TEST_F(PairedBackup, WritesTheNumberedPairWithOneRaisedMarkAndNamesBothRoots) {
  set_marks(pb::Long(7), pb::Long(3));
  const std::string m = archive(bak_folder(), "mbak_", "01");
  const std::string r = archive(bak_folder(), "rbak_", "01");
  expect_box("数据备份成功", pair_success(root(m), root(r)));
  w_dbbackup w;
  click(w.shl_5);

  ASSERT_EQ(recorder_->seen.size(), 1u);
  EXPECT_FALSE(recorder_->seen[0].wait_box_open) << "closed before the message";
  EXPECT_EQ(recorder_->seen[0].pointer, pb::Pointer::Arrow);
  EXPECT_EQ(recorder_->seen[0].icon, pb::Icon::Information);
  EXPECT_EQ(recorder_->seen[0].buttons, pb::Buttons::OK);
  EXPECT_TRUE(exists(m));
  EXPECT_TRUE(exists(r));
  EXPECT_TRUE(folder_requests_.empty()) << "the default folder exists: no dialog";
  // 7 + 1 in both databases and in both archives, whatever the resource
  // database held.
  EXPECT_EQ(mark_of(host::sqlca(), "TS_SysInit"), pb::LongLong(int64_t{8}));
  EXPECT_EQ(mark_of(host::photosqlca(), "TS_ResSysInit"), pb::LongLong(int64_t{8}));
  EXPECT_EQ(mark_in_archive(m, true), 8);
  EXPECT_EQ(mark_in_archive(r, false), 8);
  EXPECT_EQ(host::gs_dbbakpath, pb::String(apppath() + "\\DBBak"));
}

TEST_F(PairedBackup, NumbersThePairPastEitherExistingFile) {
  write_file(archive(bak_folder(), "rbak_", "01"), "x");
  write_file(archive(bak_folder(), "mbak_", "02"), "x");
  write_file(archive(bak_folder(), "mbak_", "04"), "x");
  write_file(archive(bak_folder(), "dbk_", "03"), "x");           // another family
  write_file(bak_folder() + "mbak_3201_2026031503同步后.1", "x");  // tagged
  const std::string m = archive(bak_folder(), "mbak_", "03");
  const std::string r = archive(bak_folder(), "rbak_", "03");
  expect_box("数据备份成功", pair_success(root(m), root(r)));
  w_dbbackup w;
  click(w.shl_5);
  EXPECT_TRUE(exists(m));
  EXPECT_TRUE(exists(r));
  EXPECT_EQ(responder_->pending(), 0u);
}

struct MarkCase {
  const char* name;
  std::optional<int32_t> office_mark;  // nullopt: null
  bool office_row;
  bool other_row;
  int64_t expected;
};
class PairedBackupMark : public PairedBackup, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(PairedBackupMark, TheNewMarkComesFromTheOfficeRowAndGoesIntoEveryRow) {
  const MarkCase& c = GetParam();
  if (c.other_row)
    exec(host::sqlca(), "INSERT INTO TS_SysInit (CommNo, BackupFlag) VALUES ('9999', 40)");
  if (c.office_mark)
    exec(host::sqlca(), "UPDATE TS_SysInit SET BackupFlag = ? WHERE CommNo = ?",
         {pb::Value(*c.office_mark), pb::Value(kCommno)});
  else
    exec(host::sqlca(), "UPDATE TS_SysInit SET BackupFlag = NULL WHERE CommNo = ?",
         {pb::Value(kCommno)});
  if (!c.office_row) exec(host::sqlca(), "DELETE FROM TS_SysInit WHERE CommNo = ?", {pb::Value(kCommno)});
  responder_->expect({"数据备份成功", std::nullopt, false, 1});
  w_dbbackup w;
  click(w.shl_5);
  const pb::LongLong want = c.expected;
  if (c.office_row) {
    EXPECT_EQ(mark_of(host::sqlca(), "TS_SysInit"), want);
  }
  if (c.other_row) {
    EXPECT_EQ(mark_of(host::sqlca(), "TS_SysInit", "9999"), want);
  }
  EXPECT_EQ(mark_of(host::photosqlca(), "TS_ResSysInit"), want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairedBackupMark,
    ::testing::Values(MarkCase{"NullGivesOne", std::nullopt, true, false, 1},
                      MarkCase{"SevenGivesEight", 7, true, false, 8},
                      MarkCase{"NoOfficeRowGivesOneToEveryRow", 5, false, true, 1},
                      MarkCase{"SeveralRowsAllGetTheMark", 2, true, true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PairedBackup, AnEmptyResourceSystemTableGetsItsRowWhichReceivesTheMark) {
  exec(host::photosqlca(), "DELETE FROM TS_ResSysInit");
  set_marks(pb::Long(1), pb::null);
  responder_->expect({"数据备份成功", std::nullopt, false, 1});
  w_dbbackup w;
  click(w.shl_5);
  std::vector<std::vector<pb::Value>> rows;
  host::photosqlca().SelectRows(
      "SELECT CommNo, ResDataVersion, DataBaseNote, BackupFlag FROM TS_ResSysInit", {}, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].as_string(), pb::String(kCommno));
  EXPECT_EQ(rows[0][1].as_string(), pb::String("5.0.0"));
  EXPECT_EQ(rows[0][2].as_string(), pb::String("当前资料库的版本"));
  EXPECT_EQ(rows[0][3].as_string(), pb::String("2"));
}

TEST_F(PairedBackup, ARowOfAnotherOfficeIsNotSeededOverAndGetsTheMark) {
  exec(host::photosqlca(), "UPDATE TS_ResSysInit SET CommNo = '9999'");
  set_marks(pb::Long(4), pb::Long(0));
  responder_->expect({"数据备份成功", std::nullopt, false, 1});
  w_dbbackup w;
  click(w.shl_5);
  EXPECT_EQ(count(host::photosqlca(), "SELECT count(*) FROM TS_ResSysInit"), 1);
  EXPECT_EQ(mark_of(host::photosqlca(), "TS_ResSysInit", "9999"), pb::LongLong(int64_t{5}));
}

struct RoleCase {
  const char* name;
  std::optional<std::string> vorel, vrres;
  bool refused;
};
class PairedBackupRoles : public PairedBackup, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(PairedBackupRoles, ANetworkClientOfEitherDatabaseIsRefusedAfterTheSeeding) {
  const RoleCase& c = GetParam();
  exec(host::photosqlca(), "DELETE FROM TS_ResSysInit");
  set_role("VorelNet", c.vorel);
  set_role("VrresNet", c.vrres);
  if (c.refused)
    expect_box("提示", kRefusal);
  else
    responder_->expect({"数据备份成功", std::nullopt, false, 1});
  w_dbbackup w;
  pb::SetPointer(pb::Pointer::HourGlass);
  click(w.shl_5);
  EXPECT_EQ(pb::CurrentPointer(), c.refused ? pb::Pointer::HourGlass : pb::Pointer::Arrow)
      << "a refusal leaves the pointer as it was";
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(recorder_->seen.size(), 1u) << "one message only";
  // The seeded row is there either way (pending in the resource connection).
  EXPECT_EQ(count(host::photosqlca(), "SELECT count(*) FROM TS_ResSysInit"), 1);
  EXPECT_EQ(exists(archive(bak_folder(), "mbak_", "01")), !c.refused);
  if (c.refused) {
    EXPECT_FALSE(host::w_mesg_is_open());
    EXPECT_TRUE(folder_requests_.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairedBackupRoles,
    ::testing::Values(RoleCase{"BusinessTwoWithBlanks", " 2 ", "0", true},
                      RoleCase{"ResourceTwo", "1", "2", true},
                      RoleCase{"BothTwo", "2", "2", true},
                      RoleCase{"ServiceAndMissing", "1", std::nullopt, false},
                      RoleCase{"EmptyAndTwelve", "", "12", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PairedBackup, WithoutTheDefaultFolderTheChosenOneServesThisBackupOnly) {
  host::gs_dbbakpath = apppath() + "\\nowhere";
  write_file(apppath() + "\\chosen\\keep.txt", "x");
  choose_folder(apppath() + "\\chosen");  // no closing "\": it is added
  const std::string m = archive(apppath() + "\\chosen\\", "mbak_", "01");
  const std::string r = archive(apppath() + "\\chosen\\", "rbak_", "01");
  expect_box("数据备份成功", pair_success(root(m), root(r)));
  w_dbbackup w;
  click(w.shl_5);
  ASSERT_EQ(folder_requests_.size(), 1u);
  EXPECT_EQ(folder_requests_[0].title, pb::String(kFolderTitle));
  EXPECT_EQ(folder_requests_[0].folder, pb::String("c:\\"));
  EXPECT_TRUE(exists(m));
  EXPECT_TRUE(exists(r));
  EXPECT_EQ(host::gs_dbbakpath, pb::String(apppath() + "\\nowhere"));
}

TEST_F(PairedBackup, ACancelledOrFailedDialogEndsSilentlyWithNothingChanged) {
  for (int result : {0, -1}) {
    SCOPED_TRACE(result);
    host::gs_dbbakpath = pb::null;
    set_marks(pb::Long(7), pb::Long(7));
    choose_folder(std::nullopt, result);
    pb::transcript().clear();
    w_dbbackup w;
    click(w.shl_5);
    EXPECT_TRUE(recorder_->seen.empty());
    EXPECT_EQ(mark_of(host::sqlca(), "TS_SysInit"), pb::LongLong(int64_t{7}));
    EXPECT_TRUE(pb::ListFiles(pb::String(bak_folder()), "*.1").empty());
    for (const auto& e : pb::transcript().entries()) EXPECT_NE(e.kind, "open") << "no w_mesg";
  }
}

// The seeding of an empty resource system table comes before the refusal
// and the folder dialog, and is left uncommitted: a rollback takes it back.
TEST_F(PairedBackup, ASeedingBeforeARefusalOrACancelledDialogStaysUncommitted) {
  struct Case {
    const char* name;
    const char* resource_role;
    int dialog;  // the folder dialog's result, when it is shown
  } cases[] = {{"refusal", "2", 1}, {"dialog cancelled", "0", 0}, {"dialog failed", "0", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(host::photosqlca(), "DELETE FROM TS_ResSysInit");
    set_roles("0", c.resource_role);
    host::gs_dbbakpath = pb::null;
    if (std::string(c.resource_role) == "2")
      expect_box("提示", kRefusal);
    else
      choose_folder(std::nullopt, c.dialog);
    w_dbbackup w;
    click(w.shl_5);
    EXPECT_EQ(responder_->pending(), 0u);
    EXPECT_EQ(count(host::photosqlca(), "SELECT count(*) FROM TS_ResSysInit"), 1);
    host::photosqlca().Rollback();
    EXPECT_EQ(count(host::photosqlca(), "SELECT count(*) FROM TS_ResSysInit"), 0)
        << "the seeded row was never committed";
    EXPECT_TRUE(pb::ListFiles(pb::String(bak_folder()), "*.1").empty());
  }
}

TEST_F(PairedBackup, AFailedBusinessArchiveShowsItsErrorWhileTheWaitBoxIsOpenAndStops) {
  host::gs_dbbakpath = pb::null;
  choose_folder(apppath() + "\\missing");  // the procedure cannot write there
  set_marks(pb::Long(1), pb::Long(1));
  expect_box("错误", kBusinessFailed);
  w_dbbackup w;
  click(w.shl_5);
  ASSERT_EQ(recorder_->seen.size(), 1u);
  EXPECT_TRUE(recorder_->seen[0].wait_box_open);
  EXPECT_EQ(recorder_->seen[0].pointer, pb::Pointer::HourGlass);
  EXPECT_FALSE(host::w_mesg_is_open());
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow) << "the arrow is back once the event ends";
  EXPECT_EQ(mark_of(host::photosqlca(), "TS_ResSysInit"), pb::LongLong(int64_t{2}))
      << "the mark stays raised";
}

TEST_F(PairedBackup, AFailedResourceArchiveClosesTheWaitBoxFirstAndKeepsTheBusinessArchive) {
  host::photosqlca().Disconnect();  // its procedure call fails with -1
  expect_box("错误", kResourceFailed);
  w_dbbackup w;
  click(w.shl_5);
  ASSERT_EQ(recorder_->seen.size(), 1u);
  EXPECT_FALSE(recorder_->seen[0].wait_box_open);
  EXPECT_TRUE(exists(archive(bak_folder(), "mbak_", "01")));
  EXPECT_FALSE(exists(archive(bak_folder(), "rbak_", "01")));
  // A later pair skips the number of the business archive left behind.
  connect(host::photosqlca(), "vorelres");
  expect_box("数据备份成功", pair_success(root(archive(bak_folder(), "mbak_", "02")),
                                          root(archive(bak_folder(), "rbak_", "02"))));
  click(w.shl_5);
}

TEST_F(PairedBackup, PreparesTheHostBeforeTheMarkIsRaised) {
  host::w_main frame;
  pb::run_modeless(frame);
  ASSERT_NE(host::w_tabsheet(), nullptr);
  responder_->expect({"数据备份成功", std::nullopt, false, 1});
  w_dbbackup w;
  click(w.shl_5);
  EXPECT_EQ(host::w_tabsheet(), nullptr);
  EXPECT_FALSE(frame.dw_tool->is_enabled("p_preview"));
  EXPECT_FALSE(frame.dw_tool->is_enabled("p_close"));
  frame.close_window();
}

// ------------------------------------------------------------ single backups

struct SingleCase {
  const char* name;
  bool business;
  const char* role;   // the role value tested
  const char* other;  // the other one
  const char* prefix;
  const char* other_prefix;
};
class SingleBackup : public OperationsFixture, public ::testing::WithParamInterface<SingleCase> {
 public:
  QWidget* link(w_dbbackup& w) const { return GetParam().business ? w.shl_1 : w.shl_2; }
};

TEST_P(SingleBackup, WritesOneArchiveNumberedByItselfAndLeavesTheMarks) {
  const SingleCase& c = GetParam();
  set_marks(pb::Long(5), pb::Long(6));
  write_file(archive(bak_folder(), c.other_prefix, "01"), "x");
  write_file(archive(bak_folder(), c.other_prefix, "02"), "x");
  write_file(archive(bak_folder(), c.prefix, "02"), "x");
  const std::string name = archive(bak_folder(), c.prefix, "01");
  expect_box("数据备份成功", "所备份的文件为：" + root(name));
  w_dbbackup w;
  click(link(w));
  ASSERT_EQ(recorder_->seen.size(), 1u);
  EXPECT_FALSE(recorder_->seen[0].wait_box_open);
  EXPECT_EQ(recorder_->seen[0].pointer, pb::Pointer::Arrow);
  EXPECT_TRUE(exists(name));
  EXPECT_EQ(mark_of(host::sqlca(), "TS_SysInit"), pb::LongLong(int64_t{5}));
  EXPECT_EQ(mark_of(host::photosqlca(), "TS_ResSysInit"), pb::LongLong(int64_t{6}));
  EXPECT_EQ(mark_in_archive(name, c.business), c.business ? 5 : 6);
}

TEST_P(SingleBackup, RefusesOnlyANetworkClientOfItsOwnDatabase) {
  const SingleCase& c = GetParam();
  set_role(c.role, std::string(" 2 "));
  set_role(c.other, std::string("1"));
  expect_box("提示", kRefusal);
  w_dbbackup w;
  click(link(w));
  EXPECT_FALSE(exists(archive(bak_folder(), c.prefix, "01")));
  // The other database's value "2" does not stop this backup.
  set_role(c.role, std::nullopt);
  set_role(c.other, std::string("2"));
  responder_->expect({"数据备份成功", std::nullopt, false, 1});
  click(link(w));
  EXPECT_TRUE(exists(archive(bak_folder(), c.prefix, "01")));
  EXPECT_EQ(responder_->pending(), 0u);
}

TEST_P(SingleBackup, AFailedArchiveIsReportedWhileTheWaitBoxIsOpen) {
  host::gs_dbbakpath = apppath() + "\\nowhere";
  choose_folder(apppath() + "\\missing\\");
  expect_box("错误", "备份数据失败!");
  w_dbbackup w;
  click(link(w));
  ASSERT_EQ(recorder_->seen.size(), 1u);
  EXPECT_TRUE(recorder_->seen[0].wait_box_open);
  EXPECT_FALSE(host::w_mesg_is_open());
  EXPECT_EQ(folder_requests_.size(), 1u);
}

TEST_P(SingleBackup, ACancelledDialogEndsWithoutAnything) {
  host::gs_dbbakpath = "";
  choose_folder(std::nullopt, 0);
  w_dbbackup w;
  click(link(w));
  EXPECT_TRUE(recorder_->seen.empty());
  EXPECT_FALSE(host::w_mesg_is_open());
  EXPECT_EQ(host::gs_dbbakpath, pb::String(""));
}

TEST_P(SingleBackup, TheDefaultFolderServesWithoutADialogAndAChosenOneIsNotStored) {
  const SingleCase& c = GetParam();
  // The default folder exists: no dialog, and the setting keeps its form
  // without the closing backslash.
  std::filesystem::create_directories(local(bak_folder()));
  const std::string stored = apppath() + "\\DBBak";
  host::gs_dbbakpath = stored;
  choose_folder(apppath() + "\\elsewhere\\");
  expect_box("数据备份成功", "所备份的文件为：" + root(archive(bak_folder(), c.prefix, "01")));
  w_dbbackup w;
  click(link(w));
  EXPECT_TRUE(folder_requests_.empty());
  EXPECT_EQ(host::gs_dbbakpath, pb::String(stored));
  EXPECT_TRUE(exists(archive(bak_folder(), c.prefix, "01")));

  // The default folder is missing: the folder chosen in the dialog serves
  // this backup only.
  const std::string missing = apppath() + "\\nowhere";
  host::gs_dbbakpath = missing;
  const std::string chosen = apppath() + "\\chosen\\";
  std::filesystem::create_directories(local(chosen));
  choose_folder(chosen);
  expect_box("数据备份成功", "所备份的文件为：" + root(archive(chosen, c.prefix, "01")));
  click(link(w));
  EXPECT_EQ(folder_requests_.size(), 1u);
  EXPECT_TRUE(exists(archive(chosen, c.prefix, "01")));
  EXPECT_EQ(host::gs_dbbakpath, pb::String(missing));
  pb::String parm = pb::null;
  host::sqlca().SelectInto("SELECT ParmValue FROM TS_GlobalParm WHERE ParmId = 4", {}, {&parm});
  EXPECT_NE(pb::text_or_empty(parm), chosen) << "the chosen folder is not stored as the default";
  EXPECT_EQ(responder_->pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Databases, SingleBackup,
                         ::testing::Values(SingleCase{"Business", true, "VorelNet", "VrresNet",
                                                      "mbak_", "rbak_"},
                                           SingleCase{"Resource", false, "VrresNet", "VorelNet",
                                                      "rbak_", "mbak_"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
