// A new, empty folder under the system's temporary folder for one test.
// mkdtemp picks a name that exists nowhere yet, so a folder left behind by
// an earlier run (a crash, a kill) never meets a later test of the same
// process id.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_support {

inline std::filesystem::path fresh_temp_dir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder like " + tmpl);
  return tmpl;
}

}  // namespace test_support
