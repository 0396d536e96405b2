// The registry file: any content is read or refused, and a refused file is
// never written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/registry.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
fs::path registry_path() {
  static const fs::path p = [] {
    // Removed with what it holds when the fuzzing process ends.
    static const test_support::TempDir dir("vorel-fuzz-registry-");
    pb::set_registry_file(dir.path() / "registry.dat");
    return dir.path() / "registry.dat";
  }();
  return p;
}
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path file = registry_path();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  std::string error;
  const bool readable = pb::check_registry_file(error);
  pb::String v;
  pb::RegistryGet("HKEY_LOCAL_MACHINE\\SOFTWARE\\meridax\\vorel", "VorelNet", v);
  std::vector<pb::String> keys;
  pb::RegistryKeys("HKEY_LOCAL_MACHINE\\SOFTWARE", keys);
  const int set = pb::RegistrySet("HKEY_LOCAL_MACHINE\\SOFTWARE\\meridax\\vorel", "VrresNet", "1");
  if (!readable && (set != -1 || read_all(file) != text)) std::abort();  // a refused file was written
  if (readable && set != 1) std::abort();
  return 0;
}
