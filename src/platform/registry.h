// The registry stand-in: a hierarchical key/value store kept in one file.
// Key names are case-insensitive, values are strings. Every write goes to a
// temporary file that then replaces the registry file, so a crash never
// leaves a torn registry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/nullable.h"

namespace pb {

// The registry file; by default $VOREL_REGISTRY, else the host's setting.
void set_registry_file(const std::filesystem::path& file);
std::filesystem::path registry_file();

// Keys nest at most this deep below the root (the Windows registry allows
// 512 levels); the file is at most this large.
inline constexpr int kMaxRegistryKeyDepth = 512;
inline constexpr std::uintmax_t kMaxRegistryBytes = 64u << 20;

// Whether the registry file can be read (a missing file is an empty
// registry). False with a message naming the file and what is wrong with it
// otherwise; such a file is never written by the calls below, which fail.
bool check_registry_file(std::string& error);

// 1 ok, -1 missing key or value (the target is left unchanged).
int RegistryGet(const String& key, const String& value_name, String& value);
// Creates the key as needed. 1 ok, -1 error.
int RegistrySet(const String& key, const String& value_name, const String& value);
// With an empty value name: deletes the key, its values and subkeys.
// 1 ok, -1 missing.
int RegistryDelete(const String& key, const String& value_name);
// The subkey names of a key. 1 ok, -1 when the key is missing.
int RegistryKeys(const String& key, std::vector<String>& subkeys);
// The value names of a key. 1 ok, -1 when the key is missing.
int RegistryValues(const String& key, std::vector<String>& names);

// For tests of the crash safety: called with the fully written temporary
// file just before it replaces the registry file.
void set_registry_before_replace_hook(std::function<void(const std::filesystem::path& temp)> hook);

}  // namespace pb
