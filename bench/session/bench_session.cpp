// The synchronisation session's own time.
//
// Against a central-service stand-in that answers at once (in this process,
// on a loopback port) and the synchronisation server stand-in:
//   - each step of the session window's opening checks on its own (the
//     client's log files, the please-wait box, the service client, the
//     version check, the server assignment, the re-pointing of both
//     databases, the offset check);
//   - the whole opening, from the start of the window's open event to the
//     moment the first run is handed over (the open event has returned and
//     the posted driver is due);
//   - the post-session archive pair on its own;
//   - a whole session (checks, three client runs, the clock check, the
//     reports, the verdict and the post-session archive pair) against the
//     sum of the same three client runs made on their own: the difference is
//     the session's own time.
// The clock is a fake one, so the one-second pause after each run costs
// nothing here; it is the workstation's fixed cost on top of these figures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "central_stub.h"
#include "common/struc_sync_parms.h"
#include "host/globals.h"
#include "host/settings.h"
#include "host/transactions.h"
#include "host/uo_button.h"
#include "installer.h"
#include "platform/datetime.h"
#include "platform/db/transaction.h"
#include "platform/files.h"
#include "platform/responder.h"
#include "platform/runtime.h"
#include "platform/window.h"
#include "sync_client/nvo_sync.h"
#include "sync_session/gf_configure_sync.h"
#include "sync_session/w_dbsync.h"
#include "sync_session/w_msg.h"
#include "syncserver.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* kList = "pub_ts_mobilink,pub_vorel,pub_vorelvote";
const char* kLabel = "上传全部业务数据";

std::string local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// One installation, both stand-ins and the host's connections for the whole
// program.
struct Site {
  fs::path root;
  vorel_install::Result install;
  syncserver::SyncServer sync;
  std::unique_ptr<central_stub::Server> central;
  int sync_port = 0;
  std::shared_ptr<pb::FakeClock> clock;
  std::shared_ptr<pb::ScriptedResponder> boxes;
  std::string error;

  bool start() {
    try {
      root = test_support::fresh_temp_dir("vorel-bench-session-");
    } catch (const std::exception&) {
      return fail("no scratch folder");
    }
    sync_port = sync.start(0, root / "syncserver.db");
    if (sync_port <= 0) return fail("the synchronisation server does not listen");
    central_stub::Options o;
    o.state_file = (root / "central.db").string();
    central = std::make_unique<central_stub::Server>(o);
    if (!central->start()) return fail(central->error());
    central->set_servers({{"127.0.0.1", sync_port}});
    central->set_offset("3201", 0);
    central->set_required_version(std::string("1.0.0"));

    vorel_install::Options io;
    io.dir = root / "inst";
    io.centerip = "127.0.0.1";
    io.centerport = std::to_string(central->port());
    io.sync_port = std::to_string(sync_port);
    io.dbmlsync_program = DBMLSYNC_PATH;
    install = vorel_install::install(io);
    if (!install.ok) return fail(install.error);
    if (!host::load_installation(io.dir, error)) return false;
    if (!host::connect_transactions(&error)) return false;
    host::sqlca().Database = "vorel";
    host::photosqlca().Database = "vorelres";
    // The session's clock check compares with the server's download time,
    // which is the machine's.
    clock = std::make_shared<pb::FakeClock>(*pb::DateTime::parse(local_now()));
    pb::set_clock(clock);
    boxes = std::make_shared<pb::ScriptedResponder>();
    boxes->accept_any(1);
    pb::set_box_responder(boxes);
    return true;
  }
  bool fail(const std::string& e) {
    error = e;
    return false;
  }
  void stop() {
    host::disconnect_transactions();
    if (central) central->stop();
    sync.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Keeps the record, the transcript and the backup folder from growing
  // with the iterations.
  void tidy() {
    pb::transcript().clear();
    central->clear_requests();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(install.app_dir / "DBBak", ec))
      fs::remove(e.path(), ec);
  }
};

Site* g_site = nullptr;

// ---------------------------------------------------------------- steps

