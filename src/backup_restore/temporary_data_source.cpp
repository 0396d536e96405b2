/*
 * Prepares the ODBC data sources and transaction objects for staged copies, and holds the checks
 * and messages a restore needs around them. A source is registered before a transaction set up on
 * its name connects; the connected copy then goes to other_community(), whose result decides in
 * confirm_other_community() whether the operator is asked.
 */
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

std::string data_source_key(const std::string& name) { return std::string(kOdbcIni) + "\\" + name; }

void register_data_source(const std::string& name, const pb::String& database_file) {
  const pb::String key = data_source_key(name);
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

// The login globals are read at each call, so a stored pointer to this function uses their current
// values.
bool opens_with_installation_login(const pb::String& db) {
  return opens_as_one_database(db, host::gs_uid, host::gs_pwd, host::gs_dbkey);
}

// A failed query also gives null, so it raises no question. With 1 matching row the result is
// null; with 0, the smallest number in the table is returned.
pb::String other_community(pb::Transaction& staged) {
  pb::LongLong own = int64_t{0};
  staged.SelectInto("SELECT count(*) FROM TS_SysInit WHERE CommNo = ?",
                    {pb::Value(host::gs_commno)}, {&own});
  if (staged.SQLCode != 0 || own.value_or(0) > 0) return pb::null;
  pb::String commno = pb::null;
  // On an empty table min() yields one row holding NULL, which the null test below catches.
  staged.SelectInto("SELECT min(CommNo) FROM TS_SysInit", {}, {&commno});
  if (staged.SQLCode != 0 || pb::is_null_or_empty(commno)) return pb::null;
  return commno;
}

// Null means there is nothing to ask. Only button 1, Yes, returns true.
bool confirm_other_community(const pb::String& archive_commno) {
  if (pb::is_null(archive_commno)) return true;
  return pb::MessageBox("提示",
                        "所要恢复的备份文件属于编号为" + archive_commno +
                            "的社区，本系统的社区编号为" + host::gs_commno +
                            "！\r\n恢复后本系统的数据将被替换为该社区的数据，确定要恢复吗？",
                        pb::Icon::Question, pb::Buttons::YesNo, 2) == 1;
}

void close_wait_box_and_arrow() {
  if (host::w_mesg_is_open()) host::close_w_mesg();
  pb::SetPointer(pb::Pointer::Arrow);
}

// The constant result lets a caller report and leave in one return statement.
bool staging_failure(const pb::String& text, const char* title) {
  close_wait_box_and_arrow();
  pb::MessageBox(title, text);
  return false;
}

}  // namespace backup_restore
