// New, empty folders for one test, one benchmark or one fuzzing process.
// mkdtemp picks a name that exists nowhere yet, so a folder left behind by
// an earlier run (a crash, a kill) never meets a later run of the same
// process id, and runs in parallel never share one.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {

// A new folder <prefix>XXXXXX under `under` (the system's temporary folder
// unless told otherwise); throws when none can be made.
inline std::filesystem::path fresh_temp_dir(
    const std::string& prefix,
    const std::filesystem::path& under = std::filesystem::temp_directory_path()) {
  std::string tmpl = (under / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder like " + tmpl);
  return tmpl;
}

// Removes `folder` with everything in it, first giving its owner back the
// rights that a test may have taken from it. Never throws.
inline void remove_temp_dir(const std::filesystem::path& folder) noexcept {
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(folder, ec);
}

// A fresh folder (see fresh_temp_dir) removed with everything in it when
// this goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vorel-test-",
                   const std::filesystem::path& under = std::filesystem::temp_directory_path())
      : path_(fresh_temp_dir(prefix, under)) {}
  ~TempDir() { remove_temp_dir(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
