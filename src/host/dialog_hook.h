// The folder dialog of the module, behind one replaceable hook, and the
// steps that every hooked dialog of the module takes.
//
// A call first asks the scripted mode (answer_dialog with the dialog's name,
// "GetFolder" for the folder dialog): a "dialog" step answers it with a
// Windows-form path, or with null for a cancelled dialog. Without a scripted
// answer the installed dialog runs: by default the host's own (dialogs.h:
// Qt's, in Chinese, returning Windows-form paths; without a screen they fail
// at once with -1 instead of blocking); tests install their own. Every call
// is recorded in the transcript (kind "dialog": dialog, title, result and,
// when one was chosen, path).
#pragma once

#include <functional>
#include <string>

#include "host/dialogs.h"
#include "platform/nullable.h"

namespace host {

// What a folder dialog is asked.
struct FolderRequest {
  pb::String title;
  pb::String folder;  // the starting folder (Windows form)
};
using FolderDialog = std::function<DialogResult(const FolderRequest&)>;

// Installs a folder dialog; nullptr puts the host's back. Returns the
// previous one.
FolderDialog set_folder_dialog(FolderDialog dialog);

// The folder dialog: `folder` holds the starting folder and, when the result
// is 1, receives the chosen folder; otherwise it is left unchanged.
int GetFolder(const pb::String& title, pb::String& folder);

// One hooked dialog `name`: the scripted answer when there is one (a path
// chooses it, null or empty cancels), otherwise what `run` answers; a choice
// without a path counts as a failed dialog (-1). The call is recorded.
DialogResult answer_hooked_dialog(const std::string& name, const pb::String& title,
                                  const std::function<DialogResult()>& run);

}  // namespace host
