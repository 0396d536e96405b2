// The folder dialog and the file-open dialog of the backup-and-restore
// window, behind a replaceable hook.
//
// The folder dialog is the module's one hooked folder dialog
// (host/dialog_hook.h); the file-open dialog takes the same steps under the
// name "GetFileOpenName": the scripted answer first, then the installed
// dialog or by default the host's, every call recorded in the transcript.
#pragma once

#include <functional>
#include <string>

#include "host/dialog_hook.h"
#include "platform/nullable.h"

namespace backup_restore {

using host::FolderDialog;
using host::FolderRequest;
using host::GetFolder;
using host::set_folder_dialog;

// What a file-open dialog is asked.
struct FileOpenRequest {
  pb::String title;
  pb::String extension;  // default extension, without a dot ("dbback")
  pb::String filter;     // "description,pattern[,description,pattern...]"
};

// A dialog's answer: result 1 a choice was made, 0 cancelled, -1 the dialog
// failed; the chosen folder, or the chosen file's full path (Windows form).
using DialogAnswer = host::DialogResult;

using FileOpenDialog = std::function<DialogAnswer(const FileOpenRequest&)>;

// Install a file-open dialog; nullptr puts the Qt dialog back. Returns the
// previous one.
FileOpenDialog set_file_open_dialog(FileOpenDialog dialog);

// The file-open dialog: when the result is 1, `pathname` receives the chosen
// file's full path and `filename` its name without the folder; otherwise
// both are left unchanged.
int GetFileOpenName(const pb::String& title, pb::String& pathname, pb::String& filename,
                    const pb::String& extension, const pb::String& filter);

}  // namespace backup_restore
