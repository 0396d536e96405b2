#include "host/script.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegion>
#include <QTextEdit>
#include <QTimer>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "host/host_runtime.h"
#include "host/log_boxes.h"
#include "host/routines.h"
#include "host/w_main.h"
#include "host/w_mesg.h"
#include "host/window_classes.h"
#include "platform/atomic_file.h"
#include "platform/blocking.h"
#include "platform/files.h"
#include "platform/json_depth.h"
#include "platform/responder.h"
#include "platform/window.h"

namespace host {

using json = nlohmann::json;

namespace {

constexpr int kDefaultTimeoutMs = 5000;
// A wait longer than an hour is a mistake in the script, not a slow program.
constexpr int64_t kMaxTimeoutMs = 3600000;
// One "advance" moves the clock by at most a hundred years either way.
constexpr int64_t kMaxAdvanceMs = 36525LL * 24 * 3600 * 1000;
// A script nests its steps and their arguments a few levels deep.
constexpr int kMaxScriptNesting = 64;
constexpr std::uintmax_t kMaxScriptBytes = 16u << 20;

// A parser callback that notes in `found` the first key that an object of
// the script gives twice, with where: "step 3: the field \"text\" is given
// twice", or for the script's own keys "the script gives the key \"steps\"
// twice". The steps are the script's list, or the list under "steps".
json::parser_callback_t duplicate_key_finder(std::string& found) {
  struct Frame {
    bool object = false;
    bool steps = false;  // the list of steps
    std::string where;   // "the script" or "step N"
    std::set<std::string> keys;
    std::string key;     // the key whose value is being read
    size_t elements = 0;
  };
  auto frames = std::make_shared<std::vector<Frame>>();
  return [frames, &found](int, json::parse_event_t event, json& parsed) {
    auto& stack = *frames;
    auto begin = [&](bool object) {
      Frame f;
      f.object = object;
      f.where = "the script";
      if (!stack.empty()) {
        Frame& parent = stack.back();
        f.where = parent.where;
        if (!parent.object) {
          ++parent.elements;
          if (parent.steps) f.where = "step " + std::to_string(parent.elements);
        }
        f.steps = !object && stack.size() == 1 && parent.object && parent.key == "steps";
      } else {
        f.steps = !object;
      }
      stack.push_back(std::move(f));
    };
    switch (event) {
      case json::parse_event_t::object_start:
        begin(true);
        break;
      case json::parse_event_t::array_start:
        begin(false);
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case json::parse_event_t::key:
        if (!stack.empty() && parsed.is_string()) {
          Frame& f = stack.back();
          f.key = parsed.get<std::string>();
          if (!f.keys.insert(f.key).second && found.empty()) {
            found = stack.size() == 1
                        ? "the script gives the key \"" + f.key + "\" twice"
                        : f.where + ": the field \"" + f.key + "\" is given twice";
          }
        }
        break;
      case json::parse_event_t::value:
        if (!stack.empty() && !stack.back().object) ++stack.back().elements;
        break;
    }
    return true;
  };
}

// Whether `j` is a whole number in [lo, hi]; false for any other value.
bool whole_number_within(const json& j, int64_t lo, int64_t hi) {
  if (j.is_number_unsigned()) {
    const uint64_t v = j.get<uint64_t>();
    return v <= static_cast<uint64_t>(hi) && (lo <= 0 || v >= static_cast<uint64_t>(lo));
  }
  if (!j.is_number_integer()) return false;
  const int64_t v = j.get<int64_t>();
  return v >= lo && v <= hi;
}

std::string str_field(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

pb::Value to_value(const json& j) {
  if (j.is_null()) return pb::Value();
  if (j.is_boolean()) return pb::Value(j.get<bool>() ? 1 : 0);
  if (j.is_number_integer()) return pb::Value(j.get<int64_t>());
  if (j.is_number()) return pb::Value(j.get<double>());
  if (j.is_string()) return pb::Value(j.get<std::string>());
  return pb::Value(j.dump());
}

pb::Args to_args(const json& step) {
  pb::Args args;
  auto it = step.find("args");
  if (it != step.end() && it->is_array())
    for (const auto& a : *it) args.push_back(to_value(a));
  return args;
}

// A button given by name or caption, as a 1-based number of `set`; 0 when
// the set has no such button.
int button_number(const std::string& name, pb::Buttons set) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  using B = pb::Buttons;
  auto is = [&](std::initializer_list<const char*> names) {
    for (const char* x : names)
      if (n == x) return true;
    return false;
  };
  switch (set) {
    case B::OK:
      if (is({"ok", "确定"})) return 1;
      break;
    case B::OKCancel:
      if (is({"ok", "确定"})) return 1;
      if (is({"cancel", "取消"})) return 2;
      break;
    case B::YesNo:
      if (is({"yes", "是"})) return 1;
      if (is({"no", "否"})) return 2;
      break;
    case B::YesNoCancel:
      if (is({"yes", "是"})) return 1;
      if (is({"no", "否"})) return 2;
      if (is({"cancel", "取消"})) return 3;
      break;
    case B::RetryCancel:
      if (is({"retry", "重试"})) return 1;
      if (is({"cancel", "取消"})) return 2;
      break;
    case B::AbortRetryIgnore:
      if (is({"abort", "放弃"})) return 1;
      if (is({"retry", "重试"})) return 2;
      if (is({"ignore", "忽略"})) return 3;
      break;
  }
  return 0;
}

std::string describe_expected_box(const json& s) {
  std::string d = "a message box";
  if (s.contains("title")) d += " titled «" + str_field(s, "title") + "»";
  if (s.contains("text")) d += " with the text «" + str_field(s, "text") + "»";
  if (s.contains("text_contains")) d += " whose text contains «" + str_field(s, "text_contains") + "»";
  return d;
}

// A property of a control as a `read` or `wait_read` step reads it; nullopt
// when the control has no such property. `window` is the control's window.
//   text      what the control shows (control_text)
//   enabled   "1"/"0"
//   visible   "1"/"0": the control's own visible attribute
//   shown     "1"/"0": the operator can see it: it and every parent up to
//             the window are visible and some of it lies inside the
//             window's area (a control placed below the window's bottom
//             edge is visible, but not shown)
//   checked   "1"/"0" for a button (check box, radio button)
//   tooltip   the tip text ("" without one)
//   focus     "1"/"0": the control (or a control inside it) is the one of
//             its window that has the focus, or gets it once the window is
//             active
//   geometry  "x,y,width,height" in pixels, from the top-left corner of the
//             window's client area
std::optional<std::string> control_property(const QWidget* c, const QWidget* window,
                                            const std::string& prop) {
  if (prop == "text") return control_text(c);
  if (prop == "enabled") return std::string(c->isEnabled() ? "1" : "0");
  if (prop == "visible") return std::string(c->isHidden() ? "0" : "1");
  if (prop == "shown") {
    bool shown = !c->isHidden() && c->isVisibleTo(window);
    if (shown) {
      QRegion area(c->rect());
      for (const QWidget* w = c; w && w != window; w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        if (!parent) break;
        area.translate(w->pos());
        area &= QRegion(parent->rect());
      }
      shown = !area.isEmpty();
    }
    return std::string(shown ? "1" : "0");
  }
  if (prop == "checked") {
    auto* b = qobject_cast<const QAbstractButton*>(c);
    if (!b) return std::nullopt;
    return std::string(b->isChecked() ? "1" : "0");
  }
  if (prop == "tooltip") return c->toolTip().toStdString();
  if (prop == "focus") {
    const QWidget* f = window->focusWidget();
    return std::string(f && (f == c || c->isAncestorOf(f)) ? "1" : "0");
  }
  if (prop == "geometry") {
    const QPoint at = c->mapTo(window, QPoint(0, 0));
    return std::to_string(at.x()) + "," + std::to_string(at.y()) + "," +
           std::to_string(c->width()) + "," + std::to_string(c->height());
  }
  return std::nullopt;
}

// The window a step names (`window`), or without one the innermost open
// window of any class.
pb::Window* target_window(const json& s) {
  std::string cls = str_field(s, "window");
  pb::Window* w = nullptr;
  if (cls.empty()) {
    auto open = pb::open_windows();
    if (!open.empty()) w = open.back();
    if (!w) throw std::runtime_error("no window is open");
  } else {
    w = pb::find_open_window(cls);
    if (!w) throw std::runtime_error("no window of class " + cls + " is open");
  }
  return w;
}

// The control a step names in `w`; `for_input` when the step acts on it as
// the operator would, who can reach only a control that is shown, enabled
// and not behind another modal window.
QWidget* target_control(const json& s, pb::Window* w, bool for_input) {
  std::string name = str_field(s, "control");
  QWidget* c = w->findChild<QWidget*>(QString::fromStdString(name));
  if (!c) throw std::runtime_error("the window " + w->class_name() + " has no control named " + name);
  if (for_input) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != w && !modal->isAncestorOf(w)) {
      auto* mw = dynamic_cast<pb::Window*>(modal);
      throw std::runtime_error("the window " + w->class_name() + " is behind the modal window " +
                               (mw ? mw->class_name() : modal->objectName().toStdString()));
    }
    if (c->isHidden()) throw std::runtime_error("the control " + name + " is hidden");
    if (!c->isEnabled()) throw std::runtime_error("the control " + name + " is disabled");
    // A control placed wholly outside its window's area can be neither
    // seen nor reached by the operator.
    if (c != w && !QRect(QPoint(0, 0), w->size()).intersects(QRect(c->mapTo(w, QPoint(0, 0)), c->size())))
      throw std::runtime_error("the control " + name + " lies outside the window");
  }
  return c;
}

