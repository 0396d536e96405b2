/*
 * Shows Qt's file and folder dialogs and translates between the Windows-form paths of the module
 * and local ones. Both dialog functions take the same path: refuse when nobody can answer, start
 * in the folder from start_folder, get their look from prepare_file_dialog, and turn the selection
 * back through chosen. install_translations and enter_application_folder prepare the process and
 * report failure by returning false.
 */
#include "host/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <QUrl>
#include <filesystem>
#include <system_error>

#include "host/globals.h"
#include "platform/files.h"

namespace host {

namespace {

QString q(const pb::String& s) { return QString::fromStdString(s.str()); }

// The local folder a dialog starts in: `start` when it maps to an existing
// folder, otherwise the current folder (the application folder unless the
// module changed it), otherwise the application folder.
QString start_folder(const pb::String& start) {
  // The first candidate that maps to an existing folder wins. The error_code overload makes an
  // unreadable path count as no folder instead of throwing.
  for (const pb::String& candidate : {start, pb::GetCurrentDirectory(), gs_apppath}) {
    if (pb::is_null_or_empty(candidate)) continue;
    const auto local = pb::to_local(candidate);
    std::error_code ec;
    if (!local.empty() && std::filesystem::is_directory(local, ec))
      return QString::fromStdString(local.string());
  }
  // With no usable candidate, the empty text leaves the choice of folder to Qt.
  return {};
}

// The Windows form of what a dialog returned; -1 when it has none.
DialogResult chosen(const QString& local) {
  if (local.isEmpty()) return {0, pb::String(pb::null)};
  const pb::String path = pb::to_windows(std::filesystem::path(local.toStdString()));
  // A local path that cannot be written in Windows form is a failure, not a cancellation, since
  // the module could not name it.
  if (pb::is_null(path)) return {-1, path};
  return {1, path};
}

// "description,pattern,description,pattern" as Qt's name filters.
QString qt_filter(const pb::String& filter) {
  // "Text,*.txt,All (*.*),*.*" becomes "Text (*.txt);;All (*.*)": a description that already ends
  // with its pattern is not given it twice. A last part without a partner is dropped.
  const QStringList parts = q(filter).split(',');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = parts[i];
    const QString pattern = parts[i + 1];
    if (description.endsWith("(" + pattern + ")"))
      filters << description;
    else
      filters << description + " (" + pattern + ")";
  }
  return filters.join(";;");
}

// The dialog's side bar offers the folders of the mapped drives, where the
// paths that the module can name lie.
void offer_drives(QFileDialog& dialog) {
  QList<QUrl> urls;
  for (const auto& [letter, folder] : pb::mapped_drives())
    urls << QUrl::fromLocalFile(QString::fromStdString(folder.string()));
  // Without mapped drives the side bar keeps Qt's own entries.
  if (!urls.isEmpty()) dialog.setSidebarUrls(urls);
}

// The icons of the system, the types of the module.
class ModuleFileTypes : public QFileIconProvider {
 public:
  QString type(const QFileInfo& info) const override { return module_file_type(info); }
};

}  // namespace

QString module_file_type(const QFileInfo& file) {
  // Tested before the suffix, so a folder named "x.db" is still shown as a folder.
  if (file.isDir()) return QString::fromUtf8("文件夹");
  const QString name = file.fileName().toLower();
  const QString suffix = file.suffix().toLower();
  // Only the part after the last dot counts as the suffix. A ".1" file with none of these prefixes
  // falls through to the general form at the end.
  if (suffix == "1") {
    if (name.startsWith("mbak_") || name.startsWith("dbk_")) return QString::fromUtf8("业务库备份文件");
    if (name.startsWith("rbak_")) return QString::fromUtf8("资料库备份文件");
  }
  if (suffix == "db") return QString::fromUtf8("数据库文件");
  if (suffix == "log") return QString::fromUtf8("数据库日志文件");
  if (suffix.isEmpty()) return QString::fromUtf8("文件");
  return file.suffix().toUpper() + QString::fromUtf8(" 文件");
}

void prepare_file_dialog(QFileDialog& dialog) {
  // The dialog does not take ownership of its icon provider, so the provider has to live longer
  // than the dialog.
  static ModuleFileTypes types;  // outlives every dialog
  // Has to come first: the icon provider, the side bar and the tree view looked up below belong to
  // Qt's widget dialog, not to a native one.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setIconProvider(&types);
  dialog.setViewMode(QFileDialog::Detail);
  // Wide enough for a name, its type, size and date side by side.
  QSize size(860, 520);
  // Limits each side to nine tenths of the free screen: with 800 by 600 available the limit is 720
  // by 540, and the dialog becomes 720 by 520.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  dialog.resize(size);
  // Found by the object name that Qt gives its detail view; if there is no such child, the columns
  // keep their default widths.
  if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
}

bool dialogs_have_an_operator() {
  // The cast gives null both without an application object and with one that has no widgets.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

DialogResult qt_folder_dialog(const pb::String& title, const pb::String& start) {
  // Comes before the dialog is built, because a widget cannot be created without a QApplication.
  if (!dialogs_have_an_operator()) return {-1, pb::String(pb::null)};
  QFileDialog dialog(nullptr, q(title), start_folder(start));
  prepare_file_dialog(dialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  offer_drives(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {0, pb::String(pb::null)};
  return chosen(dialog.selectedFiles().front());
}

DialogResult qt_file_open_dialog(const pb::String& title, const pb::String& extension,
                                 const pb::String& filter) {
  if (!dialogs_have_an_operator()) return {-1, pb::String(pb::null)};
  // The null start makes start_folder begin with the current folder.
  QFileDialog dialog(nullptr, q(title), start_folder(pb::String(pb::null)));
  prepare_file_dialog(dialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  offer_drives(dialog);
  if (!pb::is_null_or_empty(extension)) dialog.setDefaultSuffix(q(extension));
  if (!pb::is_null_or_empty(filter)) dialog.setNameFilter(qt_filter(filter));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {0, pb::String(pb::null)};
  return chosen(dialog.selectedFiles().front());
}

bool install_translations() {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  // Set only after a successful load, so a failed call can be repeated, while calls after a
  // success do not install a second translator.
  static QTranslator* qt_texts = nullptr;
  if (qt_texts) return true;
  // The application owns the translator, which therefore lives as long as the application does.
  auto* t = new QTranslator(app);
  if (!t->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  qt_texts = t;
  return true;
}

bool enter_application_folder() {
  if (pb::is_null_or_empty(gs_apppath)) return false;
  // The runtime's current folder and that of the process are set separately; the process's is only
  // touched once the runtime has accepted the folder.
  if (pb::ChangeDirectory(gs_apppath) != 1) return false;
  std::error_code ec;
  std::filesystem::current_path(pb::to_local(gs_apppath), ec);
  return !ec;
}

}  // namespace host
