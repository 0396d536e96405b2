// The folder dialog and the file-open dialog of the backup-and-restore
// window, behind a replaceable hook.
//
// Each call first asks the scripted mode (host::answer_dialog with the
// dialog's name, "GetFolder" or "GetFileOpenName"): a "dialog" step answers
// it with a Windows-form path, or with null for a cancelled dialog. Without
// a scripted answer the installed dialog runs: by default the host's dialogs
// (host/dialogs.h: Qt's, in Chinese, returning Windows-form paths; without a
// screen they fail at once with -1 instead of blocking); tests install their
// own.
// Every call is recorded in the transcript (kind "dialog": dialog, title,
// result and, when one was chosen, path).
#pragma once

#include <functional>
#include <string>

#include "platform/nullable.h"

namespace backup_restore {

// What a folder dialog is asked.
struct FolderRequest {
  pb::String title;
  pb::String folder;  // the starting folder (Windows form)
};
// What a file-open dialog is asked.
struct FileOpenRequest {
  pb::String title;
  pb::String extension;  // default extension, without a dot ("dbback")
  pb::String filter;     // "description,pattern[,description,pattern...]"
};

// A dialog's answer: result 1 a choice was made, 0 cancelled, -1 the dialog
// failed; the chosen folder, or the chosen file's full path (Windows form).
struct DialogAnswer {
  int result = 0;
  pb::String path;
};

using FolderDialog = std::function<DialogAnswer(const FolderRequest&)>;
using FileOpenDialog = std::function<DialogAnswer(const FileOpenRequest&)>;

// Install a dialog; nullptr puts the Qt dialog back. Each returns the
// previous one.
FolderDialog set_folder_dialog(FolderDialog dialog);
FileOpenDialog set_file_open_dialog(FileOpenDialog dialog);

// The folder dialog: `folder` holds the starting folder and, when the result
// is 1, receives the chosen folder; otherwise it is left unchanged.
int GetFolder(const pb::String& title, pb::String& folder);

// The file-open dialog: when the result is 1, `pathname` receives the chosen
// file's full path and `filename` its name without the folder; otherwise
// both are left unchanged.
int GetFileOpenName(const pb::String& title, pb::String& pathname, pb::String& filename,
                    const pb::String& extension, const pb::String& filter);

}  // namespace backup_restore
