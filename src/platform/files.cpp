#include "platform/files.h"

#include "platform/ascii.h"
#include "platform/atomic_file.h"
#include "platform/blocking.h"
#include "platform/guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace pb {

namespace {

std::recursive_mutex g_mu;
std::map<char, fs::path> g_drives;  // lower-case letter -> folder
bool g_env_loaded = false;
std::optional<fs::path> g_cwd;      // our current folder (local, absolute)
std::multiset<std::string> g_held;
std::map<std::string, unsigned> g_attrs;        // hidden / system / archive bits
std::map<std::string, fs::perms> g_write_bits;  // write bits taken away by read-only

fs::path clean_folder(const fs::path& p) {
  std::error_code ec;
  fs::path a = p.is_absolute() ? p : fs::absolute(p, ec);
  a = a.lexically_normal();
  std::string s = a.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

void ensure_env() {
  if (g_env_loaded) return;
  g_env_loaded = true;
  for (char c = 'A'; c <= 'Y'; ++c) {
    std::string name = std::string("VOREL_DRIVE_") + c;
    if (const char* v = std::getenv(name.c_str()); v && *v) g_drives[lower_ascii(c)] = clean_folder(v);
  }
}

const fs::path& cwd() {
  if (!g_cwd) {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    g_cwd = ec ? fs::path("/") : clean_folder(p);
  }
  return *g_cwd;
}

// Components of `p` below `root`, or nullopt when `p` does not lie in it.
std::optional<std::vector<std::string>> below(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), re = root.end();
  auto i = p.begin(), ie = p.end();
  for (; r != re; ++r) {
    if (r->empty()) continue;  // a trailing separator
    if (i == ie || *i != *r) return std::nullopt;
    ++i;
  }
  std::vector<std::string> out;
  for (; i != ie; ++i) {
    if (!i->empty()) out.push_back(i->string());
  }
  return out;
}

// The drive whose folder holds `local` (the longest folder wins); Z: (/)
// holds everything else.
std::pair<char, fs::path> drive_of(const fs::path& local) {
  ensure_env();
  char best = 'z';
  fs::path best_root = "/";
  size_t best_len = 0;
  for (const auto& [letter, folder] : g_drives) {
    if (below(folder, local) && folder.string().size() >= best_len) {
      if (folder == "/" && best_len > 0) continue;
      best = letter;
      best_root = folder;
      best_len = folder.string().size();
    }
  }
  return {best, best_root};
}

// Joins `comps` to `root`, matching each existing component without regard
// to case; from the first component that does not exist on, names stay as
// given.
fs::path resolve(const fs::path& root, const std::vector<std::string>& comps) {
  fs::path cur = root;
  bool searching = true;
  for (const auto& c : comps) {
    if (searching) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(cur / c, ec))) {
        cur /= c;
        continue;
      }
      std::vector<std::string> hits;
      if (fs::is_directory(cur, ec)) {
        for (fs::directory_iterator it(cur, ec), end; !ec && it != end; it.increment(ec)) {
          const std::string name = it->path().filename().string();
          if (iequals(name, c)) hits.push_back(name);
        }
      }
      if (!hits.empty()) {
        std::sort(hits.begin(), hits.end());
        cur /= hits.front();
        continue;
      }
      searching = false;
    }
    cur /= c;
  }
  return cur;
}

std::vector<std::string> split_components(const std::string& s) {
  std::vector<std::string> out;
  size_t b = 0;
  while (b <= s.size()) {
    size_t e = s.find('/', b);
    if (e == std::string::npos) e = s.size();
    out.push_back(s.substr(b, e - b));
    b = e + 1;
  }
  return out;
}

// Applies "." and ".." to `base` without climbing above it.
void apply_components(std::vector<std::string>& base, const std::vector<std::string>& rel) {
  for (const auto& c : rel) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!base.empty()) base.pop_back();
      continue;
    }
    base.push_back(c);
  }
}

std::string key_of(const fs::path& local) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(local, ec);
  if (ec) c = clean_folder(local);
  return c.string();
}

bool read_only(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec) return false;
  const auto w = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  return (st.permissions() & w) == fs::perms::none;
}

