// The folder dialog of the console's single backup: the module's one hooked
// folder dialog (host/dialog_hook.h), answered by the scripted mode under
// "GetFolder", by an installed dialog or by the host's, and recorded in the
// transcript.
#pragma once

#include "host/dialog_hook.h"

namespace console {

using host::FolderDialog;
using host::FolderRequest;
using host::GetFolder;
using host::set_folder_dialog;
// Result 1 a folder was chosen, 0 cancelled, -1 the dialog failed.
using FolderAnswer = host::DialogResult;

}  // namespace console
