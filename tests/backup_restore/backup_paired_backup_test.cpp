// The backup of both databases into an archive pair (shl_5) and the backups
// of either database alone (shl_1, shl_2).
#include <sys/file.h>

#include <filesystem>

#include "backup_operations_fixture.h"
#include "common/archive_pair.h"
#include "host/w_main.h"
#include "platform/db/engine.h"
#include "support/small_tmpfs.h"
#include "support/writer_process.h"

using namespace backup_test;

namespace {

// Shown under the title "提示" and compared in full. The pair and both single backups share this one
// text, so a changed wording has to stay the same for all three links.
const char* kRefusal = "当前系统为网络中的客户端，不能做数据备份，只有服务器才能做数据备份！";
const char* kFolderTitle = "请选择保存备份文件的目录：";
// The text for a full disk while the resource archive is written. Other causes of a resource
// failure carry their own reason after the same first line, as in the test with the disconnected
// database.
const char* kResourceFailed =
    "资源数据库备份失败！\r\n失败原因可能是：所选择数据备份路径所在的磁盘没有空间！";
// A lock must be told apart from a full disk. The loop test accepts this text as the only failure,
// so any other error text fails there too.
const char* kBusinessLocked =
    "业务数据库备份失败！\r\n失败原因：数据库正被其他程序使用，请稍后重新备份！";

// Every name in a local folder, hidden ones included.
std::vector<std::string> all_names(const std::filesystem::path& folder) {
  // Used where a search for "*.1" would miss something: a half-written archive under a hidden or
  // temporary name still shows up here. The folder must exist, because directory_iterator throws
  // on a missing one.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename());
  // The iterator gives no fixed order, and one test compares the result with a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

// Answers every box with its first button; the recorder around it keeps
// what was shown.
class AnswerFirst : public pb::BoxResponder {
 public:
  // No title or text is checked, which suits a run whose mix of successes and failures can't be
  // scripted beforehand. The test has to judge the recorded boxes afterwards.
  int answer(const pb::BoxRequest&) override { return 1; }
};

// Takes roots, that is, archive names without the closing ".1", the business one first. Both are
// named in the box because a pair is only usable together.
std::string pair_success(const std::string& business_root, const std::string& resource_root) {
  return "当前数据备份文件有两个：\r\n业务库数据备份文件为：" + business_root +
         "\r\n资料库数据备份文件为：" + resource_root +
         "\r\n\r\n请保存好所备份的数据文件。\r\n"
         "如果需要移动备份的数据文件，请将以上两个数据文件移动后放在同一目录下保存。";
}

// Adds nothing to the fixture; it gives the tests of the pair their own suite name and is the base
// of the two parameterized suites below.
class PairedBackup : public OperationsFixture {};

TEST_F(PairedBackup, WritesTheNumberedPairWithOneRaisedMarkAndNamesBothRoots) {
  // Different marks on purpose: the result must be max(7, 3) + 1 = 8, so neither a separate count
  // in each database (8 and 4) nor a copy of the resource mark would pass.
  set_marks(pb::Long(7), pb::Long(3));
  const std::string m = archive(bak_folder(), "mbak_", "01");
  const std::string r = archive(bak_folder(), "rbak_", "01");
  // The box has to be scripted before the click, since the click runs the whole backup and the
  // responder is asked in the middle of it.
  expect_box("数据备份成功", pair_success(root(m), root(r)));
  w_dbbackup w;
  click(w.shl_5);

  // ASSERT rather than EXPECT, because the lines below index the first box and would read past the
  // end of an empty vector.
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
  // The live databases alone don't prove the order of steps. Reading 8 back from the restored
  // archives shows that the mark was raised before each archive was written.
  EXPECT_EQ(mark_in_archive(m, true), 8);
  EXPECT_EQ(mark_in_archive(r, false), 8);
  // The setting keeps its form without the closing backslash, although the archive names are built
  // from a folder that has one.
  EXPECT_EQ(host::gs_dbbakpath, pb::String(apppath() + "\\DBBak"));
}

TEST_F(PairedBackup, NumbersThePairPastEitherExistingFile) {
  // Number 01 is taken by a resource file alone and 02 by a business file alone; either one blocks
  // the number for the pair. 03 is then the first number free in both families, and the existing
  // 04 shows that the search fills the gap instead of going on from the highest number.
  write_file(archive(bak_folder(), "rbak_", "01"), "x");
  write_file(archive(bak_folder(), "mbak_", "02"), "x");
  write_file(archive(bak_folder(), "mbak_", "04"), "x");
  // Neither this file nor the tagged one below counts as a taken 03: the first has another prefix,
  // the second has extra text between the number and ".1".
  write_file(archive(bak_folder(), "dbk_", "03"), "x");           // another family
  write_file(bak_folder() + "mbak_3201_2026031503同步后.1", "x");  // tagged
  const std::string m = archive(bak_folder(), "mbak_", "03");
  const std::string r = archive(bak_folder(), "rbak_", "03");
  expect_box("数据备份成功", pair_success(root(m), root(r)));
  w_dbbackup w;
  click(w.shl_5);
  EXPECT_TRUE(exists(m));
  EXPECT_TRUE(exists(r));
  // Zero pending means the scripted success box was really shown and used up.
  EXPECT_EQ(responder_->pending(), 0u);
}

// One starting state of the business system table and the mark that must come out of it. The
// resource row is not part of the case, but it has to receive the same mark.
struct MarkCase {
  const char* name;
  // The mark is written before the office row may be deleted, so with office_row false it has no
  // effect on the result.
  std::optional<int32_t> office_mark;  // nullopt: null
  bool office_row;
  bool other_row;
  // Expected in the rows that are present in the business table and in the resource row alike.
  int64_t expected;
};
class PairedBackupMark : public PairedBackup, public ::testing::WithParamInterface<MarkCase> {};

// The new mark is one above the highest mark found. With 2 in the office row and 40 in row 9999 it
// is 41, and both rows end at 41.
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
  // Deleting comes last, after the UPDATE above. In the case without an office row, its 5 is gone
  // by the time of the click and only the 40 of row 9999 counts, giving 41.
  if (!c.office_row) exec(host::sqlca(), "DELETE FROM TS_SysInit WHERE CommNo = ?", {pb::Value(kCommno)});
  // Only the title is scripted here; the full text is checked by the tests that are about the
  // names.
  responder_->expect({"数据备份成功", std::nullopt, false, 1});
  w_dbbackup w;
  click(w.shl_5);
  const pb::LongLong want = c.expected;
  // Read only when the case keeps the office row, since there is no mark to compare after the
  // DELETE.
  if (c.office_row) {
    EXPECT_EQ(mark_of(host::sqlca(), "TS_SysInit"), want);
  }
  if (c.other_row) {
    EXPECT_EQ(mark_of(host::sqlca(), "TS_SysInit", "9999"), want);
  }
  EXPECT_EQ(mark_of(host::photosqlca(), "TS_ResSysInit"), want);
}

// The lambda turns the case name into the test name, so names must be unique and made of letters
// and digits. A null mark counts as 0 and gives 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairedBackupMark,
    ::testing::Values(MarkCase{"NullGivesOne", std::nullopt, true, false, 1},
                      MarkCase{"SevenGivesEight", 7, true, false, 8},
                      // Marks only ever go up: the new mark lies above every
                      // mark that a row to be written holds.
                      MarkCase{"NoOfficeRowGoesAboveEveryRow", 5, false, true, 41},
                      MarkCase{"SeveralRowsAllGetAMarkAboveTheHighest", 2, true, true, 41}),
    [](const auto& info) { return std::string(info.param.name); });

