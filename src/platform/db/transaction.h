// Transaction objects: the module's connections to the local databases.
//
// A transaction connects from DBMS "ODBC" and a DBParm of the form
// "ConnectString='DSN=...;UID=...;PWD=...;DBKey=...'". Each statement sets
// SQLCode (0 ok, 100 no row, -1 error), SQLErrText and SQLNRows. Values are
// always bound as host variables ("?" in the SQL text), never spliced into
// it. A single-row read leaves its targets unchanged when it finds no row or
// fails, and makes a target null for a null column.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/datetime.h"
#include "platform/nullable.h"
#include "platform/value.h"

namespace pb {

namespace db {
class DatabaseConnection;  // the engine's side, see db/engine.h
}

// Where a single-row read puts one column.
using Target = std::variant<String*, Integer*, Long*, LongLong*, Double*, NullableDateTime*>;

struct NamedArg {
  std::string name;  // without "@"
  Value value;
};

class Transaction {
 public:
  Transaction();
  // Disconnects. Pending work is committed, as DISCONNECT does: an orderly
  // end never loses what the module wrote without a commit of its own.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  String DBMS;
  String DBParm;    // never logged
  String Database;  // the database name, shown in some messages
  int32_t SQLCode = 0;
  int32_t SQLDBCode = 0;
  String SQLErrText;
  int64_t SQLNRows = 0;

  // CONNECT / DISCONNECT; both set SQLCode. DISCONNECT commits what is
  // pending.
  void Connect();
  void Disconnect();
  bool connected() const;

  // AutoCommit: switching it on commits what is pending.
  bool AutoCommit() const { return autocommit_; }
  void SetAutoCommit(bool on);

  void Commit();
  void Rollback();

  // A statement without a result set (INSERT, UPDATE, DELETE, ALTER
  // SYNCHRONIZATION ...). SQLNRows is the number of rows touched.
  void Execute(std::string_view sql, const std::vector<Value>& params = {});

  // SELECT ... with one row expected: 0 and the targets written when a row is
  // found, 100 and the targets untouched when none, -1 on error.
  void SelectInto(std::string_view sql, const std::vector<Value>& params,
                  const std::vector<Target>& targets);

  // Every row of a read (a data window's retrieve): 0 with the rows, 100
  // when there is none, -1 on error. `columns` gets the column names.
  void SelectRows(std::string_view sql, const std::vector<Value>& params,
                  std::vector<std::vector<Value>>& rows,
                  std::vector<std::string>* columns = nullptr);

  // DECLARE ... PROCEDURE FOR name @a = :x, ...; EXECUTE; CLOSE.
  // SQLCode is the procedure's outcome (-1 failure).
  void CallProcedure(std::string_view procedure, const std::vector<NamedArg>& args);

  // For the engine stand-in and tests.
  db::DatabaseConnection* connection() const { return conn_.get(); }

 private:
  void set_ok(int64_t rows = 0);
  void set_error(int32_t code, std::string text);
  std::unique_ptr<db::DatabaseConnection> conn_;
  bool autocommit_ = false;
  friend class db::DatabaseConnection;
};

// Parses "ConnectString='DSN=...;UID=...;PWD=...;DBKey=...'" (keys
// case-insensitive, values may be quoted). Returns false for text that does
// not have that form.
struct ConnectParams {
  std::string dsn, uid, pwd, dbkey;
};
bool parse_dbparm(const std::string& dbparm, ConnectParams& out);

}  // namespace pb
