// Archive write (dp_dbbackup flag 1) and restore (flag 2, with the
// verification of the archive's checksum) of a generated database, each
// measured side by side with a plain copy + fsync of the same file in the
// same run: the counters archive_over_copy and restore_over_copy are the
// ratios of their times, copy_ms the copy's time. The process's peak resident
// memory comes with them.
//
// BM_Open: the open of a database (its password and key checks included)
// side by side with the two key derivations those checks need, computed by
// libcrypto alone one after the other: open_over_kdf is the ratio of their
// times, kdf_ms the derivations' time. The open derives the two hashes on
// two threads at once, so it can take less than its derivations one after
// the other; open_over_one_kdf sets it against one derivation, the least it
// can take. What it costs above that is the second thread and its own work
// (the files, the engine's table, the hold on the pair).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db/engine.h"
#include "platform/db/transaction.h"
#include "support/temp_dir.h"
#include "support/database_pair.h"

namespace fs = std::filesystem;

namespace {

double peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KB
}

fs::path bench_dir() {
  static fs::path dir = [] {
    return test_support::fresh_temp_dir("vorel-dbbench-");
  }();
  return dir;
}

// One generated database per size, made once.
fs::path database_of(int mb) {
  static std::map<int, fs::path> made;
  if (auto it = made.find(mb); it != made.end()) return it->second;
  const fs::path file = bench_dir() / ("vorel" + std::to_string(mb) + ".db");
  const test_support::DatabaseLogin login{"dba", "bench", "key"};
  if (test_support::create_database_pair(
          file, login, {pb::db::kProcBackup},
          "CREATE TABLE TS_SysInit (CommNo TEXT PRIMARY KEY, BackupFlag INTEGER);"
          "INSERT INTO TS_SysInit VALUES ('3201', 1);"
          "CREATE TABLE TS_Record (Id INTEGER PRIMARY KEY, CommNo TEXT, Note TEXT, Payload BLOB);"
          "CREATE INDEX TS_Record_Note ON TS_Record (Note);")
          .sqlcode != 0)
    std::abort();
  std::string error;
  auto c = test_support::open_database_pair(file, login, error);
  if (!c) std::abort();
  sqlite3* h = c->handle();
  sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "INSERT INTO TS_Record (CommNo, Note, Payload) VALUES ('3201', ?, ?)", -1,
                     &st, nullptr);
  std::mt19937_64 rng(42);
  std::vector<unsigned char> payload(3500);
  const int64_t rows = static_cast<int64_t>(mb) * 1024 * 1024 / 4000;
  for (int64_t i = 0; i < rows; ++i) {
    for (auto& b : payload) b = static_cast<unsigned char>(rng());
    const std::string note = "note " + std::to_string(rng() % 1000000);
    sqlite3_bind_text(st, 1, note.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
  c.reset();
  made[mb] = file;
  return file;
}

// A plain copy that also reaches the disk, as the archive does.
void plain_copy(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  int fd = ::open(to.c_str(), O_RDONLY);
  ::fsync(fd);
  ::close(fd);
}

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One untimed round of both before the measured ones, so that neither pays
// for the write-back of the files that the set-up has just written.
void warm_up(const std::function<void()>& procedure, const std::function<void()>& plain,
             const std::function<void()>& clean) {
  procedure();
  plain();
  clean();
}

// One procedure against a plain copy of the same file, side by side: each
// iteration runs both, in alternating order so that neither always finds
// the other's pages in the cache. The iteration time is the procedure's;
// `ratio_name` is the sum of its times over the sum of the copy's.
struct SideBySide {
  double procedure_s = 0, copy_s = 0;
  void report(benchmark::State& state, const fs::path& file, double rss_before,
              const char* ratio_name) const {
    const double bytes = static_cast<double>(fs::file_size(file));
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["db_MB"] = bytes / (1024.0 * 1024.0);
    state.counters[ratio_name] = copy_s > 0 ? procedure_s / copy_s : 0;
    state.counters["copy_ms"] = 1000.0 * copy_s / static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = peak_rss_mb();
    state.counters["rss_growth_MB"] = peak_rss_mb() - rss_before;
  }
};

void BM_ArchiveWrite(benchmark::State& state) {
  const fs::path db = database_of(static_cast<int>(state.range(0)));
  std::string error;
  auto c = pb::db::DatabaseConnection::open(db, "dba", "bench", "key", error);
  const fs::path root = bench_dir() / "archive";
  const fs::path copy = bench_dir() / "plain.1";
  const auto archive = [&] {
    auto o = c->call_procedure(pb::db::kProcBackup,
                               {{"flag", 1}, {"filepath", root.string()}, {"filename", ""}});
    if (o.sqlcode != 0) state.SkipWithError(o.text.c_str());
  };
  const auto plain = [&] { plain_copy(db, copy); };
  const auto clean = [&] {
    fs::remove(root.string() + ".1");
    fs::remove(copy);
  };
  warm_up(archive, plain, clean);
  SideBySide sides;
  bool copy_first = true;
  const double before = peak_rss_mb();
  for (auto _ : state) {
    // The pairing mark is pending when the archive is written.
    c->execute("UPDATE TS_SysInit SET BackupFlag = BackupFlag + 1", {}, false);
    double t_archive, t_copy;
    if (copy_first) {
      t_copy = seconds_of(plain);
      t_archive = seconds_of(archive);
    } else {
      t_archive = seconds_of(archive);
      t_copy = seconds_of(plain);
    }
    copy_first = !copy_first;
    sides.procedure_s += t_archive;
    sides.copy_s += t_copy;
    state.SetIterationTime(t_archive);
    clean();
  }
  sides.report(state, db, before, "archive_over_copy");
}

// The archive that the restores read, written once per size.
fs::path archive_of(int mb) {
  static std::map<int, fs::path> made;
  if (auto it = made.find(mb); it != made.end()) return it->second;
  const fs::path db = database_of(mb);
  std::string error;
  auto c = pb::db::DatabaseConnection::open(db, "dba", "bench", "key", error);
  const fs::path root = bench_dir() / ("restore_src" + std::to_string(mb));
  auto o = c->call_procedure(pb::db::kProcBackup,
                             {{"flag", 1}, {"filepath", root.string()}, {"filename", ""}});
  if (o.sqlcode != 0) std::abort();
  made[mb] = root;
  return root;
}

void BM_Restore(benchmark::State& state) {
  const int mb = static_cast<int>(state.range(0));
  const fs::path root = archive_of(mb);
  const fs::path archive = root.string() + ".1";
  std::string error;
  auto c = pb::db::DatabaseConnection::open(database_of(mb), "dba", "bench", "key", error);
  const fs::path target = bench_dir() / "staged.db";
  const fs::path copy = bench_dir() / "plain.db";
  const auto restore = [&] {
    auto o = c->call_procedure(pb::db::kProcBackup, {{"flag", 2},
                                                     {"filepath", target.string()},
                                                     {"filename", root.string()}});
    if (o.sqlcode != 0) state.SkipWithError(o.text.c_str());
  };
  const auto plain = [&] { plain_copy(archive, copy); };
  const auto clean = [&] {
    fs::remove(target);
    fs::remove(pb::db::log_file_for(target));
    fs::remove(copy);
  };
  warm_up(restore, plain, clean);
  SideBySide sides;
  bool copy_first = true;
  const double before = peak_rss_mb();
  for (auto _ : state) {
    double t_restore, t_copy;
    if (copy_first) {
      t_copy = seconds_of(plain);
      t_restore = seconds_of(restore);
    } else {
      t_restore = seconds_of(restore);
      t_copy = seconds_of(plain);
    }
    copy_first = !copy_first;
    sides.procedure_s += t_restore;
    sides.copy_s += t_copy;
    state.SetIterationTime(t_restore);
    clean();
  }
  sides.report(state, archive, before, "restore_over_copy");
}

// A database with the catalog and one small table, made once.
fs::path small_database() {
  static const fs::path file = [] {
    const fs::path f = bench_dir() / "open.db";
    if (test_support::create_database_pair(
            f, {"dba", "bench", "key"}, {pb::db::kProcBackup},
            "CREATE TABLE TS_SysInit (CommNo TEXT PRIMARY KEY, BackupFlag INTEGER);")
            .sqlcode != 0)
      std::abort();
    return f;
  }();
  return file;
}

// One engine value of a database, read with SQLite alone.
std::string engine_value(const fs::path& file, const char* name) {
  sqlite3* h = nullptr;
  std::string value;
  if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT value FROM sys_vorel_engine WHERE name = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW)
      value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return value;
}

