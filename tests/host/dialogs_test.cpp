// The host's system dialogs, its language and its working folder.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "host/dialogs.h"
#include "host/globals.h"
#include "platform/files.h"
#include "platform/runtime.h"

namespace {

namespace fs = std::filesystem;

// Qt's own texts are in Chinese: the file and folder dialogs and their
// buttons read as the operator expects.
TEST(HostDialogs, QtTextsAreChinese) {
  ASSERT_TRUE(host::install_translations()) << "qtbase_zh_CN.qm is not installed";
  QFileDialog dialog(nullptr, QString::fromUtf8("请选择默认数据备份路径："));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  EXPECT_EQ(dialog.labelText(QFileDialog::Reject).toStdString(), "取消");
  EXPECT_EQ(dialog.labelText(QFileDialog::LookIn).toStdString(), "查找范围：");
  EXPECT_EQ(dialog.labelText(QFileDialog::FileType).toStdString(), "文件类型：");
  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().toStdString(), "取消");
}

// Without an operator (the offscreen platform of tests and of the scripted
// mode) a system dialog fails at once instead of waiting for an answer.
TEST(HostDialogs, WithoutAnOperatorTheyFailAtOnce) {
  EXPECT_FALSE(host::dialogs_have_an_operator());
  const host::DialogResult folder = host::qt_folder_dialog("选择", "c:\\");
  EXPECT_EQ(folder.result, -1);
  EXPECT_TRUE(pb::is_null(folder.path));
  const host::DialogResult file = host::qt_file_open_dialog("选择", "dbback", "d(*.1),*.1");
  EXPECT_EQ(file.result, -1);
}

// The application folder becomes the working folder, so that the help file
// named without a folder is found there.
TEST(HostDialogs, TheApplicationFolderIsTheWorkingFolder) {
  const fs::path before = fs::current_path();
  const fs::path drive = fs::temp_directory_path() / ("host_appdir_" + std::to_string(::getpid()));
  fs::create_directories(drive / "Kestrin");
  std::ofstream(drive / "Kestrin" / "Kestrin.chm") << "help";
  pb::map_drive('c', drive);
  const pb::String apppath = host::gs_apppath;
  host::gs_apppath = "C:\\Kestrin";
  pb::transcript().clear();
  pb::set_help_opener([](const pb::HelpRequest&) { return true; });

  EXPECT_EQ(pb::ShowHelp("Kestrin.chm"), 1);
  ASSERT_TRUE(host::enter_application_folder());
  EXPECT_EQ(pb::GetCurrentDirectory(), pb::String("C:\\Kestrin"));
  EXPECT_EQ(fs::current_path(), drive / "Kestrin");
  EXPECT_EQ(pb::ShowHelp("Kestrin.chm"), 1);
  const auto& e = pb::transcript().entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].fields.back().first, "found");
  EXPECT_EQ(e[0].fields.back().second.as_string(), pb::String("0"));
  EXPECT_EQ(e[1].fields.back().second.as_string(), pb::String("1"));

  host::gs_apppath = "C:\\missing";
  EXPECT_FALSE(host::enter_application_folder());

  pb::set_help_opener(nullptr);
  host::gs_apppath = apppath;
  fs::current_path(before);
  pb::reset_file_state();
  fs::remove_all(drive);
}

}  // namespace
