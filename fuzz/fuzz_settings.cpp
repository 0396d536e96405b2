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

namespace fs = std::filesystem;

namespace {
const fs::path& installation() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("vorel-fuzz-settings-" + std::to_string(::getpid()));
    fs::create_directories(d);
    static const fs::path to_remove = d;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(to_remove, ec);
    });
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