bool held_locked(const fs::path& local) { return g_held.count(key_of(local)) != 0; }

// Whether any process has the file (device and inode) open: every readable
// /proc/<pid>/fd entry is followed to what it names.
bool open_anywhere(const fs::path& local) {
  struct stat target {};
  if (::stat(local.c_str(), &target) != 0) return false;
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (!found) {
    const dirent* p = ::readdir(proc);
    if (!p) break;
    if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
    const std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) continue;  // gone, or another user's
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      if (::stat((fd_dir + "/" + f->d_name).c_str(), &st) != 0) continue;
      if (st.st_dev == target.st_dev && st.st_ino == target.st_ino && S_ISREG(st.st_mode)) {
        found = true;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
}

// A file that cannot be moved or deleted now: held by an engine of this
// process or open in any process.
bool in_use(const fs::path& local) { return held_locked(local) || open_anywhere(local); }

// ----- the test facility of VOREL_TEST_FILE_FAULTS

struct FaultPlan {
  std::set<long> fail_move, fail_delete;
  long pause_op = 0;
  std::string marker, log;
  long moves = 0, deletes = 0, ops = 0;
};

std::optional<FaultPlan> g_faults;

std::set<long> numbers(const std::string& list) {
  std::set<long> out;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (!item.empty()) out.insert(std::strtol(item.c_str(), nullptr, 10));
  }
  return out;
}

FaultPlan& faults() {
  if (!g_faults) {
    g_faults.emplace();
    // Outside an installation marked for tests the variable means nothing.
    const char* env = test_facilities_enabled() ? std::getenv("VOREL_TEST_FILE_FAULTS") : nullptr;
    std::stringstream ss(env ? env : "");
    std::string item;
    while (std::getline(ss, item, ';')) {
      const auto eq = item.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
      if (key == "fail_move") g_faults->fail_move = numbers(value);
      else if (key == "fail_delete") g_faults->fail_delete = numbers(value);
      else if (key == "pause_op") g_faults->pause_op = std::strtol(value.c_str(), nullptr, 10);
      else if (key == "marker") g_faults->marker = value;
      else if (key == "log") g_faults->log = value;
    }
  }
  return *g_faults;
}

// Counts one operation from the first move on; pauses for good when it is
// the one to pause before.
void before_operation(bool move) {
  FaultPlan& f = faults();
  if (!move && f.ops == 0) return;
  ++f.ops;
  if (f.pause_op == 0 || f.ops != f.pause_op) return;
  if (!f.marker.empty()) {
    std::ofstream(f.marker) << f.ops << "\n";
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // until killed
}

void log_operation(const std::string& line) {
  const FaultPlan& f = faults();
  if (f.log.empty()) return;
  std::ofstream(f.log, std::ios::app) << line << "\n";
}

void move_attrs(const fs::path& from, const fs::path& to) {
  const std::string a = key_of(from), b = key_of(to);
  if (auto it = g_attrs.find(a); it != g_attrs.end()) {
    g_attrs[b] = it->second;
    g_attrs.erase(it);
  }
  if (auto it = g_write_bits.find(a); it != g_write_bits.end()) {
    g_write_bits[b] = it->second;
    g_write_bits.erase(it);
  }
}

void forget_attrs(const fs::path& p) {
  const std::string k = key_of(p);
  g_attrs.erase(k);
  g_write_bits.erase(k);
}

// Copies `src` into the new temporary of `out` (".NAME.part.PID.N"), with
// the source's permission bits for its owner and none for anybody else (a
// copy from a medium that shows every file as 0777 stays private). false
// on any failure; the temporary goes with `out`.
bool copy_into(const fs::path& src, AtomicFile& out) {
  // Without blocking: a source swapped for a FIFO since it was looked at
  // is refused below instead of holding the copy.
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || !out.create_part(st.st_mode & S_IRWXU)) {
    ::close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!out.write(buf.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  return ok && out.sync();
}

// Renames without ever replacing an existing target. 0 ok, else errno.
int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // The file system cannot refuse by itself: a hard link can.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

}  // namespace

void map_drive(char letter, const fs::path& folder) {
  std::lock_guard lock(g_mu);
  ensure_env();
  const char l = lower_ascii(letter);
  if (l < 'a' || l > 'z' || l == 'z') return;  // Z: is always /
  g_drives[l] = clean_folder(folder);
}

std::vector<std::pair<char, fs::path>> mapped_drives() {
  std::lock_guard lock(g_mu);
  ensure_env();
  std::vector<std::pair<char, fs::path>> out;
  for (const auto& [letter, folder] : g_drives)
    out.emplace_back(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))), folder);
  return out;
}

