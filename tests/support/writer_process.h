// Another program that writes a database file: the sqlite3 shell, in a
// process of its own, either committing one update after another in a tight
// loop (with a 60 s busy time-out of its own, as a careful program has) or
// holding a write transaction open until it is ended. ready() is false
// where there is no sqlite3 shell on the machine.
#pragma once

#include <filesystem>
#include <string>

#include "support/marked_shell.h"

namespace test_support {

class WriterProcess {
 public:
  enum class Mode { CommitInALoop, HoldAWriteLock };

  // `statement` is the update that the writer runs (in a loop, each its
  // own transaction, or once in the transaction it holds).
  WriterProcess(const std::filesystem::path& db_file, const std::string& statement, Mode mode) {
    const std::string f = MarkedShell::quoted(db_file.string());
    const std::string m = MarkedShell::quoted(shell_.marker().string());
    const std::string s = MarkedShell::quoted(statement);
    std::string script = "command -v sqlite3 >/dev/null || exit 1; ";
    if (mode == Mode::CommitInALoop) {
      script += "( echo '.timeout 60000'; echo " + s + "; echo '.shell touch " + m +
                "'; while :; do echo " + s + "; done ) | exec sqlite3 " + f + " >/dev/null 2>&1";
    } else {
      script += "( echo '.timeout 60000'; echo 'BEGIN IMMEDIATE;'; echo " + s + "; echo '.shell touch " +
                m + "'; exec sleep 600 ) | exec sqlite3 " + f + " >/dev/null 2>&1";
    }
    shell_.start(script);
  }

  bool ready() const { return shell_.ready(); }
  // Ends it (the shell and what it started).
  void end() { shell_.end(); }

 private:
  MarkedShell shell_{"vorel-writer"};
};

}  // namespace test_support
