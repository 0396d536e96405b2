#include "platform/registry.h"

#include "platform/ascii.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/json_depth.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace pb {

namespace {

std::mutex g_mu;
std::optional<fs::path> g_file;
std::function<void(const fs::path&)> g_before_replace;

// One key: its name with the case of its creation, its values in the order
// written, its subkeys.
struct Key {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<Key> subkeys;
};

// "HKEY_LOCAL_MACHINE\SOFTWARE\x\" -> {"HKEY_LOCAL_MACHINE", "SOFTWARE", "x"};
// the usual short root names are spelt out.
std::optional<std::vector<std::string>> split_key(const String& key) {
  if (is_null_or_empty(key)) return std::nullopt;
  std::vector<std::string> out;
  std::string cur;
  for (char c : key.str()) {
    if (c == '\\') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  if (out.empty()) return std::nullopt;
  static const std::pair<const char*, const char*> kRoots[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKCU", "HKEY_CURRENT_USER"},
      {"HKCR", "HKEY_CLASSES_ROOT"},  {"HKU", "HKEY_USERS"},
      {"HKCC", "HKEY_CURRENT_CONFIG"}};
  for (const auto& [s, l] : kRoots)
    if (iequals(out[0], s)) out[0] = l;
  return out;
}

Key* child(Key& k, const std::string& name) {
  for (auto& s : k.subkeys)
    if (iequals(s.name, name)) return &s;
  return nullptr;
}

Key* find(Key& root, const std::vector<std::string>& path) {
  Key* k = &root;
  for (const auto& c : path) {
    k = child(*k, c);
    if (!k) return nullptr;
  }
  return k;
}

json to_json(const Key& k) {
  json o = json::object();
  o["name"] = k.name;
  json values = json::array();
  for (const auto& [n, v] : k.values) values.push_back(json::array({n, v}));
  o["values"] = std::move(values);
  json subs = json::array();
  for (const auto& s : k.subkeys) subs.push_back(to_json(s));
  o["subkeys"] = std::move(subs);
  return o;
}

// A key `depth` levels below the root (the root itself is 0).
Key from_json(const json& o, int depth) {
  if (depth > kMaxRegistryKeyDepth)
    throw std::runtime_error("its keys nest more than " + std::to_string(kMaxRegistryKeyDepth) +
                             " levels deep");
  Key k;
  k.name = o.at("name").get<std::string>();
  for (const auto& v : o.at("values")) k.values.emplace_back(v.at(0).get<std::string>(), v.at(1).get<std::string>());
  for (const auto& s : o.at("subkeys")) k.subkeys.push_back(from_json(s, depth + 1));
  return k;
}

// The JSON nesting of a registry whose keys nest kMaxRegistryKeyDepth deep:
// the file's object, then per key its object and its list of subkeys, and
// in the deepest key its list of values and one value pair.
constexpr int kMaxRegistryJsonNesting = 1 + 2 * (kMaxRegistryKeyDepth + 1) + 2;

fs::path file_locked() {
  if (g_file) return *g_file;
  if (const char* env = std::getenv("VOREL_REGISTRY"); env && *env) return fs::path(env);
  return {};
}

// Reads the registry. A missing file is an empty registry; an unreadable
// or damaged one is an error (`why` says what is wrong), so that a write
// never replaces it with less.
bool load(Key& root, std::string* why = nullptr) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  root = Key{};
  const fs::path f = file_locked();
  if (f.empty()) return fail("no registry file is set");
  // Without blocking and bounded by the bytes read: a FIFO or a device
  // named as the registry file is refused, never waited on or read forever.
  std::string text, reason;
  switch (read_small_file(f, "", kMaxRegistryBytes, text, reason)) {
    case SmallFileRead::kMissing:
      return true;
    case SmallFileRead::kRefused:
      return fail(reason);
    case SmallFileRead::kRead:
      break;
  }
  // The JSON library parses recursively: the nesting is checked first.
  if (!json_nesting_within(text, kMaxRegistryJsonNesting))
    return fail("its keys nest more than " + std::to_string(kMaxRegistryKeyDepth) +
                " levels deep");
  try {
    json j = json::parse(text);
    root = from_json(j.at("root"), 0);
    return true;
  } catch (const std::exception& e) {
    root = Key{};
    return fail(std::string("it is not a registry file: ") + e.what());
  }
}

// Writes a complete new registry file beside the old one, flushes it to the
// disk and only then renames it over the old one.
bool save(const Key& root) {
  const fs::path f = file_locked();
  if (f.empty()) return false;
  json j = json::object();
  j["format"] = "vorel-registry-1";
  j["root"] = to_json(root);
  const std::string data = j.dump(1, '\t', false, json::error_handler_t::replace) + "\n";
  std::error_code ec;
  fs::path dir = f.parent_path();
  if (dir.empty()) dir = ".";
  fs::create_directories(dir, ec);
  // One writer at a time per process and file: the registry's lock.
  const fs::path tmp = dir / (f.filename().string() + ".tmp." + std::to_string(::getpid()));
  AtomicFile out(f);
  if (!out.create_named(tmp, 0600) || !out.write(data) || !out.sync()) return false;
  if (g_before_replace) g_before_replace(tmp);
  // A folder that cannot be flushed leaves the new file in place all the same.
  return out.commit(AtomicFile::Replace::kExisting) || out.committed();
}

void ensure_folder() {
  const fs::path dir = file_locked().parent_path();
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
}

// Serialises the read-modify-write of one registry file between processes
// (the installation maker and the application may share it).
class FileLock {
 public:
  FileLock() {
    const fs::path f = file_locked();
    if (f.empty()) return;
    fd_ = ::open((f.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// The read-only calls: `read` gets the key `key` of the registry file as it
// is now, under the registry's lock, and gives the call's result. -1 when
// the key's text is no key, the file cannot be read or the key is absent.
template <class Read>
int read_key(const String& key, Read read) {
  std::lock_guard lock(g_mu);
  auto path = split_key(key);
  if (!path) return -1;
  Key root;
  if (!load(root)) return -1;
  const Key* k = find(root, *path);
  if (!k) return -1;
  return read(*k);
}

}  // namespace

void set_registry_file(const fs::path& file) {
  std::lock_guard lock(g_mu);
  if (file.empty()) {
    g_file.reset();
  } else {
    g_file = file;
  }
}

fs::path registry_file() {
  std::lock_guard lock(g_mu);
  return file_locked();
}

void set_registry_before_replace_hook(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(g_mu);
  g_before_replace = std::move(hook);
}

int RegistryGet(const String& key, const String& value_name, String& value) {
  if (value_name.is_null()) return -1;
  return read_key(key, [&](const Key& k) {
    for (const auto& [n, v] : k.values) {
      if (iequals(n, value_name.str())) {
        value = String(v);
        return 1;
      }
    }
    return -1;
  });
}

bool check_registry_file(std::string& error) {
  std::lock_guard lock(g_mu);
  Key root;
  std::string why;
  if (load(root, &why)) return true;
  error = "the registry file " + file_locked().string() + " is refused and left as it is: " + why;
  return false;
}

int RegistrySet(const String& key, const String& value_name, const String& value) {
  std::lock_guard lock(g_mu);
  ensure_folder();
  FileLock file_lock;
  auto path = split_key(key);
  if (!path || value_name.is_null() || value.is_null()) return -1;
  // A deeper key would make a file that no reader accepts.
  if (path->size() > static_cast<size_t>(kMaxRegistryKeyDepth)) return -1;
  Key root;
  if (!load(root)) return -1;
  Key* k = &root;
  for (const auto& c : *path) {
    Key* s = child(*k, c);
    if (!s) {
      k->subkeys.push_back(Key{c, {}, {}});
      s = &k->subkeys.back();
    }
    k = s;
  }
  bool found = false;
  for (auto& [n, v] : k->values) {
    if (iequals(n, value_name.str())) {
      v = value.str();
      found = true;
      break;
    }
  }
  if (!found) k->values.emplace_back(value_name.str(), value.str());
  return save(root) ? 1 : -1;
}

int RegistryDelete(const String& key, const String& value_name) {
  std::lock_guard lock(g_mu);
  FileLock file_lock;
  auto path = split_key(key);
  if (!path || value_name.is_null()) return -1;
  Key root;
  if (!load(root)) return -1;
  if (value_name.empty()) {
    std::vector<std::string> parent_path(path->begin(), path->end() - 1);
    Key* parent = find(root, parent_path);
    if (!parent) return -1;
    for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
      if (iequals(it->name, path->back())) {
        parent->subkeys.erase(it);
        return save(root) ? 1 : -1;
      }
    }
    return -1;
  }
  Key* k = find(root, *path);
  if (!k) return -1;
  for (auto it = k->values.begin(); it != k->values.end(); ++it) {
    if (iequals(it->first, value_name.str())) {
      k->values.erase(it);
      return save(root) ? 1 : -1;
    }
  }
  return -1;
}

int RegistryKeys(const String& key, std::vector<String>& subkeys) {
  return read_key(key, [&](const Key& k) {
    subkeys.clear();
    for (const auto& s : k.subkeys) subkeys.emplace_back(s.name);
    return 1;
  });
}

int RegistryValues(const String& key, std::vector<String>& names) {
  return read_key(key, [&](const Key& k) {
    names.clear();
    for (const auto& [n, v] : k.values) names.emplace_back(n);
    return 1;
  });
}

}  // namespace pb
