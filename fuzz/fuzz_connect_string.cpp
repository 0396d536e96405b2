// The transaction object's connect string ("ConnectString='DSN=...;...'").
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/db/transaction.h"

// Passes the input bytes to parse_dbparm and ignores what it fills in, so only a crash or escaping
// exception fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pb::ConnectParams p;
  pb::parse_dbparm(std::string(reinterpret_cast<const char*>(data), size), p);
  return 0;
}
