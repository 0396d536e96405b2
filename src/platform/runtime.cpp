#include "platform/runtime.h"

#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/blocking.h"
#include "platform/files.h"
#include "platform/responder.h"

namespace pb {

namespace detail {
// window.cpp: closes every open window and leaves every local loop.
void close_all_windows_for_halt();
}  // namespace detail

// ------------------------------------------------------- the interface thread

void assert_interface_thread(const char* what) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return;
  std::fprintf(stderr,
               "fatal: %s used off the interface thread; windows, message boxes and the "
               "transcript belong to the interface thread, and the work of a blocking call "
               "may touch none of them\n",
               what);
  std::fflush(stderr);
  std::abort();
}

// ------------------------------------------------------------------ boxes

const char* icon_name(Icon icon) {
  switch (icon) {
    case Icon::Information: return "Information";
    case Icon::Question: return "Question";
    case Icon::Exclamation: return "Exclamation";
    case Icon::StopSign: return "StopSign";
    case Icon::None: return "None";
  }
  return "None";
}

const char* buttons_name(Buttons buttons) {
  switch (buttons) {
    case Buttons::OK: return "OK";
    case Buttons::OKCancel: return "OKCancel";
    case Buttons::YesNo: return "YesNo";
    case Buttons::YesNoCancel: return "YesNoCancel";
    case Buttons::RetryCancel: return "RetryCancel";
    case Buttons::AbortRetryIgnore: return "AbortRetryIgnore";
  }
  return "OK";
}

int button_count(Buttons buttons) {
  switch (buttons) {
    case Buttons::OK: return 1;
    case Buttons::OKCancel:
    case Buttons::YesNo:
    case Buttons::RetryCancel: return 2;
    case Buttons::YesNoCancel:
    case Buttons::AbortRetryIgnore: return 3;
  }
  return 1;
}

namespace {
std::mutex g_responder_mu;
std::shared_ptr<BoxResponder> g_responder;
}  // namespace

std::shared_ptr<BoxResponder> set_box_responder(std::shared_ptr<BoxResponder> r) {
  std::lock_guard lock(g_responder_mu);
  auto old = g_responder;
  g_responder = std::move(r);
  return old;
}

BoxResponder& box_responder() {
  std::lock_guard lock(g_responder_mu);
  if (!g_responder) g_responder = std::make_shared<QtBoxResponder>();
  return *g_responder;
}

int MessageBox(const String& title, const String& text, Icon icon, Buttons buttons,
               int default_button) {
  assert_interface_thread("a message box");
  BoxRequest box;
  box.title = title.str();  // null shows as ""
  box.text = text.str();
  box.icon = icon;
  box.buttons = buttons;
  const int n = button_count(buttons);
  box.default_button = default_button < 1 || default_button > n ? 1 : default_button;
  // Keep the responder alive for the whole box even if a script replaces it.
  std::shared_ptr<BoxResponder> responder;
  {
    box_responder();
    std::lock_guard lock(g_responder_mu);
    responder = g_responder;
  }
  int answer = responder->answer(box);
  if (answer < 1 || answer > n) answer = box.default_button;
  transcript().record("box", {{"title", box.title},
                              {"text", box.text},
                              {"icon", icon_name(box.icon)},
                              {"buttons", buttons_name(box.buttons)},
                              {"default", box.default_button},
                              {"answer", answer}});
  return answer;
}

// -------------------------------------------------- errors and the orderly end

namespace {
std::atomic<bool> g_halting{false};
bool g_close_processing_ran = false;
std::function<void()> g_close_processing;
std::function<void(const RuntimeError&)> g_error_handler;

void default_error_handler(const RuntimeError& e) {
  std::cerr << "runtime error " << e.number() << ": " << e.text() << std::endl;
  transcript().record("runtime_error", {{"number", e.number()}, {"text", e.text()}});
}
}  // namespace

void report_runtime_error(const RuntimeError& e) {
  if (g_error_handler) {
    try {
      g_error_handler(e);
      return;
    } catch (...) {
      // A failing handler must not take the event loop down with it.
    }
  }
  default_error_handler(e);
}

void set_runtime_error_handler(std::function<void(const RuntimeError&)> handler) {
  g_error_handler = std::move(handler);
}

void set_close_processing(std::function<void()> handler) {
  g_close_processing = std::move(handler);
}

bool halting() { return g_halting.load(); }

void reset_halting_for_tests() {
  g_halting = false;
  g_close_processing_ran = false;
}

namespace {
// The close processing (once), then every window closes and every local
// loop is left.
void begin_orderly_end() {
  if (!g_halting) {
    if (!g_close_processing_ran) {
      g_close_processing_ran = true;
      if (g_close_processing) {
        try {
          g_close_processing();
        } catch (const RuntimeError& e) {
          report_runtime_error(e);
        } catch (const HaltApplication&) {
          // a Halt inside the close processing: the end is under way anyway
        } catch (const std::exception& e) {
          report_runtime_error(RuntimeError(0, e.what()));
        }
      }
    }
    if (!g_halting) {
      g_halting = true;
      transcript().record("halt", {});
      detail::close_all_windows_for_halt();
    }
  }
}
}  // namespace

