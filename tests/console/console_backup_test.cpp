// The console's single-archive backup of the business database.
#include <QLabel>
#include <fstream>

#include "common/archive.h"
#include "console/folder_dialog.h"
#include "console_fixture.h"
#include "host/w_mesg.h"
#include "host/window_classes.h"

namespace console_test {
namespace {

// Answers through the scripted responder and notes, for each box, whether
// the please-wait box was open and what the pointer showed.
class ObservingResponder : public pb::BoxResponder {
 public:
  // The inner responder is shared with the fixture, so expect_box and pending() keep working on
  // the same object.
  explicit ObservingResponder(std::shared_ptr<pb::ScriptedResponder> inner)
      : inner_(std::move(inner)) {}
  // The state is noted before the box is passed on, because the tests ask what the operator would
  // see at that moment. Each call adds one entry to each of the three vectors, so the same index
  // means the same box.
  int answer(const pb::BoxRequest& box) override {
    wait_box_open.push_back(host::w_mesg_is_open());
    host::w_mesg* m = host::w_mesg_window();
    // An empty text is stored when there is no wait box, which keeps the vectors in step.
    wait_box_text.push_back(m && m->st_msg ? m->st_msg->text().toStdString() : "");
    pointer.push_back(pb::CurrentPointer());
    return inner_->answer(box);
  }
  std::vector<bool> wait_box_open;
  std::vector<std::string> wait_box_text;
  std::vector<pb::Pointer> pointer;

 private:
  std::shared_ptr<pb::ScriptedResponder> inner_;
};

// Calls wf_dbbackup directly on an open console, with the folder dialog replaced and drive D:
// mapped into the test's own directory. Archive names follow from the fixture: community 3201 and
// the fake clock's 15 March 2026 give dbk_3201_20260315 plus a sequence number.
class ConsoleBackup : public ConsoleFixture {
 public:
  void SetUp() override {
    // The base set-up comes first because it creates the directory and the responder that the
    // lines below use.
    ConsoleFixture::SetUp();
    drive_d = dir() / "d";
    std::filesystem::create_directories(drive_d / "bak");
    pb::map_drive('d', drive_d);
    observer = std::make_shared<ObservingResponder>(responder_);
    // Installed before the console opens, so boxes raised by its open event are observed too. The
    // base TearDown puts the earlier responder back.
    pb::set_box_responder(observer);
    w = open_console();
    ASSERT_FALSE(w->is_closed());
  }
  void TearDown() override {
    // The console is closed while the databases are still connected; the base TearDown disconnects
    // them. w is null when set-up stopped early.
    if (w && !w->is_closed()) w->close_window();
    w.reset();
    console::set_folder_dialog(nullptr);
    host::close_w_mesg();
    ConsoleFixture::TearDown();
  }
  // The dialog answers with `folder` (result 1), or with `result` alone.
  void answer_dialog(const pb::String& folder, int result = 1) {
    // The lambda holds this, so TearDown has to remove it before the fixture is destroyed.
    console::set_folder_dialog([this, folder, result](const console::FolderRequest& r) {
      asked.push_back(r);
      return console::FolderAnswer{result, folder};
    });
  }
  void touch(const std::string& name) {
    std::ofstream(drive_d / "bak" / name) << "x";
  }
  std::filesystem::path drive_d;
  std::shared_ptr<ObservingResponder> observer;
  std::unique_ptr<console::w_halvoryhro> w;
  std::vector<console::FolderRequest> asked;
};

TEST_F(ConsoleBackup, CancelledDialogReturnsMinusOneSilently) {
  // Both results that are not 1 must end the same way, and the checks after the loop cover the two
  // runs together.
  for (int result : {0, -1}) {
    answer_dialog(pb::null, result);
    EXPECT_EQ(w->wf_dbbackup(), -1);
    EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow) << "no hourglass left behind";
  }
  EXPECT_TRUE(boxes().empty());
  EXPECT_FALSE(host::w_mesg_is_open());
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].title.str(), "请选择保存备份文件的目录：");
  EXPECT_EQ(asked[0].folder.str(), "c:\\");
  // No archive may have been written to the folder either.
  EXPECT_TRUE(pb::ListFiles(pb::String("D:\\bak")).empty());
}

struct NumberCase {
  const char* name;
  std::vector<std::string> existing;
  std::string expected;  // the new archive's sequence number
};

