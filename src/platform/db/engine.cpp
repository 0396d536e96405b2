// The engine stand-in: database pairs, credentials, connections and
// statements. ALTER SYNCHRONIZATION lives in sync_catalog.cpp, the archive
// procedures in archive.cpp.
#include "platform/db/engine.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/ascii.h"
#include "platform/atomic_file.h"
#include "platform/db/engine_internal.h"
#include "platform/db/transaction.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace pb::db {

namespace {

// Shared by all connections and read again at each try in wait_for_lock, so a new bound also
// applies to a wait already under way. It is atomic because statements may run on several threads.
std::atomic<int> g_busy_timeout_ms{kDefaultBusyTimeoutMs};

// First line of every log. read_log_generation compares it exactly, so changing the text makes
// existing databases refuse to open.
constexpr const char* kLogMagic = "vorel engine transaction log";
// Stored in each new database as kdf_iterations, and open() uses the stored count, so raising this
// leaves existing databases readable. It also stands in for a stored count that is absent or not
// positive; such a database depends on the value here.
constexpr int kKdfIterations = 10000;

// The catalog every database carries.
constexpr const char* kCatalogSql = R"SQL(
CREATE TABLE sys_vorel_engine (name TEXT PRIMARY KEY, value TEXT);
CREATE TABLE SYSPUBLICATION (
  publication_id INTEGER PRIMARY KEY,
  publication_name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  creator TEXT DEFAULT 'DBA',
  remarks TEXT,
  type TEXT DEFAULT 'P');
CREATE TABLE SYSSYNC (
  sync_id INTEGER PRIMARY KEY,
  type TEXT DEFAULT 'D',
  publication_id INTEGER REFERENCES SYSPUBLICATION(publication_id),
  progress INTEGER,
  site_name TEXT,
  option TEXT,
  server_connect TEXT,
  server_conn_type TEXT,
  last_download_time TIMESTAMP,
  last_upload_time TIMESTAMP,
  created INTEGER,
  log_sent INTEGER,
  generation_number INTEGER DEFAULT 0,
  extended_state TEXT);
CREATE UNIQUE INDEX SYSSYNC_definition ON SYSSYNC (ifnull(publication_id, -1), ifnull(site_name, ''));
)SQL";

// Held files are counted here so that two connections to one database (the
// host and a tool, or two transaction objects) release it only when the last
// one closes.
std::mutex g_hold_mutex;
// Keyed by the path that the connection stored after canonical_or_self, so that different
// spellings of one file normally share a count.
std::map<std::filesystem::path, int> g_holds;

// Only the step from 0 to 1 calls pb::hold_file; a second connection just raises the count to 2.
// The call runs under the mutex, so a release on another thread cannot slip in between the count
// and the hold.
void hold(const std::filesystem::path& p) {
  std::lock_guard lock(g_hold_mutex);
  if (g_holds[p]++ == 0) pb::hold_file(p);
}
// A path without an entry is ignored. At zero the entry is erased, so that the next hold() starts
// from a fresh 0 and holds the file again.
void release(const std::filesystem::path& p) {
  std::lock_guard lock(g_hold_mutex);
  auto it = g_holds.find(p);
  if (it == g_holds.end()) return;
  if (--it->second == 0) {
    g_holds.erase(it);
    pb::release_file(p);
  }
}

// Falls back to the path as given when it cannot be resolved. The connection keeps the result and
// passes the same value to hold() and release(), so the counts match in either case.
std::filesystem::path canonical_or_self(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p : c;
}

// The engine's tables: its own table of settings and the MobiLink catalog.
bool is_engine_table(const char* name) {
  // SQLite passes null for the arguments that an action does not use; that counts as no engine
  // table.
  if (!name) return false;
  for (const char* t : {"sys_vorel_engine", "SYSSYNC", "SYSPUBLICATION"})
    if (sqlite3_stricmp(name, t) == 0) return true;
  return false;
}

