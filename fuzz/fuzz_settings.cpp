// The host's settings loader: any settings file is read or refused with a
// message.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/settings.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
const fs::path& installation() {
  static const fs::path dir = [] {
    // Removed with what it holds when the fuzzing process ends.
    static const test_support::TempDir folder("vorel-fuzz-settings-");
    const fs::path& d = folder.path();
    std::ofstream(d / "secrets.ini") << "[secrets]\ngs_pwd = x\ngs_dbkey = y\n";
    ::chmod((d / "secrets.ini").c_str(), 0600);
    return d;
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  host::parse_ini(text);
  std::ofstream(installation() / "vorel.ini", std::ios::binary | std::ios::trunc) << text;
  host::Settings s;
  std::string error;
  if (!host::read_settings(installation(), s, error) && error.empty()) std::abort();
  return 0;
}
