// The scripted mode's loader: any text is a loaded script or a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::ScriptRunner runner;
  std::string error;
  const bool ok = runner.load_text(std::string(reinterpret_cast<const char*>(data), size), error);
  if (!ok && error.empty()) std::abort();  // a refusal always says why
  return 0;
}
