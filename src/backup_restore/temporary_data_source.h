// The temporary data sources through which the restores open a restored
// copy in the staging folder before it replaces a live database, and the
// window's small shared steps around them.
#pragma once

#include <string>

#include "platform/db/transaction.h"
#include "platform/nullable.h"

namespace backup_restore {

inline constexpr const char* kOdbcIni = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI";
inline constexpr const char* kOdbcSources =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";

// The registry key of the data source `name`: kOdbcIni + "\" + name.
std::string data_source_key(const std::string& name);

// Registers one temporary data source `name` on `database_file`: its eleven
// values, then its entry under "ODBC Data Sources". The writes are not
// tested: a data source that ends up unusable shows in its connect.
void register_data_source(const std::string& name, const pb::String& database_file);

// Sets up a transaction object on a temporary data source (not connected).
void setup_temporary(pb::Transaction& t, const std::string& dsn);

// True when the database file `db` and its log open as one database with
// the installation's user, password and key (the check that decides
// whether set-aside copies of an earlier restore may go).
bool opens_with_installation_login(const pb::String& db);

// The community number of a staged business copy that holds no system row
// of this installation's community (gs_commno); null when it holds one, or
// when it names no community at all.
pb::String other_community(pb::Transaction& staged);
// When the staged copy belongs to another community, asks the operator
// (Yes/No, No the default) naming both numbers; true: go on.
bool confirm_other_community(const pb::String& archive_commno);

// Closes the please-wait box when it is still open and sets the arrow.
void close_wait_box_and_arrow();
// A failure of a restore's staging phase: the box closed, the arrow, then
// the message (title "错误" unless another is given). Always false.
bool staging_failure(const pb::String& text, const char* title = "错误");

}  // namespace backup_restore