using Impl = ScriptRunner::Impl;

// One kind of step: the fields it may carry, the checks made when the script
// is loaded, and what it does when it runs. A new kind of step is an entry
// of step_kinds() (below the runner) and the functions that entry names.
struct StepKind {
  std::vector<std::string> required = {};  // must be present
  std::vector<std::string> optional = {};
  // The check of the fields together, made after each field's own
  // (kFieldRules): the message after "step N (kind): ", "" when they fit.
  std::string (*check)(const json& step) = nullptr;
  // An action step's work; a std::runtime_error is a mismatch.
  void (*act)(Impl& runner, const json& step) = nullptr;
  // A step without `act` waits: it passes once `passes` is true (an answer
  // or dialog step passes when its box or dialog comes instead), and
  // `missed` says what did not happen when it is not within its time.
  bool (*passes)(Impl& runner, const json& step) = nullptr;
  std::string (*missed)(const json& step) = nullptr;

  bool waits() const { return act == nullptr; }
};

const std::map<std::string, StepKind>& step_kinds();

// The check of a field's value, whichever kind of step carries it: the
// message after "step N (kind): ", "" when the value fits.
struct FieldRule {
  const char* field;
  std::string (*check)(const json& value);
};

// In the order in which they are made: each field's type before any range.
const FieldRule kFieldRules[] = {
    {"args", [](const json& v) -> std::string { return v.is_array() ? "" : "\"args\" must be a list"; }},
    {"ms",
     [](const json& v) -> std::string {
       return v.is_number_integer() ? "" : "\"ms\" must be a whole number";
     }},
    {"timeout_ms",
     [](const json& v) -> std::string {
       return v.is_number_integer() ? "" : "\"timeout_ms\" must be a whole number";
     }},
    {"seconds",
     [](const json& v) -> std::string { return v.is_number() ? "" : "\"seconds\" must be a number"; }},
    {"timeout_ms",
     [](const json& v) -> std::string {
       if (whole_number_within(v, 0, kMaxTimeoutMs)) return "";
       return "\"timeout_ms\" must lie between 0 and " + std::to_string(kMaxTimeoutMs);
     }},
    {"ms",
     [](const json& v) -> std::string {
       if (whole_number_within(v, -kMaxAdvanceMs, kMaxAdvanceMs)) return "";
       return "\"ms\" must lie between " + std::to_string(-kMaxAdvanceMs) + " and " +
              std::to_string(kMaxAdvanceMs);
     }},
    {"seconds",
     [](const json& v) -> std::string {
       if (std::abs(v.get<double>()) <= static_cast<double>(kMaxAdvanceMs / 1000)) return "";
       return "\"seconds\" must lie between " + std::to_string(-kMaxAdvanceMs / 1000) + " and " +
              std::to_string(kMaxAdvanceMs / 1000);
     }},
};

}  // namespace

