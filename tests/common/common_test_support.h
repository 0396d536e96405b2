// A temporary folder mapped to a drive letter, so that tests can use the
// Windows-form paths that the module works with.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "support/temp_dir.h"

class MappedDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::fresh_temp_dir("vorel-common-");
    pb::map_drive('d', root_);
    pb::map_drive('D', root_);
  }
  void TearDown() override {
    pb::clear_drive_map();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Creates a file given in Windows form (D:\...) with some content.
  void touch(const std::string& windows_path) {
    std::filesystem::path p = pb::to_local(pb::String(windows_path));
    ASSERT_FALSE(p.empty()) << windows_path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    ASSERT_TRUE(std::filesystem::exists(p)) << windows_path;
  }
  void make_folder(const std::string& windows_path) {
    std::filesystem::path p = pb::to_local(pb::String(windows_path));
    ASSERT_FALSE(p.empty()) << windows_path;
    std::filesystem::create_directories(p);
  }
  std::filesystem::path root_;
};
