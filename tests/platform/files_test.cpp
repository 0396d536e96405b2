// Windows-form paths and the file functions.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTimer>

#include "platform/files.h"
#include "platform/guard.h"
#include "support/holding_process.h"
#include "test_util.h"

namespace fs = std::filesystem;
using pb::String;

namespace {

// Runs the path mapping and the file functions on real files in a temporary folder. The fixture
// maps two drives onto subfolders, writes two files and makes c:\data the current folder; the
// tests then pass Windows-form names to the functions and check the outcome on the local paths.
// The drive map and the current folder belong to the process, not to the fixture, so SetUp clears
// the map before filling it and TearDown resets the file state. The environment test at the end
// works without the fixture and does its own reset.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pb::clear_drive_map();
    c_ = dir_.path() / "c";
    d_ = dir_.path() / "d";
    fs::create_directories(c_);
    fs::create_directories(d_);
    pb::map_drive('c', c_);
    // The letter may be given in either case; to_windows writes both drives in upper case.
    pb::map_drive('D', d_);
    // Only c and d exist so far, so write_file has to create the Data folder itself. The mixed
    // case of the name matters to the tests that look it up in another case.
    pbtest::write_file(c_ / "Data" / "Vorel.DB", "db");
    pbtest::write_file(c_ / "top.txt", "top");
    // The relative rows of the path tests start from this folder. If the change fails, the ASSERT
    // keeps the test body from running on a wrong base.
    ASSERT_EQ(pb::ChangeDirectory("c:\\data"), 1);
  }
  void TearDown() override { pb::reset_file_state(); }

  test_support::TempDir dir_;
  fs::path c_, d_;
};