// ------------------------------------------------------------------ Impl

struct ScriptRunner::Impl {
  std::vector<json> steps;
  std::optional<pb::DateTime> start_clock;
  int default_timeout_ms = kDefaultTimeoutMs;

  std::shared_ptr<pb::FakeClock> fake;
  std::shared_ptr<pb::BoxResponder> responder;
  std::shared_ptr<pb::BoxResponder> previous_responder;
  bool prepared = false;

  size_t cursor = 0;          // the next step not yet started
  size_t done = 0;            // steps completed
  std::optional<size_t> queued_answer;  // the answer step handed to the responder
  QElapsedTimer waiting;      // since the cursor last moved
  bool finished = false;
  bool failed = false;
  std::string error;
  QEventLoop* loop = nullptr;
  int depth = 0;
  std::vector<size_t> running;  // the action steps in progress, innermost last
  // The pump's calls belong to this object, so that none outlives the run.
  QObject context;

  std::string step_name(size_t i) const {
    if (i >= steps.size()) return "end of script";
    const json& s = steps[i];
    std::string d = "step " + std::to_string(i + 1) + " (" + str_field(s, "do");
    for (const char* k : {"window", "control", "routine", "entry", "event", "key"}) {
      std::string v = str_field(s, k);
      if (!v.empty()) d += " " + v;
    }
    return d + ")";
  }

  void moved() { waiting.restart(); }

  void complete(size_t i) {
    done = std::max(done, i + 1);
    moved();
  }

  // Records the mismatch and ends the application; returns normally.
  void fail(const std::string& message) {
    if (failed || finished) return;
    failed = true;
    error = message;
    pb::transcript().record("script_error", {{"step", static_cast<int64_t>(std::min(cursor, steps.size()))},
                                             {"message", message}});
    if (loop) loop->quit();
    end_application();
  }
  // The same from inside the program's own code: unwinds it.
  [[noreturn]] void fail_and_unwind(const std::string& message) {
    fail(message);
    throw pb::HaltApplication{};
  }

  void finish() {
    if (finished || failed) return;
    finished = true;
    end_application();
    flush_log_boxes();
    if (loop) loop->quit();
  }