// The number is the lowest free one, not the highest plus one: with only 02 present the answer is
// 01. After 99 the text grows to three digits, 100.
TEST_F(ConsoleBackup, FirstFreeNumberOfTheDay) {
  std::vector<std::string> first_nine, first_99;
  for (int i = 1; i <= 9; ++i) first_nine.push_back(common::sequence_text(i));
  for (int i = 1; i <= 99; ++i) first_99.push_back(common::sequence_text(i));
  const std::vector<NumberCase> cases = {
      {"none", {}, "01"},
      {"01 and 02", {"01", "02"}, "03"},
      {"01 to 09", first_nine, "10"},
      {"01 to 99", first_99, "100"},
      {"02 without 01", {"02"}, "01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is emptied for each case because the previous one left its archive there;
    // otherwise the 01 written by the first case would still be taken in the last.
    std::filesystem::remove_all(drive_d / "bak");
    std::filesystem::create_directories(drive_d / "bak");
    for (const auto& n : c.existing) touch("dbk_3201_20260315" + n + ".1");
    // Files that do not count: other prefixes, days, communities, endings.
    touch("mbak_3201_2026031501.1");
    touch("dbk_3201_2026031401.1");
    touch("dbk_3202_2026031501.1");
    // For the case expecting 03 this creates dbk_3201_2026031503 without the ending, and 03 must
    // still count as free.
    if (c.expected != "01") touch("dbk_3201_20260315" + c.expected);  // no ".1"
    answer_dialog("D:\\bak");
    // The message names the archive without its ending, while the file on disk carries ".1".
    const std::string root = "D:\\bak\\dbk_3201_20260315" + c.expected;
    expect_box("数据备份成功", "所备份的文件为：" + root);
    EXPECT_EQ(w->wf_dbbackup(), 0);
    EXPECT_EQ(responder_->pending(), 0u);
    EXPECT_TRUE(pb::FileExists(pb::String(root + ".1"))) << "the database wrote the archive";
  }
}

// Restoring the archive into a new file shows that it is usable, which its mere existence would
// not.
TEST_F(ConsoleBackup, ArchiveHoldsTheBusinessDatabase) {
  answer_dialog("D:\\bak");
  expect_box("数据备份成功", "所备份的文件为：D:\\bak\\dbk_3201_2026031501");
  ASSERT_EQ(w->wf_dbbackup(), 0);
  // The archive restores into a database that holds the community's row.
  pb::Transaction& res = host::photosqlca();
  const std::string target = installed().apppath + "\\backup\\check.db";
  ASSERT_TRUE(common::restore_archive(res, common::kResourceProcedure,
                                      common::procedure_form(pb::String(target)),
                                      common::procedure_form(pb::String("D:\\bak\\dbk_3201_2026031501"))))
      << res.SQLErrText;
  EXPECT_TRUE(pb::FileExists(pb::String(target)));
  // The please-wait box was open while the procedure ran and closed before
  // the message; the arrow is back.
  ASSERT_EQ(observer->wait_box_open.size(), 1u);
  EXPECT_FALSE(observer->wait_box_open[0]);
  EXPECT_EQ(observer->pointer[0], pb::Pointer::Arrow);
  EXPECT_FALSE(host::w_mesg_is_open());
  // The box is already closed when the message comes, so the transcript's open entry has to show
  // that it was there at all.
  bool opened = false;
  for (const auto& e : entries("open")) opened |= field(e, "class") == "w_mesg";
  EXPECT_TRUE(opened);
}

// The chosen root already ends in a backslash and the backup adds its own. The message shows both,
// and the path still leads to the root of the mapped drive.
TEST_F(ConsoleBackup, DriveRootKeepsBothBackslashes) {
  answer_dialog("D:\\");
  expect_box("数据备份成功", "所备份的文件为：D:\\\\dbk_3201_2026031501");
  EXPECT_EQ(w->wf_dbbackup(), 0);
  EXPECT_TRUE(std::filesystem::exists(drive_d / "dbk_3201_2026031501.1"));
}

TEST_F(ConsoleBackup, FailedProcedureReportsWithTheWaitBoxOpen) {
  // A folder that does not exist: the database cannot write the archive.
  answer_dialog("D:\\missing");
  expect_box("错误", "备份数据失败!");
  EXPECT_EQ(w->wf_dbbackup(), -1);
  EXPECT_EQ(responder_->pending(), 0u);
  // This check must stop the test, since the lines below index the first entry.
  ASSERT_EQ(observer->wait_box_open.size(), 1u);
  EXPECT_TRUE(observer->wait_box_open[0]) << "the message comes while the box is open";
  EXPECT_EQ(observer->pointer[0], pb::Pointer::HourGlass) << "and while the hourglass shows";
  EXPECT_EQ(observer->wait_box_text[0], "正在备份数据");
  EXPECT_FALSE(host::w_mesg_is_open()) << "and the box is closed afterwards";
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow) << "the pointer does not stay an hourglass";
}

TEST_F(ConsoleBackup, ScriptedDialogAnswerAndTranscript) {
  // No folder dialog is installed here, so the request reaches this answerer under the name
  // GetFolder. Other dialogs get no answer.
  host::set_dialog_answerer([](const std::string& dialog) -> std::optional<pb::Parm> {
    if (dialog == "GetFolder") return pb::string_parm("D:\\bak");
    return std::nullopt;
  });
  expect_box("数据备份成功", "所备份的文件为：D:\\bak\\dbk_3201_2026031501");
  EXPECT_EQ(w->wf_dbbackup(), 0);
  // Cleared before the first ASSERT, so a failing one cannot leave the answerer behind for later
  // tests.
  host::set_dialog_answerer(nullptr);
  const auto d = entries("dialog");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(field(d[0], "dialog"), "GetFolder");
  EXPECT_EQ(field(d[0], "result"), "1");
  EXPECT_EQ(field(d[0], "path"), "D:\\bak");
}


// Without a display and without a scripted answer nobody can answer the
// folder dialog: it fails at once, as one that could not be shown, and the
// backup ends without a message.
TEST_F(ConsoleBackup, FolderDialogWithoutAnOperatorFailsAtOnce) {
  console::set_folder_dialog(nullptr);  // the system's dialog
  pb::String folder = "c:\\";
  EXPECT_EQ(console::GetFolder("请选择保存备份文件的目录：", folder), -1);
  // The folder is passed in and out, and a failed dialog must leave it as it was.
  EXPECT_EQ(folder, pb::String("c:\\"));
  EXPECT_EQ(w->wf_dbbackup(), -1);
  EXPECT_EQ(responder_->pending(), 0u);
  const auto d = entries("dialog");
  // One entry comes from the direct GetFolder call and the second from wf_dbbackup, so the last
  // index belongs to the backup.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(field(d[1], "result"), "-1");
}

}  // namespace
}  // namespace console_test
