// The registry stand-in.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/registry.h"
#include "test_util.h"

namespace fs = std::filesystem;
using pb::String;

namespace {

// Runs the registry functions on a JSON file in a temporary folder. The functions return 1 for
// success and -1 for failure, and a failed read leaves the caller's variable as it was. A write
// goes to a temporary file in the same folder, which is then renamed over the real one; a hook
// called just before the rename lets the tests look at both files or end the process there. Others
// fork to have two processes write at once, or put damaged and too deeply nested files in place.
// The file path and the hook belong to the process, so the fixture sets the path before each test
// and clears both after it.
const char* kVorelKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\meridax\\vorel";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "registry.json";
    // Names a file that does not exist yet; the first successful write creates it.
    pb::set_registry_file(file_);
  }
  void TearDown() override {
    // One test installs a hook that refers to its own local variables, so a hook left in place
    // would be called after they are gone.
    pb::set_registry_before_replace_hook(nullptr);
    // An empty path removes the override, after which registry_file() follows the environment
    // again.
    pb::set_registry_file({});
  }
  test_support::TempDir dir_;
  fs::path file_;
};

TEST_F(RegistryTest, MissingFileIsAnEmptyRegistry) {
  String v = "unchanged";
  EXPECT_EQ(pb::RegistryGet(kVorelKey, "VorelNet", v), -1);
  EXPECT_EQ(v.str(), "unchanged");
  // Filled beforehand, so that a list cleared by the failed call would be noticed.
  std::vector<String> keys{"x"};
  EXPECT_EQ(pb::RegistryKeys("HKEY_LOCAL_MACHINE", keys), -1);
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_FALSE(fs::exists(file_));  // reading creates nothing
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
  // The spaces around the 2 belong to the value and must come back unchanged.
  ASSERT_EQ(pb::RegistrySet(kVorelKey, "VorelNet", " 2 "), 1);
  // The other case and the trailing backslash still name the same key, so this adds a value to it
  // and creates no second key.
  ASSERT_EQ(pb::RegistrySet("hkey_local_machine\\software\\MERIDAX\\Vorel\\", "vrresnet", "1"), 1);
  String v;
  EXPECT_EQ(pb::RegistryGet("HKEY_LOCAL_MACHINE\\Software\\Meridax\\VOREL", "vorelnet", v), 1);
  EXPECT_EQ(v.str(), " 2 ");
  EXPECT_EQ(pb::RegistryGet("HKLM\\SOFTWARE\\meridax\\vorel", "VrresNet", v), 1);
  EXPECT_EQ(v.str(), "1");
  // Writing in another case changes the one value, it adds no second one.
  ASSERT_EQ(pb::RegistrySet(kVorelKey, "VORELNET", "1"), 1);
  std::vector<String> names;
  ASSERT_EQ(pb::RegistryValues(kVorelKey, names), 1);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].str(), "VorelNet");  // the case of its creation
  EXPECT_EQ(names[1].str(), "vrresnet");
  std::vector<String> keys;
  ASSERT_EQ(pb::RegistryKeys("HKEY_LOCAL_MACHINE\\SOFTWARE", keys), 1);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].str(), "meridax");
  // Empty and null values: an empty text is a value, a null one is refused.
  EXPECT_EQ(pb::RegistrySet(kVorelKey, "Empty", ""), 1);
  EXPECT_EQ(pb::RegistryGet(kVorelKey, "empty", v), 1);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(pb::RegistrySet(kVorelKey, "Nothing", pb::null), -1);
}