// A resource mark above the business one (the business database restored
// alone from an older archive) is passed too, so that no two pairs ever
// carry one mark.
TEST_F(PairedBackup, AResourceMarkAboveTheBusinessOneIsPassed) {
  // Here the higher mark is on the resource side: max(7, 12) + 1 = 13. Counting from the business
  // mark alone would give 8 and make the resource mark fall back from 12.
  set_marks(pb::Long(7), pb::Long(12));
  responder_->expect({"数据备份成功", std::nullopt, false, 1});
  w_dbbackup w;
  click(w.shl_5);
  EXPECT_EQ(mark_of(host::sqlca(), "TS_SysInit"), pb::LongLong(int64_t{13}));
  EXPECT_EQ(mark_of(host::photosqlca(), "TS_ResSysInit"), pb::LongLong(int64_t{13}));
  EXPECT_EQ(mark_in_archive(archive(bak_folder(), "mbak_", "01"), true), 13);
  EXPECT_EQ(mark_in_archive(archive(bak_folder(), "rbak_", "01"), false), 13);
}

TEST_F(PairedBackup, AnEmptyResourceSystemTableGetsItsRowWhichReceivesTheMark) {
  exec(host::photosqlca(), "DELETE FROM TS_ResSysInit");
  // The business mark 1 decides the result, so the seeded resource row must end at 2.
  set_marks(pb::Long(1), pb::null);
  responder_->expect({"数据备份成功", std::nullopt, false, 1});
  w_dbbackup w;
  click(w.shl_5);
  std::vector<std::vector<pb::Value>> rows;
  // All rows are read without a filter on the office, so a second seeded row, or one with a wrong
  // office number, would be noticed.
  host::photosqlca().SelectRows(
      "SELECT CommNo, ResDataVersion, DataBaseNote, BackupFlag FROM TS_ResSysInit", {}, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].as_string(), pb::String(kCommno));
  // The version and the note are fixed values that the seeding itself writes; the mark further
  // down is put in by the backup afterwards.
  EXPECT_EQ(rows[0][1].as_string(), pb::String("5.0.0"));
  EXPECT_EQ(rows[0][2].as_string(), pb::String("当前资料库的版本"));
  EXPECT_EQ(rows[0][3].as_string(), pb::String("2"));
}