// Refuses every change to the engine's own table, every change of the
// shape of the engine's tables (altering, renaming, dropping, triggers and
// indexes on them, a table or view that would hide one), and the statements
// that would let SQL text reach other files or change how the pair is kept.
// The MobiLink catalog's rows stay writable: ALTER SYNCHRONIZATION changes
// them. SQLite resolves quoting, case and the schema name before it asks, so
// the names arrive plain.
int authorizer(void* user, int action, const char* a1, const char* a2, const char* /*db*/,
               const char* /*trigger*/) {
  // Points at the connection's trusted_ flag. SQLite asks the authorizer while it prepares a
  // statement, not for each row, so the flag has to be set when an engine statement is prepared. A
  // statement that SQLite prepares again after a schema change asks again too.
  auto* trusted = static_cast<bool*>(user);
  if (*trusted) return SQLITE_OK;
  switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      // a1: the table.
      return a1 && sqlite3_stricmp(a1, "sys_vorel_engine") == 0 ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_VTABLE:
      // a1: the table or view.
      return is_engine_table(a1) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_ALTER_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER:
      // a1: the schema (ALTER TABLE) or the index or trigger; a2: the table.
      return is_engine_table(a2) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_READ:
      return SQLITE_OK;
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      if (a1 && (sqlite3_stricmp(a1, "journal_mode") == 0 || sqlite3_stricmp(a1, "locking_mode") == 0 ||
                 sqlite3_stricmp(a1, "writable_schema") == 0))
        return SQLITE_DENY;
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

// ------------------------------------------------------------ internals

std::string random_hex(size_t bytes) {
  // Two digits for each byte: a byte of 167 gives "a7". random_hex(16) therefore yields the 32
  // characters that read_log_generation demands of a generation.
  std::string out;
  static const char* hex = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    auto b = static_cast<unsigned>(QRandomGenerator::system()->bounded(256));
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Returns 64 characters, or an empty string when the count is not positive or OpenSSL fails;
// create_database checks for the empty result. The salt goes in as its hex text, not as decoded
// bytes, so both sides must keep to that form.
std::string pbkdf2_hex(const std::string& secret, const std::string& salt, int iterations) {
  // PBKDF2-HMAC-SHA256, one block (32 bytes), written as lower-case hex.
  unsigned char key[32];
  if (iterations <= 0 ||
      PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(sizeof key), key) != 1)
    return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof key);
  for (unsigned char b : key) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

namespace {

struct Derived {
  std::string pwd_hash, key_hash;
};

// The derivations of the password and of the key, side by side: each takes
// all its rounds, and an open waits for both. One after the other when no
// thread can be started.
Derived derive_both(const std::string& pwd, const std::string& pwd_salt, const std::string& dbkey,
                    const std::string& key_salt, int iterations) {
  Derived d;
  // Stays empty when the start below throws; the key is then derived on this thread, and
  // joinable() is false further down.
  std::thread key;
  try {
    key = std::thread([&] { d.key_hash = pbkdf2_hex(dbkey, key_salt, iterations); });
  } catch (const std::system_error&) {
    d.key_hash = pbkdf2_hex(dbkey, key_salt, iterations);
  }
  d.pwd_hash = pbkdf2_hex(pwd, pwd_salt, iterations);
  // The thread writes d.key_hash through a reference to this frame, so it must end before d is
  // returned. No lock is needed, as the two derivations write different members.
  if (key.joinable()) key.join();
  return d;
}

}  // namespace

// Collects the differing bits of all positions and does not stop at the first difference, so the
// time taken does not show how many leading characters match. Strings of different length are told
// apart at once.
bool equal_constant_time(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

bool write_new_log(const std::filesystem::path& log, const std::string& generation,
                   std::string& error) {
  // Written under a hidden name and named only when whole, never over an
  // existing log.
  AtomicFile out(log);
  const std::string body = std::string(kLogMagic) + "\ngeneration=" + generation + "\n";
  // The chain stops at the first step that fails, and failed_step() and failed_errno() below
  // describe that step. kNever keeps the commit from replacing a log that appeared in the
  // meantime.
  if (out.create_partial(0600) && out.write(body) && out.commit(AtomicFile::Replace::kNever))
    return true;
  const std::string name = log.filename().string();
  const std::string why = std::strerror(out.failed_errno());
  switch (out.failed_step()) {
    case AtomicFile::Step::kCreate:
    case AtomicFile::Step::kRename:
      error = "Cannot create transaction log " + name + ": " + why;
      break;
    case AtomicFile::Step::kOpenFolder:
      error = "cannot open the folder to sync it: " + why;
      break;
    case AtomicFile::Step::kSyncFolder:
      error = "cannot sync the folder: " + why;
      break;
    default:
      error = "Cannot write transaction log " + name;
      break;
  }
  // A failure can come after the log has taken its name, for instance when syncing the folder. The
  // log is then removed again, so that a reported failure does not leave a usable one behind.
  if (out.committed()) {
    std::error_code ec;
    std::filesystem::remove(log, ec);
  }
  return false;
}

// Runs all the statements in the text and stops at the first that fails, which is what lets
// kCatalogSql go through in one call. The error text is written only on failure and may be null
// when the caller does not need it.
int exec_sql(sqlite3* db, const std::string& sql, std::string* error) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK && error) *error = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return rc;
}

