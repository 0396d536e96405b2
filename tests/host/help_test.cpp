// The host's help window: the help file opens at the keyword's topic, and
// the window tells the operator when the file or the topic is missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QScrollBar>
#include <QTextBlock>
#include <filesystem>
#include <fstream>
#include <memory>

#include "host/help_window.h"
#include "platform/runtime.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class HostHelp : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::fresh_temp_dir("host_help_"); }
  void TearDown() override {
    window_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Shows `request` in a help window and lets it lay out and scroll.
  host::help_window& show(const pb::HelpRequest& request, bool* opened = nullptr) {
    if (!window_) window_ = std::make_unique<host::help_window>();
    const bool r = window_->show_request(request);
    if (opened) *opened = r;
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    return *window_;
  }
  // The text of the first line that the browser shows at its top.
  static QString top_line(const host::help_window& w) {
    QTextBrowser* b = w.browser();
    return b->cursorForPosition(QPoint(10, 2)).block().text();
  }
  fs::path dir_;
  std::unique_ptr<host::help_window> window_;
};

TEST_F(HostHelp, OpensAtTheTopicAndTellsWhatIsMissing) {
  // A help file longer than the window, with a topic far down.
  const fs::path file = dir_ / "Kestrin.chm";
  {
    std::ofstream out(file, std::ios::binary);
    out << "<html><head><meta charset=\"utf-8\"></head><body><h1>Kestrin 帮助</h1>";
    for (int i = 0; i < 80; ++i) out << "<p>第" << i << "段</p>";
    out << "<h2><a name=\"数据上传\">数据同步</a></h2><p>按开始数据同步。</p>";
    for (int i = 0; i < 80; ++i) out << "<p>后面第" << i << "段</p>";
    out << "</body></html>";
  }
  struct Case {
    const char* name;
    pb::HelpRequest request;
    bool opened;
    std::string told;  // what the window says; empty: nothing
    QString top;       // the line shown first
  };
  const Case cases[] = {
      {"topic", {"Kestrin.chm", file, true, "数据上传"}, true, "", "数据同步"},
      {"index", {"Kestrin.chm", file, false, ""}, true, "", "Kestrin 帮助"},
      {"missing topic",
       {"Kestrin.chm", file, true, "备份和恢复"},
       true,
       "帮助文件中找不到关键字【备份和恢复】的帮助主题！",
       "Kestrin 帮助"},
      {"missing file", {"Kestrin.chm", {}, true, "数据上传"}, false, "找不到帮助文件【Kestrin.chm】！", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool opened = false;
    host::help_window& w = show(c.request, &opened);
    EXPECT_EQ(opened, c.opened);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("帮助"));
    EXPECT_EQ(w.message().toStdString(), c.told);
    EXPECT_EQ(w.findChild<QLabel*>("st_message")->isVisibleTo(&w), !c.told.empty());
    EXPECT_EQ(top_line(w), c.top);
  }
}

#ifdef VOREL_INSTALL_BIN
// The installation's help file holds a topic for each keyword that the
// module asks for.
TEST_F(HostHelp, TheInstallationsHelpFileHasTheModulesTopics) {
  const fs::path inst = dir_ / "inst";
  QProcess p;
  p.start(VOREL_INSTALL_BIN, {QString::fromStdString(inst.string())});
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  fs::path file;
  for (const auto& e : fs::recursive_directory_iterator(inst))
    if (e.path().filename() == "Kestrin.chm") file = e.path();
  ASSERT_FALSE(file.empty()) << "no help file in the installation";
  for (const char* keyword : {"数据上传", "备份和恢复"}) {
    SCOPED_TRACE(keyword);
    host::help_window& w = show({"Kestrin.chm", file, true, keyword});
    EXPECT_TRUE(w.topics().contains(QString::fromUtf8(keyword)));
    EXPECT_EQ(w.message(), QString());
  }
}
#endif

// Without an operator (the offscreen platform) the viewer opens nothing and
// says whether the file is there; the runtime has recorded the call.
TEST_F(HostHelp, WithoutAnOperatorTheCallIsOnlyRecorded) {
  const fs::path file = dir_ / "Kestrin.chm";
  std::ofstream(file) << "<html></html>";
  host::install_help_viewer();
  EXPECT_TRUE(host::open_help_window({"Kestrin.chm", file, true, "数据上传"}));
  EXPECT_FALSE(host::open_help_window({"Kestrin.chm", {}, true, "数据上传"}));
  EXPECT_EQ(host::current_help_window(), nullptr);
  pb::set_help_opener(nullptr);
}

}  // namespace