TEST_F(PairedBackup, ARowOfAnotherOfficeIsNotSeededOverAndGetsTheMark) {
  // The table is not empty, only its row belongs to another office. Seeding depends on an empty
  // table and not on a missing office row, so the count has to stay at 1.
  exec(host::photosqlca(), "UPDATE TS_ResSysInit SET CommNo = '9999'");
  set_marks(pb::Long(4), pb::Long(0));
  responder_->expect({"数据备份成功", std::nullopt, false, 1});
  w_dbbackup w;
  click(w.shl_5);
  EXPECT_EQ(count(host::photosqlca(), "SELECT count(*) FROM TS_ResSysInit"), 1);
  // 4 + 1 = 5 lands in row 9999: the mark is written to the rows of the table without regard to
  // their office number.
  EXPECT_EQ(mark_of(host::photosqlca(), "TS_ResSysInit", "9999"), pb::LongLong(int64_t{5}));
}

// The network roles of the two databases and whether the pair must be refused. For the pair, a
// client role in either one is enough.
struct RoleCase {
  const char* name;
  // nullopt stands for a role value that is missing, which does not refuse the backup.
  std::optional<std::string> vorel, vrres;
  bool refused;
};
class PairedBackupRoles : public PairedBackup, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(PairedBackupRoles, ANetworkClientOfEitherDatabaseIsRefusedAfterTheSeeding) {
  const RoleCase& c = GetParam();
  // With the table emptied first, the single row counted at the end can only come from the
  // seeding, which shows that it ran before the role check.
  exec(host::photosqlca(), "DELETE FROM TS_ResSysInit");
  set_role("VorelNet", c.vorel);
  set_role("VrresNet", c.vrres);
  if (c.refused)
    expect_box("提示", kRefusal);
  else
    responder_->expect({"数据备份成功", std::nullopt, false, 1});
  w_dbbackup w;
  // Set to something other than the arrow beforehand, so that a pointer left alone can be told
  // from one that was reset. A refusal must leave the hourglass, while a completed backup ends
  // with the arrow.
  pb::SetPointer(pb::Pointer::HourGlass);
  click(w.shl_5);
  EXPECT_EQ(pb::CurrentPointer(), c.refused ? pb::Pointer::HourGlass : pb::Pointer::Arrow)
      << "a refusal leaves the pointer as it was";
  EXPECT_EQ(responder_->pending(), 0u);
  // Matters most for the case with both roles at "2", where two separate checks could each show a
  // box.
  EXPECT_EQ(recorder_->seen.size(), 1u) << "one message only";
  // The seeded row is there either way (pending in the resource connection).
  EXPECT_EQ(count(host::photosqlca(), "SELECT count(*) FROM TS_ResSysInit"), 1);
  // The archive exists exactly when the backup was not refused.
  EXPECT_EQ(exists(archive(bak_folder(), "mbak_", "01")), !c.refused);
  if (c.refused) {
    EXPECT_FALSE(host::w_mesg_is_open());
    // The roles are checked before the folder is looked for, so a refused operator is never asked
    // for one.
    EXPECT_TRUE(folder_requests_.empty());
  }
}