  // ---------------------------------------------------------- boxes
  void before_box(const pb::BoxRequest& box, pb::ScriptedResponder& r) {
    if (queued_answer || cursor >= steps.size()) return;
    const json& s = steps[cursor];
    if (str_field(s, "do") != "answer") return;
    pb::BoxExpectation e;
    if (s.contains("title")) e.title = str_field(s, "title");
    if (s.contains("text")) {
      e.text = str_field(s, "text");
    } else if (s.contains("text_contains")) {
      e.text = str_field(s, "text_contains");
      e.text_contains = true;
    }
    e.answer = box.default_button;
    if (s.contains("button")) {
      const json& b = s["button"];
      if (b.is_number_integer()) {
        e.answer = b.get<int>();
      } else {
        e.answer = button_number(str_field(s, "button"), box.buttons);
        if (e.answer == 0)
          fail_and_unwind(step_name(cursor) + ": the message box «" + box.title + "» / «" +
                          box.text + "» has no button \"" + str_field(s, "button") + "\" (it offers " +
                          pb::buttons_name(box.buttons) + ")");
      }
    }
    r.expect(e);
    queued_answer = cursor;
  }

  void box_answered() {
    if (!queued_answer) return;
    size_t i = *queued_answer;
    queued_answer.reset();
    cursor = i + 1;
    complete(i);
  }

  // Where the program is in the script: the innermost step in progress.
  std::string during() const {
    if (!running.empty()) return step_name(running.back());
    return "while waiting at " + step_name(cursor);
  }

  void unexpected_box(const pb::BoxRequest& box, const std::string& message) {
    (void)box;
    std::string m = during() + ": " + message;
    if (cursor < steps.size() && str_field(steps[cursor], "do") == "answer")
      m += "\nthe script's next step, " + step_name(cursor) + ", expects " +
           describe_expected_box(steps[cursor]);
    else if (cursor < steps.size())
      m += "\nthe script's next step, " + step_name(cursor) + ", expects no message box";
    else
      m += "\nthe script has no more steps";
    fail_and_unwind(m);
  }

  // ---------------------------------------------------------- dialogs
  std::optional<pb::Parm> dialog(const std::string& name) {
    if (failed || finished || cursor >= steps.size()) return std::nullopt;
    const json& s = steps[cursor];
    if (str_field(s, "do") != "dialog") return std::nullopt;
    if (str_field(s, "window") != name)
      fail_and_unwind(during() + ": the dialog " + name + " opened, but the script's next step, " +
                      step_name(cursor) + ", expects the dialog " + str_field(s, "window"));
    size_t i = cursor++;
    complete(i);
    pb::Parm p;
    auto it = s.find("answer");
    if (it != s.end() && !it->is_null()) p.string_parm = str_field(s, "answer");
    p.has_value = true;
    return p;
  }

  // ---------------------------------------------------------- the pump
  void schedule(bool idle) {
    if (finished || failed) return;
    QTimer::singleShot(idle ? 1 : 0, &context, [this] { tick(); });
  }

  void tick() {
    if (finished || failed) return;
    // No step runs inside a blocking call of the program: the operator could
    // not act then either. The wait for the next step starts afresh after it.
    if (pb::in_blocking_call()) {
      moved();
      QTimer::singleShot(20, &context, [this] { tick(); });
      return;
    }
    ++depth;
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth};
    bool idle = false;
    // Re-armed first: the step below may run a nested loop, in which the
    // next steps have to run.
    if (pb::halting()) {
      if (cursor >= steps.size() && !queued_answer) {
        finish();
      } else {
        fail(step_name(cursor) + ": the application ended before this step");
      }
      return;
    }
    if (cursor >= steps.size()) {
      finish();
      return;
    }
    const StepKind& kind = step_kinds().at(str_field(steps[cursor], "do"));
    if (kind.waits()) {
      idle = !check_wait(cursor);
      schedule(idle);
      return;
    }
    size_t i = cursor++;
    moved();
    schedule(false);
    running.push_back(i);
    struct Pop {
      std::vector<size_t>& r;
      ~Pop() { r.pop_back(); }
    } pop{running};
    try {
      kind.act(*this, steps[i]);
      if (!failed) complete(i);
    } catch (const pb::HaltApplication&) {
      // the application is ending; the next tick tells why
    } catch (const std::exception& e) {
      fail(step_name(i) + ": " + e.what());
    }
  }

  int timeout_of(const json& s) const {
    auto it = s.find("timeout_ms");
    return it != s.end() && it->is_number_integer() ? it->get<int>() : default_timeout_ms;
  }

  // True when the waiting step at `i` is satisfied (and passed).
  bool check_wait(size_t i) {
    const json& s = steps[i];
    const StepKind& kind = step_kinds().at(str_field(s, "do"));
    if (kind.passes(*this, s)) {
      cursor = i + 1;
      complete(i);
      return true;
    }
    int limit = timeout_of(s);
    if (waiting.elapsed() > limit)
      fail(step_name(i) + ": " + kind.missed(s) + " within " + std::to_string(limit) + " ms");
    return false;
  }
};

// ------------------------------------------------------------------ the steps

