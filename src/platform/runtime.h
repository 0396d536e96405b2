// The stand-in runtime's system functions: message boxes, the runtime error
// and the orderly end of the application, the pointer, help, the blocking
// pause and the clock, running a command line, the environment description,
// and the transcript that the scripted mode writes.
//
// Every facility sits behind a small interface (Runtime::Hooks) so that tests
// and the scripted mode can replace the interactive implementations.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/nullable.h"
#include "platform/value.h"

namespace pb {

// ---------------------------------------------------------------- boxes
enum class Icon { Information, Question, Exclamation, StopSign, None };
enum class Buttons { OK, OKCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };

struct BoxRequest {
  std::string title;  // null titles are shown as ""
  std::string text;   // shown as plain text, never rich text
  Icon icon = Icon::Information;
  Buttons buttons = Buttons::OK;
  int default_button = 1;  // 1-based
};

// Shows a modal message box and returns the 1-based number of the button
// pressed (OK = 1; Yes = 1, No = 2; ...). A null title or text shows as "".
int MessageBox(const String& title, const String& text, Icon icon = Icon::Information,
               Buttons buttons = Buttons::OK, int default_button = 1);

// Names used in the transcript ("Information", "YesNo", ...), and the number
// of buttons a set offers.
const char* icon_name(Icon icon);
const char* buttons_name(Buttons buttons);
int button_count(Buttons buttons);

// Someone that answers message boxes: the Qt implementation asks the
// operator; the scripted responder answers from its script.
class BoxResponder {
 public:
  virtual ~BoxResponder() = default;
  virtual int answer(const BoxRequest& box) = 0;
};

// -------------------------------------------------- errors and the orderly end
// The runtime error that ends the running script. The event boundary that
// delivered the event catches it and has the host report it.
class RuntimeError : public std::exception {
 public:
  RuntimeError(int number, std::string text) : number_(number), text_(std::move(text)) {}
  int number() const { return number_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int number_;
  std::string text_;
};

// Thrown by Halt(): unwinds every script up to the application's top; the
// event boundaries pass it on (after leaving their local event loops) instead
// of swallowing it.
struct HaltApplication {};

// Ends the application in an orderly way: the host's close processing runs,
// every window closes, and nothing after the call runs.
[[noreturn]] void Halt();
// True once Halt() has been called; event loops that see it leave at once.
bool halting();

// Runs `body` as one event script delivered by the runtime: a RuntimeError
// ends only this script and is reported through the host's handler; a halt is
// remembered and makes every local loop leave. Returns true when the script
// ran to its end.
bool run_event_script(const std::function<void()>& body);
// Called after a local event loop returns: continues an orderly end that was
// requested inside the loop by rethrowing HaltApplication in the caller.
void rethrow_if_halting();

// Where runtime errors are reported (set by the host; the default writes to
// standard error and records a transcript entry).
void set_runtime_error_handler(std::function<void(const RuntimeError&)> handler);
// The host's close processing, run once by the orderly end.
void set_close_processing(std::function<void()> handler);

// For tests: forgets an orderly end (and that the close processing ran), so
// that the next test starts with a live application.
void reset_halting_for_tests();

// Reports a runtime error through the handler (what an event boundary does).
void report_runtime_error(const RuntimeError& e);

// ---------------------------------------------------------------- pointer
enum class Pointer { Arrow, HourGlass };
Pointer SetPointer(Pointer p);  // returns the previous one
Pointer CurrentPointer();
// Sets the hourglass for its lifetime and always sets the arrow back.
class ScopedHourGlass {
 public:
  ScopedHourGlass() { SetPointer(Pointer::HourGlass); }
  ~ScopedHourGlass() { SetPointer(Pointer::Arrow); }
  ScopedHourGlass(const ScopedHourGlass&) = delete;
  ScopedHourGlass& operator=(const ScopedHourGlass&) = delete;
};

// ---------------------------------------------------------------- help
// Opens a help file (Windows-form path) at its index; recorded in tests.
int ShowHelp(const String& file);
// Opens a help file at the topic that a keyword names (the keyword lookup of
// the help viewer); recorded as "help" with file, command "keyword" and
// keyword. Without a viewer for keywords the file opens at its index.
enum class HelpCommand { Index, Keyword };
int ShowHelp(const String& file, HelpCommand command, const String& keyword);

// What a help call asks the viewer for.
struct HelpRequest {
  std::string file;                  // the help file as the module names it
  std::filesystem::path local;       // that file on this machine; empty when missing
  bool by_keyword = false;           // false: the file's index
  std::string keyword;               // the topic asked for (by_keyword)
};
// The help viewer (the host installs its own; tests replace it). Without
// one, the desktop's handler opens the mapped file, and nothing opens
// without a real display. Returns true when the file was opened.
void set_help_opener(std::function<bool(const HelpRequest& request)> opener);

// ---------------------------------------------------------------- clock
// The clock: "now" with the correction that SetSystemTime asked for; the
// blocking pause; the processor clock. Replaceable for tests.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime now() = 0;          // local wall-clock time, corrected
  virtual void sleep(double seconds) = 0;
  virtual int64_t cpu_millis() = 0;    // monotonic, for durations
  // Sets the clock to a UTC time; the local time follows from the
  // workstation's zone. Returns true when the clock was set.
  virtual bool set_system_time_utc(const DateTime& utc) = 0;
};
Clock& clock();
void set_clock(std::shared_ptr<Clock> c);  // nullptr: back to the system clock
DateTime Now();
Date Today();
Time CurrentTime();
void Sleep(double seconds);
int64_t Cpu();

// The workstation's clock. set_system_time_utc() never changes the machine's
// clock unless the real clock is allowed (VOREL_REAL_CLOCK=1 or
// allow_real_clock(true)): it records the difference between the time asked
// for and the machine's time, and now() applies it from then on.
class SystemClock : public Clock {
 public:
  SystemClock();
  DateTime now() override;
  void sleep(double seconds) override;
  int64_t cpu_millis() override;
  bool set_system_time_utc(const DateTime& utc) override;
  void allow_real_clock(bool allow) { real_clock_ = allow; }
  bool real_clock_allowed() const { return real_clock_; }
  int64_t offset_millis() const { return offset_ms_; }