[[noreturn]] void Halt() {
  begin_orderly_end();
  throw HaltApplication{};
}

bool run_event_script(const std::function<void()>& body) {
  if (g_halting) return false;  // once the end is under way no script starts
  try {
    body();
    return true;
  } catch (const RuntimeError& e) {
    report_runtime_error(e);
  } catch (const HaltApplication&) {
    // Halt() has closed every window and left every local loop; the code
    // after each loop continues the end with rethrow_if_halting(). A
    // HaltApplication thrown without Halt() ends the application the same way.
    begin_orderly_end();
  } catch (const std::exception& e) {
    report_runtime_error(RuntimeError(0, e.what()));
  } catch (...) {
    report_runtime_error(RuntimeError(0, "unknown error"));
  }
  return false;
}

void rethrow_if_halting() {
  if (g_halting) throw HaltApplication{};
}

// ---------------------------------------------------------------- pointer

namespace {
Pointer g_pointer = Pointer::Arrow;
}

Pointer SetPointer(Pointer p) {
  const Pointer old = g_pointer;
  if (p == old) return old;
  g_pointer = p;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (p == Pointer::HourGlass) {
      QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else {
      QGuiApplication::restoreOverrideCursor();
    }
  }
  return old;
}

Pointer CurrentPointer() { return g_pointer; }

// ---------------------------------------------------------------- help

namespace {
std::function<bool(const HelpRequest&)> g_help_opener;

bool has_real_display() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const QString name = QGuiApplication::platformName();
  return name != "offscreen" && name != "minimal";
}
}  // namespace

void set_help_opener(std::function<bool(const HelpRequest&)> opener) {
  g_help_opener = std::move(opener);
}

namespace {
// The help file on this machine: a relative name is looked for in the
// current folder. Empty when there is no such file.
std::filesystem::path help_file(const String& file) {
  const auto local = to_local(file);
  std::error_code ec;
  if (local.empty() || !std::filesystem::is_regular_file(local, ec)) return {};
  return local;
}

int open_help_file(const HelpRequest& request) {
  if (g_help_opener) return g_help_opener(request) ? 1 : -1;
  const auto& local = request.local;
  if (local.empty()) return -1;
  if (!has_real_display()) return 1;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(local.string())))
             ? 1
             : -1;
}
}  // namespace

int ShowHelp(const String& file) {
  if (is_null_or_empty(file)) return -1;
  const auto local = help_file(file);
  transcript().record("help", {{"file", file.str()}, {"found", local.empty() ? 0 : 1}});
  return open_help_file(HelpRequest{file.str(), local, false, {}});
}

int ShowHelp(const String& file, HelpCommand command, const String& keyword) {
  if (command == HelpCommand::Index) return ShowHelp(file);
  if (is_null_or_empty(file)) return -1;
  const auto local = help_file(file);
  transcript().record("help", {{"file", file.str()},
                               {"command", std::string("keyword")},
                               {"keyword", keyword.str()},
                               {"found", local.empty() ? 0 : 1}});
  return open_help_file(HelpRequest{file.str(), local, true, keyword.str()});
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
    if (ok) offset_ms_ = 0;
  } else {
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
Date Today() { return clock().now().date; }
Time CurrentTime() { return clock().now().time; }
void Sleep(double seconds) {
  // The pause keeps the windows painted (a blocking call).
  Clock& c = clock();
  run_blocking_call([&] { c.sleep(seconds); });
}
int64_t Cpu() { return clock().cpu_millis(); }

FakeClock::FakeClock(DateTime start) : now_ms_(start.to_millis()) {}

DateTime FakeClock::now() { return DateTime::from_millis(now_ms_); }

void FakeClock::sleep(double seconds) {
  if (seconds <= 0) return;
  slept_seconds += seconds;
  advance_millis(static_cast<int64_t>(seconds * 1000.0 + 0.5));
}

int64_t FakeClock::cpu_millis() { return cpu_ms_; }

bool FakeClock::set_system_time_utc(const DateTime& utc) {
  set_requests.push_back(utc);
  const bool ok = !refuse_set_;
  if (ok) now_ms_ = utc.to_millis() + int64_t{utc_offset_hours} * 3600000;
  transcript().record("clock_set", {{"utc", utc.to_string()}, {"set", ok ? 1 : 0}});
  return ok;
}

void FakeClock::advance_millis(int64_t ms) {
  now_ms_ += ms;
  cpu_ms_ += ms;
}

void FakeClock::set_now(const DateTime& t) { now_ms_ = t.to_millis(); }

// ------------------------------------------------------------ environment

Environment GetEnvironment() {
  Environment env;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (QScreen* s = QGuiApplication::primaryScreen()) {
      env.screen_width = s->geometry().width();
      env.screen_height = s->geometry().height();
    }
  }
  return env;
}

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
    for (const auto& [k, v] : e.fields) o[k] = value_json(v);
    all.push_back(std::move(o));
  }
  return all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Transcript& transcript() {
  static Transcript t;
  return t;
}

}  // namespace pb