namespace {

void open_step(Impl&, const json& s) {
  std::string cls = str_field(s, "window");
  pb::Parm p;
  if (s.contains("parm")) p = pb::string_parm(pb::String(str_field(s, "parm")));
  if (cls == "w_mesg") {
    open_w_mesg(p.string_parm);
    return;
  }
  if (!has_window_class(cls)) throw std::runtime_error("no window class named " + cls);
  open_window_class(cls, p);
}

void call_step(Impl&, const json& s) {
  std::string name = str_field(s, "routine");
  const Routine* r = find_routine(name);
  if (!r) throw std::runtime_error("no routine named " + name);
  pb::Args args = to_args(s);
  pb::Value result;
  Routine routine = *r;
  bool ok = pb::run_event_script([&] { result = routine(args); });
  if (ok) {
    pb::transcript().record("routine", {{"name", name}, {"result", result}});
  } else if (!pb::halting()) {
    pb::transcript().record("routine", {{"name", name}, {"failed", 1}});
  }
}

void menu_step(Impl&, const json& s) {
  std::string entry = str_field(s, "entry");
  w_main* m = main_window();
  if (!m) throw std::runtime_error("the main window is not open");
  QAction* found = nullptr;
  for (QAction* a : m->menu_bar->findChildren<QAction*>()) {
    if (a->objectName().toStdString() == entry || a->text().toStdString() == entry) {
      found = a;
      break;
    }
  }
  if (!found) throw std::runtime_error("the main menu has no entry " + entry);
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal != m) throw std::runtime_error("the main window is behind a modal window");
  if (!found->isEnabled()) throw std::runtime_error("the menu entry " + entry + " is disabled");
  found->trigger();
}

void click_step(Impl&, const json& s) {
  pb::Window* w = target_window(s);
  QWidget* c = target_control(s, w, true);
  if (auto* b = qobject_cast<QAbstractButton*>(c)) {
    b->click();
    return;
  }
  // A control with a clicked signal of its own (a hyperlink, for example).
  int sig = c->metaObject()->indexOfSignal("clicked()");
  if (sig >= 0) {
    c->metaObject()->method(sig).invoke(c, Qt::DirectConnection);
    return;
  }
  QPointF local(c->width() / 2.0, c->height() / 2.0);
  QPointF global = c->mapToGlobal(local);
  QPointer<QWidget> guard(c);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(c, &press);
  if (!guard) return;
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(c, &release);
}

void set_text_step(Impl&, const json& s) {
  pb::Window* w = target_window(s);
  QWidget* c = target_control(s, w, true);
  QString text = QString::fromStdString(str_field(s, "text"));
  c->window()->activateWindow();
  if (auto* e = qobject_cast<QLineEdit*>(c)) {
    if (e->isReadOnly()) throw std::runtime_error("the control " + str_field(s, "control") + " is read-only");
    e->setFocus(Qt::OtherFocusReason);
    e->selectAll();
    e->insert(text);  // as typed: the input mask applies, textEdited is sent
  } else if (auto* p = qobject_cast<QPlainTextEdit*>(c)) {
    if (p->isReadOnly()) throw std::runtime_error("the control " + str_field(s, "control") + " is read-only");
    p->setFocus(Qt::OtherFocusReason);
    p->setPlainText(text);
  } else if (auto* t = qobject_cast<QTextEdit*>(c)) {
    if (t->isReadOnly()) throw std::runtime_error("the control " + str_field(s, "control") + " is read-only");
    t->setFocus(Qt::OtherFocusReason);
    t->setPlainText(text);
  } else if (auto* cb = qobject_cast<QComboBox*>(c)) {
    int idx = cb->findText(text);
    if (idx < 0 && !cb->isEditable())
      throw std::runtime_error("the list " + str_field(s, "control") + " offers no \"" + text.toStdString() + "\"");
    if (idx < 0) {
      cb->setEditText(text);
    } else {
      cb->setCurrentIndex(idx);
      emit cb->activated(idx);
    }
  } else {
    throw std::runtime_error("the control " + str_field(s, "control") + " takes no text");
  }
}

void key_step(Impl&, const json& s) {
  pb::Window* w = target_window(s);
  QWidget* c = s.contains("control") ? target_control(s, w, true) : nullptr;
  std::string name = str_field(s, "key");
  QKeySequence seq = QKeySequence::fromString(QString::fromStdString(name), QKeySequence::PortableText);
  if (seq.isEmpty() || seq[0].key() == Qt::Key_unknown) throw std::runtime_error("unknown key " + name);
  QKeyCombination kc = seq[0];
  Qt::Key key = kc.key();
  Qt::KeyboardModifiers mods = kc.keyboardModifiers();
  QString text;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) text = "\r";
  else if (key == Qt::Key_Tab) text = "\t";
  else if (key == Qt::Key_Escape) text = QString(QChar(27));
  else if (key == Qt::Key_Backspace) text = "\b";
  else if (key >= 0x20 && key < 0x7f && !(mods & (Qt::ControlModifier | Qt::AltModifier)))
    text = QString(QChar(static_cast<char16_t>(key))).toLower();
  w->activateWindow();
  QWidget* target = c ? c : (w->focusWidget() ? w->focusWidget() : static_cast<QWidget*>(w));
  if (c) c->setFocus(Qt::OtherFocusReason);
  QPointer<QWidget> guard(target);
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(target, &press);
  if (!guard) return;
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(target, &release);
}