void clear_drive_map() {
  std::lock_guard lock(g_mu);
  g_env_loaded = true;  // cleared means cleared: no defaults come back
  g_drives.clear();
}

void reset_file_state() {
  std::lock_guard lock(g_mu);
  g_drives.clear();
  g_env_loaded = false;
  g_cwd.reset();
}

fs::path to_local(const String& windows_path) {
  std::lock_guard lock(g_mu);
  if (is_null_or_empty(windows_path)) return {};
  std::string t = windows_path.str();
  if (t[0] == '/') return clean_folder(fs::path(t));  // already local
  std::replace(t.begin(), t.end(), '\\', '/');
  ensure_env();

  fs::path root;
  std::vector<std::string> comps;
  std::string rest;
  if (t.size() >= 2 && std::isalpha(static_cast<unsigned char>(t[0])) && t[1] == ':') {
    const char d = lower_ascii(t[0]);
    if (d == 'z') {
      root = "/";
    } else {
      auto it = g_drives.find(d);
      if (it == g_drives.end()) return {};
      root = it->second;
    }
    rest = t.substr(2);  // "c:name" counts from the drive's folder too
  } else if (t.size() >= 2 && t[0] == '/' && t[1] == '/') {
    return {};  // a network path
  } else {
    auto [letter, folder] = drive_of(cwd());
    (void)letter;
    root = folder;
    if (t[0] != '/') comps = below(folder, cwd()).value_or(std::vector<std::string>{});
    rest = t;
  }
  apply_components(comps, split_components(rest));
  return resolve(root, comps);
}

