// Command lines, the service manager and the run function.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/runtime.h"
#include "platform/services.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// Follows a command line from its text to its effect. The splitter cuts a line into arguments, and
// pb::Run then passes a net start or net stop to the service manager or starts a program itself.
// The manager and the transcript are shared by the whole process, so the fixture empties them
// around its tests. Programs are real files in a temporary folder, and the tests poll for what a
// program makes instead of expecting it as soon as Run returns.
TEST(CommandLine, SplitsWithTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> expected;
  };
  // The rows are escaped for C++. Backslashes matter only in front of a quote: c\\d keeps both of
  // its own, while the two before the quote in a\\"b c" shrink to one and the quote opens a quoted
  // stretch, which gives the single argument a\b c.
  const Case cases[] = {
      {"net stop \"Adaptive Server Anywhere - vorel\"",
       {"net", "stop", "Adaptive Server Anywhere - vorel"}},
      {"  net   start  \"Adaptive Server Anywhere - vorelres\"  ",
       {"net", "start", "Adaptive Server Anywhere - vorelres"}},
      {"c:\\vorel\\dbmlsync.exe -c x", {"c:\\vorel\\dbmlsync.exe", "-c", "x"}},
      {"\"c:\\program files\\x.exe\" a", {"c:\\program files\\x.exe", "a"}},
      {"x a\\b c\\\\d", {"x", "a\\b", "c\\\\d"}},        // plain backslashes
      {"x \"a\\\"b\"", {"x", "a\"b"}},                    // \" is a quote
      {"x a\\\\\"b c\"", {"x", "a\\b c"}},                // \\" is \ and a quote
      {"x a\\\\\\\"b", {"x", "a\\\"b"}},                  // \\\" is \ and "
      {"x \"\"", {"x", ""}},                              // an empty argument
      {"x \"a\"\"b\"", {"x", "a\"b"}},                    // "" inside quotes
      {"x a\"b c\"d", {"x", "ab cd"}},                    // quotes inside a word
      {"x\t\"tab\tin\"", {"x", "tab\tin"}},
      {"x \"open", {"x", "open"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(pb::split_command_line(c.line), c.expected);
  }
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pb::service_manager().clear();
    pb::transcript().clear();
  }
  void TearDown() override {
    // The hook may refer to a test's local variables, which are gone by now.
    pb::service_manager().on_command = nullptr;
    pb::service_manager().clear();
    // Drops the drive mapping and current folder that a test pointed into its temporary folder.
    pb::reset_file_state();
  }
};

TEST_F(ServicesTest, ManagerRecordsCommandsInOrderAndKeepsState) {
  auto& m = pb::service_manager();
  m.set_running("Adaptive Server Anywhere - vorel", true);
  std::vector<std::string> seen;
  m.on_command = [&](const pb::ServiceCommand& c) { seen.push_back(c.verb + ":" + c.service); };

  EXPECT_EQ(pb::Run("net stop \"Adaptive Server Anywhere - vorel\""), 1);
  // Service names are looked up without regard to case.
  EXPECT_FALSE(m.is_running("adaptive server anywhere - VOREL"));
  EXPECT_EQ(pb::Run("NET START \"Adaptive Server Anywhere - vorel\""), 1);
  EXPECT_TRUE(m.is_running("Adaptive Server Anywhere - vorel"));
  // This service was not set running, yet its stop is accepted and recorded.
  EXPECT_TRUE(m.handle({"net", "Stop", "Adaptive Server Anywhere - vorelres"}));
  // Refused are another verb, a missing service name and a program other than net. Nothing is
  // recorded for them, so six commands leave three entries.
  EXPECT_FALSE(m.handle({"net", "pause", "x"}));
  EXPECT_FALSE(m.handle({"net", "stop"}));
  EXPECT_FALSE(m.handle({"netsh", "stop", "x"}));

  ASSERT_EQ(m.commands().size(), 3u);
  EXPECT_EQ(m.commands()[0].verb, "stop");
  EXPECT_EQ(m.commands()[0].service, "Adaptive Server Anywhere - vorel");
  // Verbs are stored in lower case: NET START became start.
  EXPECT_EQ(m.commands()[1].verb, "start");
  EXPECT_EQ(m.commands()[2].service, "Adaptive Server Anywhere - vorelres");
  EXPECT_EQ(seen, (std::vector<std::string>{"stop:Adaptive Server Anywhere - vorel",
                                             "start:Adaptive Server Anywhere - vorel",
                                             "stop:Adaptive Server Anywhere - vorelres"}));
  EXPECT_EQ(pb::transcript().to_json(),
            R"([
  {
    "kind": "service",
    "verb": "stop",
    "service": "Adaptive Server Anywhere - vorel"
  },
  {
    "kind": "service",
    "verb": "start",
    "service": "Adaptive Server Anywhere - vorel"
  },
  {
    "kind": "service",
    "verb": "stop",
    "service": "Adaptive Server Anywhere - vorelres"
  }
])");
}

// Waits for a file that a started program writes (bounded; not a timing test).
bool wait_for(const fs::path& p) {
  // A thousand tries with 10 ms between them give up after some ten seconds, so a program that did
  // not start fails the test instead of hanging it.
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(ServicesTest, RunStartsAProgramWithoutAShell) {
  test_support::TempDir dir;
  const fs::path marker = dir.path() / "a b;echo x";
  // The text after a ";" stays part of one argument: no shell sees it.
  EXPECT_EQ(pb::Run("touch \"" + marker.string() + "\""), 1);
  EXPECT_TRUE(wait_for(marker));
  // A name cut at its space would have made this file.
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  EXPECT_TRUE(pb::service_manager().commands().empty());
}

TEST_F(ServicesTest, RunMapsAWindowsProgramPath) {
  test_support::TempDir dir;
  fs::create_directories(dir.path() / "c" / "Tools");
  // The copy's name differs in case from the command below, so the run succeeds only if the path
  // lookup ignores case.
  fs::copy_file("/usr/bin/touch", dir.path() / "c" / "Tools" / "touch.exe");
  pb::map_drive('c', dir.path() / "c");
  EXPECT_EQ(pb::Run("C:\\TOOLS\\TOUCH.EXE " + (dir.path() / "made").string()), 1);
  EXPECT_TRUE(wait_for(dir.path() / "made"));
  // A bare name is found in the current folder first.
  ASSERT_EQ(pb::ChangeDirectory("c:\\tools"), 1);
  EXPECT_EQ(pb::Run("Touch.exe " + (dir.path() / "made2").string()), 1);
  EXPECT_TRUE(wait_for(dir.path() / "made2"));
  // Failures return -1 and do not throw: a missing file on a mapped drive, a drive without a
  // mapping, an unknown bare name, an empty line and null.
  EXPECT_EQ(pb::Run("c:\\tools\\missing.exe"), -1);
  EXPECT_EQ(pb::Run("e:\\unmapped.exe"), -1);
  EXPECT_EQ(pb::Run("no-such-program-anywhere-here"), -1);
  EXPECT_EQ(pb::Run(""), -1);
  EXPECT_EQ(pb::Run(pb::null), -1);
}

}  // namespace
