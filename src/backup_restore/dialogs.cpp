/*
 * Keeps one process-wide file-open dialog that set_file_open_dialog swaps and GetFileOpenName
 * consults from the callback it hands to answer_hooked_dialog.
 */
#include "backup_restore/dialogs.h"

#include <utility>

#include "common/archive.h"
#include "host/dialogs.h"

namespace backup_restore {

namespace {

FileOpenDialog& file_open_dialog() {
  static FileOpenDialog d;
  return d;
}

}  // namespace

FileOpenDialog set_file_open_dialog(FileOpenDialog dialog) {
  // The moved-from function is unspecified until the next line assigns it; an empty previous
  // value, passed back later, restores the default.
  FileOpenDialog previous = std::move(file_open_dialog());
  file_open_dialog() = std::move(dialog);
  return previous;
}

int GetFileOpenName(const pb::String& title, pb::String& pathname, pb::String& filename,
                    const pb::String& extension, const pb::String& filter) {
  const DialogAnswer a = host::answer_hooked_dialog("GetFileOpenName", title, [&] {
    const FileOpenRequest request{title, extension, filter};
    const FileOpenDialog& d = file_open_dialog();
    // Calling an empty std::function would throw bad_function_call, hence the test before the
    // call.
    return d ? d(request) : host::qt_file_open_dialog(request.title, request.extension,
                                                       request.filter);
  });
  if (a.result == 1) {
    pathname = a.path;
    filename = common::file_name_of(a.path);
  }
  return a.result;
}

}  // namespace backup_restore