void BM_Open(benchmark::State& state) {
  const fs::path db = small_database();
  const int rounds = std::atoi(engine_value(db, "kdf_iterations").c_str());
  const std::string pwd_salt = engine_value(db, "pwd_salt");
  const auto derive = [rounds](const std::string& secret, const std::string& salt) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), rounds, EVP_sha256(), sizeof out,
                          out) != 1)
      std::abort();
    benchmark::DoNotOptimize(out);
  };
  const std::string key_salt = engine_value(db, "key_salt");
  std::unique_ptr<pb::db::DatabaseConnection> c;
  const auto open = [&] {
    std::string error;
    c = pb::db::DatabaseConnection::open(db, "dba", "bench", "key", error);
    if (!c) state.SkipWithError(error.c_str());
  };
  open();
  c.reset();
  derive("bench", pwd_salt);
  double open_s = 0, one_s = 0, two_s = 0;
  const auto kdf = [&] {
    const double one = seconds_of([&] { derive("bench", pwd_salt); });
    const double other = seconds_of([&] { derive("key", key_salt); });
    one_s += one;
    two_s += one + other;
  };
  bool kdf_first = true;
  for (auto _ : state) {
    double t_open;
    if (kdf_first) {
      kdf();
      t_open = seconds_of(open);
    } else {
      t_open = seconds_of(open);
      kdf();
    }
    kdf_first = !kdf_first;
    c.reset();
    open_s += t_open;
    state.SetIterationTime(t_open);
  }
  state.counters["open_over_kdf"] = two_s > 0 ? open_s / two_s : 0;
  state.counters["open_over_one_kdf"] = one_s > 0 ? open_s / one_s : 0;
  state.counters["kdf_ms"] = 1000.0 * two_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

void sizes(benchmark::internal::Benchmark* b) {
  const char* env = std::getenv("VOREL_BENCH_DB_MB");
  std::stringstream list(env && *env ? env : "16,64");
  for (std::string item; std::getline(list, item, ',');)
    if (int mb = std::atoi(item.c_str()); mb > 0) b->Arg(mb);
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
}

BENCHMARK(BM_ArchiveWrite)->Apply(sizes);
BENCHMARK(BM_Restore)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
