// A restore whose process dies between two file operations of its
// replacement (killed with SIGKILL, as a power cut would end it), and the
// next start of the host, which finishes the replacement from its journal.
//
// The restore runs in a real separate process: this test program started
// again in its child mode (restore_child.h), on the same installation, with
// the file stand-in's test facility pausing it before the Nth move or delete
// of the replacement; the test then kills it. The start of the host
// (backup_restore::start_of_host) runs next, and the engine shows what each
// database holds. Each kill point is tried on three layouts: the whole
// installation on one file system; the data folder, the staging folder and
// the archive folder each on a file system of its own (so that every move
// of the replacement goes from one file system to another); and a copy of
// the installation (cp -a) made while its journal is pending, whose start
// decides alone.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <map>

#include "backup_operations_fixture.h"
#include "backup_restore/file_replacement.h"
#include "backup_restore/routines.h"
#include "host/transactions.h"
#include "restore_child.h"
#include "support/other_file_system.h"
#include "test_child.h"

extern char** environ;

using namespace backup_test;

namespace {

const char* kOldName = "改名后的社区";
const char* kRestoredName = "梅岭社区";
const char* kOldNote = "changed";
const char* kRestoredNote = "当前资料库的版本";

enum class Layout { OneFileSystem, FoldersApart, CopiedInstallation };

struct KillCase {
  bool both;  // the restore of both databases (shl_6), else the business one (shl_3)
  int op;     // killed before this operation of the replacement (1: its first move)
  Layout layout = Layout::OneFileSystem;
};

// The replacement's operations: both databases: four set-aside moves, four
// move-ins, four deletes of the set-aside copies; the business database
// alone: two of each. One more case lets the restore end by itself.
std::vector<KillCase> kill_cases() {
  std::vector<KillCase> out;
  for (Layout layout : {Layout::OneFileSystem, Layout::FoldersApart, Layout::CopiedInstallation}) {
    for (int op = 1; op <= 13; ++op) out.push_back({true, op, layout});
    for (int op = 1; op <= 7; ++op) out.push_back({false, op, layout});
  }
  return out;
}

std::string layout_name(Layout layout) {
  switch (layout) {
    case Layout::OneFileSystem:
      return "";
    case Layout::FoldersApart:
      return "_FoldersApart";
    case Layout::CopiedInstallation:
      return "_CopiedInstallation";
  }
  return "";
}

class InterruptedRestore : public OperationsFixture,
                           public ::testing::WithParamInterface<KillCase> {
 public:
  // What a live database holds: its marker column, or "" when it does not
  // open as one database.
  std::string live(const std::string& dsn, const std::string& sql) {
    pb::Transaction t;
    t.DBMS = "ODBC";
    t.DBParm = host::make_dbparm(dsn);
    t.Connect();
    if (t.SQLCode != 0) return "";
    pb::String v = pb::null;
    t.SelectInto(sql, {}, {&v});
    t.Disconnect();
    return pb::is_null(v) ? "" : v.str();
  }
  std::string business() { return live("vorel", "SELECT CommName FROM TS_SysInit"); }
  std::string resource() { return live("vorelres", "SELECT DataBaseNote FROM TS_ResSysInit"); }

  // The data folder, the staging folder and the archive folder moved each
  // onto a file system of its own, the host connected again through them.
  // Skips where no tmpfs can be mounted.
  void spread_folders_over_file_systems() {
    host::sqlca().Disconnect();
    host::photosqlca().Disconnect();
    host::set_photosqlca(std::make_shared<pb::Transaction>());
    host::reap_retired_transactions();
    data_fs_ = test_support::OtherFileSystem::shared_memory("vorel-data-");
    staging_fs_ = test_support::OtherFileSystem::mounted("vorel-staging-");
    archive_fs_ = test_support::OtherFileSystem::mounted("vorel-archives-");
    if (!data_fs_ || !staging_fs_ || !archive_fs_) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::filesystem::path app = local(apppath());
    ASSERT_TRUE(test_support::relocate_folder(app / "data", data_fs_->path()));
    ASSERT_TRUE(test_support::relocate_folder(app / "backup", staging_fs_->path()));
    ASSERT_TRUE(test_support::relocate_folder(app / "DBBak", archive_fs_->path()));
    for (const char* a : {"data", "backup", "DBBak"})
      for (const char* b : {"data", "backup", "DBBak", "."})
        if (std::string(a) != b) {
          ASSERT_TRUE(test_support::OtherFileSystem::apart(app / a, app / b)) << a << " " << b;
        }
    connect(host::sqlca(), "vorel");
    connect(host::photosqlca(), "vorelres");
  }

  // Every file of an installation folder and its bytes.
  static std::map<std::string, std::string> contents(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::ifstream in(it->path(), std::ios::binary);
      out[std::filesystem::relative(it->path(), dir).string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }

  static ino_t inode(const std::string& windows) {
    struct stat st {};
    return ::stat(local(windows).c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Starts the child; returns its process id.
  pid_t start_child(const std::vector<std::string>& env_add) {
    return start_test_child({"VOREL_TEST_FILE_FAULTS=", "VOREL_RESTORE_CHILD"}, env_add,
                            dir_ / "child.out");
  }

  std::unique_ptr<test_support::OtherFileSystem> data_fs_, staging_fs_, archive_fs_;
};

}  // namespace

TEST_P(InterruptedRestore, TheNextStartPutsOneWholePairOfEachDatabaseInPlace) {
  const KillCase c = GetParam();
  if (c.layout == Layout::FoldersApart) {
    ASSERT_NO_FATAL_FAILURE(spread_folders_over_file_systems());
    if (IsSkipped()) return;
  }
  const auto pair = write_pair(bak_folder());
  exec(host::sqlca(), "UPDATE TS_SysInit SET CommName = ?", {pb::Value(kOldName)});
  exec(host::photosqlca(), "UPDATE TS_ResSysInit SET DataBaseNote = ?", {pb::Value(kOldNote)});
  const std::vector<std::string> files =
      c.both ? std::vector<std::string>{"vorel.db", "vorel.log", "vorelres.db", "vorelres.log"}
             : std::vector<std::string>{"vorel.db", "vorel.log"};
  std::vector<ino_t> previous;
  for (const auto& f : files) previous.push_back(inode(data(f)));

  // This process lets go of the databases: the child must be free to move
  // them, and nothing here may hold them.
  host::sqlca().Disconnect();
  host::photosqlca().Disconnect();
  host::set_photosqlca(std::make_shared<pb::Transaction>());
  host::reap_retired_transactions();
  std::vector<std::string> previous_bytes;
  for (const auto& f : files) previous_bytes.push_back(read_file(data(f)));

  const std::filesystem::path marker = dir_ / "paused";
  const pid_t pid = start_child({
      std::string("VOREL_RESTORE_CHILD=") + (c.both ? "pair" : "business"),
      "VOREL_RESTORE_CHILD_INSTALL=" + options.dir.string(),
      "VOREL_RESTORE_CHILD_ARCHIVE=" + pair.business.str(),
      "VOREL_TEST_FILE_FAULTS=pause_op=" + std::to_string(c.op) + ";marker=" + marker.string(),
  });
  ASSERT_GT(pid, 0);
  // Until it pauses or ends; generous, for a loaded machine.
  bool paused = false, ended = false;
  int status = 0;
  for (int i = 0; i < 3000 && !paused && !ended; ++i) {
    paused = std::filesystem::exists(marker);
    ended = !paused && ::waitpid(pid, &status, WNOHANG) == pid;
    if (!paused && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (paused) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the child neither paused nor ended";
  }
  const int operations = c.both ? 12 : 6;
  ASSERT_EQ(paused, c.op <= operations) << "the child's output is in " << (dir_ / "child.out");
  if (ended) {
    ASSERT_TRUE(WIFEXITED(status)) << "the child's output is in " << (dir_ / "child.out");
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  // A copy of the installation, made while its journal is pending, starts
  // on its own; the installation it was copied from is left as it is.
  std::map<std::string, std::string> original;
  const std::filesystem::path copy = dir_ / "copy";
  if (c.layout == Layout::CopiedInstallation) {
    original = contents(options.dir);
    const std::string command = "cp -a '" + options.dir.string() + "' '" + copy.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string error;
    ASSERT_TRUE(host::load_installation(copy, error)) << error;
    ASSERT_EQ(local(apppath()), copy / "c" / "Kestrin");
  }

  // The next start of the host.
  std::vector<std::string> seen;
  struct Recorder : pb::BoxResponder {
    std::vector<std::string>* seen;
    int answer(const pb::BoxRequest& box) override {
      seen->push_back(box.title + "|" + box.text);
      return 1;
    }
  };
  auto recorder = std::make_shared<Recorder>();
  recorder->seen = &seen;
  pb::set_box_responder(recorder);
  backup_restore::start_of_host();
  pb::set_box_responder(responder_);

  EXPECT_FALSE(exists(backup_restore::journal_path(pb::String(apppath())).str()));
  const std::string b = business();
  const std::string r = resource();
  const bool restored = b == kRestoredName;
  EXPECT_TRUE(b == kOldName || restored) << "the business database opens as one pair: " << b;
  if (c.both) {
    EXPECT_EQ(r, restored ? kRestoredNote : kOldNote) << "both databases from the same side";
  } else {
    EXPECT_EQ(r, kOldNote) << "the resource database is not touched";
  }
  if (!restored) {
    // The previous files themselves are back: none was deleted.
    for (size_t i = 0; i < files.size(); ++i) {
      if (c.layout == Layout::OneFileSystem) {
        EXPECT_EQ(inode(data(files[i])), previous[i]) << files[i];
      }
      EXPECT_TRUE(read_file(data(files[i])) == previous_bytes[i]) << files[i];
    }
  } else {
    // Only the set-aside deletes had begun (or the restore had ended).
    EXPECT_GT(c.op, c.both ? 9 : 5);
  }
  for (const auto& f : files) {
    EXPECT_FALSE(exists(aside(f))) << f << " left in the application folder";
  }
  if (c.layout == Layout::CopiedInstallation) {
    EXPECT_TRUE(contents(options.dir) == original) << "the original installation is untouched";
  }
  if (paused) {
    const std::string which = restored ? "恢复的数据库" : "恢复前的数据库";
    std::string text = "提示|上次数据恢复在替换数据库文件时中断，系统已自动处理，现在使用的数据库为：";
    text += "\r\n系统业务库：" + which;
    if (c.both) text += "\r\n系统资料库：" + which;
    EXPECT_EQ(seen, std::vector<std::string>{text});
  } else {
    EXPECT_TRUE(seen.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, InterruptedRestore, ::testing::ValuesIn(kill_cases()),
    [](const auto& info) {
      return std::string(info.param.both ? "BothDatabases" : "BusinessDatabase") + "_BeforeOp" +
             std::to_string(info.param.op) + layout_name(info.param.layout);
    });

// ------------------------------------------------------------ the child

namespace backup_test {

int run_restore_child() {
  const char* kind = std::getenv("VOREL_RESTORE_CHILD");
  const char* install = std::getenv("VOREL_RESTORE_CHILD_INSTALL");
  const char* archive = std::getenv("VOREL_RESTORE_CHILD_ARCHIVE");
  if (!kind || !install || !archive) return 2;
  std::string error;
  if (!host::load_installation(install, error) || !host::connect_transactions(&error)) {
    std::fprintf(stderr, "child: %s\n", error.c_str());
    return 3;
  }
  struct Yes : pb::BoxResponder {
    int answer(const pb::BoxRequest&) override { return 1; }
  };
  pb::set_box_responder(std::make_shared<Yes>());
  pb::set_clock(std::make_shared<pb::FakeClock>(fake_now()));
  const std::string path = archive;
  backup_restore::set_file_open_dialog([path](const backup_restore::FileOpenRequest&) {
    return backup_restore::DialogAnswer{1, pb::String(path)};
  });
  host::set_dialog_answerer([](const std::string& dialog) -> std::optional<pb::Parm> {
    if (dialog != "w_login") return std::nullopt;
    return pb::string_parm(pb::String("1"));
  });
  host::gs_userno = host::gs_adminno;
  try {
    w_dbbackup w;
    if (std::string(kind) == "pair")
      w.shl_6_clicked();
    else
      w.shl_3_clicked();
  } catch (const pb::HaltApplication&) {
    return 4;
  }
  return 0;
}

}  // namespace backup_test