void event_step(Impl&, const json& s) {
  pb::Window* w = target_window(s);
  std::string ev = str_field(s, "event");
  int32_t result = 0;
  pb::Window::Dispatch d = w->trigger_event(ev, to_args(s), &result);
  if (d == pb::Window::Dispatch::NoSuchEvent)
    throw std::runtime_error("the window " + w->class_name() + " has no event " + ev);
  std::vector<std::pair<std::string, pb::Value>> f{{"window", w->class_name()}, {"event", ev}};
  if (d == pb::Window::Dispatch::Ran) {
    f.emplace_back("result", static_cast<int64_t>(result));
  } else {
    f.emplace_back("failed", 1);
  }
  pb::transcript().record("event", std::move(f));
}

void timer_step(Impl&, const json& s) {
  pb::Window* w = target_window(s);
  if (!w->fire_timer()) throw std::runtime_error("the window " + w->class_name() + " has no timer set");
}

void read_step(Impl&, const json& s) {
  pb::Window* w = target_window(s);
  std::string prop = s.contains("property") ? str_field(s, "property") : "text";
  std::string value;
  std::string control = str_field(s, "control");
  if (control.empty()) {
    if (prop != "text" && prop != "title") throw std::runtime_error("a window has no property " + prop);
    value = w->windowTitle().toStdString();
    if (auto* m = dynamic_cast<w_main*>(w)) value = m->title().str();
  } else {
    QWidget* c = target_control(s, w, false);
    auto v = control_property(c, w, prop);
    if (!v) {
      if (prop == "text") throw std::runtime_error("the control " + control + " has no text");
      if (prop == "checked") throw std::runtime_error("the control " + control + " cannot be checked");
      throw std::runtime_error("unknown property " + prop);
    }
    value = *v;
  }
  std::vector<std::pair<std::string, pb::Value>> f{{"window", w->class_name()}};
  if (!control.empty()) f.emplace_back("control", control);
  if (prop != "text") f.emplace_back("property", prop);
  f.emplace_back("value", value);
  pb::transcript().record("read", std::move(f));
  if (s.contains("expect") && value != str_field(s, "expect"))
    throw std::runtime_error("read «" + value + "», the script expected «" + str_field(s, "expect") + "»");
  if (s.contains("expect_contains") && value.find(str_field(s, "expect_contains")) == std::string::npos)
    throw std::runtime_error("read «" + value + "», the script expected it to contain «" +
                             str_field(s, "expect_contains") + "»");
}

void advance_step(Impl& d, const json& s) {
  // Both amounts are bounded when the script is loaded, so the sum cannot
  // overflow.
  int64_t ms = 0;
  if (s.contains("ms")) ms = s["ms"].get<int64_t>();
  if (s.contains("seconds")) ms += static_cast<int64_t>(s["seconds"].get<double>() * 1000.0);
  const int year = pb::DateTime::from_millis(d.fake->now().to_millis() + ms).date.year;
  if (year < 1 || year > 9999)
    throw std::runtime_error("advancing the clock by " + std::to_string(ms) +
                             " ms would take it outside the years 1 to 9999");
  d.fake->advance_millis(ms);
  pb::transcript().record("clock", {{"advance_ms", ms}, {"now", d.fake->now().to_string()}});
}

void clock_step(Impl& d, const json& s) {
  auto t = pb::DateTime::parse(str_field(s, "now"));
  if (!t) throw std::runtime_error("not a date-time: " + str_field(s, "now"));
  d.fake->set_now(*t);
  pb::transcript().record("clock", {{"now", d.fake->now().to_string()}});
}

void note_step(Impl&, const json& s) { pb::transcript().record("note", {{"text", str_field(s, "text")}}); }

// An answer or dialog step passes when its box or dialog asks for it
// (Impl::before_box, Impl::dialog), never by looking.
bool passes_when_asked(Impl&, const json&) { return false; }

bool window_is_open(Impl&, const json& s) { return pb::find_open_window(str_field(s, "window")) != nullptr; }

bool window_is_closed(Impl&, const json& s) { return pb::find_open_window(str_field(s, "window")) == nullptr; }

// The operator waits until the control shows what they wait for (the
// verdict in a phase line, a button that becomes enabled); what it shows
// then is recorded as a read.
bool control_shows(Impl&, const json& s) {
  const std::string prop = s.contains("property") ? str_field(s, "property") : "text";
  std::optional<std::string> value;
  if (pb::Window* w = pb::find_open_window(str_field(s, "window"))) {
    if (QWidget* c = w->findChild<QWidget*>(QString::fromStdString(str_field(s, "control")))) {
      value = control_property(c, w, prop);
    }
  }
  if (!value || *value != str_field(s, "expect")) return false;
  std::vector<std::pair<std::string, pb::Value>> f{{"window", str_field(s, "window")},
                                                   {"control", str_field(s, "control")}};
  if (prop != "text") f.emplace_back("property", prop);
  f.emplace_back("value", *value);
  pb::transcript().record("read", std::move(f));
  return true;
}

