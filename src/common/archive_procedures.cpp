// The declared calls of the two archive procedures.
#include "common/archive.h"
#include "platform/db/transaction.h"

namespace common {

bool call_archive_procedure(pb::Transaction& trans, const std::string& procedure, int flag,
                            const pb::String& filepath, const pb::String& filename) {
  trans.CallProcedure(procedure, {{"flag", pb::Value(flag)},
                                  {"filepath", pb::Value(filepath)},
                                  {"filename", pb::Value(filename)}});
  return trans.SQLCode != -1;
}

bool backup_archive(pb::Transaction& trans, const std::string& procedure,
                    const pb::String& root_in_procedure_form) {
  return call_archive_procedure(trans, procedure, 1, root_in_procedure_form, pb::String(""));
}

bool restore_archive(pb::Transaction& trans, const std::string& procedure,
                     const pb::String& database_file_in_procedure_form,
                     const pb::String& root_in_procedure_form) {
  return call_archive_procedure(trans, procedure, 2, database_file_in_procedure_form,
                                root_in_procedure_form);
}

}  // namespace common
