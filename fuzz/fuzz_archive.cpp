// The archive reader: any file offered as an archive is restored or refused
// with an error, and a refused restore leaves no target file behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_db_support.h"
#include "platform/db/transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto conn = fuzz_support::open_database("live");
  const auto& c = fuzz_support::drive_c();
  std::ofstream(c / "input.1", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const pb::db::Outcome o = conn->call_procedure(
      pb::db::kProcBackup, {{"flag", pb::Value(int64_t{2})},
                            {"filepath", pb::Value(std::string("C:\\\\restored.db"))},
                            {"filename", pb::Value(std::string("C:\\\\input"))}});
  const bool left = std::filesystem::exists(c / "restored.db") || std::filesystem::exists(c / "restored.log");
  if (o.sqlcode != 0 && left) std::abort();  // a failed restore leaves nothing behind
  if (o.sqlcode != 0 && o.text.empty()) std::abort();
  std::filesystem::remove(c / "restored.db");
  std::filesystem::remove(c / "restored.log");
  return 0;
}
