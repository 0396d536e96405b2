// Database pairs of the engine stand-in ("name.db" and its "name.log") for
// tests, benchmarks and fuzz targets: made with given credentials, archive
// procedures and the statements run once after creation, and opened again.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/engine.h"

namespace test_support {

// The credentials a pair opens with.
struct DatabaseLogin {
  std::string uid = "dba";
  std::string pwd;
  std::string key;
};

// Creates the pair at `db_file`; the outcome's code is 0 when it is made,
// its text says why not.
inline pb::db::Outcome create_database_pair(const std::filesystem::path& db_file,
                                            const DatabaseLogin& login,
                                            std::vector<std::string> procedures = {},
                                            std::string schema_sql = {}) {
  pb::db::CreateSpec spec;
  spec.db_file = db_file;
  spec.uid = login.uid;
  spec.pwd = login.pwd;
  spec.dbkey = login.key;
  spec.procedures = std::move(procedures);
  spec.schema_sql = std::move(schema_sql);
  return pb::db::create_database(spec);
}

// Opens the pair at `db_file`; null with `error` set when it does not open.
inline std::unique_ptr<pb::db::DatabaseConnection> open_database_pair(
    const std::filesystem::path& db_file, const DatabaseLogin& login, std::string& error) {
  return pb::db::DatabaseConnection::open(db_file, login.uid, login.pwd, login.key, error);
}

}  // namespace test_support
