// End-to-end scenarios of one installation on one host: a second host ends,
// two installation folders on one data folder run one host, and a data
// folder that cannot be opened.
#include "e2e_session_fixture.h"

namespace e2e {
namespace {

// ---------------------------------------------------------------- one installation, one host

// A host in the middle of a restore (paused by the file stand-in's test
// facility before the replacement's first move) keeps a second host of the
// same installation from starting; killed there, it leaves an unfinished
// replacement that the next host finishes at its start, before it connects,
// with a box saying which pair each database uses.
TEST_F(E2e, ASecondHostEndsAndTheNextStartFinishesAKilledRestore) {
  start_central();
  make_installation();
  ScriptResult one = run(script_file_text("whole_road.json", clock_), "first");
  ASSERT_EQ(one.program.code, 0) << one.program.err;

  const std::string restore_script = restore_first_pair_script();
  const fs::path script = dir_ / "restore.json";
  std::ofstream(script, std::ios::binary) << restore_script;
  const fs::path marker = dir_ / "paused";
  QProcess first;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VOREL_TEST_FILE_FAULTS",
             QString::fromStdString("pause_op=1;marker=" + marker.string()));
  first.setProcessEnvironment(env);
  first.start(E2E_VOREL, {"--install", QString::fromStdString(inst_.string()), "--script",
                          QString::fromStdString(script.string()), "--transcript",
                          QString::fromStdString((dir_ / "restore-transcript.json").string())});
  ASSERT_TRUE(first.waitForStarted(kStartTimeoutMs));
  for (int i = 0; i < 1200 && !fs::exists(marker); ++i) {
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(fs::exists(marker));

  // A second host of this installation says so and ends.
  ScriptResult second = run(R"({"steps": []})", "second");
  EXPECT_EQ(second.program.code, 1);
  EXPECT_NE(second.program.err.find("本系统已经在运行，不能同时运行两个本系统！"), std::string::npos)
      << second.program.err;

  first.kill();  // SIGKILL
  first.waitForFinished(kProgramTimeoutMs);
  EXPECT_TRUE(fs::exists(app_folder(inst_) / "restore.journal"));

  // The next start finishes it before it connects.
  ScriptResult next = run(R"({"steps": [
    {"do": "answer", "title": "提示", "text": "上次数据恢复在替换数据库文件时中断，系统已自动处理，现在使用的数据库为：\r\n系统业务库：恢复前的数据库\r\n系统资料库：恢复前的数据库"}
  ]})", "next");
  EXPECT_EQ(next.program.code, 0) << next.program.err;
  EXPECT_FALSE(fs::exists(app_folder(inst_) / "restore.journal"));
  for (const char* f : {"vorel.db", "vorel.log", "vorelres.db", "vorelres.log"}) {
    EXPECT_TRUE(fs::exists(app_folder(inst_) / "data" / f)) << f;
    EXPECT_FALSE(fs::exists(app_folder(inst_) / f)) << f;
  }
  EXPECT_EQ(local_offset(), "3000");
}

// Whether some process holds the lock of a data folder.
bool data_folder_locked(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

// A second installation folder whose drive C: is the first one's: the same
// application folder and the same databases, reached through another
// settings file and registry file.
fs::path second_installation_on_the_same_drive(const fs::path& first, const fs::path& dir) {
  const fs::path second = dir / "inst2";
  fs::create_directories(second);
  for (const char* f : {"registry.dat", "secrets.ini"})
    fs::copy_file(first / f, second / f);
  fs::permissions(second / "secrets.ini", fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(first / "vorel.ini", std::ios::binary);
  std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string drive_line = "c = c\n";
  const size_t at = ini.find(drive_line);
  if (at == std::string::npos) return {};
  ini.replace(at, drive_line.size(), "c = " + (first / "c").string() + "\n");
  std::ofstream(second / "vorel.ini", std::ios::binary) << ini;
  return second;
}

// Two installation folders that map the same data folder: while a host of
// the first runs, a host of the second says that the system runs and ends;
// once the first has ended, the second starts.
TEST_F(E2e, TwoInstallationFoldersOnOneDataFolderRunOneHost) {
  start_central();
  make_installation();
  const fs::path second = second_installation_on_the_same_drive(inst_, dir_);
  ASSERT_FALSE(second.empty());
  const fs::path data = app_folder(inst_) / "data";

  const fs::path script = dir_ / "waiting.json";
  std::ofstream(script, std::ios::binary)
      << R"({"timeout_ms": 120000, "steps": [{"do": "wait_open", "window": "w_halvoryhro"}]})";
  QProcess first;
  first.start(E2E_VOREL, {"--install", QString::fromStdString(inst_.string()), "--script",
                          QString::fromStdString(script.string()), "--transcript",
                          QString::fromStdString((dir_ / "waiting-transcript.json").string())});
  ASSERT_TRUE(first.waitForStarted(kStartTimeoutMs));
  for (int i = 0; i < 1200 && !data_folder_locked(data); ++i) {
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(data_folder_locked(data));

  ScriptResult refused = run_script(second, R"({"steps": []})", dir_, "second");
  EXPECT_EQ(refused.program.code, 1);
  EXPECT_NE(refused.program.err.find("本系统已经在运行，不能同时运行两个本系统！"), std::string::npos)
      << refused.program.err;

  first.kill();
  first.waitForFinished(kProgramTimeoutMs);
  ScriptResult started = run_script(second, R"({"steps": []})", dir_, "second-again");
  EXPECT_EQ(started.program.code, 0) << started.program.err;
}

// A data folder that cannot be opened is told as it is, not as a host that
// runs already.
TEST_F(E2e, ADataFolderThatCannotBeOpenedIsToldAsItIs) {
  start_central();
  make_installation();
  const fs::path data = app_folder(inst_) / "data";
  fs::rename(data, app_folder(inst_) / "data-away");
  ScriptResult r = run(R"({"steps": []})");
  EXPECT_EQ(r.program.code, 1);
  EXPECT_NE(r.program.err.find("本系统不能启动：不能打开数据库目录" + data.string() +
                               "（No such file or directory）"),
            std::string::npos)
      << r.program.err;
  EXPECT_EQ(r.program.err.find("本系统已经在运行"), std::string::npos) << r.program.err;
  fs::rename(app_folder(inst_) / "data-away", data);
}

}  // namespace
}  // namespace e2e