// An existing value of the same name is replaced, since name is the primary key. On a connection
// from open() the authorizer refuses this insert unless the trusted flag is set; create_database
// works on a handle that has no authorizer.
bool set_engine_value(sqlite3* db, const std::string& name, const std::string& value) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO sys_vorel_engine (name, value) VALUES (?, ?)",
                         -1, &st, nullptr) != SQLITE_OK)
    return false;
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, value.c_str(), -1, SQLITE_TRANSIENT);
  bool ok = sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  return ok;
}

// A file without the settings table already fails at the prepare, which is how open() recognizes a
// database that is not the engine's.
std::map<std::string, std::string> read_engine_values(sqlite3* db, bool& ok) {
  std::map<std::string, std::string> out;
  sqlite3_stmt* st = nullptr;
  ok = sqlite3_prepare_v2(db, "SELECT name, value FROM sys_vorel_engine", -1, &st, nullptr) ==
       SQLITE_OK;
  if (!ok) return out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    auto* n = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    out[n ? n : ""] = v ? v : "";
  }
  // The loop also ends on a lock or a read error. Only SQLITE_DONE means that the map is complete;
  // otherwise it may hold just some of the values.
  ok = rc == SQLITE_DONE;
  sqlite3_finalize(st);
  return out;
}

// The engine that the module was written for makes a statement wait in a
// queue behind another connection's lock. SQLite instead calls a busy
// handler and tries again; its own handler sleeps up to 100 ms between
// tries, so a program that commits again and again, taking the lock back
// at once, keeps a waiting connection out until the wait ends. This handler
// tries again every 0.3 to 1.3 ms (the jitter keeps two waiters and a
// writer's loop from falling into step), up to the bound of
// set_busy_timeout_ms, and then gives up: the statement fails with
// SQLITE_BUSY, which the module reports as a lock.
static int wait_for_lock(void* arg, int count) {
  // SQLite passes in count how often it has called the handler for the same lock, so 0 starts a
  // new wait and sets its clock. Returning 0 gives up and returning 1 tries again. With a bound of
  // 0 the first call already gives up.
  auto* wait = static_cast<LockWait*>(arg);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) wait->since = now;
  if (now - wait->since >= std::chrono::milliseconds(g_busy_timeout_ms.load())) return 0;
  // A linear congruential step whose unsigned arithmetic wraps by design. The sleep uses the upper
  // bits, because the low bits of such a generator repeat after few steps; the result is 300 to
  // 1299 microseconds.
  wait->jitter = wait->jitter * 1103515245u + 12345u;
  std::this_thread::sleep_for(std::chrono::microseconds(300 + (wait->jitter >> 16) % 1000));
  return 1;
}

// SQLite keeps the wait pointer, so the LockWait must live as long as the handle: create_database
// has it on the stack beside the handle, a connection holds it as a member. Its address seeds the
// jitter, which gives two connections different sequences.
void configure_handle(sqlite3* db, LockWait* wait) {
  wait->jitter = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(wait) >> 4);
  sqlite3_busy_handler(db, wait_for_lock, wait);
  // Result codes then carry detail beyond the primary code. Code that tests for SQLITE_BUSY or the
  // like has to compare the low 8 bits.
  sqlite3_extended_result_codes(db, 1);
  // Rollback journal, deleted at every commit: the pair is all that is left.
  exec_sql(db, "PRAGMA journal_mode=DELETE", nullptr);
  // The REFERENCES clause in SYSSYNC is therefore not enforced, and a row may name a publication
  // that does not exist.
  exec_sql(db, "PRAGMA foreign_keys=OFF", nullptr);
}