const std::map<std::string, StepKind>& step_kinds() {
  static const std::map<std::string, StepKind> kinds = {
      {"open", {.required = {"window"}, .optional = {"parm"}, .act = open_step}},
      {"call", {.required = {"routine"}, .optional = {"args"}, .act = call_step}},
      {"menu", {.required = {"entry"}, .act = menu_step}},
      {"answer",
       {.optional = {"title", "text", "text_contains", "button", "timeout_ms"},
        .check = [](const json& s) -> std::string {
          if (s.contains("text") && s.contains("text_contains"))
            return "give \"text\" or \"text_contains\", not both";
          return "";
        },
        .passes = passes_when_asked,
        .missed = [](const json& s) { return "expected " + describe_expected_box(s) + ", but none appeared"; }}},
      {"dialog",
       {.required = {"window"},
        .optional = {"answer", "timeout_ms"},
        .passes = passes_when_asked,
        .missed = [](const json& s) {
          return "expected the dialog " + str_field(s, "window") + ", but it did not open";
        }}},
      {"click", {.required = {"control"}, .optional = {"window"}, .act = click_step}},
      {"set_text", {.required = {"control", "text"}, .optional = {"window"}, .act = set_text_step}},
      {"key", {.required = {"key"}, .optional = {"control", "window"}, .act = key_step}},
      {"event", {.required = {"event"}, .optional = {"window", "args"}, .act = event_step}},
      {"timer", {.required = {"window"}, .act = timer_step}},
      {"wait_open",
       {.required = {"window"},
        .optional = {"timeout_ms"},
        .passes = window_is_open,
        .missed = [](const json& s) { return "the window " + str_field(s, "window") + " did not open"; }}},
      {"wait_close",
       {.required = {"window"},
        .optional = {"timeout_ms"},
        .passes = window_is_closed,
        .missed = [](const json& s) { return "the window " + str_field(s, "window") + " did not close"; }}},
      {"wait_read",
       {.required = {"window", "control", "expect"},
        .optional = {"property", "timeout_ms"},
        .passes = control_shows,
        .missed = [](const json& s) {
          return "the control " + str_field(s, "control") + " of " + str_field(s, "window") +
                 " did not show «" + str_field(s, "expect") + "»";
        }}},
      {"read",
       {.optional = {"control", "window", "property", "expect", "expect_contains"}, .act = read_step}},
      {"advance",
       {.optional = {"ms", "seconds"},
        .check = [](const json& s) -> std::string {
          if (!s.contains("ms") && !s.contains("seconds")) return "give \"ms\" or \"seconds\"";
          return "";
        },
        .act = advance_step}},
      {"clock", {.required = {"now"}, .act = clock_step}},
      {"note", {.required = {"text"}, .act = note_step}},
  };
  return kinds;
}

// What is wrong with the step at index `i` as the script gives it, "" when
// nothing: its kind, its fields' presence and names, their values
// (kFieldRules), then the kind's own check.
std::string step_error(const json& s, size_t i) {
  std::string where = "step " + std::to_string(i + 1);
  if (!s.is_object() || !s.contains("do") || !s["do"].is_string())
    return where + ": a step is an object with a \"do\" field";
  std::string op = s["do"].get<std::string>();
  auto found = step_kinds().find(op);
  if (found == step_kinds().end()) return where + ": unknown step \"" + op + "\"";
  const StepKind& kind = found->second;
  for (const auto& f : kind.required) {
    if (!s.contains(f)) return where + " (" + op + "): the field \"" + f + "\" is missing";
  }
  for (auto it = s.begin(); it != s.end(); ++it) {
    const std::string& k = it.key();
    if (k == "do") continue;
    const auto& r = kind.required;
    const auto& o = kind.optional;
    if (std::find(r.begin(), r.end(), k) == r.end() && std::find(o.begin(), o.end(), k) == o.end())
      return where + " (" + op + "): unknown field \"" + k + "\"";
  }
  for (const FieldRule& rule : kFieldRules) {
    auto it = s.find(rule.field);
    if (it == s.end()) continue;
    const std::string why = rule.check(*it);
    if (!why.empty()) return where + " (" + op + "): " + why;
  }
  if (kind.check) {
    const std::string why = kind.check(s);
    if (!why.empty()) return where + " (" + op + "): " + why;
  }
  return "";
}

}  // namespace

// The responder of the scripted mode: a box takes the answer step that the
// script has reached; any other box is a mismatch.
class StepResponder : public pb::ScriptedResponder {
 public:
  explicit StepResponder(ScriptRunner::Impl* impl) : impl_(impl) {
    set_failure_handler([impl](const pb::BoxRequest& box, const std::string& message) {
      impl->unexpected_box(box, message);
    });
  }
  int answer(const pb::BoxRequest& box) override {
    if (impl_->failed || impl_->finished || pb::halting()) return box.default_button;
    impl_->before_box(box, *this);
    size_t before = pending();
    int r = pb::ScriptedResponder::answer(box);
    if (pending() < before) impl_->box_answered();
    return r;
  }

 private:
  ScriptRunner::Impl* impl_;
};

// ------------------------------------------------------------------ ScriptRunner

