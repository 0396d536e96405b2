// The system's file and folder dialogs as the host offers them to the
// module, and the host's language and working folder.
//
// The dialogs are Qt's own (the widget dialogs, the same on every desktop),
// with Qt's texts in Chinese once install_translations() has run. They start
// in the folder they are given (Windows form) or, without one, in the
// current folder, which is the application folder (enter_application_folder),
// and return the chosen path in its Windows form. With
// nobody to answer them (no graphical application, or the offscreen platform
// that tests and the scripted mode use) they fail at once with -1 instead of
// waiting.
#pragma once

#include <QString>

#include "platform/nullable.h"

class QFileDialog;
class QFileInfo;

namespace host {

// A dialog's answer: result 1 a choice was made, 0 cancelled, -1 the dialog
// failed (nobody to answer it, or the choice has no Windows form); `path` is
// the chosen folder or file (Windows form) when the result is 1.
struct DialogResult {
  int result = 0;
  pb::String path;
};

// True when an operator can answer a dialog: a graphical application on a
// real display.
bool dialogs_have_an_operator();

// The folder dialog with `title`, starting in `start` (Windows form; null or
// empty: the application folder).
DialogResult qt_folder_dialog(const pb::String& title, const pb::String& start);

// The file-open dialog for an existing file: `extension` is the default
// extension without a dot, `filter` the runtime's "description,pattern[,...]"
// list; it starts in the current folder (the application folder unless the
// module changed it).
DialogResult qt_file_open_dialog(const pb::String& title, const pb::String& extension,
                                 const pb::String& filter);

// How the module's dialogs show files: each file typed by what it is to the
// operator ("业务库备份文件" for the business database's archives "mbak_…"
// and "dbk_…" ".1", "资料库备份文件" for the resource database's "rbak_…"
// ".1", "数据库文件" and "数据库日志文件" for ".db" and ".log", "文件夹"),
// the detail view at a size where every column reads whole, and the name
// column taking what is left. The file and folder dialogs apply it.
QString module_file_type(const QFileInfo& file);
void prepare_file_dialog(QFileDialog& dialog);

// Loads Qt's own Chinese texts (qtbase_zh_CN from the Qt translations
// folder) for the dialogs and the standard buttons. Returns false when the
// translation is not installed; the texts then stay in English.
bool install_translations();

// Makes the application folder gs_apppath the working folder, of the
// runtime's file functions and of the process, as when the program starts
// from its shortcut: relative names such as the help file "Kestrin.chm"
// are found there. Returns false when the folder does not exist.
bool enter_application_folder();

}  // namespace host
