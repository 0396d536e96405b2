// Folders on file systems other than the one of the system's temporary
// folder, for tests of moves between file systems: a folder under /dev/shm
// (the system's shared-memory tmpfs, which needs no root), and a tmpfs
// mounted for the test where the test runs with the right to mount (as
// root); the mount is not there elsewhere, and the test then skips.
// Each is removed (and unmounted) when it goes.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace test_support {

class OtherFileSystem {
 public:
  // A new folder under /dev/shm; null when there is none.
  static std::unique_ptr<OtherFileSystem> shared_memory(const std::string& prefix) {
    std::filesystem::path folder;
    try {
      folder = fresh_temp_dir(prefix, "/dev/shm");
    } catch (const std::exception&) {
      return nullptr;
    }
    return std::unique_ptr<OtherFileSystem>(new OtherFileSystem(folder, false));
  }
  // A tmpfs of its own mounted on a new folder under the system's temporary
  // folder; null when it cannot be mounted.
  static std::unique_ptr<OtherFileSystem> mounted(const std::string& prefix) {
    std::string tmpl;
    try {
      tmpl = fresh_temp_dir(prefix).string();
    } catch (const std::exception&) {
      return nullptr;
    }
    if (::mount("tmpfs", tmpl.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256m,mode=0700") != 0) {
      std::error_code ec;
      std::filesystem::remove(tmpl, ec);
      return nullptr;
    }
    return std::unique_ptr<OtherFileSystem>(new OtherFileSystem(tmpl, true));
  }
  ~OtherFileSystem() {
    std::error_code ec;
    if (mounted_) {
      for (auto it = std::filesystem::directory_iterator(path_, ec);
           !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        std::filesystem::remove_all(it->path(), ec);
      ::umount2(path_.c_str(), MNT_DETACH);
    }
    std::filesystem::remove_all(path_, ec);
  }
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Whether two folders lie on different file systems.
  static bool apart(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev != y.st_dev;
  }

 private:
  OtherFileSystem(std::filesystem::path p, bool mounted) : path_(std::move(p)), mounted_(mounted) {}
  std::filesystem::path path_;
  bool mounted_;
};

// Moves the folder `folder` (with what it holds) into `elsewhere` and leaves
// a symbolic link to its new place under its old name, so that every path
// through the old name leads onto the other file system.
inline bool relocate_folder(const std::filesystem::path& folder,
                            const std::filesystem::path& elsewhere) {
  std::error_code ec;
  const std::filesystem::path target = elsewhere / folder.filename();
  std::filesystem::copy(folder, target,
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::copy_symlinks,
                        ec);
  if (ec) return false;
  std::filesystem::remove_all(folder, ec);
  if (ec) return false;
  std::filesystem::create_directory_symlink(target, folder, ec);
  return !ec;
}

}  // namespace test_support
