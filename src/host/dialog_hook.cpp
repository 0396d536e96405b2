/*
 * Puts scripted answers and recording around the dialogs of the module. GetFolder hands
 * answer_hooked_dialog a callback, which runs only when no scripted answer exists and picks the
 * installed dialog at that moment. The installed dialog is one process-wide object, swapped by
 * set_folder_dialog.
 */
#include "host/dialog_hook.h"

#include <utility>
#include <vector>

#include "host/window_classes.h"
#include "platform/runtime.h"

namespace host {

namespace {

FolderDialog& installed_folder_dialog() {
  static FolderDialog d;
  return d;
}

}  // namespace

DialogResult answer_hooked_dialog(const std::string& name, const pb::String& title,
                                  const std::function<DialogResult()>& run) {
  DialogResult a;
  if (auto parm = answer_dialog(name)) {
    if (pb::is_null_or_empty(parm->string_parm))
      a = {0, pb::String(pb::null)};
    else
      a = {1, parm->string_parm};
  } else {
    a = run();
  }
  // Checked before recording, so the transcript shows the same result that the caller gets.
  if (a.result == 1 && pb::is_null(a.path)) a.result = -1;
  std::vector<std::pair<std::string, pb::Value>> fields{
      {"dialog", pb::Value(name)}, {"title", pb::Value(title)}, {"result", pb::Value(a.result)}};
  if (a.result == 1) fields.emplace_back("path", pb::Value(a.path));
  pb::transcript().record("dialog", std::move(fields));
  return a;
}

FolderDialog set_folder_dialog(FolderDialog dialog) {
  // The caller can hand the returned dialog back later to restore it.
  FolderDialog previous = std::move(installed_folder_dialog());
  installed_folder_dialog() = std::move(dialog);
  return previous;
}

int GetFolder(const pb::String& title, pb::String& folder) {
  const DialogResult a = answer_hooked_dialog("GetFolder", title, [&] {
    const FolderRequest request{title, folder};
    const FolderDialog& d = installed_folder_dialog();
    // An empty function means that none is installed.
    return d ? d(request) : qt_folder_dialog(request.title, request.folder);
  });
  if (a.result == 1) folder = a.path;
  return a.result;
}

}  // namespace host
