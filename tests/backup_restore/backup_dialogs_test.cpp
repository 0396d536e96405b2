// The folder and file-open dialogs: answered by the scripted mode's dialog
// steps when the script has one, else by the installed dialog; recorded in
// the transcript; their targets change only when something was chosen.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "backup_restore/dialogs.h"
#include "host/window_classes.h"
#include "platform/runtime.h"

namespace {

using backup_restore::DialogAnswer;

// Fixture for tests that share process-wide state: the transcript, the scripted answerer and the
// two installed dialogs. Each test sets only the hooks it needs and relies on the others being
// unset.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override { pb::transcript().clear(); }
  // Some tests install lambdas that capture their own locals by reference, so the hooks must be
  // gone before another test opens a dialog. The test without a screen also needs both dialogs
  // back at their default.
  void TearDown() override {
    backup_restore::set_folder_dialog(nullptr);
    backup_restore::set_file_open_dialog(nullptr);
    host::set_dialog_answerer(nullptr);
  }
  // The scripted mode's answer for one dialog name.
  void script_answers(const std::string& dialog, std::optional<std::string> path) {
    // Two kinds of empty answer differ here: nullopt means the script has no step for this dialog,
    // so the installed one is asked, while a Parm holding a null string is an answer and means
    // cancel.
    host::set_dialog_answerer([dialog, path](const std::string& name) -> std::optional<pb::Parm> {
      if (name != dialog) return std::nullopt;
      pb::Parm p;
      p.has_value = true;
      p.string_parm = path ? pb::String(*path) : pb::String(pb::null);
      return p;
    });
  }
  // Flattens the latest dialog entry to "key=value;" pairs in recorded order, so the expected
  // strings pin the field order too. The line restarts at each dialog entry, and stays empty when
  // there is none.
  static std::string last_dialog_entry() {
    std::string line;
    for (const auto& e : pb::transcript().entries()) {
      if (e.kind != "dialog") continue;
      line.clear();
      for (const auto& [k, v] : e.fields) line += k + "=" + v.as_string().str() + ";";
    }
    return line;
  }
};

TEST_F(Dialogs, AScriptedAnswerChoosesTheFileAndSplitsItsName) {
  script_answers("GetFileOpenName", "D:\\bak\\mbak_3201_2026031501.1");
  backup_restore::set_file_open_dialog([](const backup_restore::FileOpenRequest&) {
    ADD_FAILURE() << "the installed dialog must not be asked";
    return DialogAnswer{};
  });
  pb::String path = "", name = "";
  EXPECT_EQ(backup_restore::GetFileOpenName("标题", path, name, "dbback", "x(*.1),*.1"), 1);
  EXPECT_EQ(path, pb::String("D:\\bak\\mbak_3201_2026031501.1"));
  EXPECT_EQ(name, pb::String("mbak_3201_2026031501.1"));
  EXPECT_EQ(last_dialog_entry(),
            "dialog=GetFileOpenName;title=标题;result=1;path=D:\\bak\\mbak_3201_2026031501.1;");
}

TEST_F(Dialogs, AScriptedNullCancelsAndLeavesTheTargets) {
  script_answers("GetFolder", std::nullopt);
  pb::String folder = "c:\\";
  EXPECT_EQ(backup_restore::GetFolder("选择", folder), 0);
  EXPECT_EQ(folder, pb::String("c:\\"));
  // A cancelled dialog is recorded without a path field; only the chosen file above has one.
  EXPECT_EQ(last_dialog_entry(), "dialog=GetFolder;title=选择;result=0;");
}

TEST_F(Dialogs, WithoutAScriptedAnswerTheInstalledDialogIsAskedWithTheRequest) {
  script_answers("GetFolder", "E:\\other");  // another dialog's answer
  backup_restore::FileOpenRequest seen;
  backup_restore::set_file_open_dialog([&seen](const backup_restore::FileOpenRequest& r) {
    seen = r;
    return DialogAnswer{1, pb::String("C:\\x\\mbak.1")};
  });
  pb::String path = "", name = "";
  EXPECT_EQ(backup_restore::GetFileOpenName("t", path, name, "dbback", "d(*.1),*.1"), 1);
  EXPECT_EQ(seen.title, pb::String("t"));
  EXPECT_EQ(seen.extension, pb::String("dbback"));
  EXPECT_EQ(seen.filter, pb::String("d(*.1),*.1"));
  EXPECT_EQ(name, pb::String("mbak.1"));

  backup_restore::FolderRequest folder_seen;
  backup_restore::set_folder_dialog([&folder_seen](const backup_restore::FolderRequest& r) {
    folder_seen = r;
    return DialogAnswer{-1, pb::String(pb::null)};
  });
  // The script still answers GetFolder with E:\other, which would keep the installed folder dialog
  // from being asked.
  host::set_dialog_answerer(nullptr);
  pb::String folder = "c:\\";
  EXPECT_EQ(backup_restore::GetFolder("f", folder), -1);
  EXPECT_EQ(folder_seen.folder, pb::String("c:\\"));
  EXPECT_EQ(folder, pb::String("c:\\"));
}

TEST_F(Dialogs, AChoiceWithoutAPathCountsAsAFailedDialog) {
  // A folder that no mapped drive holds comes back without a Windows form.
  backup_restore::set_folder_dialog(
      [](const backup_restore::FolderRequest&) { return DialogAnswer{1, pb::String(pb::null)}; });
  pb::String folder = "c:\\";
  // The dialog reports 1, but its null path turns the result into -1 and the target keeps its old
  // value.
  EXPECT_EQ(backup_restore::GetFolder("f", folder), -1);
  EXPECT_EQ(folder, pb::String("c:\\"));
}

}  // namespace

namespace {

// Nothing is scripted or installed here, so both calls reach the default dialogs; the expected -1
// holds only where the test runs without a display.
TEST_F(Dialogs, WithoutAScreenTheQtDialogsFailInsteadOfBlocking) {
  pb::String folder = "c:\\";
  EXPECT_EQ(backup_restore::GetFolder("f", folder), -1);
  EXPECT_EQ(folder, pb::String("c:\\"));
  pb::String path = "", name = "";
  EXPECT_EQ(backup_restore::GetFileOpenName("t", path, name, "dbback", "d(*.1),*.1"), -1);
  EXPECT_EQ(path, pb::String(""));
  // Both calls are recorded, and the later one is compared.
  EXPECT_EQ(last_dialog_entry(), "dialog=GetFileOpenName;title=t;result=-1;");
}

}  // namespace
