/*
 * Asks for a folder from the first source available: a scripted answer, then an installed dialog,
 * then the host's own. Whichever answers, the outcome is recorded in the transcript before the
 * caller gets the result.
 */
#include "console/folder_dialog.h"

#include "host/dialogs.h"
#include "host/window_classes.h"
#include "platform/runtime.h"

namespace console {

namespace {

FolderDialog& installed() {
  static FolderDialog d;
  return d;
}

FolderAnswer qt_folder_dialog(const FolderRequest& r) {
  const host::DialogResult a = host::qt_folder_dialog(r.title, r.folder);
  return {a.result, a.path};
}

}  // namespace

// Returns the previous dialog so that a caller can put it back; installing an empty one brings
// back the host's dialog.
FolderDialog set_folder_dialog(FolderDialog dialog) {
  FolderDialog previous = std::move(installed());
  installed() = std::move(dialog);
  return previous;
}

int GetFolder(const pb::String& title, pb::String& folder) {
  FolderAnswer a;
  if (auto parm = host::answer_dialog("GetFolder")) {
    if (pb::is_null_or_empty(parm->string_parm))
      a = {0, pb::String(pb::null)};
    else
      a = {1, parm->string_parm};
  } else {
    const FolderRequest request{title, folder};
    a = installed() ? installed()(request) : qt_folder_dialog(request);
  }
  // A chosen folder without a path counts as a failure, so the caller's folder is overwritten only
  // by a non-null path.
  if (a.result == 1 && pb::is_null(a.path)) a.result = -1;
  std::vector<std::pair<std::string, pb::Value>> fields{{"dialog", pb::Value("GetFolder")},
                                                        {"title", pb::Value(title)},
                                                        {"result", pb::Value(a.result)}};
  if (a.result == 1) fields.emplace_back("path", pb::Value(a.path));
  pb::transcript().record("dialog", std::move(fields));
  if (a.result == 1) folder = a.path;
  return a.result;
}

}  // namespace console