// The value is compared as a whole after its blanks are removed: " 2 " refuses, but "12" does not,
// though it contains a 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairedBackupRoles,
    ::testing::Values(RoleCase{"BusinessTwoWithBlanks", " 2 ", "0", true},
                      RoleCase{"ResourceTwo", "1", "2", true},
                      RoleCase{"BothTwo", "2", "2", true},
                      RoleCase{"ServiceAndMissing", "1", std::nullopt, false},
                      RoleCase{"EmptyAndTwelve", "", "12", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PairedBackup, WithoutTheDefaultFolderTheChosenOneServesThisBackupOnly) {
  // The setting names a folder that does not exist, which brings up the dialog just as a null
  // setting does.
  host::gs_dbbakpath = apppath() + "\\nowhere";
  write_file(apppath() + "\\chosen\\keep.txt", "x");
  choose_folder(apppath() + "\\chosen");  // no closing "\": it is added
  // The expected name has the backslash that the chosen folder lacks. Without it, the archive
  // would land beside the folder under a name starting with "chosenmbak_".
  const std::string m = archive(apppath() + "\\chosen\\", "mbak_", "01");
  const std::string r = archive(apppath() + "\\chosen\\", "rbak_", "01");
  expect_box("数据备份成功", pair_success(root(m), root(r)));
  w_dbbackup w;
  click(w.shl_5);
  ASSERT_EQ(folder_requests_.size(), 1u);
  EXPECT_EQ(folder_requests_[0].title, pb::String(kFolderTitle));
  // The dialog starts at the root of the drive and not at the missing default folder.
  EXPECT_EQ(folder_requests_[0].folder, pb::String("c:\\"));
  EXPECT_TRUE(exists(m));
  EXPECT_TRUE(exists(r));
  // The choice is not written back, so the next backup would ask again.
  EXPECT_EQ(host::gs_dbbakpath, pb::String(apppath() + "\\nowhere"));
}

TEST_F(PairedBackup, ACancelledOrFailedDialogEndsSilentlyWithNothingChanged) {
  // 0 is a cancelled dialog and -1 a failed one; both must end the event the same way, with no
  // message.
  for (int result : {0, -1}) {
    SCOPED_TRACE(result);
    // Set again in each pass, together with the marks, so that the second pass does not depend on
    // what the first one left.
    host::gs_dbbakpath = pb::null;
    set_marks(pb::Long(7), pb::Long(7));
    choose_folder(std::nullopt, result);
    // Cleared before the click so that the entries checked at the end belong to this pass only.
    pb::transcript().clear();
    w_dbbackup w;
    click(w.shl_5);
    EXPECT_TRUE(recorder_->seen.empty());
    // Still 7, so the mark is not raised until a folder is known.
    EXPECT_EQ(mark_of(host::sqlca(), "TS_SysInit"), pb::LongLong(int64_t{7}));
    EXPECT_TRUE(pb::ListFiles(pb::String(bak_folder()), "*.1").empty());
    // A please-wait box that opened and closed again would no longer be open at this point; the
    // transcript would still show it.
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
    // The business role is "0" throughout, so only the resource role decides whether the case ends
    // in a refusal or reaches the dialog.
    set_roles("0", c.resource_role);
    // A null setting would bring up the dialog in all three cases. In the refusal case none is
    // scripted, because the role check ends the event first.
    host::gs_dbbakpath = pb::null;
    if (std::string(c.resource_role) == "2")
      expect_box("提示", kRefusal);
    else
      choose_folder(std::nullopt, c.dialog);
    w_dbbackup w;
    click(w.shl_5);
    EXPECT_EQ(responder_->pending(), 0u);
    // Counted through the connection that did the seeding, which sees its own uncommitted row. The
    // rollback below then separates a pending row from a committed one.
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
  // A folder that does not exist is no full disk.
  expect_box("错误", "业务数据库备份失败！\r\n失败原因：不能在备份目录中建立文件（No such file or directory）");
  w_dbbackup w;
  click(w.shl_5);
  ASSERT_EQ(recorder_->seen.size(), 1u);
  // A business failure is told while the please-wait box is still open and the hourglass shows. A
  // resource failure differs: there the box is closed first, as the next tests check.
  EXPECT_TRUE(recorder_->seen[0].wait_box_open);
  EXPECT_EQ(recorder_->seen[0].pointer, pb::Pointer::HourGlass);
  EXPECT_FALSE(host::w_mesg_is_open());
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow) << "the arrow is back once the event ends";
  // max(1, 1) + 1 = 2. The mark is raised before the business archive is tried, and a failed
  // archive does not take it back; a later pair simply gets a higher one.
  EXPECT_EQ(mark_of(host::photosqlca(), "TS_ResSysInit"), pb::LongLong(int64_t{2}))
      << "the mark stays raised";
}

// A resource mark that cannot be written fails the backup before any
// archive is written, with the resource box after the please-wait box has
// gone.
TEST_F(PairedBackup, AResourceMarkThatCannotBeWrittenFailsBeforeAnyArchive) {
  // Disconnecting makes the write of the resource mark fail, and the connection's own error text
  // becomes the reason in the box.
  host::photosqlca().Disconnect();
  expect_box("错误", "资源数据库备份失败！\r\n失败原因：Transaction not connected");
  w_dbbackup w;
  click(w.shl_5);
  ASSERT_EQ(recorder_->seen.size(), 1u);
  EXPECT_FALSE(recorder_->seen[0].wait_box_open);
  // No business archive either: both marks must be written before the first archive is begun.
  EXPECT_TRUE(all_names(local(bak_folder())).empty());
  // The next pair takes the first number.
  connect(host::photosqlca(), "vorelres");
  // The second press uses the same window, so the failed backup must leave nothing behind in it
  // that spoils the next one.
  expect_box("数据备份成功", pair_success(root(archive(bak_folder(), "mbak_", "01")),
                                          root(archive(bak_folder(), "rbak_", "01"))));
  click(w.shl_5);
}

// A full disk (a small file system of its own as the backup folder) after
// the business archive: the resource box says so, the please-wait box has
// gone first, and neither archive of the pair is left, hidden or named; the
// next pair, with room, takes the first number.
TEST_F(PairedBackup, AFullDiskBetweenTheTwoArchivesLeavesNeitherAndSaysTheDiskIsFull) {
  // The resource database grows well beyond the business one.
  exec(host::photosqlca(), "CREATE TABLE Filler (data BLOB)");
  // 400 rows of 4000 bytes add about 1.6 MB to the resource database.
  exec(host::photosqlca(),
       "INSERT INTO Filler WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
       "WHERE i < 400) SELECT randomblob(4000) FROM n");
  // Committed before the sizes below are taken, because those are read from the files themselves.
  host::photosqlca().Commit();
  const auto business_size = std::filesystem::file_size(local(data("vorel.db")));
  const auto resource_size = std::filesystem::file_size(local(data("vorelres.db")));
  // Guards the arithmetic of the small disk. It has room for the business size plus 300 KB, so the
  // first archive fits, while the resource database is over 600 KB larger than the business one
  // and can't fit. This relies on an archive being about as large as its database.
  ASSERT_GT(resource_size, business_size + 600 * 1024);
  test_support::SmallTmpfs disk(local(bak_folder()), business_size + 300 * 1024);
  // Mounting depends on the rights of the machine that runs the tests, so its absence skips the
  // test instead of failing it.
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";

  expect_box("错误", kResourceFailed);
  w_dbbackup w;
  click(w.shl_5);
  ASSERT_EQ(recorder_->seen.size(), 1u);
  EXPECT_FALSE(recorder_->seen[0].wait_box_open);
  EXPECT_TRUE(all_names(local(bak_folder())).empty()) << "no half pair, no hidden leftover";
  // Unmounting brings back the ordinary folder beneath, which has room and holds no archive, so
  // the second press can succeed with number 01.
  disk.unmount();

  expect_box("数据备份成功", pair_success(root(archive(bak_folder(), "mbak_", "01")),
                                          root(archive(bak_folder(), "rbak_", "01"))));
  click(w.shl_5);
  // The exact list also rules out working files left beside the finished pair.
  EXPECT_EQ(all_names(local(bak_folder())),
            (std::vector<std::string>{"mbak_3201_2026031501.1", "rbak_3201_2026031501.1"}));
}

// Another program holding a write lock on the business database longer
// than the wait: the backup fails with its box telling a lock, never a full
// disk, and nothing is written.
TEST_F(PairedBackup, AWriteLockOfAnotherProgramIsToldAsALock) {
  set_marks(pb::Long(4), pb::Long(4));
  // The test's own open transactions must end first, or they could keep the other process from
  // getting its write lock.
  host::sqlca().Commit();
  host::photosqlca().Commit();
  // Setting the column to itself changes no data but still takes the write lock, which this mode
  // holds until end() is called.
  test_support::WriterProcess other(local(data("vorel.db")),
                                    "UPDATE TS_SysInit SET CommName = CommName;",
                                    test_support::WriterProcess::Mode::HoldAWriteLock);
  if (!other.ready()) GTEST_SKIP() << "no sqlite3 shell";
  // A short wait keeps the test quick. The setting is not tied to one connection, so it is put
  // back right after the click for the tests that follow.
  pb::db::set_busy_timeout_ms(300);
  expect_box("错误", kBusinessLocked);
  w_dbbackup w;
  click(w.shl_5);
  pb::db::set_busy_timeout_ms(pb::db::kDefaultBusyTimeoutMs);
  other.end();
  // The resource mark stays at 4 although that database was not locked: a pair that can't raise
  // the business mark must not raise the other one alone.
  EXPECT_EQ(mark_of(host::photosqlca(), "TS_ResSysInit"), pb::LongLong(int64_t{4}));
  EXPECT_TRUE(all_names(local(bak_folder())).empty());
}

// Another program commits on the business database in a tight loop while
// the operator presses the link five times: each press is one whole pair
// whose two archives carry one mark, higher than the pair before, or a
// failure told as a lock; never a full disk, never a mark that falls back.
TEST_F(PairedBackup, BackupsWhileAnotherProgramCommitsInALoopAreWholePairsOrToldFailures) {
  // A table of its own lets the other program write to the business database without touching the
  // marks. It is committed so that the other process can see it.
  exec(host::sqlca(), "CREATE TABLE Counter (n INTEGER)");
  exec(host::sqlca(), "INSERT INTO Counter VALUES (0)");
  host::sqlca().Commit();
  test_support::WriterProcess other(local(data("vorel.db")), "UPDATE Counter SET n = n + 1;",
                                    test_support::WriterProcess::Mode::CommitInALoop);
  if (!other.ready()) GTEST_SKIP() << "no sqlite3 shell";
  // Which presses succeed depends on timing, so the scripted responder can't be used here.
  auto answering = std::make_shared<AnswerFirst>();
  auto recorder = std::make_shared<StateRecorder>(answering);
  pb::set_box_responder(recorder);
  w_dbbackup w;
  for (int press = 0; press < 5; ++press) click(w.shl_5);
  other.end();
  // The local recorder keeps its boxes for the checks below, while the fixture's recorder serves
  // again from here on.
  pb::set_box_responder(recorder_);

  // One box for each press, whether it succeeded or failed.
  ASSERT_EQ(recorder->seen.size(), 5u);
  int64_t last_mark = 0;
  int pairs = 0;
  for (size_t i = 0; i < recorder->seen.size(); ++i) {
    SCOPED_TRACE(i);
    const SeenBox& box = recorder->seen[i];
    // A failed press is skipped without raising the pair count, since it leaves no file and takes
    // no number.
    if (box.title == "错误") {
      EXPECT_EQ(box.text, kBusinessLocked);
      continue;
    }
    ASSERT_EQ(box.title, "数据备份成功") << box.text;
    // The number follows the successful presses and not the loop index: success, lock, success
    // must give 01 and 02.
    const std::string seq = pb::String(common::sequence_text(++pairs)).str();
    const std::string m = archive(bak_folder(), "mbak_", seq);
    const std::string r = archive(bak_folder(), "rbak_", seq);
    EXPECT_EQ(box.text, pair_success(root(m), root(r)));
    const int64_t business_mark = mark_in_archive(m, true);
    EXPECT_EQ(business_mark, mark_in_archive(r, false)) << "one pair, one mark";
    // Strictly greater, starting from 0. Gaps are allowed, because a failed press may have raised
    // the mark already.
    EXPECT_GT(business_mark, last_mark) << "marks only go up";
    last_mark = business_mark;
  }
  // Without this, five failures in a row would pass the test with no pair ever checked.
  EXPECT_GE(pairs, 1) << "the wait gets the lock from a writer in a loop";
  int64_t counted = 0;
  pb::LongLong n = int64_t{0};
  host::sqlca().SelectInto("SELECT n FROM Counter", {}, {&n});
  counted = n.value_or(0);
  // Shows that there really was competition for the lock; with an idle writer the checks above
  // would prove little.
  EXPECT_GT(counted, 0) << "the other program did commit meanwhile";
}

TEST_F(PairedBackup, PreparesTheHostBeforeTheMarkIsRaised) {
  host::w_main frame;
  pb::run_modeless(frame);
  // The sheet must be open before the click, or finding none afterwards would prove nothing.
  ASSERT_NE(host::w_tabsheet(), nullptr);
  responder_->expect({"数据备份成功", std::nullopt, false, 1});
  w_dbbackup w;
  click(w.shl_5);
  // The backup closes the open sheet, and the frame's preview and close tools are disabled with
  // it.
  EXPECT_EQ(host::w_tabsheet(), nullptr);
  EXPECT_FALSE(frame.dw_tool->is_enabled("p_preview"));
  EXPECT_FALSE(frame.dw_tool->is_enabled("p_close"));
  frame.close_window();
}

// ------------------------------------------------------------ single backups

struct SingleCase {
  // Describes one database and its counterpart, so that each test can check both what the backup
  // uses and what it must ignore.
  const char* name;
  bool business;
  const char* role;   // the role value tested
  const char* other;  // the other one
  const char* prefix;
  const char* other_prefix;
};
class SingleBackup : public OperationsFixture, public ::testing::WithParamInterface<SingleCase> {
 public:
  // shl_1 backs up the business database and shl_2 the resource one; the tests reach both through
  // this one choice.
  QWidget* link(w_dbbackup& w) const { return GetParam().business ? w.shl_1 : w.shl_2; }
};

TEST_P(SingleBackup, WritesOneArchiveNumberedByItselfAndLeavesTheMarks) {
  const SingleCase& c = GetParam();
  set_marks(pb::Long(5), pb::Long(6));
  // Files of the other family don't count here, unlike for the pair. The own family has only 02,
  // so 01 is free and is taken.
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
  // A single backup is not half of a pair, so it raises no mark: 5 and 6 stay in the databases,
  // and the archive holds the old value of its own one.
  EXPECT_EQ(mark_of(host::sqlca(), "TS_SysInit"), pb::LongLong(int64_t{5}));
  EXPECT_EQ(mark_of(host::photosqlca(), "TS_ResSysInit"), pb::LongLong(int64_t{6}));
  EXPECT_EQ(mark_in_archive(name, c.business), c.business ? 5 : 6);
}

TEST_P(SingleBackup, RefusesOnlyANetworkClientOfItsOwnDatabase) {
  const SingleCase& c = GetParam();
  // The blanks around the 2 are removed here as well.
  set_role(c.role, std::string(" 2 "));
  set_role(c.other, std::string("1"));
  expect_box("提示", kRefusal);
  w_dbbackup w;
  click(link(w));
  EXPECT_FALSE(exists(archive(bak_folder(), c.prefix, "01")));
  // The other database's value "2" does not stop this backup.
  set_role(c.role, std::nullopt);
  // The roles are swapped in the same window: now only the other database is a client, and the
  // same link must write its archive.
  set_role(c.other, std::string("2"));
  responder_->expect({"数据备份成功", std::nullopt, false, 1});
  click(link(w));
  EXPECT_TRUE(exists(archive(bak_folder(), c.prefix, "01")));
  EXPECT_EQ(responder_->pending(), 0u);
}

TEST_P(SingleBackup, AFailedArchiveIsReportedWhileTheWaitBoxIsOpen) {
  host::gs_dbbakpath = apppath() + "\\nowhere";
  choose_folder(apppath() + "\\missing\\");
  // The single backup gives one general text without a reason, and it does so while the
  // please-wait box is still open.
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
  // Cancelling is the operator's own choice, so it brings no box, neither an error nor a success.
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
  // An answer is prepared although no dialog may appear; one opened by mistake would be recorded
  // in folder_requests_ and fail the check below.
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
  // The count covers the whole test, so 1 means that the first press asked for nothing and the
  // second asked once.
  EXPECT_EQ(folder_requests_.size(), 1u);
  EXPECT_TRUE(exists(archive(chosen, c.prefix, "01")));
  EXPECT_EQ(host::gs_dbbakpath, pb::String(missing));
  // The default folder is also looked up in the parameter table, since an unchanged variable alone
  // would not rule out that the choice was stored in the database.
  pb::String parm = pb::null;
  host::sqlca().SelectInto("SELECT ParmValue FROM TS_GlobalParm WHERE ParmId = 4", {}, {&parm});
  EXPECT_NE(pb::text_or_empty(parm), chosen) << "the chosen folder is not stored as the default";
  EXPECT_EQ(responder_->pending(), 0u);
}

// The second case swaps the roles and the prefixes of the first, so a link that looked at the
// wrong database would fail in at least one of the two.
INSTANTIATE_TEST_SUITE_P(Databases, SingleBackup,
                         ::testing::Values(SingleCase{"Business", true, "VorelNet", "VrresNet",
                                                      "mbak_", "rbak_"},
                                           SingleCase{"Resource", false, "VrresNet", "VorelNet",
                                                      "rbak_", "mbak_"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
