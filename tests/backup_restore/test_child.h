// Starts this test program again as a child process in one of its child
// roles (the restore or backup child): the environment without the test
// variables named by `dropped` prefixes, plus `added`; its output appended
// to `out`. Returns its process id (-1 and a failed expectation when it
// could not be started).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace backup_test {

inline pid_t start_test_child(const std::vector<std::string>& dropped,
                              const std::vector<std::string>& added,
                              const std::filesystem::path& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool drop = false;
    for (const auto& prefix : dropped) drop = drop || v.rfind(prefix, 0) == 0;
    if (!drop) env.push_back(v);
  }
  env.insert(env.end(), added.begin(), added.end());
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=-*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out_path = out.string();
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  return rc == 0 ? pid : -1;
}

}  // namespace backup_test
