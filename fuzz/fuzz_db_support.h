// A database of the engine in a private temporary folder (drive C:), made
// once per fuzzing process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/db/engine.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "support/database_pair.h"

namespace fuzz_support {

inline const std::filesystem::path& drive_c() {
  static const std::filesystem::path dir = [] {
    // Removed with what it holds when the fuzzing process ends.
    static const test_support::TempDir folder("vorel-fuzz-db-");
    pb::map_drive('c', folder.path());
    return folder.path();
  }();
  return dir;
}

// Opens c:\<name>.db, creating it (one table T with two rows, the MobiLink
// catalog and the archive procedure) when it is not there.
inline std::unique_ptr<pb::db::DatabaseConnection> open_database(const std::string& name) {
  const auto file = drive_c() / (name + ".db");
  const test_support::DatabaseLogin login{"dba", "sql", "key"};
  if (!std::filesystem::exists(file)) {
    if (test_support::create_database_pair(file, login, {pb::db::kProcBackup},
                                           "CREATE TABLE T (id INTEGER PRIMARY KEY, name TEXT);"
                                           "INSERT INTO T VALUES (1, 'one');"
                                           "INSERT INTO T VALUES (2, NULL);")
            .sqlcode != 0)
      std::abort();
  }
  std::string error;
  auto c = test_support::open_database_pair(file, login, error);
  if (!c) std::abort();
  return c;
}

}  // namespace fuzz_support
