// The user-interface side of the runtime's system functions: message boxes,
// the orderly end (which closes every window), the pointer, help and the
// screen in the environment description. The clock, the runtime error's
// report and the transcript are in runtime.cpp, which needs no widgets.
#include "platform/runtime.h"

#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <filesystem>
#include <mutex>

#include "platform/files.h"
#include "platform/responder.h"

namespace pb {

namespace detail {
// window.cpp: closes every open window and leaves every local loop.
void close_all_windows_for_halt();
// runtime.cpp: the flag that halting() reads.
void set_halting(bool halting);
}  // namespace detail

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

// -------------------------------------------------------------- the orderly end

namespace {
bool g_close_processing_ran = false;
std::function<void()> g_close_processing;
}  // namespace

void set_close_processing(std::function<void()> handler) {
  g_close_processing = std::move(handler);
}

void reset_halting_for_tests() {
  detail::set_halting(false);
  g_close_processing_ran = false;
}

namespace {
// The close processing (once), then every window closes and every local
// loop is left.
void begin_orderly_end() {
  if (!halting()) {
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
    if (!halting()) {
      detail::set_halting(true);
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
  if (halting()) return false;  // once the end is under way no script starts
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

}  // namespace pb