ScriptRunner::ScriptRunner() : impl_(std::make_unique<Impl>()) {}

ScriptRunner::~ScriptRunner() {
  if (impl_->prepared) {
    set_dialog_answerer(nullptr);
    pb::set_box_responder(impl_->previous_responder);
  }
}

bool ScriptRunner::load_text(const std::string& text, std::string& error) {
  if (!pb::json_nesting_within(text, kMaxScriptNesting)) {
    error = "the script nests lists and objects more than " + std::to_string(kMaxScriptNesting) +
            " levels deep";
    return false;
  }
  json doc;
  std::string duplicate;
  try {
    doc = json::parse(text, duplicate_key_finder(duplicate));
  } catch (const json::exception& e) {  // also a number beyond the range of a double
    error = std::string("the script is not valid JSON: ") + e.what();
    return false;
  }
  // JSON keeps the last of two equal keys: the script's author meant one of
  // them, and which one the program would take is not for it to guess.
  if (!duplicate.empty()) {
    error = duplicate;
    return false;
  }
  if (doc.is_object()) {
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (it.key() != "steps" && it.key() != "clock" && it.key() != "timeout_ms") {
        error = "the script has an unknown key \"" + it.key() +
                "\" (its keys are \"steps\", \"clock\" and \"timeout_ms\")";
        return false;
      }
    }
  }
  json steps;
  if (doc.is_array()) {
    steps = doc;
  } else if (doc.is_object() && doc.contains("steps") && doc["steps"].is_array()) {
    steps = doc["steps"];
    if (doc.contains("clock")) {
      auto t = pb::DateTime::parse(str_field(doc, "clock"));
      if (!t) {
        error = "the script's clock is not a date-time: " + str_field(doc, "clock");
        return false;
      }
      impl_->start_clock = *t;
    }
    if (doc.contains("timeout_ms")) {
      if (!doc["timeout_ms"].is_number_integer()) {
        error = "the script's timeout_ms is not a number";
        return false;
      }
      if (!whole_number_within(doc["timeout_ms"], 0, kMaxTimeoutMs)) {
        error = "the script's timeout_ms must lie between 0 and " + std::to_string(kMaxTimeoutMs);
        return false;
      }
      impl_->default_timeout_ms = doc["timeout_ms"].get<int>();
    }
  } else {
    error = "the script must be a list of steps or an object with \"steps\"";
    return false;
  }
  std::vector<json> out;
  for (size_t i = 0; i < steps.size(); ++i) {
    std::string why = step_error(steps[i], i);
    if (!why.empty()) {
      error = std::move(why);
      return false;
    }
    out.push_back(steps[i]);
  }
  impl_->steps = std::move(out);
  return true;
}

bool ScriptRunner::load_file(const std::filesystem::path& file, std::string& error) {
  std::string text, why;
  if (pb::read_small_file(file, "the script", kMaxScriptBytes, text, why) !=
      pb::SmallFileRead::kRead) {
    // "cannot read the script …: reason" when it cannot be opened.
    error = why.rfind("cannot open ", 0) == 0 ? "cannot read " + why.substr(12) : why;
    return false;
  }
  return load_text(text, error);
}

size_t ScriptRunner::step_count() const { return impl_->steps.size(); }

void ScriptRunner::prepare() {
  if (impl_->prepared) return;
  impl_->prepared = true;
  pb::DateTime start = impl_->start_clock.value_or(pb::DateTime{{2024, 1, 1}, {9, 0, 0, 0}});
  impl_->fake = std::make_shared<pb::FakeClock>(start);
  pb::set_clock(impl_->fake);
  pb::set_manual_timers(true);
  impl_->responder = std::make_shared<StepResponder>(impl_.get());
  impl_->previous_responder = pb::set_box_responder(impl_->responder);
  Impl* impl = impl_.get();
  set_dialog_answerer([impl](const std::string& name) { return impl->dialog(name); });
}

pb::FakeClock& ScriptRunner::clock() {
  prepare();
  return *impl_->fake;
}

bool ScriptRunner::run() {
  prepare();
  Impl& d = *impl_;
  QEventLoop loop;
  d.loop = &loop;
  d.moved();
  d.schedule(false);
  loop.exec();
  d.loop = nullptr;
  if (!d.finished && !d.failed) d.fail("the run ended before the script's end");
  return d.finished && !d.failed;
}

const std::string& ScriptRunner::error() const { return impl_->error; }

size_t ScriptRunner::steps_done() const { return impl_->done; }

bool write_transcript(const std::filesystem::path& file, std::string& error) {
  pb::assert_interface_thread("the transcript");
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  pb::AtomicFile out(file);
  if (out.create_named(tmp, 0600) && out.write(pb::transcript().to_json() + "\n") &&
      (out.commit(pb::AtomicFile::Replace::kExisting) || out.committed()))
    return true;
  error = "cannot write the transcript " + file.string();
  if (out.failed_step() == pb::AtomicFile::Step::kRename)
    error += ": " + std::error_code(out.failed_errno(), std::system_category()).message();
  return false;
}

}  // namespace host