TEST_F(RegistryTest, SubkeysAndDeletion) {
  const std::string odbc = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI";
  ASSERT_EQ(pb::RegistrySet(odbc + "\\vorel", "DatabaseFile", "c:\\vorel\\data\\vorel.db"), 1);
  ASSERT_EQ(pb::RegistrySet(odbc + "\\vrbackup", "DatabaseFile", "c:\\vorel\\backup\\vorel.db"), 1);
  ASSERT_EQ(pb::RegistrySet(odbc + "\\vrbackup\\Deep", "X", "y"), 1);
  ASSERT_EQ(pb::RegistrySet(odbc + "\\ODBC Data Sources", "vorel", "Adaptive Server Anywhere 9.0"), 1);
  std::vector<String> keys;
  ASSERT_EQ(pb::RegistryKeys(odbc, keys), 1);
  ASSERT_EQ(keys.size(), 3u);
  // Subkeys come in the order they were created, not by alphabet, which would put "ODBC Data
  // Sources" first.
  EXPECT_EQ(keys[0].str(), "vorel");
  EXPECT_EQ(keys[1].str(), "vrbackup");
  EXPECT_EQ(keys[2].str(), "ODBC Data Sources");
  EXPECT_EQ(pb::RegistryKeys(odbc + "\\vorel", keys), 1);
  // An existing key without subkeys succeeds and empties the list, which held three names before;
  // a missing key fails.
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(pb::RegistryKeys(odbc + "\\missing", keys), -1);

  // Deleting a value.
  EXPECT_EQ(pb::RegistryDelete(odbc + "\\vorel", "databasefile"), 1);
  String v = "kept";
  EXPECT_EQ(pb::RegistryGet(odbc + "\\vorel", "DatabaseFile", v), -1);
  EXPECT_EQ(v.str(), "kept");
  EXPECT_EQ(pb::RegistryDelete(odbc + "\\vorel", "DatabaseFile"), -1);
  EXPECT_EQ(pb::RegistryKeys(odbc + "\\vorel", keys), 1);  // the key stays

  // Deleting a key takes its values and subkeys with it.
  EXPECT_EQ(pb::RegistryDelete(odbc + "\\VRBACKUP", ""), 1);
  EXPECT_EQ(pb::RegistryKeys(odbc + "\\vrbackup", keys), -1);
  EXPECT_EQ(pb::RegistryGet(odbc + "\\vrbackup\\Deep", "X", v), -1);
  EXPECT_EQ(pb::RegistryDelete(odbc + "\\vrbackup", ""), -1);
  ASSERT_EQ(pb::RegistryKeys(odbc, keys), 1);
  EXPECT_EQ(keys.size(), 2u);
}

TEST_F(RegistryTest, LeftoverTemporaryFileNeverCorruptsTheRegistry) {
  ASSERT_EQ(pb::RegistrySet(kVorelKey, "VorelNet", "1"), 1);
  // What a writer that crashed half-way leaves behind.
  pbtest::write_file(dir_.path() / ("registry.json.tmp." + std::to_string(getpid())), "{\"root\": {\"na");
  // One leftover bears this process's own id and the other a different number. Reads must pay no
  // attention to either, and the next write must succeed beside them.
  pbtest::write_file(dir_.path() / "registry.json.tmp.99999", "garbage");
  String v;
  EXPECT_EQ(pb::RegistryGet(kVorelKey, "VorelNet", v), 1);
  EXPECT_EQ(v.str(), "1");
  // A write takes the whole registry along: the value stored earlier is still there afterwards.
  ASSERT_EQ(pb::RegistrySet(kVorelKey, "VrresNet", "2"), 1);
  EXPECT_EQ(pb::RegistryGet(kVorelKey, "VrresNet", v), 1);
  EXPECT_EQ(v.str(), "2");
  EXPECT_EQ(pb::RegistryGet(kVorelKey, "VorelNet", v), 1);
  EXPECT_EQ(v.str(), "1");
}

TEST_F(RegistryTest, TheRealFileChangesOnlyByTheFinalRename) {
  ASSERT_EQ(pb::RegistrySet(kVorelKey, "VorelNet", "1"), 1);
  const std::string before = pbtest::read_file(file_);
  std::string seen_at_replace;
  bool temp_complete = false;
  // Called when the temporary file is written and the rename is still to come. The real file must
  // then hold the old text byte for byte, while the temporary already contains the new name.
  pb::set_registry_before_replace_hook([&](const fs::path& temp) {
    seen_at_replace = pbtest::read_file(file_);
    temp_complete = pbtest::read_file(temp).find("VrresNet") != std::string::npos;
    EXPECT_EQ(temp.parent_path(), file_.parent_path());  // same folder: rename is atomic
  });
  ASSERT_EQ(pb::RegistrySet(kVorelKey, "VrresNet", "2"), 1);
  EXPECT_EQ(seen_at_replace, before);
  EXPECT_TRUE(temp_complete);
}