// ------------------------------------------------------------ public

void set_busy_timeout_ms(int ms) { g_busy_timeout_ms = std::clamp(ms, 0, 120000); }
int busy_timeout_ms() { return g_busy_timeout_ms.load(); }

// "shop.db" and "shop.DB" both give "shop.log", while "shop.dat" gives "shop.dat.log". Creating
// and opening both rely on this rule to find the pair. "shop" and "shop.db" lead to the same log
// name, so create_database refuses the second of them in one folder.
std::filesystem::path log_file_for(const std::filesystem::path& db_file) {
  std::filesystem::path p = db_file;
  if (lower_ascii(p.extension().string()) == ".db") return p.replace_extension(".log");
  p += ".log";
  return p;
}

// Returns an empty string for anything but a well-formed log, and callers treat that as missing or
// damaged. Only the first two lines are read. The file is opened as binary, so a log saved with
// CRLF line ends no longer matches.
std::string read_log_generation(const std::filesystem::path& log_file) {
  std::ifstream in(log_file, std::ios::binary);
  if (!in) return {};
  std::string magic, gen;
  std::getline(in, magic);
  std::getline(in, gen);
  if (magic != kLogMagic || gen.rfind("generation=", 0) != 0) return {};
  // 11 is the length of "generation=".
  gen = gen.substr(11);
  if (gen.size() != 32 || gen.find_first_not_of("0123456789abcdef") != std::string::npos) return {};
  return gen;
}

// Each pair becomes one backslash, counted from the left, and a single one stays: four in a row
// give two, and three give two as well, a pair and a single.
std::string undouble_backslashes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') ++i;
  }
  return out;
}

Outcome create_database(const CreateSpec& spec) {
  namespace fs = std::filesystem;
  const fs::path db = spec.db_file;
  const fs::path log = log_file_for(db);
  std::error_code ec;
  // A bare file name has an empty parent path and means the current folder.
  if (db.empty() || !fs::is_directory(db.parent_path().empty() ? fs::path(".") : db.parent_path(), ec))
    return Outcome::error("The folder of the database file does not exist");
  if (fs::exists(db, ec) || fs::exists(log, ec))
    return Outcome::error("The database file or its transaction log already exists");
  // O_EXCL lets the call fail if the file has appeared since the check above, instead of taking
  // over someone else's file. SQLite accepts the empty file as a new database.
  int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Outcome::error(std::string("Cannot create the database file: ") + std::strerror(errno));
  ::close(fd);

  // Defined only now that this call has created the database file: the returns above must not
  // delete anything, as the files they found belong to others. The handle has to be closed before
  // calling it.
  auto fail = [&](std::string text) {
    fs::remove(db, ec);
    fs::remove(log, ec);
    return Outcome::error(std::move(text));
  };

  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it must be closed as well;
    // closing null does nothing.
    sqlite3_close(h);
    return fail("Cannot open the new database file");
  }
  LockWait wait;
  configure_handle(h, &wait);
  std::string err;
  const std::string generation = random_hex(16);
  const std::string pwd_salt = random_hex(16), key_salt = random_hex(16);
  const Derived derived = derive_both(spec.pwd, pwd_salt, spec.dbkey, key_salt, kKdfIterations);
  const std::string& pwd_hash = derived.pwd_hash;
  const std::string& key_hash = derived.key_hash;
  if (pwd_hash.empty() || key_hash.empty()) {
    sqlite3_close(h);
    return fail("Cannot create the database: the key derivation failed");
  }
  // Catalog, settings and schema go into one transaction, so a failure in any of them is rolled
  // back as a whole.
  bool ok = exec_sql(h, "BEGIN", &err) == SQLITE_OK && exec_sql(h, kCatalogSql, &err) == SQLITE_OK;
  std::string procs;
  // Stored as one lower-case list: "Backup" and "Restore" become "backup,restore". open() splits
  // it at the commas, so a name must not contain one.
  for (const auto& p : spec.procedures) procs += (procs.empty() ? "" : ",") + lower_ascii(p);
  ok = ok && set_engine_value(h, "format", "1") && set_engine_value(h, "generation", generation) &&
       set_engine_value(h, "uid", lower_ascii(spec.uid)) &&
       set_engine_value(h, "kdf_iterations", std::to_string(kKdfIterations)) &&
       set_engine_value(h, "pwd_salt", pwd_salt) &&
       set_engine_value(h, "pwd_hash", pwd_hash) &&
       set_engine_value(h, "key_salt", key_salt) &&
       set_engine_value(h, "key_hash", key_hash) &&
       set_engine_value(h, "procedures", procs);
  // Runs inside the transaction begun above and must not contain BEGIN or COMMIT. A nested BEGIN
  // fails here, and an early COMMIT makes the one below fail; either way the new database is
  // dropped.
  if (ok && !spec.schema_sql.empty()) ok = exec_sql(h, spec.schema_sql, &err) == SQLITE_OK;
  if (ok) ok = exec_sql(h, "COMMIT", &err) == SQLITE_OK;
  if (!ok) exec_sql(h, "ROLLBACK", nullptr);
  sqlite3_close(h);
  if (!ok) return fail("Cannot create the database: " + err);
  // The log comes last, once the database is committed. A stop in between leaves a database
  // without its log, which open() refuses.
  if (!write_new_log(log, generation, err)) return fail(err);
  return Outcome::ok();
}

