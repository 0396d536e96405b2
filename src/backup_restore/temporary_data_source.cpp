#include "backup_restore/temporary_data_source.h"

#include <utility>
#include <vector>

#include "backup_restore/file_replacement.h"
#include "host/globals.h"
#include "host/transactions.h"
#include "host/w_mesg.h"
#include "platform/registry.h"
#include "platform/runtime.h"

namespace backup_restore {

void register_data_source(const std::string& name, const pb::String& database_file) {
  const pb::String key = std::string(kOdbcIni) + "\\" + name;
  const pb::String apppath = host::gs_apppath;
  const std::vector<std::pair<const char*, pb::String>> values = {
      {"Driver", apppath + "\\dbodbc9.dll"},
      {"UID", pb::String("dba")},
      {"PWD", pb::String("")},
      {"DatabaseFile", database_file},
      {"EngineName", pb::String("vrbackup")},
      {"AutoStop", pb::String("Yes")},
      {"Integrated", pb::String("No")},
      {"Debug", pb::String("No")},
      {"DisableMultiRowFetch", pb::String("No")},
      {"DatabaseKey", pb::String("")},
      {"Compress", pb::String("NO")},
  };
  for (const auto& [value_name, data] : values) pb::RegistrySet(key, value_name, data);
  pb::RegistrySet(kOdbcSources, name, "Adaptive Server Anywhere 9.0");
}

void setup_temporary(pb::Transaction& t, const std::string& dsn) {
  t.DBMS = "ODBC";
  t.SetAutoCommit(false);
  t.DBParm = host::make_dbparm(dsn);
}

bool opens_with_installation_login(const pb::String& db) {
  return opens_as_one_database(db, host::gs_uid, host::gs_pwd, host::gs_dbkey);
}

void close_wait_box_and_arrow() {
  if (host::w_mesg_is_open()) host::close_w_mesg();
  pb::SetPointer(pb::Pointer::Arrow);
}

}  // namespace backup_restore
