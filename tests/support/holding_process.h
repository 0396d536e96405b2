// Another program that holds a file open: a shell that opens the file on a
// descriptor of its own (or a sqlite3 shell inside a read transaction on a
// database file) and waits, until the object ends it. The file stand-in must
// see it through /proc, as the original platform sees any program's handle.
#pragma once

#include <filesystem>
#include <string>

#include "support/marked_shell.h"

namespace test_support {

class HoldingProcess {
 public:
  // Holds `file` open. With `sqlite_read` the holder is the sqlite3 shell in
  // a read transaction on the database file (ready() false when there is no
  // sqlite3 on the machine).
  explicit HoldingProcess(const std::filesystem::path& file, bool sqlite_read = false) {
    const std::string f = MarkedShell::quoted(file.string());
    const std::string m = MarkedShell::quoted(shell_.marker().string());
    std::string script;
    if (sqlite_read) {
      script = "command -v sqlite3 >/dev/null || exit 1; "
               "( echo 'BEGIN;'; echo 'SELECT count(*) FROM sqlite_master;'; "
               "echo '.shell touch " + m + "'; exec sleep 600 ) | exec sqlite3 " + f + " >/dev/null";
    } else {
      script = "exec 3<" + f + "; touch " + m + "; exec sleep 600";
    }
    shell_.start(script);
  }

  bool ready() const { return shell_.ready(); }
  // Ends it (the shell and what it started).
  void end() { shell_.end(); }

 private:
  MarkedShell shell_{"vorel-holder"};
};

}  // namespace test_support
