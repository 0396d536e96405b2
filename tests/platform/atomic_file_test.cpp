// The one writer of files that appear whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <regex>

#include "platform/atomic_file.h"
#include "test_util.h"

namespace fs = std::filesystem;
using pb::AtomicFile;

namespace {

// Checks AtomicFile, which collects the content in a temporary beside the target and gives it the
// final name at commit(), and LockedFile, which holds a file against other holders. The
// parameterised tests repeat the same checks for each way of making the temporary, in the order
// create, write, commit; a writer destroyed without a commit takes its temporary with it. The
// inner scopes matter for that reason: the folder is looked at after the writer's destructor has
// run. Each test has its own temporary folder.
class AtomicFileTest : public ::testing::Test {
 protected:
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename());
    // Directory iteration has no defined order, so comparing lists needs the sort.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Keeps the permission bits and drops the file type. A missing file gives 0, which cannot pass
  // for an expected mode such as 0640.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  test_support::TempDir dir_;
  // Has to stay below dir_: members are initialised in the order of declaration, and this one uses
  // its path.
  fs::path target_ = dir_.path() / "vorel.db";
};

enum class Kind { kNamed, kPart, kPartial };

struct CreateCase {
  const char* name;
  Kind kind;
  std::string temporary;  // the pattern of the temporary's name
};
// GoogleTest finds this by its name and prints the case's name in failure messages instead of its
// raw bytes.
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class AtomicFileKinds : public AtomicFileTest, public ::testing::WithParamInterface<CreateCase> {
 protected:
  // Makes the temporary in the way the current parameter selects; the checks after it are the same
  // for all three.
  bool create(AtomicFile& out, unsigned mode) {
    switch (GetParam().kind) {
      case Kind::kNamed: return out.create_named(dir_.path() / "vorel.db.tmp", mode);
      case Kind::kPart: return out.create_part(mode);
      case Kind::kPartial: return out.create_partial(mode);
    }
    return false;
  }
};

TEST_P(AtomicFileKinds, TheTargetAppearsWholeWithItsModeOnlyAtTheCommit) {
  {
    AtomicFile out(target_);
    {
      // The umask takes nothing from the mode asked for.
      struct Umask {
        // Under this umask a plain open with 0640 would give 0640 & ~0277 = 0400, so the later
        // check for 0640 shows that the mode is set in full. The umask belongs to the whole
        // process, hence the destructor that restores it even when the assertion leaves the test
        // early.
        mode_t old = ::umask(0277);
        ~Umask() { ::umask(old); }
      } strict;
      ASSERT_TRUE(create(out, 0640));
    }
    EXPECT_TRUE(std::regex_match(out.temporary().filename().string(),
                                 std::regex(GetParam().temporary)))
        << out.temporary();
    ASSERT_TRUE(out.write(std::string("first ")));
    ASSERT_TRUE(out.write(std::string("second\n")));
    EXPECT_FALSE(fs::exists(target_));
    ASSERT_TRUE(out.commit(AtomicFile::Replace::kNever));
    EXPECT_TRUE(out.committed());
    // After the commit the writer no longer owns a temporary, so its destructor has nothing to
    // remove.
    EXPECT_TRUE(out.temporary().empty());
  }
  EXPECT_EQ(pbtest::read_file(target_), "first second\n");
  EXPECT_EQ(mode_of(target_), 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"vorel.db"});
}

TEST_P(AtomicFileKinds, AnUncommittedTemporaryGoesWithTheWriter) {
  {
    AtomicFile out(target_);
    ASSERT_TRUE(create(out, 0600));
    ASSERT_TRUE(out.write(std::string("half")));
    // The one name is the temporary, as the target does not exist yet.
    EXPECT_EQ(names().size(), 1u);
  }
  EXPECT_TRUE(names().empty());
}