TEST_F(RegistryTest, CrashBeforeTheRenameKeepsTheOldRegistry) {
  ASSERT_EQ(pb::RegistrySet(kVorelKey, "VorelNet", "1"), 1);
  // A writer that dies with a torn temporary file, in a forked process that
  // shares this test's registry file.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The fast style forks and carries on in the child, which therefore knows this test's file path.
  // The threadsafe style would start the program anew, with a temporary folder of its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        pb::set_registry_before_replace_hook([](const fs::path& temp) {
          fs::resize_file(temp, fs::file_size(temp) / 2);
          // _exit skips destructors and exit handlers, so the child neither performs the rename
          // nor tidies up the folder that the parent goes on using. The code 7 comes only from
          // here, so a write that never reached the hook would fail the test.
          _exit(7);
        });
        pb::RegistrySet(kVorelKey, "VorelNet", "2");
      },
      ::testing::ExitedWithCode(7), "");
  // The style is a global flag and is put back for other death tests.
  GTEST_FLAG_SET(death_test_style, style);
  int torn = 0;  // the child really died with its temporary file written
  for (const auto& e : fs::directory_iterator(dir_.path()))
    if (e.path().filename().string().rfind("registry.json.tmp.", 0) == 0) ++torn;
  EXPECT_EQ(torn, 1);
  String v;
  ASSERT_EQ(pb::RegistryGet(kVorelKey, "VorelNet", v), 1);
  EXPECT_EQ(v.str(), "1");
  // Nothing that the dead child left behind may block a later write.
  EXPECT_EQ(pb::RegistrySet(kVorelKey, "VorelNet", "3"), 1);
  EXPECT_EQ(pb::RegistryGet(kVorelKey, "VorelNet", v), 1);
  EXPECT_EQ(v.str(), "3");
}

// A missing file counts as an empty registry and may be created, but a file that cannot be read as
// one is refused for writing too, so its content can still be rescued.
TEST_F(RegistryTest, DamagedFileIsNeverOverwritten) {
  pbtest::write_file(file_, "this is not a registry");
  String v = "kept";
  EXPECT_EQ(pb::RegistryGet(kVorelKey, "VorelNet", v), -1);
  EXPECT_EQ(v.str(), "kept");
  EXPECT_EQ(pb::RegistrySet(kVorelKey, "VorelNet", "1"), -1);
  EXPECT_EQ(pbtest::read_file(file_), "this is not a registry");
}

namespace {
// A registry file whose keys nest `depth` levels below the root.
std::string nested_registry(int depth) {
  std::string x = "{\"format\":\"vorel-registry-1\",\"root\":";
  // Each round opens one key and leaves its list of subkeys open; the loop after the innermost key
  // closes as many. With depth 1 the root gets a single subkey k, which holds the value v.
  for (int i = 0; i < depth; ++i) x += "{\"name\":\"k\",\"values\":[],\"subkeys\":[";
  x += "{\"name\":\"k\",\"values\":[[\"v\",\"1\"]],\"subkeys\":[]}";
  for (int i = 0; i < depth; ++i) x += "]}";
  return x + "}";
}
}  // namespace

