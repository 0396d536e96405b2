// The statement guard: no statement, whatever it is, changes the engine's
// tables (their definitions, triggers and indexes, the engine's own rows) or
// hides one behind a temporary object. After each statement the schema of
// those tables and the engine's rows are compared with how they began.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_db_support.h"

namespace {

// A fingerprint of what the guard protects, read through the raw handle.
std::string protected_state(sqlite3* db) {
  static const char* kSql =
      "SELECT group_concat(x, '|') FROM ("
      " SELECT type || ':' || name || ':' || tbl_name || ':' || ifnull(sql, '') AS x"
      "  FROM main.sqlite_master WHERE lower(tbl_name) IN"
      "  ('sys_vorel_engine', 'syssync', 'syspublication') OR lower(name) IN"
      "  ('sys_vorel_engine', 'syssync', 'syspublication')"
      " UNION ALL SELECT 'temp:' || name FROM temp.sqlite_master WHERE lower(tbl_name) IN"
      "  ('sys_vorel_engine', 'syssync', 'syspublication') OR lower(name) IN"
      "  ('sys_vorel_engine', 'syssync', 'syspublication')"
      " UNION ALL SELECT 'row:' || name || '=' || value FROM main.sys_vorel_engine"
      " ORDER BY 1)";
  sqlite3_stmt* st = nullptr;
  std::string out = "unreadable";
  if (sqlite3_prepare_v2(db, kSql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    out = t ? t : "";
  }
  sqlite3_finalize(st);
  return out;
}

// Ends statements that run too long (a recursive query without an end).
int stop_long_statements(void* steps) { return ++*static_cast<int*>(steps) > 20000; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto conn = fuzz_support::open_database("guard");
  static const std::string before = protected_state(conn->handle());
  static int steps = 0;
  sqlite3_progress_handler(conn->handle(), 100, stop_long_statements, &steps);
  sqlite3_limit(conn->handle(), SQLITE_LIMIT_LENGTH, 1 << 20);
  steps = 0;
  const std::string sql(reinterpret_cast<const char*>(data), size);
  for (bool autocommit : {false, true}) {
    conn->execute(sql, {}, autocommit);
    conn->rollback();
  }
  sqlite3_progress_handler(conn->handle(), 0, nullptr, nullptr);
  if (protected_state(conn->handle()) != before) std::abort();
  return 0;
}