 private:
  bool real_clock_ = false;
  int64_t offset_ms_ = 0;
};

// A clock for tests and the scripted mode: time stands still until it is
// advanced; sleep() advances it instead of waiting.
class FakeClock : public Clock {
 public:
  explicit FakeClock(DateTime start);
  DateTime now() override;
  void sleep(double seconds) override;
  int64_t cpu_millis() override;
  bool set_system_time_utc(const DateTime& utc) override;
  void advance_millis(int64_t ms);
  void set_now(const DateTime& t);
  void refuse_set(bool refuse) { refuse_set_ = refuse; }
  int utc_offset_hours = 8;  // the zone of the fake workstation
  std::vector<DateTime> set_requests;  // every UTC time asked for
  double slept_seconds = 0;

 private:
  int64_t now_ms_;
  int64_t cpu_ms_ = 0;
  bool refuse_set_ = false;
};

// -------------------------------------------------- running a command line
// Starts a command line without waiting (the runtime's Run): the line is
// split into an argument list with the Windows quoting rules and never goes
// through a shell; "net stop|start "name"" is served by the stand-in service
// manager. Returns 1 when started, -1 otherwise.
int Run(const String& command_line);

// ------------------------------------------------------------ environment
struct Environment {
  std::string os_type = "Linux";
  std::string runtime_version = "10.0";
  int screen_width = 1024, screen_height = 768;
};
Environment GetEnvironment();

// ------------------------------------------------------------ transcript
// Every box shown, window opened or closed, routine result, service command,
// clock change and log box's final text is recorded here in order; the
// scripted mode writes it out as JSON: an array of objects, each
// {"kind": ..., fields in the order recorded}. The runtime itself records:
//   "box"           title, text, icon, buttons, default, answer
//   "open"          class
//   "close"         class, value (only when closed with a value)
//   "halt"          (the orderly end began)
//   "runtime_error" number, text (by the default error handler)
//   "clock_set"     utc ("yyyy-mm-dd hh:mm:ss"), set (1 accepted, 0 refused)
//   "service"       verb ("stop"/"start"), service
//   "run"           program, started (1/0)
//   "help"          file (command, keyword), found (1 when the file
//                   exists, a relative name in the current folder)
struct TranscriptEntry {
  std::string kind;                                   // "box", "open", ...
  std::vector<std::pair<std::string, Value>> fields;  // in order
};
class Transcript {
 public:
  void record(std::string kind, std::vector<std::pair<std::string, Value>> fields);
  const std::vector<TranscriptEntry>& entries() const { return entries_; }
  void clear() { entries_.clear(); }
  std::string to_json() const;

 private:
  std::vector<TranscriptEntry> entries_;
};
Transcript& transcript();

// ------------------------------------------------------- the interface thread
// Windows, message boxes, their responders and the transcript belong to the
// interface thread, the thread of the application object: nothing locks
// them, and the work of a blocking call runs on another thread while the
// interface thread goes on repainting (blocking.h). Each of them calls this
// where it is used; on any other thread it prints what was used and where it
// belongs, and aborts the process, so that the fault fails the first test
// that reaches it instead of racing. Without an application object every
// thread passes (tools and tests of the core without an event loop).
void assert_interface_thread(const char* what);

// ------------------------------------------------------------ hooks
// The replaceable implementations. install_* return the previous one.
std::shared_ptr<BoxResponder> set_box_responder(std::shared_ptr<BoxResponder> r);
BoxResponder& box_responder();

}  // namespace pb