String to_windows(const fs::path& local) {
  std::lock_guard lock(g_mu);
  if (local.empty()) return null;
  fs::path p = local.is_absolute() ? local : cwd() / local;
  p = clean_folder(p);
  auto [letter, folder] = drive_of(p);
  auto comps = below(folder, p).value_or(std::vector<std::string>{});
  std::string out(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
  out += ":\\";
  for (size_t i = 0; i < comps.size(); ++i) {
    if (i) out += '\\';
    out += comps[i];
  }
  return String(out);
}

bool FileExists(const String& path) {
  const fs::path p = to_local(path);
  if (p.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool DirectoryExists(const String& path) {
  const fs::path p = to_local(path);
  if (p.empty()) return false;
  std::error_code ec;
  return fs::is_directory(p, ec);
}

namespace {

bool delete_file(const fs::path& p) {
  std::error_code ec;
  if (p.empty() || !fs::is_regular_file(p, ec)) return false;
  if (in_use(p)) return false;     // open in an engine or another program
  if (read_only(p)) return false;  // the read-only attribute protects it
  if (!fs::remove(p, ec) || ec) return false;
  forget_attrs(p);
  return true;
}

// Moves `src` to `dst` with g_mu held by `lock`. A copy onto another file
// system runs with the lock released, so that the file calls of the
// interface thread (which keeps repainting meanwhile) do not wait for it.
int move_file(const fs::path& src, const fs::path& dst,
              std::unique_lock<std::recursive_mutex>& lock) {
  std::error_code ec;
  if (src.empty() || !fs::is_regular_file(src, ec) || in_use(src)) return -1;
  if (dst.empty()) return -2;
  if (fs::exists(fs::symlink_status(dst, ec))) return -2;
  if (!fs::is_directory(dst.parent_path(), ec)) return -2;
  const int err = rename_noreplace(src, dst);
  if (err == 0) {
    move_attrs(src, dst);
    return 1;
  }
  if (err == EXDEV) {
    // Another file system: the copy is made under a hidden name beside the
    // target and renamed to it only when whole, so that a process killed
    // during the copy never leaves a part of the file under the target's
    // name; the source goes last. Killed between the rename and the unlink,
    // the file is whole in both places.
    // The copy runs with the lock released, so that the interface thread's
    // file calls go on meanwhile.
    AtomicFile out(dst);
    lock.unlock();
    const bool copied = copy_into(src, out);
    lock.lock();
    if (!copied) return -2;
    // An engine of this process may have opened the source during the copy:
    // a held file is never taken away (the temporary goes with `out`).
    if (held_locked(src)) return -1;
    // A folder that cannot be flushed afterwards leaves the name given.
    if (!out.commit(AtomicFile::Replace::kNever) && !out.committed()) return -2;
    if (::unlink(src.c_str()) != 0) {
      ::unlink(dst.c_str());
      return -1;
    }
    move_attrs(src, dst);
    return 1;
  }
  if (err == EEXIST || err == ENOTDIR || err == EROFS || err == ENOENT) return -2;
  return -1;
}

}  // namespace

bool FileDelete(const String& path) {
  std::lock_guard lock(g_mu);
  const fs::path p = to_local(path);
  before_operation(false);
  const long n = ++faults().deletes;
  const bool ok = faults().fail_delete.count(n) ? false : delete_file(p);
  log_operation("delete " + path.str() + (ok ? " 1" : " 0"));
  return ok;
}

namespace {
int move_now(const String& from, const String& to) {
  std::unique_lock lock(g_mu);
  const fs::path src = to_local(from);
  const fs::path dst = to_local(to);
  before_operation(true);
  const long n = ++faults().moves;
  const int r = faults().fail_move.count(n) ? -1 : move_file(src, dst, lock);
  log_operation("move " + from.str() + " " + to.str() + " " + std::to_string(r));
  return r;
}

int copy_now(const String& from, const String& to, bool replace) {
  std::unique_lock lock(g_mu);
  const fs::path src = to_local(from);
  const fs::path dst = to_local(to);
  std::error_code ec;
  if (src.empty() || !fs::is_regular_file(src, ec)) return -1;
  if (dst.empty() || !fs::is_directory(dst.parent_path(), ec)) return -2;
  const auto target_refused = [&] {
    const bool exists = fs::exists(fs::symlink_status(dst, ec));
    return exists && (!replace || held_locked(dst) || read_only(dst) || !fs::is_regular_file(dst, ec));
  };
  if (target_refused()) return -2;
  if (key_of(src) == key_of(dst)) return -2;
  // Written beside the target first, so a failed copy leaves the target as
  // it was; the copy runs with the lock released (see move_file), and the
  // target is looked at again once it is done.
  AtomicFile out(dst);
  lock.unlock();
  const bool copied = copy_into(src, out);
  lock.lock();
  if (!copied || target_refused()) return -2;
  if (!out.commit(replace ? AtomicFile::Replace::kExisting : AtomicFile::Replace::kNever) &&
      !out.committed())
    return -2;
  return 1;
}
}  // namespace

// Moving and copying may take long (a database file to another drive): both
// run as blocking calls, with the windows kept painted.
int FileMove(const String& from, const String& to) {
  return blocking([&] { return move_now(from, to); });
}

int FileCopy(const String& from, const String& to, bool replace) {
  return blocking([&] { return copy_now(from, to, replace); });
}

int CreateDirectory(const String& path) {
  const fs::path p = to_local(path);
  if (p.empty()) return -1;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(p, ec))) return -1;
  if (!fs::is_directory(p.parent_path(), ec)) return -1;
  // The operator's alone, whatever the umask: folders hold databases and
  // archives.
  if (::mkdir(p.c_str(), 0700) != 0) return -1;
  ::chmod(p.c_str(), 0700);
  return 1;
}

int RemoveDirectory(const String& path) {
  const fs::path p = to_local(path);
  if (p.empty()) return -1;
  std::error_code ec;
  if (!fs::is_directory(p, ec) || !fs::is_empty(p, ec) || ec) return -1;
  return fs::remove(p, ec) && !ec ? 1 : -1;
}

int ChangeDirectory(const String& path) {
  std::lock_guard lock(g_mu);
  const fs::path p = to_local(path);
  if (p.empty()) return -1;
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return -1;
  g_cwd = clean_folder(p);
  return 1;
}

String GetCurrentDirectory() {
  std::lock_guard lock(g_mu);
  return to_windows(cwd());
}

int64_t FileLength(const String& path) {
  const fs::path p = to_local(path);
  if (p.empty()) return -1;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return -1;
  auto n = fs::file_size(p, ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

namespace {
// Splits UTF-8 text into characters, so that "?" matches one character.
std::vector<std::string> chars(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    n = std::min(n, s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

bool wildcard(const std::vector<std::string>& p, size_t pi, const std::vector<std::string>& s,
              size_t si) {
  // Iterative matching with one back-tracking point per "*".
  size_t star = std::string::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == "?" || iequals(p[pi], s[si]))) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == "*") {
      star = pi++;
      mark = si;
    } else if (star != std::string::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == "*") ++pi;
  return pi == p.size();
}
}  // namespace

std::vector<std::string> ListFiles(const String& folder, const std::string& pattern) {
  std::vector<std::string> out;
  const fs::path p = to_local(folder);
  if (p.empty()) return out;
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return out;
  const auto pat = chars(pattern.empty() ? std::string("*") : pattern);
  for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (!it->is_regular_file(ec2)) continue;
    const std::string name = it->path().filename().string();
    if (wildcard(pat, 0, chars(name), 0)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool SetFileAttributes(const String& path, unsigned attributes) {
  std::lock_guard lock(g_mu);
  const fs::path p = to_local(path);
  if (p.empty()) return false;
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return false;
  const auto w = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  const std::string k = key_of(p);
  if (attributes & kReadOnly) {
    const auto bits = st.permissions() & w;
    if (bits != fs::perms::none) g_write_bits[k] = bits;
    fs::permissions(p, w, fs::perm_options::remove, ec);
  } else if ((st.permissions() & w) == fs::perms::none) {
    auto it = g_write_bits.find(k);
    const auto bits = it != g_write_bits.end() ? it->second : fs::perms::owner_write;
    fs::permissions(p, bits, fs::perm_options::add, ec);
    if (it != g_write_bits.end()) g_write_bits.erase(it);
  }
  if (ec) return false;
  g_attrs[k] = attributes & (kHidden | kSystem | kArchive);
  return true;
}

unsigned GetFileAttributes(const String& path) {
  std::lock_guard lock(g_mu);
  const fs::path p = to_local(path);
  if (p.empty()) return 0;
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return 0;
  const bool dir = fs::is_directory(st);
  unsigned a = dir ? 0u : unsigned{kArchive};
  if (auto it = g_attrs.find(key_of(p)); it != g_attrs.end()) a = it->second;
  if (dir) a |= kDirectory;
  if (read_only(p)) a |= kReadOnly;
  return a;
}

void hold_file(const fs::path& local) {
  std::lock_guard lock(g_mu);
  g_held.insert(key_of(local));
}

void release_file(const fs::path& local) {
  std::lock_guard lock(g_mu);
  auto it = g_held.find(key_of(local));
  if (it != g_held.end()) g_held.erase(it);
}

bool is_held(const fs::path& local) {
  std::lock_guard lock(g_mu);
  return held_locked(local);
}

bool open_in_any_process(const fs::path& local) { return open_anywhere(local); }

std::string FileIdentity(const String& path) {
  const fs::path p = to_local(path);
  struct stat st {};
  if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void reset_file_faults() {
  std::lock_guard lock(g_mu);
  g_faults.reset();
}

namespace {
bool flush_dir(const fs::path& dir) { return flush_folder(dir) == AtomicFile::Step::kNone; }
}  // namespace

bool sync_folder_of(const fs::path& file) {
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  return flush_dir(dir);
}

bool FlushFolder(const String& folder) {
  const fs::path p = to_local(folder);
  const bool ok = !p.empty() && flush_dir(p);
  std::lock_guard lock(g_mu);
  log_operation("sync " + folder.str() + (ok ? " 1" : " 0"));
  return ok;
}

int rename_no_replace(const fs::path& from, const fs::path& to) { return rename_noreplace(from, to); }

bool write_file_durably(const fs::path& file, const std::string& text, unsigned mode,
                        std::string& error) {
  fs::path tmp = file;
  tmp += ".tmp";
  AtomicFile out(file);
  if (out.create_named(tmp, mode) && out.write(text) && out.commit(AtomicFile::Replace::kExisting))
    return true;
  const std::string why = std::strerror(out.failed_errno());
  switch (out.failed_step()) {
    case AtomicFile::Step::kCreate:
      error = "cannot create " + tmp.string() + ": " + why;
      break;
    case AtomicFile::Step::kRename:
      error = "cannot replace " + file.string() + ": " + why;
      break;
    case AtomicFile::Step::kOpenFolder:
    case AtomicFile::Step::kSyncFolder:
      error = "cannot sync the folder of " + file.string();
      break;
    default:
      error = "cannot write " + tmp.string() + ": " + why;
      break;
  }
  return false;
}

namespace {
std::string size_text(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes) + " bytes";
}
}  // namespace

SmallFileRead read_small_file(const fs::path& file, const std::string& what, size_t max_bytes,
                              std::string& text, std::string& error, bool follow_links,
                              const std::function<std::string(const OpenedFileFacts&)>& check) {
  text.clear();
  // With `what` empty the messages give the reason alone ("it is not a
  // regular file"), for a caller that names the file itself.
  const std::string name = what.empty() ? std::string("it") : what + " " + file.string();
  auto cannot = [&](const char* verb, const char* participle, int err) {
    return (what.empty() ? "it cannot be " + std::string(participle)
                         : "cannot " + std::string(verb) + " " + name) +
           ": " + std::strerror(err);
  };
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  const int fd = ::open(file.c_str(), flags);
  if (fd < 0) {
    const int err = errno;
    error = cannot("open", "opened", err);
    return err == ENOENT ? SmallFileRead::kMissing : SmallFileRead::kRefused;
  }
  auto refuse = [&](const std::string& why) {
    ::close(fd);
    // What was read may be a secret: it does not stay in memory.
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
    error = why;
    return SmallFileRead::kRefused;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(cannot("read", "read", errno));
  if (!S_ISREG(st.st_mode)) return refuse(name + " is not a regular file");
  if (check) {
    const OpenedFileFacts facts{st.st_uid == ::geteuid(), static_cast<unsigned>(st.st_mode & 07777)};
    std::string why = check(facts);
    if (!why.empty()) return refuse(why);
  }
  // A regular file never blocks; the flag is dropped all the same so that
  // every read below is an ordinary one.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // One buffer for the whole text (so that growing it leaves no copies
  // behind); the bound counts the bytes read, not the size the file claims.
  text.reserve(std::min<size_t>(max_bytes + 1, 64 * 1024));
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::explicit_bzero(buf, sizeof buf);
      return refuse(cannot("read", "read", err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > max_bytes) {
      ::explicit_bzero(buf, sizeof buf);
      return refuse(name + " is larger than " + size_text(max_bytes));
    }
  }
  ::explicit_bzero(buf, sizeof buf);
  ::close(fd);
  return SmallFileRead::kRead;
}

bool remove_file(const fs::path& file) { return ::unlink(file.c_str()) == 0; }

bool process_exists(long pid) {
  if (pid <= 0) return false;
  // Signal 0 only asks whether the process is there; EPERM says it is, but
  // belongs to another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string random_hex(size_t bytes) {
  static const char* hex = "0123456789abcdef";
  std::vector<unsigned char> raw(bytes);
  for (size_t got = 0; got < bytes;) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // no generator: what is left stays zero
    }
    got += static_cast<size_t>(n);
  }
  std::string out;
  for (unsigned char b : raw) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

FolderLock lock_folder_for_process(const fs::path& folder, int& error) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return FolderLock::kFailed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? FolderLock::kTaken : FolderLock::kFailed;
  }
  error = 0;
  return FolderLock::kHeld;  // the descriptor stays open for the life of the process
}

void report_to_descriptor(int fd, const std::string& text) {
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace pb
