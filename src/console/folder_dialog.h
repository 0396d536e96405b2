// The folder dialog of the console's single backup, behind a replaceable
// hook.
//
// A call first asks the scripted mode (host::answer_dialog("GetFolder")): a
// "dialog" step answers it with a Windows-form folder, or with null for a
// cancelled dialog. Without a scripted answer the installed dialog runs: by
// default the host's folder dialog (host/dialogs.h: Qt's, in Chinese,
// returning the Windows form of the folder; without a screen it fails at
// once with -1 instead of waiting); tests install their own. Every call is recorded in the transcript
// (kind "dialog": dialog "GetFolder", title, result and, when a folder was
// chosen, path).
#pragma once

#include <functional>

#include "platform/nullable.h"

namespace console {

struct FolderRequest {
  pb::String title;
  pb::String folder;  // the starting folder (Windows form)
};
// Result 1 a folder was chosen, 0 cancelled, -1 the dialog failed.
struct FolderAnswer {
  int result = 0;
  pb::String path;
};
using FolderDialog = std::function<FolderAnswer(const FolderRequest&)>;

// Installs a dialog (nullptr: Qt's); returns the previous one.
FolderDialog set_folder_dialog(FolderDialog dialog);

// `folder` holds the starting folder and, when the result is 1, receives the
// chosen one; otherwise it is left unchanged.
int GetFolder(const pb::String& title, pb::String& folder);

}  // namespace console
