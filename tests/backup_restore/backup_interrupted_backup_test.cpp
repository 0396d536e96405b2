// A paired backup whose process dies part-way (killed with SIGKILL, as a
// power cut would end it): while it writes either archive, between the two
// archives, or between the two names. Whatever the moment, the folder never
// holds half a pair once the next paired backup or the host's start has
// swept it, and no hidden temporary is left behind; a pair that was being
// named is finished, and its two archives carry one mark.
//
// The backup runs in a real separate process: this test program started
// again in its child mode (backup_child.h) on the same installation.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "backup_child.h"
#include "backup_operations_fixture.h"
#include "backup_restore/routines.h"
#include "common/archive_pair.h"
#include "host/transactions.h"
#include "test_child.h"

extern char** environ;

using namespace backup_test;

namespace {

namespace fs = std::filesystem;

class InterruptedBackup : public OperationsFixture {
 public:
  void SetUp() override {
    OperationsFixture::SetUp();
    // Databases large enough that writing an archive takes a while.
    for (auto* t : {&host::sqlca(), &host::photosqlca()}) {
      exec(*t, "CREATE TABLE Filler (data BLOB)");
      exec(*t,
           "INSERT INTO Filler WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
           "WHERE i < 2000) SELECT randomblob(4000) FROM n");
      t->Commit();
    }
    set_marks(pb::Long(20), pb::Long(20));
    host::sqlca().Commit();
    host::photosqlca().Commit();
  }

  // This process lets go of the databases while the child works on them.
  void let_go() {
    host::sqlca().Disconnect();
    host::photosqlca().Disconnect();
  }
  void take_back() {
    connect(host::sqlca(), "vorel");
    connect(host::photosqlca(), "vorelres");
  }

  // Until the child has written `marker` (it pauses there); fails when it
  // ends first or never gets there.
  void wait_until_paused(pid_t pid, const fs::path& marker) {
    int status = 0;
    bool paused = false;
    for (int i = 0; i < 3000 && !(paused = fs::exists(marker)); ++i) {
      ASSERT_NE(::waitpid(pid, &status, WNOHANG), pid) << "the child ended before it paused";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(paused);
  }

  pid_t start_child(const std::vector<std::string>& env_add) {
    std::vector<std::string> added{"VOREL_BACKUP_CHILD=pair",
                                   "VOREL_BACKUP_CHILD_INSTALL=" + options.dir.string()};
    added.insert(added.end(), env_add.begin(), env_add.end());
    return start_test_child({"VOREL_TEST_FILE_FAULTS=", "VOREL_BACKUP_CHILD"}, added,
                            dir_ / "child.out");
  }

  fs::path bak() const { return local(bak_folder()); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(bak())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every sequence number of the folder has both archives or neither, and
  // nothing hidden is left; the whole pairs found.
  std::set<std::string> expect_whole_pairs_only() {
    std::set<std::string> business, resource;
    for (const std::string& n : names()) {
      EXPECT_NE(n[0], '.') << "hidden leftover " << n;
      if (n.rfind("mbak_", 0) == 0) business.insert(n.substr(5));
      if (n.rfind("rbak_", 0) == 0) resource.insert(n.substr(5));
    }
    EXPECT_EQ(business, resource) << "half a pair";
    return business;
  }
};

// Killed at moments spread over the whole backup; the next paired backup
// sweeps the folder before it counts, and the host's start does the same.
TEST_F(InterruptedBackup, AKillAtAnyMomentLeavesWholePairsOnlyOnceTheFolderIsSwept) {
  let_go();
  // How long one whole backup takes in the child.
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = start_child({});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child's output is in " << (dir_ / "child.out");
  const auto whole = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(expect_whole_pairs_only().size(), 1u);

  constexpr int kKills = 16;
  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE(k);
    pid = start_child({});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(whole * (k + 1) / (kKills + 1));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    if (k % 2 == 0) {
      backup_restore::remove_backup_leftovers();  // the host's start
    } else {
      common::remove_archive_leftovers(pb::String(bak_folder()));  // the next backup
    }
    expect_whole_pairs_only();
  }
  take_back();
}

// Killed after the resource archive got its name and before the business
// archive got its own: half a pair is named. The next start names the
// business archive too, and the two carry one mark, above the marks before.
TEST_F(InterruptedBackup, AKillBetweenTheTwoNamesIsFinishedByTheNextStart) {
  let_go();
  const fs::path marker = dir_ / "paused";
  // The first move names the resource archive; the child pauses before the
  // second.
  const pid_t pid = start_child({"VOREL_TEST_FILE_FAULTS=pause_op=2;marker=" + marker.string()});
  ASSERT_GT(pid, 0);
  ASSERT_NO_FATAL_FAILURE(wait_until_paused(pid, marker));
  int status = 0;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  const std::string m = archive(bak_folder(), "mbak_", "01");
  const std::string r = archive(bak_folder(), "rbak_", "01");
  EXPECT_TRUE(exists(r));
  EXPECT_FALSE(exists(m)) << "the state the sweep must mend";

  backup_restore::remove_backup_leftovers();
  EXPECT_EQ(names(), (std::vector<std::string>{"mbak_3201_2026031501.1", "rbak_3201_2026031501.1"}));
  take_back();
  const int64_t mark = mark_in_archive(m, true);
  EXPECT_EQ(mark, mark_in_archive(r, false));
  EXPECT_EQ(mark, 21);
}

// A pair that another process is writing is left alone by a sweep: its lock
// file is held.
TEST_F(InterruptedBackup, ASweepLeavesAPairThatARunningProcessWrites) {
  let_go();
  const fs::path marker = dir_ / "paused";
  // Paused before its first name: both archives written under hidden names.
  const pid_t pid = start_child({"VOREL_TEST_FILE_FAULTS=pause_op=1;marker=" + marker.string()});
  ASSERT_GT(pid, 0);
  ASSERT_NO_FATAL_FAILURE(wait_until_paused(pid, marker));
  int status = 0;
  const auto before = names();
  EXPECT_EQ(before.size(), 3u) << "the lock file and two hidden archives";
  common::remove_archive_leftovers(pb::String(bak_folder()));
  EXPECT_EQ(names(), before);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // Killed before its first name, with both archives written and the lock
  // file saying "publish": the sweep names both.
  common::remove_archive_leftovers(pb::String(bak_folder()));
  EXPECT_EQ(names(), (std::vector<std::string>{"mbak_3201_2026031501.1", "rbak_3201_2026031501.1"}));
  take_back();
}

}  // namespace

// ------------------------------------------------------------ the child

namespace backup_test {

int run_backup_child() {
  const char* install = std::getenv("VOREL_BACKUP_CHILD_INSTALL");
  if (!install) return 2;
  std::string error;
  if (!host::load_installation(install, error) || !host::connect_transactions(&error)) {
    std::fprintf(stderr, "child: %s\n", error.c_str());
    return 3;
  }
  struct First : pb::BoxResponder {
    int answer(const pb::BoxRequest& box) override {
      std::fprintf(stderr, "child box: %s | %s\n", box.title.c_str(), box.text.c_str());
      return 1;
    }
  };
  pb::set_box_responder(std::make_shared<First>());
  pb::set_clock(std::make_shared<pb::FakeClock>(fake_now()));
  try {
    w_dbbackup w;
    w.shl_5_clicked();
  } catch (const pb::HaltApplication&) {
    return 4;
  }
  host::disconnect_transactions();
  return 0;
}

}  // namespace backup_test
