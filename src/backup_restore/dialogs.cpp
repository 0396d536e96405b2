#include "backup_restore/dialogs.h"

#include "common/archive.h"
#include "host/dialogs.h"
#include "host/window_classes.h"
#include "platform/runtime.h"

namespace backup_restore {

namespace {

DialogAnswer qt_folder_dialog(const FolderRequest& r) {
  const host::DialogResult a = host::qt_folder_dialog(r.title, r.folder);
  return {a.result, a.path};
}

DialogAnswer qt_file_open_dialog(const FileOpenRequest& r) {
  const host::DialogResult a = host::qt_file_open_dialog(r.title, r.extension, r.filter);
  return {a.result, a.path};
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