void BM_Opening_LogFiles(benchmark::State& state) {
  const fs::path c = pb::to_local("c:\\");
  for (auto _ : state) {
    state.PauseTiming();
    std::FILE* f = std::fopen((c / "dbmlsync.txt").c_str(), "w");
    if (f) std::fclose(f);
    state.ResumeTiming();
    if (pb::FileExists("c:\\dbmlsync.txt")) pb::FileDelete("c:\\dbmlsync.txt");
    if (pb::FileExists("c:\\downsync.txt")) pb::FileDelete("c:\\downsync.txt");
  }
}
BENCHMARK(BM_Opening_LogFiles)->Unit(benchmark::kMicrosecond);

void BM_Opening_PleaseWaitBox(benchmark::State& state) {
  for (auto _ : state) {
    sync_session::open_w_msg();
    gf_showmsg("Tollan版本校验......");
    gf_showmsg("获取同步服务器地址......");
    gf_showmsg("刷新同步服务器地址......");
    sync_session::close_w_msg();
  }
  g_site->tidy();
}
BENCHMARK(BM_Opening_PleaseWaitBox)->Unit(benchmark::kMicrosecond);

void BM_Opening_ServiceClient(benchmark::State& state) {
  for (auto _ : state) {
    auto web = std::make_unique<nvo_webcon>();
    benchmark::DoNotOptimize(web.get());
  }
}
BENCHMARK(BM_Opening_ServiceClient)->Unit(benchmark::kMicrosecond);

void BM_Opening_VersionCheck(benchmark::State& state) {
  nvo_webcon web;
  for (auto _ : state) {
    pb::String stored = "";
    host::sqlca().SelectInto("SELECT SystemVersion FROM TS_SysInit WHERE CommNo = ?",
                             {pb::Value(host::gs_commno)}, {&stored});
    pb::String required = web.ue_getvorelversion(host::gs_centerip, host::gs_centerport);
    benchmark::DoNotOptimize(stored < required);
  }
  g_site->tidy();
}
BENCHMARK(BM_Opening_VersionCheck)->Unit(benchmark::kMicrosecond);

void BM_Opening_ServerAssignment(benchmark::State& state) {
  nvo_webcon web;
  for (auto _ : state) {
    pb::String answer = web.ue_getsyncinfo(host::gs_centerip, host::gs_centerport);
    benchmark::DoNotOptimize(answer);
    state.PauseTiming();
    web.ue_deletewebcon(host::gs_centerip, host::gs_centerport);
    state.ResumeTiming();
  }
  g_site->tidy();
}
BENCHMARK(BM_Opening_ServerAssignment)->Unit(benchmark::kMicrosecond);

void BM_Opening_Repointing(benchmark::State& state) {
  nvo_webcon web;
  const pb::String port = std::to_string(g_site->sync_port);
  for (auto _ : state) {
    int16_t rc = web.ue_refreshdb("127.0.0.1", port);
    if (rc == 0) state.SkipWithError("the re-pointing failed");
  }
}
BENCHMARK(BM_Opening_Repointing)->Unit(benchmark::kMicrosecond);

void BM_Opening_OffsetCheck(benchmark::State& state) {
  nvo_webcon web;
  for (auto _ : state) {
    pb::LongLong local = int64_t{0};
    host::sqlca().SelectInto("SELECT max(progress) FROM syssync WHERE publication_id = 1", {},
                             {&local});
    pb::LongLong central = web.ue_getsyncoffset(host::gs_centerip, host::gs_centerport);
    benchmark::DoNotOptimize(central > local);
  }
  g_site->tidy();
}
BENCHMARK(BM_Opening_OffsetCheck)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- whole

// Clicks OK once the session driver has returned, so that the modal open
// below returns.
void close_when_ended(QPointer<w_dbsync> w) {
  QTimer::singleShot(0, [w] {
    if (!w || w->is_closed()) return;
    if (w->session_ended() && w->cb_ok->isEnabled()) {
      w->cb_ok->click();
    } else {
      close_when_ended(w);
    }
  });
}

