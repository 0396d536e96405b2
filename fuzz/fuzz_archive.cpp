// The archive reader behind a restore: any file offered as an archive is
// restored or refused with an error, and a refused restore leaves neither
// the target nor its log behind. Seeds: an archive with its checksum and a
// plain database file of the engine (the form written before the checksum).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_db_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const fs::path& c = fuzz_support::drive_c();
  const fs::path archive = c / "input.1", target = c / "restored.db";
  const fs::path log = pb::db::log_file_for(target);
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const pb::db::Outcome o = pb::db::restore_archive_file(archive, target);
  if (o.sqlcode != 0) {
    if (o.text.empty()) std::abort();                      // a refusal says why
    if (fs::exists(target) || fs::exists(log)) std::abort();  // and leaves nothing behind
  }
  fs::remove(target);
  fs::remove(log);
  return 0;
}