TEST_F(FilesTest, MapsWindowsPaths) {
  struct Case {
    const char* name;
    String windows;
    std::string expected;  // relative to the temporary folder, "/..." absolute, "" none
  };
  const Case cases[] = {
      {"drive root file", "c:\\dbmlsync.txt", "c/dbmlsync.txt"},
      {"upper-case drive", "C:\\dbmlsync.txt", "c/dbmlsync.txt"},
      {"existing file in another case", "C:\\DATA\\vorel.db", "c/Data/Vorel.DB"},
      {"new file below an existing folder", "c:\\data\\new\\x.txt", "c/Data/new/x.txt"},
      {"trailing separator", "d:\\backup\\", "d/backup"},
      {"forward slashes", "c:/Data/Vorel.DB", "c/Data/Vorel.DB"},
      {"Z: is the root", "Z:\\etc\\hostname", "/etc/hostname"},
      {"unmapped drive", "e:\\x", ""},
      {"relative to the current folder", "vorel.db", "c/Data/Vorel.DB"},
      {"dot", ".\\Vorel.DB", "c/Data/Vorel.DB"},
      {"parent", "..\\top.txt", "c/top.txt"},
      {"never above the drive", "c:\\..\\..\\x", "c/x"},
      {"rooted on the current drive", "\\top.txt", "c/top.txt"},
      {"network path", "\\\\server\\share\\x", ""},
      {"local path as it is", "/tmp/abc/../def", "/tmp/def"},
      {"empty", "", ""},
      {"null", pb::null, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path expected;
    // An empty path is how to_local reports a name without a local counterpart. Without this check
    // an empty text would be joined to the temporary folder and name that folder instead.
    if (!std::string(c.expected).empty())
      expected = c.expected[0] == '/' ? fs::path(c.expected) : dir_.path() / c.expected;
    // From the current folder c:\Data, "..\top.txt" climbs one level to c/top.txt, while
    // "c:\..\..\x" stops climbing at the drive root and gives c/x.
    EXPECT_EQ(pb::to_local(c.windows), expected);
  }
}

TEST_F(FilesTest, InverseGivesWindowsForm) {
  struct Case {
    fs::path local;
    const char* expected;
  };
  // The mapped folders also lie below "/", which Z: covers, so a mapped drive has to win over Z:.
  // A trailing separator is dropped, except at a drive root, where "D:\" keeps its backslash.
  const Case cases[] = {
      {c_ / "Data" / "x.txt", "C:\\Data\\x.txt"},
      {d_, "D:\\"},
      {d_ / "backup" / "", "D:\\backup"},
      {"/etc/hosts", "Z:\\etc\\hosts"},
      {"/", "Z:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local.string());
    EXPECT_EQ(pb::to_windows(c.local).str(), c.expected);
  }
  // An empty path, which to_local gives for a name it cannot map, becomes null and not some root
  // folder.
  EXPECT_TRUE(pb::to_windows(fs::path()).is_null());
  // Round trip through both forms.
  EXPECT_EQ(pb::to_local(pb::to_windows(c_ / "Data" / "Vorel.DB")), c_ / "Data" / "Vorel.DB");
}

TEST_F(FilesTest, CurrentFolderIsOurOwn) {
  const fs::path before = fs::current_path();
  EXPECT_EQ(pb::GetCurrentDirectory().str(), "C:\\Data");
  EXPECT_EQ(pb::ChangeDirectory("d:\\"), 1);
  EXPECT_EQ(pb::GetCurrentDirectory().str(), "D:\\");
  // A failed change must leave the previous folder current, as the next line confirms.
  EXPECT_EQ(pb::ChangeDirectory("d:\\missing"), -1);
  EXPECT_EQ(pb::GetCurrentDirectory().str(), "D:\\");
  EXPECT_EQ(fs::current_path(), before);  // the process's folder is untouched
}

// The codes tell the two sides apart: -1 for a source that cannot be moved, -2 for a target that
// cannot be used, be it taken, in a missing folder or on an unmapped drive. Names are compared
// without case, so B.TXT counts as taken by b.txt even where the file system would let both exist.
TEST_F(FilesTest, MoveNeverReplacesAnExistingTarget) {
  pbtest::write_file(c_ / "a.txt", "A");
  pbtest::write_file(c_ / "b.txt", "B");
  EXPECT_EQ(pb::FileMove("c:\\a.txt", "c:\\b.txt"), -2);
  EXPECT_EQ(pbtest::read_file(c_ / "a.txt"), "A");
  EXPECT_EQ(pbtest::read_file(c_ / "b.txt"), "B");
  // Even when the target differs only in case from an existing file.
  EXPECT_EQ(pb::FileMove("c:\\a.txt", "c:\\B.TXT"), -2);
  EXPECT_EQ(pbtest::read_file(c_ / "b.txt"), "B");

  EXPECT_EQ(pb::FileMove("c:\\missing.txt", "c:\\m.txt"), -1);
  EXPECT_EQ(pb::FileMove("c:\\a.txt", "c:\\nofolder\\a.txt"), -2);
  EXPECT_EQ(pb::FileMove("c:\\a.txt", "e:\\a.txt"), -2);

  // This needs a.txt to have survived all the refused moves above.
  EXPECT_EQ(pb::FileMove("c:\\a.txt", "d:\\moved.txt"), 1);
  EXPECT_FALSE(fs::exists(c_ / "a.txt"));
  EXPECT_EQ(pbtest::read_file(d_ / "moved.txt"), "A");
}

TEST_F(FilesTest, MoveAcrossFileSystemsCopiesAndRemoves) {
  struct stat a {}, b {};
  // A rename cannot cross file systems. If both folders report the same device number, a plain
  // rename would do and the copying path would go untested, so the test is skipped.
  if (stat("/dev/shm", &b) != 0 || stat(dir_.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to move to";
  const test_support::TempDir shm_dir("vorel-platform-", "/dev/shm");
  const fs::path& shm = shm_dir.path();
  pb::map_drive('e', shm);
  pbtest::write_file(c_ / "a.txt", "A");
  pbtest::write_file(shm / "taken.txt", "T");
  EXPECT_EQ(pb::FileMove("c:\\a.txt", "e:\\taken.txt"), -2);
  EXPECT_EQ(pbtest::read_file(shm / "taken.txt"), "T");
  // The same source moves now, so the refused attempt before it must have left a.txt in place.
  EXPECT_EQ(pb::FileMove("c:\\a.txt", "e:\\a.txt"), 1);
  EXPECT_FALSE(fs::exists(c_ / "a.txt"));
  EXPECT_EQ(pbtest::read_file(shm / "a.txt"), "A");
  // The copy went through a hidden temporary, renamed to the target when
  // whole: nothing else is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(shm)) names.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "taken.txt"}));
}

// A move onto another file system copies the file in a blocking call. The
// interface thread's file calls meanwhile do not wait for the copy, and a
// source that an engine opens during the copy stays where it is.
TEST_F(FilesTest, FileCallsGoOnDuringACopyAcrossFileSystems) {
  struct stat a {}, b {};
  if (stat("/dev/shm", &b) != 0 || stat(dir_.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to move to";
  const test_support::TempDir shm_dir("vorel-platform-", "/dev/shm");
  const fs::path& shm = shm_dir.path();
  pb::map_drive('e', shm);
  const fs::path db = c_ / "big.db";
  // Large enough that the copy still runs when the interface thread looks.
  pbtest::write_file(db, std::string(64 << 20, 'x'));
  // Tells whether a copy is under way by looking for its hidden temporary on the target. Once the
  // copy is renamed or removed, no name with this prefix is left and the answer is false.
  const auto copying = [&] {
    for (const auto& e : fs::directory_iterator(shm))
      if (e.path().filename().string().rfind(".big.db.part.", 0) == 0) return true;
    return false;
  };
  bool seen_copying = false, held_during_copy = false;
  QTimer probe;  // runs on the interface thread inside the call's local loop
  QObject::connect(&probe, &QTimer::timeout, [&] {
    // The timer fires again and again, but the file may be held only once, since a single
    // release_file follows at the end. Ticks that come before the temporary exists are passed
    // over.
    if (seen_copying || !copying()) return;
    seen_copying = true;
    pb::hold_file(db);  // an engine opens the database
    // Looks a second time, after hold_file has returned. Had that call waited for the copy to end,
    // the temporary would be gone and this would be false.
    held_during_copy = copying();
  });
  probe.start(1);
  // The move has to run an event loop while it copies; otherwise the probe could not fire before
  // it returns.
  const int moved = pb::FileMove("c:\\big.db", "e:\\big.db");
  probe.stop();
  ASSERT_TRUE(seen_copying) << "the copy ended before the interface thread looked";
  EXPECT_TRUE(held_during_copy) << "the interface thread's file call waited for the copy";
  // A source that becomes held during the copy counts as a source failure, although it was free
  // when the move began. The finished copy must then be thrown away and the source kept whole.
  EXPECT_EQ(moved, -1);
  ASSERT_TRUE(fs::exists(db)) << "the source was moved away although an engine holds it";
  EXPECT_EQ(fs::file_size(db), 64u << 20);
  EXPECT_TRUE(fs::is_empty(shm)) << "a copy or its temporary was left on the target";
  // Balances the one hold taken inside the probe.
  pb::release_file(db);
}

TEST_F(FilesTest, HeldFilesCannotBeMovedOrDeleted) {
  const fs::path db = c_ / "Data" / "Vorel.DB";
  pb::hold_file(db);
  pb::hold_file(db);  // two connections
  EXPECT_TRUE(pb::is_held(db));
  // The names here differ in case from the path that was held, so the hold has to apply to the
  // file found, not to the spelling.
  EXPECT_EQ(pb::FileMove("c:\\data\\vorel.db", "c:\\vorel.old"), -1);
  EXPECT_FALSE(pb::FileDelete("c:\\data\\vorel.db"));
  pbtest::write_file(c_ / "new.db", "new");
  EXPECT_EQ(pb::FileMove("c:\\new.db", "c:\\data\\Vorel.DB"), -2);
  // Replacing is asked for, so this refusal comes from the hold and not merely from the target
  // being there.
  EXPECT_EQ(pb::FileCopy("c:\\new.db", "c:\\data\\Vorel.DB", true), -2);
  EXPECT_TRUE(fs::exists(db));
  EXPECT_EQ(pbtest::read_file(db), "db");

  pb::release_file(db);
  EXPECT_TRUE(pb::is_held(db));  // one connection still holds it
  // Holds are counted: two calls of hold_file need two of release_file before the file can be
  // moved.
  pb::release_file(db);
  EXPECT_FALSE(pb::is_held(db));
  EXPECT_EQ(pb::FileMove("c:\\data\\vorel.db", "c:\\vorel.old"), 1);
  EXPECT_TRUE(pb::FileDelete("c:\\vorel.old"));
  EXPECT_FALSE(fs::exists(c_ / "vorel.old"));
}

// A file that another program holds open, as the source of a move or as a
// file to delete; once the program ends, the file moves.
TEST_F(FilesTest, FilesOpenInAnotherProgramCannotBeMovedOrDeleted) {
  const fs::path db = c_ / "held.db";
  // Creates a real database, because the second pass reads it in a transaction. The sqlite3
  // command must be installed for this test.
  ASSERT_EQ(::system(("sqlite3 '" + db.string() + "' 'CREATE TABLE t (x);'").c_str()), 0);
  for (bool sqlite_read : {false, true}) {
    SCOPED_TRACE(sqlite_read ? "a sqlite3 shell in a read transaction" : "a shell's descriptor");
    test_support::HoldingProcess holder(db, sqlite_read);
    ASSERT_TRUE(holder.ready());
    EXPECT_TRUE(pb::open_in_any_process(db));
    // The two queries differ in scope: is_held knows the holds registered in this process,
    // open_in_any_process also sees a file opened by another program.
    EXPECT_FALSE(pb::is_held(db)) << "no engine of this process holds it";
    EXPECT_EQ(pb::FileMove("c:\\held.db", "c:\\held.old"), -1);
    EXPECT_FALSE(pb::FileDelete("c:\\held.db"));
    EXPECT_TRUE(fs::exists(db));
    // The holder must have let go of the file by the time this returns, since the next check does
    // not wait or retry.
    holder.end();
    EXPECT_FALSE(pb::open_in_any_process(db));
    ASSERT_EQ(pb::FileMove("c:\\held.db", "c:\\held.old"), 1);
    // Moves the file back so that the second pass finds it under its first name.
    ASSERT_EQ(pb::FileMove("c:\\held.old", "c:\\held.db"), 1);
  }
}

TEST_F(FilesTest, TheTestFacilityFailsAndLogsTheOperationsItIsTold) {
  const fs::path log = dir_.path() / "ops.log";
  pb::set_test_facilities(true);  // as in an installation marked for tests
  ::setenv("VOREL_TEST_FILE_FAULTS", ("fail_move=2;fail_delete=1;log=" + log.string()).c_str(), 1);
  // Comes after the switch and the variable are both set, so that the counting starts from here
  // with these settings.
  pb::reset_file_faults();
  pbtest::write_file(c_ / "a.txt", "a");
  EXPECT_EQ(pb::FileMove("c:\\a.txt", "c:\\b.txt"), 1);
  // fail_move=2 picks out the second move. It leaves b.txt where it is, which the two deletes
  // below rely on: the first of them fails by fail_delete=1, the second removes the file.
  EXPECT_EQ(pb::FileMove("c:\\b.txt", "c:\\c.txt"), -1);
  EXPECT_FALSE(pb::FileDelete("c:\\b.txt"));
  EXPECT_TRUE(pb::FileDelete("c:\\b.txt"));
  ::unsetenv("VOREL_TEST_FILE_FAULTS");
  pb::reset_file_faults();
  // Calls that were made to fail are logged too, in the order they were made, with the names as
  // the caller wrote them and the result at the end; a delete logs 0 or 1.
  EXPECT_EQ(pbtest::read_file(log),
            "move c:\\a.txt c:\\b.txt 1\nmove c:\\b.txt c:\\c.txt -1\n"
            "delete c:\\b.txt 0\ndelete c:\\b.txt 1\n");
  pbtest::write_file(c_ / "d.txt", "d");
  EXPECT_EQ(pb::FileMove("c:\\d.txt", "c:\\e.txt"), 1) << "without the variable nothing fails";
  pb::set_test_facilities(false);
}

// Outside an installation marked for tests the variable is ignored: nothing
// fails, nothing is logged, and switching the facilities on later reads it.
TEST_F(FilesTest, TheTestFacilityIgnoresItsVariableOutsideAnInstallationForTests) {
  const fs::path log = dir_.path() / "ops.log";
  ::setenv("VOREL_TEST_FILE_FAULTS", ("fail_move=1;fail_delete=1;log=" + log.string()).c_str(), 1);
  pb::set_test_facilities(false);
  pb::reset_file_faults();
  pbtest::write_file(c_ / "a.txt", "a");
  EXPECT_EQ(pb::FileMove("c:\\a.txt", "c:\\b.txt"), 1);
  EXPECT_TRUE(pb::FileDelete("c:\\b.txt"));
  EXPECT_FALSE(fs::exists(log));
  // No reset follows before the next move, so the switch alone must bring the variable into force.
  // The move made earlier must not count either, or this one would be the second and succeed.
  pb::set_test_facilities(true);
  pbtest::write_file(c_ / "a.txt", "a");
  EXPECT_EQ(pb::FileMove("c:\\a.txt", "c:\\b.txt"), -1) << "marked: the first move fails";
  pb::set_test_facilities(false);
  ::unsetenv("VOREL_TEST_FILE_FAULTS");
  // The variable and the fault settings outlive the test, so both are cleared for the tests after
  // it.
  pb::reset_file_faults();
}

TEST_F(FilesTest, IdentityFollowsTheFileThroughAMove) {
  const std::string before = pb::FileIdentity("c:\\data\\vorel.db");
  // An empty identity is what a missing file gives, so comparing two empty ones later would prove
  // nothing.
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(pb::FileMove("c:\\data\\vorel.db", "c:\\vorel.db"), 1);
  // The identity belongs to the file, not to its name: it is the same under the new path, and the
  // old path has none.
  EXPECT_EQ(pb::FileIdentity("c:\\vorel.db"), before);
  EXPECT_EQ(pb::FileIdentity("c:\\data\\vorel.db"), "");
  EXPECT_NE(pb::FileIdentity("c:\\top.txt"), before);
}

TEST_F(FilesTest, ArchiveAttributeClearsReadOnly) {
  const String f = "c:\\top.txt";
  EXPECT_EQ(pb::GetFileAttributes(f), unsigned{pb::kArchive});
  ASSERT_TRUE(pb::SetFileAttributes(f, pb::kReadOnly | pb::kHidden));
  // Setting attributes replaces the whole set: the archive bit from before is gone.
  EXPECT_EQ(pb::GetFileAttributes(f), unsigned{pb::kReadOnly | pb::kHidden});
  // Read-only is carried by the owner's write permission on the local file, so programs that know
  // nothing of these attributes see it too.
  EXPECT_EQ(fs::status(c_ / "top.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_FALSE(pb::FileDelete(f));  // read-only protects the file
  // Even a copy told to replace must not overwrite a read-only target.
  EXPECT_EQ(pb::FileCopy("c:\\data\\vorel.db", f, true), -2);

  ASSERT_TRUE(pb::SetFileAttributes(f, 32));
  // The plain 32 set above reads back as kArchive. As it replaces the earlier set, read-only goes
  // and the write permission returns.
  EXPECT_EQ(pb::GetFileAttributes(f), unsigned{pb::kArchive});
  EXPECT_NE(fs::status(c_ / "top.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_TRUE(pb::FileDelete(f));

  EXPECT_FALSE(pb::SetFileAttributes("c:\\missing.txt", 32));
  EXPECT_FALSE(pb::SetFileAttributes(pb::null, 32));
  EXPECT_EQ(pb::GetFileAttributes("c:\\missing.txt"), 0u);
  // Only the directory bit is compared, as a folder may carry others.
  EXPECT_EQ(pb::GetFileAttributes("c:\\data") & pb::kDirectory, unsigned{pb::kDirectory});
}

TEST_F(FilesTest, CopyRefusesOrReplacesAsAsked) {
  pbtest::write_file(c_ / "a.txt", "A");
  pbtest::write_file(c_ / "b.txt", "B");
  EXPECT_EQ(pb::FileCopy("c:\\a.txt", "c:\\b.txt"), -2);
  EXPECT_EQ(pbtest::read_file(c_ / "b.txt"), "B");
  EXPECT_EQ(pb::FileCopy("c:\\a.txt", "c:\\b.txt", true), 1);
  EXPECT_EQ(pbtest::read_file(c_ / "b.txt"), "A");
  EXPECT_EQ(pb::FileCopy("c:\\a.txt", "d:\\c.txt"), 1);
  EXPECT_EQ(pbtest::read_file(d_ / "c.txt"), "A");
  EXPECT_EQ(pb::FileCopy("c:\\missing", "d:\\x"), -1);
  EXPECT_EQ(pb::FileCopy("c:\\a.txt", "d:\\no\\x"), -2);
  // A.TXT resolves to the existing a.txt, so source and target are one file and replacing it is
  // refused.
  EXPECT_EQ(pb::FileCopy("c:\\a.txt", "c:\\A.TXT", true), -2);  // onto itself
  // No temporary file is left behind.
  EXPECT_EQ(pb::ListFiles("d:\\").size(), 1u);
}

TEST_F(FilesTest, FoldersListingAndLengths) {
  EXPECT_EQ(pb::CreateDirectory("c:\\DBBak"), 1);
  EXPECT_TRUE(pb::DirectoryExists("c:\\dbbak"));
  EXPECT_FALSE(pb::FileExists("c:\\dbbak"));
  EXPECT_EQ(pb::CreateDirectory("c:\\DBBak"), -1);        // exists
  // Only the last level of a path is created, never its missing parents.
  EXPECT_EQ(pb::CreateDirectory("c:\\x\\y\\z"), -1);      // parent missing
  pbtest::write_file(c_ / "DBBak" / "bak_001_2024010101.1", "1");
  pbtest::write_file(c_ / "DBBak" / "RBAK_001_2024010101.1", "22");
  pbtest::write_file(c_ / "DBBak" / "notes.txt", "333");
  // The folder's name matches *.1 as well, so the listing below shows that folders are left out.
  fs::create_directories(c_ / "DBBak" / "sub.1");
  // The order is by character code, with upper case before lower: RBAK comes ahead of bak.
  EXPECT_EQ(pb::ListFiles("c:\\dbbak", "*.1"),
            (std::vector<std::string>{"RBAK_001_2024010101.1", "bak_001_2024010101.1"}));
  // Patterns ignore case, and the name comes back as it is on disk.
  EXPECT_EQ(pb::ListFiles("c:\\dbbak", "rbak_*"),
            (std::vector<std::string>{"RBAK_001_2024010101.1"}));
  EXPECT_EQ(pb::ListFiles("c:\\dbbak", "not?s.txt"), (std::vector<std::string>{"notes.txt"}));
  EXPECT_TRUE(pb::ListFiles("c:\\missing").empty());
  EXPECT_EQ(pb::FileLength("c:\\dbbak\\notes.txt"), 3);
  // A missing file gives -1, because 0 is the length of an empty one.
  EXPECT_EQ(pb::FileLength("c:\\dbbak\\none"), -1);
  EXPECT_EQ(pb::RemoveDirectory("c:\\dbbak"), -1);  // not empty
  EXPECT_EQ(pb::RemoveDirectory("c:\\dbbak\\sub.1"), 1);
  EXPECT_EQ(pb::RemoveDirectory("c:\\dbbak\\sub.1"), -1);
}

TEST(FilesEnvironment, DrivesComeFromTheEnvironment) {
  test_support::TempDir dir;
  setenv("VOREL_DRIVE_Q", dir.path().c_str(), 1);
  // The variable's last letter names the drive. The reset makes the file state take it up, and the
  // reset after unsetenv makes it forget the drive again.
  pb::reset_file_state();
  EXPECT_EQ(pb::to_local("q:\\x.txt"), dir.path() / "x.txt");
  unsetenv("VOREL_DRIVE_Q");
  pb::reset_file_state();
  EXPECT_EQ(pb::to_local("q:\\x.txt"), fs::path());
}

}  // namespace
