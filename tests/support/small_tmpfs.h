// A real full disk for a test: a tmpfs of a given size mounted over a
// folder (which must exist and is emptied by the mount for as long as it
// lasts). Mounting needs root; mounted() is false where the machine does
// not allow it, and the test skips. The destructor unmounts.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace test_support {

class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& folder, size_t bytes) : folder_(folder) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallTmpfs() { unmount(); }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  void unmount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace test_support