// The window is opened the way the request opens it. A zero-delay timer
// armed before the open fires at the first turn of the event loop after the
// open event has returned: the checks have passed, the driver is posted and
// the please-wait box is closed. The first run of the session follows.
double open_session(bool* checks_passed, double* session_seconds) {
  const auto t0 = Clock::now();
  double handed_over = -1;
  struc_sync_parms parms = sync_request_parms(kList, kLabel);
  w_dbsync w;
  QPointer<w_dbsync> guard(&w);
  QTimer::singleShot(0, &w, [&] {
    handed_over = std::chrono::duration<double>(Clock::now() - t0).count();
    close_when_ended(guard);
  });
  pb::run_modal(w, pb::object_parm(parms));
  if (session_seconds) *session_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // The driver ran when it recorded the session's outcome.
  bool driver_ran = false;
  for (const auto& e : pb::transcript().entries())
    if (e.kind == "synclog") driver_ran = true;
  if (checks_passed) *checks_passed = handed_over >= 0 && driver_ran;
  return handed_over;
}

// From the start of the open event to the hand-over to the first run. The
// runs themselves are kept short: the application folder's client is taken
// away for this benchmark, so the first run ends at once with a start error
// and the session ends after it.
void BM_OpeningChecksToFirstRun(benchmark::State& state) {
  const fs::path client = g_site->install.app_dir / "dbmlsync.exe";
  const fs::path aside = g_site->install.app_dir / "dbmlsync.exe.aside";
  fs::rename(client, aside);
  for (auto _ : state) {
    bool passed = false;
    double t = open_session(&passed, nullptr);
    if (!passed) {
      state.SkipWithError("the opening checks did not pass");
      break;
    }
    state.SetIterationTime(t);
    state.PauseTiming();
    g_site->tidy();
    state.ResumeTiming();
  }
  fs::rename(aside, client);
}
BENCHMARK(BM_OpeningChecksToFirstRun)->UseManualTime()->Unit(benchmark::kMillisecond);

// The three client runs of the console's list, as the session makes them,
// without the session around them: the parameters handed over and the
// client run with a window attached that receives the progress events.
double client_runs_alone() {
  w_dbsync w;  // not opened: only the receiver of the progress events
  w.i_uosync = std::make_unique<nvo_sync>();
  w.is_opt = sync_request_parms(kList, kLabel);
  double total = 0;
  for (const char* pubs : {"pub_ts_mobilink", "pub_down", "pub_vorel,pub_vorelvote"}) {
    w.is_opt.a_pubname = pubs;
    const auto t0 = Clock::now();
    w.i_uosync->uf_set_parms(w.is_opt);
    pb::Long rc = w.i_uosync->uf_runsync_with_window(QPointer<pb::Window>(&w));
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(rc);
  }
  return total;
}

// The post-session archive pair on its own (part of the session's own time):
// the name search, the pairing mark and both databases' archives.
void BM_Session_Backup(benchmark::State& state) {
  const pb::String folder = g_site->install.apppath + "\\DBBak\\";
  for (auto _ : state) {
    w_dbsync w;  // not opened: its log box and phase line take the lines
    w.wf_backup(folder, 2);
    state.PauseTiming();
    g_site->tidy();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Session_Backup)->Unit(benchmark::kMillisecond);

// A whole session against the sum of its three client runs.
void BM_SessionAgainstItsClientRuns(benchmark::State& state) {
  double session_total = 0, runs_total = 0, opening_total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    bool passed = false;
    double session = 0;
    double opening = open_session(&passed, &session);
    if (!passed) {
      state.SkipWithError("the opening checks did not pass");
      break;
    }
    state.SetIterationTime(session);
    state.PauseTiming();
    g_site->tidy();
    const double runs = client_runs_alone();
    g_site->tidy();
    state.ResumeTiming();
    session_total += session;
    runs_total += runs;
    opening_total += opening;
    ++n;
  }
  if (n > 0) {
    state.counters["session_ms"] = 1000 * session_total / n;
    state.counters["client_runs_ms"] = 1000 * runs_total / n;
    state.counters["own_ms"] = 1000 * (session_total - runs_total) / n;
    state.counters["opening_ms"] = 1000 * opening_total / n;
  }
}
BENCHMARK(BM_SessionAgainstItsClientRuns)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

// The offscreen platform's notes on what it cannot do say nothing here.
static void quiet_platform_notes(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (msg.startsWith("This plugin does not support") || msg.startsWith("QStandardPaths:")) return;
  std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(quiet_platform_notes);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Site site;
  if (!site.start()) {
    std::fprintf(stderr, "bench_session: %s\n", site.error.c_str());
    site.stop();
    return 1;
  }
  g_site = &site;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_site = nullptr;
  site.stop();
  return 0;
}