TEST_F(RegistryTest, TooDeepFilesAreRefusedAndNeverOverwritten) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The depths lie far beyond the limit and exactly one level past it. The last row has no keys at
  // all, only nested lists, and must give the same message; a parser that recurses without a limit
  // could run out of stack on it.
  const Case cases[] = {
      {"keys nested 50,000 deep", nested_registry(50000)},
      {"keys nested one level too deep", nested_registry(pb::kMaxRegistryKeyDepth + 1)},
      {"lists nested 1,000,000 deep", std::string(1000000, '[') + std::string(1000000, ']')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pbtest::write_file(file_, c.text);
    std::string error;
    EXPECT_FALSE(pb::check_registry_file(error));
    // The text spells out 512, so changing kMaxRegistryKeyDepth means changing this message as
    // well.
    EXPECT_EQ(error, "the registry file " + file_.string() +
                         " is refused and left as it is: its keys nest more than 512 levels deep");
    String v = "kept";
    EXPECT_EQ(pb::RegistryGet(kVorelKey, "VorelNet", v), -1);
    EXPECT_EQ(v.str(), "kept");
    EXPECT_EQ(pb::RegistrySet(kVorelKey, "VorelNet", "1"), -1);
    EXPECT_EQ(pb::RegistryDelete(kVorelKey, ""), -1);
    // Neither the refused write nor the refused delete may touch the file.
    EXPECT_EQ(pbtest::read_file(file_), c.text);
  }
  // As deep as allowed still reads; a write that would go deeper is refused.
  pbtest::write_file(file_, nested_registry(pb::kMaxRegistryKeyDepth));
  std::string error;
  EXPECT_TRUE(pb::check_registry_file(error)) << error;
  std::string key;
  // The root needs no name in a path, so one "k\" for each level leads to the innermost key. The
  // trailing backslash is accepted, and it lets the deeper name be appended below.
  for (int i = 0; i < pb::kMaxRegistryKeyDepth; ++i) key += "k\\";
  String v;
  EXPECT_EQ(pb::RegistryGet(key, "v", v), 1);
  EXPECT_EQ(v.str(), "1");
  EXPECT_EQ(pb::RegistrySet(key, "w", "2"), 1);
  // The parent exists and could take values, but the new key would lie one level past the limit.
  // Without this refusal the registry would write a file that it then declines to read.
  EXPECT_EQ(pb::RegistrySet(key + "deeper", "w", "2"), -1);
  EXPECT_TRUE(pb::check_registry_file(error)) << error;
}

TEST_F(RegistryTest, WritersInTwoProcessesLoseNoUpdate) {
  // Creates the key before the fork and adds one value to the final count.
  ASSERT_EQ(pb::RegistrySet(kVorelKey, "start", "0"), 1);
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Failed writes are counted and handed over as the exit code; 40 at most, which fits the
      // eight bits that the parent can read.
      int bad = 0;
      for (int i = 0; i < 40; ++i) {
        const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
        if (pb::RegistrySet(kVorelKey, name, std::to_string(i)) != 1) ++bad;
      }
      // Leaves the child at once; otherwise it would go on to the rest of the test and the tests
      // after it, and destroy the temporary folder that the parent still uses.
      _exit(bad);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Both writers must have ended before the values are counted.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::vector<String> names;
  ASSERT_EQ(pb::RegistryValues(kVorelKey, names), 1);
  // Two writers with 40 names each, plus "start". The names are all different, so an update
  // overwritten by the other process would show as a smaller number.
  EXPECT_EQ(names.size(), 81u);
}

TEST(RegistryFile, EnvironmentNamesTheFile) {
  test_support::TempDir dir;
  // The environment counts only while no path is set, so an override is removed first.
  pb::set_registry_file({});
  setenv("VOREL_REGISTRY", (dir.path() / "r.json").c_str(), 1);
  EXPECT_EQ(pb::registry_file(), dir.path() / "r.json");
  EXPECT_EQ(pb::RegistrySet(kVorelKey, "VorelNet", "1"), 1);
  EXPECT_TRUE(fs::exists(dir.path() / "r.json"));
  unsetenv("VOREL_REGISTRY");
  // No reset stands between unsetenv and this call, so the variable is looked up afresh and not
  // remembered.
  EXPECT_EQ(pb::registry_file(), fs::path());
  String v;
  EXPECT_EQ(pb::RegistryGet(kVorelKey, "VorelNet", v), -1);  // no registry at all
}

}  // namespace