std::filesystem::path resolve_data_source(const std::string& dsn, std::string& error) {
  // The name becomes the last part of a registry key, where a separator would lead to a different
  // key. Such a name gets the same answer as an unknown one.
  if (dsn.empty() || dsn.find_first_of("\\/") != std::string::npos) {
    error = "Data source name not found and no default driver specified";
    return {};
  }
  String file;
  file.set_null();
  const String key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\" + dsn;
  if (pb::RegistryGet(key, "DatabaseFile", file) != 1 || is_null_or_empty(file)) {
    error = "Data source name not found and no default driver specified";
    return {};
  }
  auto local = pb::to_local(file);
  if (local.empty()) {
    error = "Database file of the data source cannot be mapped: " + file.str();
    return {};
  }
  return local;
}

std::unique_ptr<DatabaseConnection> DatabaseConnection::open(const std::filesystem::path& db_file,
                                                             const std::string& uid,
                                                             const std::string& pwd,
                                                             const std::string& dbkey,
                                                             std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(db_file, ec)) {
    error = "Specified database not found: " + db_file.filename().string();
    return nullptr;
  }
  const fs::path log = log_file_for(db_file);
  const std::string log_gen = read_log_generation(log);
  if (log_gen.empty()) {
    error = "Unable to start database: the transaction log " + log.filename().string() +
            " is missing or damaged";
    return nullptr;
  }
  // From here on each early return closes the handle through the destructor. held_ is not set
  // until the end, so a refused open releases no file that another connection holds.
  std::unique_ptr<DatabaseConnection> c(new DatabaseConnection());
  if (sqlite3_open_v2(db_file.c_str(), &c->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = "Unable to open database file: " + std::string(sqlite3_errmsg(c->db_));
    return nullptr;
  }
  configure_handle(c->db_, &c->lock_wait_);
  bool ok = false;
  auto values = read_engine_values(c->db_, ok);
  // A missing entry reads as an empty string through operator[], so a database without a format is
  // refused here too.
  if (!ok || values["format"] != "1") {
    error = "Unable to start database: not a database of this engine";
    return nullptr;
  }
  // The generation was written to both files at creation, so a log from another database, or one
  // recreated under the same name, does not match.
  if (values["generation"] != log_gen) {
    error = "Unable to start database: the transaction log " + log.filename().string() +
            " belongs to another database";
    return nullptr;
  }
  int iterations = std::atoi(values["kdf_iterations"].c_str());
  if (iterations <= 0) iterations = kKdfIterations;
  const bool uid_ok = equal_constant_time(values["uid"], lower_ascii(uid));
  const Derived derived = derive_both(pwd, values["pwd_salt"], dbkey, values["key_salt"], iterations);
  const bool pwd_ok = equal_constant_time(values["pwd_hash"], derived.pwd_hash);
  // Both checks are complete before either is reported, and the message does not say which one
  // failed. A wrong key is reported only after the user and password match.
  if (!uid_ok || !pwd_ok) {
    error = "Invalid user ID or password";
    return nullptr;
  }
  if (!equal_constant_time(values["key_hash"], derived.key_hash)) {
    error = "Unable to start database: invalid database key";
    return nullptr;
  }
  // Comes after configure_handle, whose change of the journal mode it would refuse. It keeps the
  // address of trusted_, so the connection object must stay where it is while the handle is open.
  sqlite3_set_authorizer(c->db_, authorizer, &c->trusted_);
  c->generation_ = values["generation"];
  std::stringstream procs(values["procedures"]);
  for (std::string p; std::getline(procs, p, ',');)
    if (!p.empty()) c->procedures_.push_back(p);
  // Absolute paths still name the same files at release, even if the working directory has changed
  // since.
  c->db_file_ = canonical_or_self(db_file);
  c->log_file_ = canonical_or_self(log);
  hold(c->db_file_);
  hold(c->log_file_);
  c->held_ = true;
  return c;
}