TEST_P(AtomicFileKinds, NeverReplacesUnlessAsked) {
  pbtest::write_file(target_, "old");
  {
    AtomicFile out(target_);
    ASSERT_TRUE(create(out, 0600));
    ASSERT_TRUE(out.write(std::string("new")));
    EXPECT_FALSE(out.commit(AtomicFile::Replace::kNever));
    EXPECT_EQ(out.failed_step(), AtomicFile::Step::kRename);
    // The existing target is reported by the rename step itself, after the content was written in
    // full.
    EXPECT_EQ(out.failed_errno(), EEXIST);
    EXPECT_FALSE(out.committed());
  }
  EXPECT_EQ(pbtest::read_file(target_), "old");
  // The failed commit left the temporary to the destructor, which removed it; the old target is
  // all that remains.
  EXPECT_EQ(names(), std::vector<std::string>{"vorel.db"});
  {
    AtomicFile out(target_);
    ASSERT_TRUE(create(out, 0600));
    ASSERT_TRUE(out.write(std::string("new")));
    ASSERT_TRUE(out.commit(AtomicFile::Replace::kExisting));
  }
  EXPECT_EQ(pbtest::read_file(target_), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"vorel.db"});
}

// The last argument turns the case's name into the test's suffix, as in
// NeverReplacesUnlessAsked/Part.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AtomicFileKinds,
    ::testing::Values(CreateCase{"Named", Kind::kNamed, R"(vorel\.db\.tmp)"},
                      CreateCase{"Part", Kind::kPart, R"(\.vorel\.db\.part\.[0-9]+\.[0-9]+)"},
                      CreateCase{"Partial", Kind::kPartial, R"(\.vorel\.db\.partial-[0-9a-f]{12})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AtomicFileTest, ANamedTemporaryReplacesTheLeftoverOfAnEarlierWriter) {
  const fs::path tmp = dir_.path() / "vorel.db.tmp";
  // Longer than the new content on purpose: if the leftover were reused without being emptied, the
  // result would read "wholeleftover that is longer".
  pbtest::write_file(tmp, "torn leftover that is longer");
  AtomicFile out(target_);
  ASSERT_TRUE(out.create_named(tmp, 0600));
  ASSERT_TRUE(out.write(std::string("whole")));
  ASSERT_TRUE(out.commit(AtomicFile::Replace::kExisting));
  EXPECT_EQ(pbtest::read_file(target_), "whole");
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(AtomicFileTest, APartialIsHeldWhileWrittenAndASweepTakesItOnlyAfterwards) {
  AtomicFile out(target_);
  ASSERT_TRUE(out.create_partial(0600));
  ASSERT_TRUE(out.write(std::string("being written")));
  const fs::path tmp = out.temporary();
  {
    // The lock has to keep out a second holder even within the same process, since the writer and
    // the sweep both live in this test.
    pb::LockedFile sweep;
    EXPECT_FALSE(sweep.lock_existing(tmp, false, true));
  }
  // Flushed and closed, the lock is gone: what a killed writer leaves.
  ASSERT_TRUE(out.sync());
  pb::LockedFile sweep;
  ASSERT_TRUE(sweep.lock_existing(tmp, false, true));
  EXPECT_TRUE(sweep.remove());
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(AtomicFileTest, ALockedFileIsMadeOnceAndHeldAgainstOthers) {
  const fs::path p = dir_.path() / ".vorel-pair-0123456789abcdef.lock";
  pb::LockedFile mine;
  ASSERT_EQ(mine.create(p, 0600), pb::LockedFile::Made::kMade);
  EXPECT_EQ(mode_of(p), 0600u);
  ASSERT_TRUE(mine.overwrite_start("writing\n", 8));
  // Both words are 8 bytes with their newline, so the second covers the first completely and no
  // tail remains.
  ASSERT_TRUE(mine.overwrite_start("publish\n", 8));
  pb::LockedFile other;
  // An existing file is reported as kTaken, which lets a caller tell it from a file it has just
  // made.
  EXPECT_EQ(other.create(p, 0600), pb::LockedFile::Made::kTaken);
  EXPECT_FALSE(other.lock_existing(p, true, false));
  // Closing releases the lock but leaves the file and its content in place for the next holder.
  mine.close();
  ASSERT_TRUE(other.lock_existing(p, true, false));
  char state[8] = {};
  ASSERT_TRUE(other.read_start(state, sizeof state));
  // The 8 bytes fill the buffer without a terminating zero, so the length is passed explicitly.
  EXPECT_EQ(std::string(state, sizeof state), "publish\n");
  EXPECT_TRUE(other.remove());
  EXPECT_FALSE(fs::exists(p));
}

}  // namespace
