// Helpers shared by the engine's source files; not part of its interface.
#pragma once

#include <filesystem>
#include <map>
#include <string>

struct sqlite3;

namespace pb::db {

struct LockWait;

std::string random_hex(size_t bytes);
// PBKDF2-HMAC-SHA256 of `secret` with `salt` (one 32-byte block, as
// lower-case hex): the form in which a database keeps its password and key.
// "" when the derivation fails.
std::string pbkdf2_hex(const std::string& secret, const std::string& salt, int iterations);
bool equal_constant_time(const std::string& a, const std::string& b);
// Creates a new log naming `generation`; refuses an existing file.
bool write_new_log(const std::filesystem::path& log, const std::string& generation,
                   std::string& error);
int exec_sql(sqlite3* db, const std::string& sql, std::string* error);
bool set_engine_value(sqlite3* db, const std::string& name, const std::string& value);
std::map<std::string, std::string> read_engine_values(sqlite3* db, bool& ok);
// Busy handler, result codes, journal mode; `wait` lives as long as `db`.
void configure_handle(sqlite3* db, LockWait* wait);

}  // namespace pb::db