// The transaction is ended and the handle closed before the files are released, so that they stay
// held while SQLite is still writing.
DatabaseConnection::~DatabaseConnection() {
  if (db_) {
    // An orderly close keeps what the connection wrote, as a disconnect
    // of the original platform does.
    if (!sqlite3_get_autocommit(db_)) {
      // If the commit fails, for example because the lock wait ran out, the pending changes are
      // dropped so that the handle can close.
      if (exec_sql(db_, "COMMIT", nullptr) != SQLITE_OK) exec_sql(db_, "ROLLBACK", nullptr);
    }
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  if (held_) {
    release(db_file_);
    release(log_file_);
  }
}

// The stored names are lower case, so any spelling of the name is found.
bool DatabaseConnection::has_procedure(std::string_view name) const {
  const std::string n = lower_ascii(std::string(name));
  return std::find(procedures_.begin(), procedures_.end(), n) != procedures_.end();
}

bool DatabaseConnection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

// A plain BEGIN takes no lock yet. A conflict with another connection therefore shows up at the
// first statement that touches the data, not here.
Outcome DatabaseConnection::begin_if_needed(bool autocommit) {
  if (autocommit || in_transaction()) return Outcome::ok();
  std::string err;
  int rc = exec_sql(db_, "BEGIN", &err);
  if (rc != SQLITE_OK) return Outcome::error(err, rc);
  return Outcome::ok();
}

// Without an open transaction there is nothing to do, and that counts as success. After a commit
// that failed on a lock the transaction stays open, so the caller can try again or roll back.
Outcome DatabaseConnection::commit() {
  if (!in_transaction()) return Outcome::ok();
  std::string err;
  int rc = exec_sql(db_, "COMMIT", &err);
  if (rc != SQLITE_OK) return Outcome::error(err, rc);
  return Outcome::ok();
}

// SQLite rolls back by itself after some errors, such as a full disk. in_transaction() is then
// false and this returns success.
Outcome DatabaseConnection::rollback() {
  if (!in_transaction()) return Outcome::ok();
  std::string err;
  int rc = exec_sql(db_, "ROLLBACK", &err);
  if (rc != SQLITE_OK) return Outcome::error(err, rc);
  return Outcome::ok();
}

namespace {

// Words must be given in upper case; the SQL may use any case and any white space between them.
// Each word must end at a boundary: "alter  synchronization x" matches, "UPDATED" does not match
// UPDATE.
bool starts_with_words(std::string_view sql, std::initializer_list<std::string_view> words) {
  size_t i = 0;
  for (auto w : words) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (sql.size() - i < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (std::toupper(static_cast<unsigned char>(sql[i + k])) != w[k]) return false;
    i += w.size();
    if (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_'))
      return false;
  }
  return true;
}

// Index counts from 1. SQLITE_TRANSIENT makes SQLite copy the text, which the DateTime case needs
// because its string ends with this function. Passing the length keeps embedded zero bytes.
int bind_value(sqlite3_stmt* st, int index, const Value& v) {
  const auto& s = v.storage();
  if (std::holds_alternative<std::monostate>(s)) return sqlite3_bind_null(st, index);
  if (auto* i = std::get_if<int64_t>(&s)) return sqlite3_bind_int64(st, index, *i);
  if (auto* d = std::get_if<double>(&s)) return sqlite3_bind_double(st, index, *d);
  if (auto* t = std::get_if<std::string>(&s))
    return sqlite3_bind_text64(st, index, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  const auto& dt = std::get<DateTime>(s);
  const std::string text = dt.to_string();
  return sqlite3_bind_text64(st, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

Value column_value(sqlite3_stmt* st, int col) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_column_int64(st, col)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(st, col));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      // The pointer is fetched before the length, the order SQLite asks for, and is null for an
      // empty blob. Text and blobs both come back as strings, and so does a DateTime, which
      // bind_value stored as text.
      auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
      int n = sqlite3_column_bytes(st, col);
      return Value(std::string(p ? p : "", static_cast<size_t>(n)));
    }
    default:
      return Value();
  }
}

}  // namespace

Outcome DatabaseConnection::prepare_and_run(std::string_view sql, const std::vector<Value>& params,
                                            bool autocommit,
                                            std::vector<std::vector<Value>>* rows,
                                            std::vector<std::string>* columns, bool first_only) {
  if (!db_) return Outcome::error("Transaction not connected");
  // SQLite does not know this statement, so it is taken out before the prepare.
  if (starts_with_words(sql, {"ALTER", "SYNCHRONIZATION"})) {
    if (!params.empty()) return Outcome::error("Host variables are not allowed here");
    return alter_synchronization(sql, autocommit);
  }
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &st, &tail);
  if (rc != SQLITE_OK) {
    Outcome o = Outcome::error(sqlite3_errmsg(db_), rc);
    sqlite3_finalize(st);
    return o;
  }
  // Text made up only of white space or comments prepares without error but yields no statement.
  if (!st) return Outcome::error("Syntax error: empty statement");
  const char* end = sql.data() + sql.size();
  // tail points behind the first statement. Only white space and semicolons may follow: "DELETE
  // FROM t;;" passes, "SELECT 1; SELECT 2" is refused.
  for (const char* p = tail; p && p < end; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
      sqlite3_finalize(st);
      return Outcome::error("Only one statement may be executed at a time");
    }
  }
  if (sqlite3_bind_parameter_count(st) != static_cast<int>(params.size())) {
    sqlite3_finalize(st);
    return Outcome::error("Wrong number of host variables");
  }
  for (size_t i = 0; i < params.size(); ++i) {
    if ((rc = bind_value(st, static_cast<int>(i + 1), params[i])) != SQLITE_OK) {
      sqlite3_finalize(st);
      return Outcome::error(sqlite3_errstr(rc), rc);
    }
  }
  const bool readonly = sqlite3_stmt_readonly(st) != 0;
  bool began = false;
  // Only a write opens a transaction, so a plain read leaves none pending. began notes that this
  // call opened it, which decides below whether a failure may roll it back.
  if (!readonly && !autocommit && !in_transaction()) {
    Outcome b = begin_if_needed(autocommit);
    if (b.sqlcode != 0) {
      sqlite3_finalize(st);
      return b;
    }
    began = true;
  }
  if (columns) {
    columns->clear();
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const char* n = sqlite3_column_name(st, c);
      columns->push_back(n ? n : "");
    }
  }
  int64_t found = 0;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    ++found;
    if (rows) {
      std::vector<Value> r;
      for (int c = 0; c < sqlite3_column_count(st); ++c) r.push_back(column_value(st, c));
      rows->push_back(std::move(r));
    }
    // Leaves rc at SQLITE_ROW, which the check after the loop accepts as success.
    if (first_only) break;
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    // The message is copied first, since the finalize and rollback below may replace it. If the
    // transaction was open before this call, it stays open with its earlier changes.
    Outcome o = Outcome::error(sqlite3_errmsg(db_), rc);
    sqlite3_finalize(st);
    if (began) {
      // The failed write was the first of its transaction: nothing is
      // pending, so give the lock back at once.
      exec_sql(db_, "ROLLBACK", nullptr);
    }
    if (rows) rows->clear();
    return o;
  }
  // SQLite keeps the count of the last write, so after a read it would still report an earlier
  // statement's rows.
  const int64_t changes = readonly ? 0 : sqlite3_changes64(db_);
  // finalize ends the statement: an autocommit read holds no lock after it.
  sqlite3_finalize(st);
  if (rows) {
    return found == 0 ? Outcome{100, 0, "No row was found", 0} : Outcome::ok(found);
  }
  // A write that is none of these three, such as CREATE TABLE, succeeds even with no rows changed.
  if (!readonly && changes == 0 &&
      (starts_with_words(sql, {"UPDATE"}) || starts_with_words(sql, {"DELETE"}) ||
       starts_with_words(sql, {"INSERT"})))
    return Outcome{100, 0, "No row was found", 0};
  if (readonly && found == 0 && starts_with_words(sql, {"SELECT"}))
    return Outcome{100, 0, "No row was found", 0};
  return Outcome::ok(readonly ? found : changes);
}

