/*
 * Time, error reports and the event log each go through one process-wide object, so callers pass
 * nothing around. Now(), Today(), CurrentTime(), Sleep() and Cpu() ask whichever clock is
 * installed; a SystemClock is created on first use if there is none. Setting a clock and the
 * default error report both append to the transcript, which ties them to the interface thread once
 * an application object exists. The transcript grows in memory and becomes JSON only when
 * to_json() is called.
 */
#include "platform/runtime.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/blocking.h"

// The runtime's system functions that need no widgets: the runtime error's
// report, the halting flag, the clock and the transcript. Boxes, the orderly
// end, the pointer, help and the screen are in runtime_ui.cpp.
namespace pb {

// ------------------------------------------------------- the interface thread

void assert_interface_thread(const char* what) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return;
  std::fprintf(stderr,
               "fatal: %s used off the interface thread; windows, message boxes and the "
               "transcript belong to the interface thread, and the work of a blocking call "
               "may touch none of them\n",
               what);
  // abort() need not flush stdio, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// -------------------------------------------------- errors and the orderly end

namespace {
std::atomic<bool> g_halting{false};
std::function<void(const RuntimeError&)> g_error_handler;

void default_error_handler(const RuntimeError& e) {
  std::cerr << "runtime error " << e.number() << ": " << e.text() << std::endl;
  // The error is printed before this call, so its text is out even if record() aborts on a wrong
  // thread.
  transcript().record("runtime_error", {{"number", e.number()}, {"text", e.text()}});
}
}  // namespace

namespace detail {
void set_halting(bool halting) { g_halting = halting; }
}  // namespace detail

void report_runtime_error(const RuntimeError& e) {
  if (g_error_handler) {
    try {
      g_error_handler(e);
      return;
    } catch (...) {
      // A failing handler must not take the event loop down with it.
    }
  }
  // Reached without a handler or after the handler threw, so the error is still reported; the
  // early return keeps a handled one from being reported twice.
  default_error_handler(e);
}

void set_runtime_error_handler(std::function<void(const RuntimeError&)> handler) {
  g_error_handler = std::move(handler);
}

bool halting() { return g_halting.load(); }

void rethrow_if_halting() {
  if (g_halting) throw HaltApplication{};
}

// ---------------------------------------------------------------- clock

namespace {

int64_t system_utc_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Local wall-clock time of a UTC instant in the workstation's zone.
DateTime local_from_utc_millis(int64_t utc_ms) {
  int64_t secs = utc_ms / 1000;
  int64_t ms = utc_ms % 1000;
  // Division truncates toward zero, so an instant before 1970 leaves a negative remainder: -1500
  // ms gives -1 s and -500 ms, corrected to -2 s and 500 ms.
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  DateTime d;
  d.date = Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  d.time = Time{tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
  return d;
}

const auto g_process_start = std::chrono::steady_clock::now();

std::mutex g_clock_mu;
std::shared_ptr<Clock> g_clock;

}  // namespace

SystemClock::SystemClock() {
  const char* env = std::getenv("VOREL_REAL_CLOCK");
  real_clock_ = env && std::string(env) == "1";
}

DateTime SystemClock::now() { return local_from_utc_millis(system_utc_millis() + offset_ms_); }

void SystemClock::sleep(double seconds) {
  if (seconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

int64_t SystemClock::cpu_millis() {
  using namespace std::chrono;
  // Elapsed steady time since startup, sleeps included; setting the wall clock does not shift it.
  return duration_cast<milliseconds>(steady_clock::now() - g_process_start).count();
}

bool SystemClock::set_system_time_utc(const DateTime& utc) {
  // A wall-clock reading taken as UTC is the instant in milliseconds.
  const int64_t target = utc.to_millis();
  bool ok = true;
  if (real_clock_) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(target / 1000);
    ts.tv_nsec = static_cast<long>((target % 1000) * 1000000);
    ok = clock_settime(CLOCK_REALTIME, &ts) == 0;
    // The machine now shows the target itself, so a kept offset would be counted twice. A failed
    // call leaves the old offset in force.
    if (ok) offset_ms_ = 0;
  } else {
    // Measured against the uncorrected machine time, so a new request replaces the last one: at
    // 10:00 UTC, asking for 10:05 stores 300000, and then asking for 10:02 stores 120000.
    offset_ms_ = target - system_utc_millis();
  }
  transcript().record("clock_set", {{"utc", utc.to_string()}, {"set", ok ? 1 : 0}});
  return ok;
}

Clock& clock() {
  std::lock_guard lock(g_clock_mu);
  if (!g_clock) g_clock = std::make_shared<SystemClock>();
  return *g_clock;
}

void set_clock(std::shared_ptr<Clock> c) {
  std::lock_guard lock(g_clock_mu);
  g_clock = c ? std::move(c) : std::make_shared<SystemClock>();
}

DateTime Now() { return clock().now(); }
// Today() and CurrentTime() read the clock separately and can straddle midnight; take both from
// one Now() when they must agree.
Date Today() { return clock().now().date; }
Time CurrentTime() { return clock().now().time; }
void Sleep(double seconds) {
  // The pause keeps the windows painted (a blocking call).
  Clock& c = clock();
  // The work may run on another thread, so a clock's sleep() must not record to the transcript.
  run_blocking_call([&] { c.sleep(seconds); });
}
int64_t Cpu() { return clock().cpu_millis(); }

FakeClock::FakeClock(DateTime start) : now_ms_(start.to_millis()) {}

DateTime FakeClock::now() { return DateTime::from_millis(now_ms_); }

void FakeClock::sleep(double seconds) {
  if (seconds <= 0) return;
  slept_seconds += seconds;
  // Rounds to the nearest millisecond: 0.0016 s becomes 2 ms, while slept_seconds keeps the exact
  // figure.
  advance_millis(static_cast<int64_t>(seconds * 1000.0 + 0.5));
}

int64_t FakeClock::cpu_millis() { return cpu_ms_; }

bool FakeClock::set_system_time_utc(const DateTime& utc) {
  set_requests.push_back(utc);
  const bool ok = !refuse_set_;
  // This clock holds local time, so the zone is added here: 04:00 UTC with 8 hours becomes 12:00.
  // A refused request is still listed and recorded.
  if (ok) now_ms_ = utc.to_millis() + int64_t{utc_offset_hours} * 3600000;
  transcript().record("clock_set", {{"utc", utc.to_string()}, {"set", ok ? 1 : 0}});
  return ok;
}

void FakeClock::advance_millis(int64_t ms) {
  now_ms_ += ms;
  cpu_ms_ += ms;
}

// Leaves cpu_ms_ alone, so a jump does not count as elapsed time.
void FakeClock::set_now(const DateTime& t) { now_ms_ = t.to_millis(); }

// ------------------------------------------------------------ transcript

namespace {
std::mutex g_transcript_mu;

nlohmann::ordered_json value_json(const Value& v) {
  struct V {
    nlohmann::ordered_json operator()(std::monostate) const { return nullptr; }
    nlohmann::ordered_json operator()(int64_t i) const { return i; }
    nlohmann::ordered_json operator()(double d) const { return d; }
    nlohmann::ordered_json operator()(const std::string& s) const { return s; }
    nlohmann::ordered_json operator()(const DateTime& d) const { return d.to_string(); }
  };
  return std::visit(V{}, v.storage());
}
}  // namespace

void Transcript::record(std::string kind, std::vector<std::pair<std::string, Value>> fields) {
  assert_interface_thread("the transcript");
  std::lock_guard lock(g_transcript_mu);
  entries_.push_back(TranscriptEntry{std::move(kind), std::move(fields)});
}

std::string Transcript::to_json() const {
  std::lock_guard lock(g_transcript_mu);
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const auto& e : entries_) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["kind"] = e.kind;
    // Fields keep their recorded order; a repeated name overwrites the earlier value, "kind"
    // included.
    for (const auto& [k, v] : e.fields) o[k] = value_json(v);
    all.push_back(std::move(o));
  }
  // Invalid UTF-8 is written as the replacement character; the default handler would throw and
  // lose the whole output.
  return all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Transcript& transcript() {
  static Transcript t;
  return t;
}

}  // namespace pb
