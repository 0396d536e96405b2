// Relaying N progress events from the real stand-in client through
// pb_run_dbmlsync and nvo_sync to a recording window, against a pipe that
// carries the same bytes from a writer thread to a reader. Both run in the
// same program so that the two can be compared; the relay's cost should grow
// linearly with N (see the fitted complexity).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "host/globals.h"
#include "platform/guard.h"
#include "platform/db/engine.h"
#include "platform/files.h"
#include "platform/mobilink/protocol.h"
#include "platform/registry.h"
#include "sync_client/nvo_sync.h"
#include "syncserver.h"
#include "support/temp_dir.h"
#include "support/database_pair.h"

namespace {

namespace fs = std::filesystem;

// A scratch installation with one database, its subscription and a
// synchronisation server, made once for the whole program.
struct Installation {
  fs::path root;
  syncserver::SyncServer server;

  Installation() {
    root = test_support::fresh_temp_dir("vorel-mlbench-");
    fs::create_directories(root / "c" / "app" / "data");
    pb::map_drive('c', root / "c");
    pb::set_registry_file(root / "registry.dat");
    const fs::path db_file = root / "c" / "app" / "data" / "vorel.db";
    const test_support::DatabaseLogin login{"dba", "bench-pw", "bench-key"};
    test_support::create_database_pair(db_file, login);
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\vorel";
    pb::RegistrySet(key, "DatabaseFile", "C:\\app\\data\\vorel.db");
    pb::RegistrySet(key, "UID", "dba");
    int port = server.start(0, root / "server.db");
    std::string error;
    auto c = test_support::open_database_pair(db_file, login, error);
    c->execute("INSERT INTO SYSPUBLICATION (publication_id, publication_name) VALUES (6, "
               "'pub_ts_mobilink')",
               {}, true);
    c->execute("INSERT INTO SYSSYNC (publication_id, site_name, progress) VALUES (6, 'C001', 0)",
               {}, true);
    c->execute("INSERT INTO SYSSYNC (publication_id, site_name) VALUES (NULL, 'C001')", {}, true);
    c->execute("ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_ts_mobilink FOR \"C001\" TYPE 'TCPIP' "
               "ADDRESS 'host=127.0.0.1;port=" + std::to_string(port) + "'",
               {}, true);
    c.reset();
    fs::create_symlink(DBMLSYNC_PATH, root / "c" / "app" / "dbmlsync.exe");
    host::gs_apppath = "c:\\app";
    host::gs_pwd = "bench-pw";
    host::gs_dbkey = "bench-key";
  }
  ~Installation() {
    server.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Installation* g_install = nullptr;

class Recorder : public pb::Window {
 public:
  Recorder() : pb::Window("w_recorder") {
    define_event("ue_progress_info", [this](const pb::Args& a) {
      ++progress;
      last = a[0].as_long().value_or(0);
      return 0;
    });
  }
  int64_t progress = 0;
  int32_t last = 0;
};

void BM_RelayToWindow(benchmark::State& st) {
  const int64_t n = st.range(0);
  for (auto _ : st) {
    nvo_sync d;
    struc_sync_parms p;
    p.a_pubname = "pub_ts_mobilink";
    p.a_dsn = "vorel";
    d.uf_set_parms(p);
    d.is_extended_args = "vorel_progress=" + std::to_string(n);
    Recorder w;
    pb::Long rc = d.uf_runsync_with_window(&w);
    if (rc.value_or(-1) != 0 || w.progress != n) {
      std::fprintf(stderr, "result %d, %lld events\n", rc.value_or(-999),
                   static_cast<long long>(w.progress));
      st.SkipWithError("the run did not deliver every event");
      break;
    }
  }
  st.SetItemsProcessed(st.iterations() * n);
  st.SetComplexityN(n);
}

// The same bytes as the client's progress lines, through a pipe.
void BM_RawPipe(benchmark::State& st) {
  const int64_t n = st.range(0);
  std::string bytes;
  for (int64_t i = 1; i <= n; ++i) {
    bytes += pb::mlwire::encode_event(
        "ue_progress_info", {pb::Value(static_cast<int>((100 * i) / n)), pb::Value(100)});
  }
  for (auto _ : st) {
    int fds[2];
    if (::pipe(fds) != 0) {
      st.SkipWithError("pipe");
      break;
    }
    std::thread writer([&] {
      size_t off = 0;
      while (off < bytes.size()) {
        ssize_t w = ::write(fds[1], bytes.data() + off, bytes.size() - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
      }
      ::close(fds[1]);
    });
    char buf[64 * 1024];
    size_t total = 0, lines = 0;
    for (;;) {
      ssize_t r = ::read(fds[0], buf, sizeof buf);
      if (r <= 0) break;
      total += static_cast<size_t>(r);
      for (ssize_t i = 0; i < r; ++i) lines += buf[i] == '\n';
    }
    writer.join();
    ::close(fds[0]);
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(total);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(bytes.size()));
  st.SetItemsProcessed(st.iterations() * n);
  st.SetComplexityN(n);
}

BENCHMARK(BM_RelayToWindow)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_RawPipe)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Installation install;
  g_install = &install;
  // A program for tests without an installation of its own: the client's
  // test options (the number of progress events) act.
  pb::set_test_facilities(true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
