// The host's system dialogs, its language and its working folder.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <map>
#include <fstream>
#include <unistd.h>

#include "host/dialogs.h"
#include "host/globals.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/temp_dir.h"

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

// The file dialog of the restore, as it opens on the backup folder: each
// file typed by what it is, every column wide enough for what it shows, and
// the dialog's texts in Chinese.
TEST(HostDialogs, TheFileDialogTypesTheModulesFilesAndShowsEveryColumnWhole) {
  host::install_translations();
  const fs::path dir = test_support::fresh_temp_dir("host_file_dialog_");
  const std::pair<const char*, const char*> files[] = {
      {"mbak_3201_2026122601同步后.1", "业务库备份文件"},
      {"rbak_3201_2026122601同步后.1", "资料库备份文件"},
      {"dbk_3201_2026122601.1", "业务库备份文件"},
      {"vorel.db", "数据库文件"},
      {"vorel.log", "数据库日志文件"},
      {"readme.txt", "TXT 文件"},
  };
  for (const auto& [name, type] : files)
    std::ofstream(dir / fs::u8path(name)) << std::string(123456, 'x');
  fs::create_directories(dir / "DBBak");

  QFileDialog dialog(nullptr, QString::fromUtf8("选择恢复的数据库文件"), QString::fromStdString(dir.string()));
  host::prepare_file_dialog(dialog);
  dialog.setNameFilter("*");
  dialog.show();
  auto* model = dialog.findChild<QFileSystemModel*>();
  auto* view = dialog.findChild<QTreeView*>("treeView");
  ASSERT_NE(model, nullptr);
  ASSERT_NE(view, nullptr);
  const QModelIndex root = model->index(QString::fromStdString(dir.string()));
  QElapsedTimer waited;
  waited.start();
  while (model->rowCount(root) < 7 && waited.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  ASSERT_EQ(model->rowCount(root), 7);
  ASSERT_TRUE(view->isVisible()) << "the dialog does not open on its detail view";

  std::map<std::string, std::string> typed;
  for (int row = 0; row < model->rowCount(root); ++row)
    typed[model->index(row, 0, root).data().toString().toStdString()] =
        model->index(row, 2, root).data().toString().toStdString();
  for (const auto& [name, type] : files) EXPECT_EQ(typed[name], type) << name;
  EXPECT_EQ(typed["DBBak"], "文件夹");

  // Every cell and every heading fits its column, and the columns fit the
  // view without scrolling sideways.
  QHeaderView* header = view->header();
  const QFontMetrics cells(view->font()), headings(header->font());
  int total = 0;
  for (int column = 0; column < header->count(); ++column) {
    SCOPED_TRACE(column);
    if (header->isSectionHidden(column)) continue;
    const int width = header->sectionSize(column);
    total += width;
    const QString heading = model->headerData(column, Qt::Horizontal).toString();
    EXPECT_GE(width, headings.horizontalAdvance(heading) + 6) << heading.toStdString();
    for (int row = 0; row < model->rowCount(root); ++row) {
      const QString cell = model->index(row, column, root).data().toString();
      // Whole, not cut short: the text and the cell's margins (the name
      // column also holds the file's icon).
      const int needed = cells.horizontalAdvance(cell) + 6 + (column == 0 ? view->iconSize().width() + 4 : 0);
      EXPECT_GE(width, needed) << cell.toStdString();
    }
  }
  EXPECT_LE(total, view->viewport()->width());
  // Qt's own texts in Chinese.
  auto* cancel = dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel);
  EXPECT_EQ(cancel->text(), QString::fromUtf8("取消"));
  dialog.close();
  fs::remove_all(dir);
}

// The application folder becomes the working folder, so that the help file
// named without a folder is found there.
TEST(HostDialogs, TheApplicationFolderIsTheWorkingFolder) {
  const fs::path before = fs::current_path();
  const test_support::TempDir drive_dir("host_appdir_");
  const fs::path& drive = drive_dir.path();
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
}

}  // namespace
