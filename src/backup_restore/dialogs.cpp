#include "backup_restore/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QStringList>

#include "common/archive.h"
#include "host/window_classes.h"
#include "platform/files.h"
#include "platform/runtime.h"

namespace backup_restore {

namespace {

QString q(const pb::String& s) { return QString::fromStdString(s.str()); }

// The Windows-form path of what a Qt dialog returned; null when no mapped
// drive holds it.
pb::String windows_form(const QString& local) {
  if (local.isEmpty()) return pb::String(pb::null);
  return pb::to_windows(std::filesystem::path(local.toStdString()));
}

// Without a screen nobody can answer a dialog: it fails at once instead of
// blocking (tests and the scripted mode run on the offscreen platform).
bool no_operator() {
  return !qApp || QGuiApplication::platformName() == QLatin1String("offscreen");
}

DialogAnswer qt_folder_dialog(const FolderRequest& r) {
  if (no_operator()) return {-1, pb::String(pb::null)};
  QString start;
  if (!pb::is_null_or_empty(r.folder)) {
    const auto local = pb::to_local(r.folder);
    if (!local.empty()) start = QString::fromStdString(local.string());
  }
  const QString chosen = QFileDialog::getExistingDirectory(nullptr, q(r.title), start);
  if (chosen.isEmpty()) return {0, pb::String(pb::null)};
  pb::String path = windows_form(chosen);
  if (pb::is_null(path)) return {-1, path};
  return {1, path};
}

// "description,pattern,description,pattern" as Qt's name filters.
QString qt_filter(const pb::String& filter) {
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

DialogAnswer qt_file_open_dialog(const FileOpenRequest& r) {
  if (no_operator()) return {-1, pb::String(pb::null)};
  QFileDialog dialog(nullptr, q(r.title));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (!pb::is_null_or_empty(r.extension)) dialog.setDefaultSuffix(q(r.extension));
  if (!pb::is_null_or_empty(r.filter)) dialog.setNameFilter(qt_filter(r.filter));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {0, pb::String(pb::null)};
  pb::String path = windows_form(dialog.selectedFiles().front());
  if (pb::is_null(path)) return {-1, path};
  return {1, path};
}

FolderDialog& folder_dialog() {
  static FolderDialog d;
  return d;
}
FileOpenDialog& file_open_dialog() {
  static FileOpenDialog d;
  return d;
}

// A scripted answer: a path chooses it, null cancels.
std::optional<DialogAnswer> scripted(const std::string& name) {
  auto parm = host::answer_dialog(name);
  if (!parm) return std::nullopt;
  if (pb::is_null_or_empty(parm->string_parm)) return DialogAnswer{0, pb::String(pb::null)};
  return DialogAnswer{1, parm->string_parm};
}

void record(const std::string& name, const pb::String& title, const DialogAnswer& a) {
  std::vector<std::pair<std::string, pb::Value>> fields{
      {"dialog", pb::Value(name)}, {"title", pb::Value(title)}, {"result", pb::Value(a.result)}};
  if (a.result == 1) fields.emplace_back("path", pb::Value(a.path));
  pb::transcript().record("dialog", std::move(fields));
}

}  // namespace

FolderDialog set_folder_dialog(FolderDialog dialog) {
  FolderDialog previous = std::move(folder_dialog());
  folder_dialog() = std::move(dialog);
  return previous;
}

FileOpenDialog set_file_open_dialog(FileOpenDialog dialog) {
  FileOpenDialog previous = std::move(file_open_dialog());
  file_open_dialog() = std::move(dialog);
  return previous;
}

int GetFolder(const pb::String& title, pb::String& folder) {
  DialogAnswer a;
  if (auto s = scripted("GetFolder")) {
    a = *s;
  } else {
    const FolderRequest request{title, folder};
    a = folder_dialog() ? folder_dialog()(request) : qt_folder_dialog(request);
  }
  if (a.result == 1 && pb::is_null(a.path)) a.result = -1;
  record("GetFolder", title, a);
  if (a.result == 1) folder = a.path;
  return a.result;
}

int GetFileOpenName(const pb::String& title, pb::String& pathname, pb::String& filename,
                    const pb::String& extension, const pb::String& filter) {
  DialogAnswer a;
  if (auto s = scripted("GetFileOpenName")) {
    a = *s;
  } else {
    const FileOpenRequest request{title, extension, filter};
    a = file_open_dialog() ? file_open_dialog()(request) : qt_file_open_dialog(request);
  }
  if (a.result == 1 && pb::is_null(a.path)) a.result = -1;
  record("GetFileOpenName", title, a);
  if (a.result == 1) {
    pathname = a.path;
    filename = common::file_name_of(a.path);
  }
  return a.result;
}

}  // namespace backup_restore
