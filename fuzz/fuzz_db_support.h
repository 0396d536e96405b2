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

namespace fuzz_support {

inline const std::filesystem::path& drive_c() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("vorel-fuzz-db-" + std::to_string(::getpid()));
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    pb::map_drive('c', d);
    static const std::filesystem::path to_remove = d;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(to_remove, ec);
    });
    return d;
  }();
  return dir;
}

// Opens c:\<name>.db, creating it (one table T with two rows, the MobiLink
// catalog and the archive procedure) when it is not there.
inline std::unique_ptr<pb::db::DatabaseConnection> open_database(const std::string& name) {
  const auto file = drive_c() / (name + ".db");
  if (!std::filesystem::exists(file)) {
    pb::db::CreateSpec spec;
    spec.db_file = file;
    spec.uid = "dba";
    spec.pwd = "sql";
    spec.dbkey = "key";
    spec.procedures = {pb::db::kProcBackup};
    spec.schema_sql =
        "CREATE TABLE T (id INTEGER PRIMARY KEY, name TEXT);"
        "INSERT INTO T VALUES (1, 'one');"
        "INSERT INTO T VALUES (2, NULL);";
    if (pb::db::create_database(spec).sqlcode != 0) std::abort();
  }
  std::string error;
  auto c = pb::db::DatabaseConnection::open(file, "dba", "sql", "key", error);
  if (!c) std::abort();
  return c;
}

}  // namespace fuzz_support
