// The session log's cost per append, for 40,000 lines:
//   - bare: the log box alone, appended to;
//   - watched: the same box registered as a log box with the host (what the
//     scripted mode's transcript reads when the window closes);
//   - session: the session window's own writer (redraw off, append, the
//     scroll rule), on a window that is on screen.
// The second and third should stay within a few times the first: an append
// must not cost more as the log grows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/log_boxes.h"
#include "platform/window.h"
#include "sync_session/log_box.h"
#include "sync_session/w_dbsync.h"

namespace {

constexpr int kLines = 40000;

const std::vector<std::string>& lines() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    out.reserve(kLines);
    for (int i = 0; i < kLines; ++i)
      out.push_back("上传数据：表 ts_person 第 " + std::to_string(i) + " 行\r\n");
    return out;
  }();
  return v;
}

void BM_BareBox(benchmark::State& state) {
  for (auto _ : state) {
    log_box box;
    for (const auto& l : lines()) box.append(l);
    benchmark::DoNotOptimize(box.line_count());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_WatchedBox(benchmark::State& state) {
  for (auto _ : state) {
    pb::Window w("w_bench");
    auto* box = new log_box(&w);
    box->setObjectName("mle_status");
    host::register_log_box(&w, box, [box] { return box->text(); });
    for (const auto& l : lines()) box->append(l);
    benchmark::DoNotOptimize(box->line_count());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_SessionWriter(benchmark::State& state) {
  for (auto _ : state) {
    w_dbsync w;
    w.show();
    for (const auto& l : lines()) w.log_scrolled(l);
    benchmark::DoNotOptimize(w.mle_status->first_visible_line());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

BENCHMARK(BM_BareBox)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WatchedBox)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionWriter)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
