// A scratch site for tests that work with the module's Windows-form paths:
// a fresh temporary folder whose "c" subfolder is drive C:, the given
// folders made under it, and a registry file of its own. TearDown undoes
// the mapping and the registry file and removes the folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

namespace test_support {

class ScratchDrive : public ::testing::Test {
 public:
  // `prefix` names the temporary folder (<prefix>-XXXXXX in the
  // system's temporary folder); `folders`
  // are made under drive C: (forward slashes).
  ScratchDrive(std::string prefix, std::vector<std::string> folders)
      : prefix_(std::move(prefix)), folders_(std::move(folders)) {}

  void SetUp() override {
    root_ = fresh_temp_dir(prefix_ + "-");
    for (const auto& f : folders_) std::filesystem::create_directories(root_ / "c" / f);
    pb::clear_drive_map();
    pb::map_drive('c', root_ / "c");
    pb::set_registry_file(root_ / "registry.dat");
  }
  void TearDown() override {
    pb::set_registry_file({});
    pb::clear_drive_map();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // A path under drive C:.
  std::filesystem::path local(const std::string& rel) const { return root_ / "c" / rel; }

  std::filesystem::path root_;

 private:
  std::string prefix_;
  std::vector<std::string> folders_;
};

}  // namespace test_support