Outcome DatabaseConnection::execute(std::string_view sql, const std::vector<Value>& params,
                                    bool autocommit) {
  return prepare_and_run(sql, params, autocommit, nullptr, nullptr, false);
}

// Stops at the first row, so further matches go unnoticed. When nothing is found, row stays empty
// and sqlcode is 100.
Outcome DatabaseConnection::select_row(std::string_view sql, const std::vector<Value>& params,
                                       std::vector<Value>& row) {
  row.clear();
  std::vector<std::vector<Value>> rows;
  Outcome o = prepare_and_run(sql, params, /*autocommit*/ true, &rows, nullptr, true);
  if (o.sqlcode == 0 && !rows.empty()) row = std::move(rows.front());
  if (o.sqlcode == 0) o.rows = 1;
  return o;
}

// An empty result also gives sqlcode 100, but columns is filled all the same, because the names
// are read before the first step.
Outcome DatabaseConnection::select_rows(std::string_view sql, const std::vector<Value>& params,
                                        std::vector<std::vector<Value>>& rows,
                                        std::vector<std::string>* columns) {
  rows.clear();
  return prepare_and_run(sql, params, /*autocommit*/ true, &rows, columns, false);
}

Outcome DatabaseConnection::call_procedure(std::string_view name,
                                           const std::vector<NamedArg>& args) {
  if (!db_) return Outcome::error("Transaction not connected");
  if (!has_procedure(name))
    return Outcome::error("Procedure '" + std::string(name) + "' not found");
  // Holds pointers into args, which outlive this call. "@Flag" and "flag" become the same key, so
  // giving both counts as given twice.
  std::map<std::string, const Value*> by_name;
  for (const auto& a : args) {
    std::string n = lower_ascii(a.name);
    if (!n.empty() && n[0] == '@') n.erase(0, 1);
    if (n != "flag" && n != "filepath" && n != "filename")
      return Outcome::error("Procedure has no parameter named '" + a.name + "'");
    if (!by_name.emplace(n, &a.value).second)
      return Outcome::error("Parameter '" + a.name + "' given twice");
  }
  // Absent, null and non-text values all come back as nullopt, and the caller reports each of them
  // as missing.
  auto text_arg = [&](const char* n) -> std::optional<std::string> {
    auto it = by_name.find(n);
    if (it == by_name.end() || it->second->is_null()) return std::nullopt;
    const auto& s = it->second->storage();
    if (auto* t = std::get_if<std::string>(&s)) return *t;
    return std::nullopt;
  };
  auto fit = by_name.find("flag");
  if (fit == by_name.end() || fit->second->is_null())
    return Outcome::error("Procedure argument 'flag' is missing");
  int64_t flag = 0;
  const auto& fs = fit->second->storage();
  // Accepts an integer or text that is strictly a number; a double is refused even when it is
  // whole.
  if (auto* i = std::get_if<int64_t>(&fs)) {
    flag = *i;
  } else if (auto* t = std::get_if<std::string>(&fs)) {
    auto p = parse_int64_strict(*t);
    if (!p) return Outcome::error("Procedure argument 'flag' is not a number");
    flag = *p;
  } else {
    return Outcome::error("Procedure argument 'flag' is not a number");
  }
  auto filepath = text_arg("filepath");
  auto filename = text_arg("filename");
  // Needed for both directions and checked before the value of flag, so a flag of 3 without a path
  // reports the path. A backup ignores filename; only a restore requires it.
  if (!filepath) return Outcome::error("Procedure argument 'filepath' is missing");
  if (flag == 1) return backup_to(*filepath);
  if (flag == 2) {
    if (!filename) return Outcome::error("Procedure argument 'filename' is missing");
    return restore_from(*filepath, *filename);
  }
  return Outcome::error("Procedure argument 'flag' must be 1 or 2");
}

}  // namespace pb::db
