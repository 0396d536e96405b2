/*
 * Opens, runs and closes the module's windows on top of Qt dialogs. run_modal and run_modeless
 * both start with begin_open, which resets the window's state, enters it in g_open and runs the
 * open event before anything is shown. A close marks the window first; finish_close then records
 * it, tells the listeners and leaves the modal loop or hides the window. Posted events, timer
 * ticks and control signals wait while a blocking call is in progress and are dropped once their
 * window is closed or the application is halting. Through g_open and g_loops a halt reaches the
 * open windows and the running local loops.
 */
#include "platform/window.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QColor>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "platform/blocking.h"
#include "platform/runtime.h"

namespace pb {

namespace {
// Pointers only, not owned: begin_open adds a window, and closing or destroying it takes it out,
// so no entry outlives its window.
std::vector<Window*> g_open;          // oldest first
std::vector<QEventLoop*> g_loops;     // local loops running now, innermost last
bool g_manual_timers = false;

// Does nothing when the window is not listed, so a close and the later destructor can both call
// it.
void forget_open(Window* w) { g_open.erase(std::remove(g_open.begin(), g_open.end(), w), g_open.end()); }

// An object has no text form here and is recorded as a fixed marker; a null string stays a null
// value.
Value close_value_field(const Parm& p) {
  if (p.object_parm.has_value()) return Value("(object)");
  return Value(p.string_parm);
}
}  // namespace

Window::Window(std::string class_name, QWidget* parent)
    : QDialog(parent), class_name_(std::move(class_name)) {
  setObjectName(QString::fromStdString(class_name_));
}

// Destroying a window runs neither its close event nor its listeners; it only leaves the list and
// stops ticking.
Window::~Window() {
  forget_open(this);
  if (qtimer_) qtimer_->stop();
}

// ----------------------------------------------------------- events by name

void Window::define_event(const std::string& name, EventFn fn) { events_[name] = std::move(fn); }

bool Window::has_event(const std::string& name) const { return events_.count(name) != 0; }

// Looks at neither closed_ nor a blocking call, unlike the posted path: the caller gets the event
// run at once. `result` is written only for Ran.
Window::Dispatch Window::trigger_event(const std::string& name, const Args& args,
                                       int32_t* result, std::optional<RuntimeError>* raised) {
  assert_interface_thread("a window event");
  auto it = events_.find(name);
  if (it == events_.end()) return Dispatch::NoSuchEvent;
  EventFn fn = it->second;  // the event may redefine itself while it runs
  try {
    const int32_t r = fn(args);
    if (result) *result = r;
    return Dispatch::Ran;
  } catch (const RuntimeError& e) {
    if (raised) *raised = e;
    return Dispatch::Failed;
  } catch (const HaltApplication&) {
    // Caught ahead of std::exception so that an orderly end can never be turned into Failed.
    throw;
  } catch (const std::exception&) {
    // e.g. an argument of the wrong type (bad_any_cast, bad_variant_access)
    return Dispatch::Failed;
  }
}

// Static, with a QPointer, because the window may be gone by the time of delivery. The generation
// ties the event to one opening: posted at generation 0, then closed and reopened, it meets
// generation 1 and is dropped.
void Window::deliver_posted(QPointer<Window> w, unsigned generation, const std::string& name,
                            const Args& args) {
  assert_interface_thread("a posted window event");
  if (in_blocking_call()) {
    // Goes through this function again, so every check below is made against the state after the
    // blocking call.
    after_blocking_call([w, generation, name, args] { deliver_posted(w, generation, name, args); });
    return;
  }
  // Not on a closed or destroyed window, nor on a later opening of it.
  if (w.isNull() || w->closed_ || w->generation_ != generation || halting()) return;
  // Looked up at delivery, not at posting: a handler redefined in between is the one that runs,
  // and an unknown name is dropped silently.
  auto it = w->events_.find(name);
  if (it == w->events_.end()) return;
  EventFn fn = it->second;
  run_event_script([&] { fn(args); });
}

void Window::post_event(const std::string& name, Args args) {
  assert_interface_thread("a window event");
  QPointer<Window> self(this);
  const unsigned generation = generation_;
  QMetaObject::invokeMethod(
      this, [self, generation, name, args = std::move(args)]() { deliver_posted(self, generation, name, args); },
      Qt::QueuedConnection);
}

// ----------------------------------------------------------- lifecycle

int Window::close_window() {
  assert_interface_thread("the closing of a window");
  // closed_ stops a second close made from the close event, closing_ one made from within
  // closequery_event.
  if (closed_ || closing_) return -1;
  closing_ = true;
  int refuse = 0;
  try {
    refuse = closequery_event();
  } catch (...) {
    // A query that throws leaves the window open, and it can be closed again later.
    closing_ = false;
    throw;
  }
  if (refuse == 1) {
    closing_ = false;
    return -1;
  }
  // Set before the close event runs, so that a nested close, a tick or a posted event already
  // finds the window closed.
  closed_ = true;
  closing_ = false;
  forget_open(this);
  if (qtimer_) qtimer_->stop();
  // The window leaves its loop even when its close event fails.
  struct Finish {
    Window* w;
    ~Finish() { w->finish_close(); }
  } finish{this};
  close_event();
  return 1;
}

// Listeners run while the window is still on screen. Besides close_window, the halt path and a
// modal loop ended from outside come here too.
void Window::finish_close() {
  std::vector<std::pair<std::string, Value>> fields{{"class", class_name_}};
  // Left out when the window closed without a value, which keeps that case apart from closing with
  // a null one.
  if (close_value_.has_value) fields.emplace_back("value", close_value_field(close_value_));
  transcript().record("close", std::move(fields));
  for (const auto& listener : close_listeners_) {
    try {
      listener();
    } catch (...) {
      // A watcher must not keep the window from closing.
    }
  }
  // Set only around exec() in run_modal. A window closed in its open event, or opened modeless,
  // has no loop to leave and is just hidden.
  if (in_modal_loop_) {
    QDialog::done(0);  // leaves exec() once the running script has returned
  } else {
    hide();
  }
}

// Does not ask closequery_event, so a halt cannot be refused. No error of the close event gets
// out, so the remaining windows are still closed.
void Window::force_close_for_halt() {
  if (closed_) return;
  closed_ = true;
  forget_open(this);
  if (qtimer_) qtimer_->stop();
  try {
    close_event();
  } catch (const RuntimeError& e) {
    report_runtime_error(e);
  } catch (...) {
  }
  finish_close();
}

int Window::close_with_return(const Parm& value) {
  if (closed_ || closing_) return -1;
  const Parm old = close_value_;
  // Stored before closing because finish_close records it; a refused close puts the old value
  // back.
  close_value_ = value;
  close_value_.has_value = true;
  const int r = close_window();
  if (r != 1) close_value_ = old;
  return r;
}

void Window::closeEvent(QCloseEvent* e) {
  e->ignore();  // closing is ours: close_window() hides the window
  // The close box does nothing while a blocking call is in progress.
  if (closed_ || !close_box_ || halting() || in_blocking_call()) return;
  run_event_script([this] { close_window(); });
}

// The base version would end the dialog without asking closequery_event, so it is not called.
void Window::reject() {
  if (closed_ || !close_box_ || halting() || in_blocking_call()) return;
  run_event_script([this] { close_window(); });
}

// While the window is open this is only a request to close, which may be refused, and `r` is
// dropped. Once it is closed, the call passes to QDialog.
void Window::done(int r) {
  if (closed_) {
    QDialog::done(r);
    return;
  }
  run_event_script([this] { close_window(); });
}

// ----------------------------------------------------------- timers

void Window::timer(double seconds) {
  // Negative values and NaN become 0, so "greater than 0" is the one test for a timer that is set.
  timer_seconds_ = seconds > 0 ? seconds : 0;
  if (!qtimer_) {
    qtimer_ = new QTimer(this);
    QObject::connect(qtimer_, &QTimer::timeout, this, [this] { timer_tick(); });
  }
  if (timer_seconds_ > 0 && !g_manual_timers && !closed_) {
    // Seconds to milliseconds: 1.5 gives 1500. 0.0004 rounds to 0 and is raised to 1, since a zero
    // interval would fire on every pass of the event loop.
    qtimer_->start(std::max(1, static_cast<int>(std::lround(timer_seconds_ * 1000.0))));
  } else {
    // With manual timers timer_seconds_ keeps its value here; fire_timer() goes by it and not by
    // the QTimer.
    qtimer_->stop();
  }
}

void Window::timer_tick() {
  assert_interface_thread("a window timer");
  if (closed_ || halting()) return;
  if (in_blocking_call()) {
    // One tick, delivered when the call has returned (ticks that came due
    // meanwhile count as one).
    if (!tick_held_) {
      tick_held_ = true;
      QPointer<Window> self(this);
      after_blocking_call([self] {
        if (self.isNull()) return;
        // Cleared before the tick, so that it can be held again if another blocking call is in
        // progress by then.
        self->tick_held_ = false;
        // A timer stopped during the wait loses its held tick.
        if (self->timer_seconds_ > 0) self->timer_tick();
      });
    }
    return;
  }
  run_event_script([this] { timer_event(); });
}

bool Window::fire_timer() {
  assert_interface_thread("a window timer");
  if (closed_ || halting() || timer_seconds_ <= 0) return false;
  run_event_script([this] { timer_event(); });
  return true;
}

// Read only in timer(): a QTimer already running keeps ticking until timer() is called again.
void set_manual_timers(bool manual) { g_manual_timers = manual; }
bool manual_timers() { return g_manual_timers; }

// ----------------------------------------------------------- layout

int Window::ux(int units) { return static_cast<int>(std::lround(units * 7.0 / 32.0)); }
// The axes differ: 320 units are 70 pixels across but 80 down. Halves round away from zero, so
// uy(2) is 1.
int Window::uy(int units) { return static_cast<int>(std::lround(units / 4.0)); }

void Window::set_units_geometry(QWidget* w, int x, int y, int width, int height) {
  if (!w) return;
  w->setGeometry(ux(x), uy(y), ux(width), uy(height));
}

void Window::set_units_size(int width, int height) { resize(ux(width), uy(height)); }

QFont make_font(const std::string& face, int points, bool bold, bool underline, bool italic) {
  // The initialiser of a local static runs on the first call only, so Qt's process-wide
  // substitution table is filled once.
  static const bool substitutes = [] {
    const QStringList cjk{"WenQuanYi Zen Hei", "WenQuanYi Micro Hei", "Noto Sans CJK SC",
                          "Droid Sans Fallback"};
    for (const char* f : {"宋体", "SimSun", "新宋体", "NSimSun", "黑体", "SimHei", "楷体",
                          "仿宋", "微软雅黑", "Microsoft YaHei", "MS Sans Serif", "Arial",
                          "Tahoma", "System"})
      QFont::insertSubstitutions(QString::fromUtf8(f), cjk);
    return true;
  }();
  (void)substitutes;
  QFont f(QString::fromStdString(face));
  // Qt accepts only positive point sizes; otherwise the default size stays.
  if (points > 0) f.setPointSize(points);
  f.setBold(bold);
  f.setUnderline(underline);
  f.setItalic(italic);
  return f;
}

QColor color_from_long(int32_t rgb) {
  // Unsigned, so that the shifts bring in no sign bits; the top byte is ignored. 65280 gives (0,
  // 255, 0).
  const uint32_t v = static_cast<uint32_t>(rgb);
  return QColor(static_cast<int>(v & 0xff), static_cast<int>((v >> 8) & 0xff),
                static_cast<int>((v >> 16) & 0xff));
}

// ----------------------------------------------------------- the first focus

namespace {
// isVisibleTo() instead of isVisible(): the window is not shown yet, and this asks whether the
// control will be once it is.
bool takes_tab_focus(const QWidget* w, const QWidget* window) {
  return w->isEnabled() && w->isVisibleTo(window) && (w->focusPolicy() & Qt::TabFocus);
}
}  // namespace

void Window::focus_first_in_tab_order() {
  if (focusWidget()) return;  // the open event chose
  QWidget* best = nullptr;
  int best_order = 0;
  for (QWidget* c : findChildren<QWidget*>()) {
    const QVariant v = c->property("tab_order");
    if (!v.isValid()) continue;
    const int order = v.toInt();
    // Only a strictly lower position replaces the best: of 20, 10 and 10, the first 10 found wins.
    if (order <= 0 || (best && order >= best_order)) continue;
    if (!c->isEnabled() || !c->isVisibleTo(this)) continue;
    // A composite control may carry the tab position while only a widget inside it takes the
    // focus.
    QWidget* target = takes_tab_focus(c, this) ? c : nullptr;
    for (QWidget* inner : c->findChildren<QWidget*>()) {
      if (target) break;
      if (takes_tab_focus(inner, this)) target = inner;
    }
    // A control with nothing to focus does not count, so the next higher position can still win.
    if (!target) continue;
    best = target;
    best_order = order;
  }
  if (!best) return;
  best->setFocus(Qt::TabFocusReason);
  // The focus is shown from the start, as after a Tab, once the window is
  // active: the operator sees what a key reaches.
  show_focus_cue_ = true;
}

void Window::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  if (e->type() != QEvent::ActivationChange || !show_focus_cue_ || !isActiveWindow()) return;
  // One activation only; later ones leave the focus display alone.
  show_focus_cue_ = false;
  setAttribute(Qt::WA_KeyboardFocusChange);
  if (QWidget* f = focusWidget()) f->update();
}

// ----------------------------------------------------------- opening

bool Window::begin_open(const Parm& p) {
  assert_interface_thread("the opening of a window");
  rethrow_if_halting();
  if (std::find(g_open.begin(), g_open.end(), this) != g_open.end()) return false;  // open already
  set_parm(p);
  // The first opening leaves the generation as it is, so events posted before it are still
  // delivered.
  if (closed_) ++generation_;  // opened again
  closed_ = false;
  // Otherwise a close without a value would return the one from the previous opening.
  close_value_ = Parm{};
  // Listed before the open event, so that the event can find its window and a halt during it
  // closes the window.
  g_open.push_back(this);
  transcript().record("open", {{"class", class_name()}});
  run_event_script([this] { open_event(); });
  rethrow_if_halting();
  if (!closed_) focus_first_in_tab_order();
  // Also true when the open event closed the window, so callers must test closed_ before showing
  // it.
  return true;
}

Parm run_modal(Window& w, const Parm& p) {
  if (!w.begin_open(p)) return Parm{};
  if (!w.closed_) {
    w.in_modal_loop_ = true;
    w.exec();
    w.in_modal_loop_ = false;
  }
  rethrow_if_halting();
  if (!w.closed_) {
    // The loop ended from outside (the application quit): the window is gone.
    w.closed_ = true;
    // Neither closequery_event nor close_event runs on this path.
    forget_open(&w);
    if (w.qtimer_) w.qtimer_->stop();
    w.finish_close();
  }
  return w.close_value_;
}

namespace {
// The window on screen that a new top-level window opens from: the newest
// open window that is visible.
Window* visible_opener(const Window& except) {
  // `except` is needed because begin_open has already listed the new window.
  for (auto it = g_open.rbegin(); it != g_open.rend(); ++it) {
    if (*it != &except && (*it)->isVisible() && (*it)->isWindow()) return *it;
  }
  return nullptr;
}
}  // namespace

void run_modeless(Window& w, const Parm& p) {
  if (!w.begin_open(p)) return;
  if (!w.closed_) {
    // A box without a parent belongs to the window that opened it and stays
    // above it (the window manager keeps a transient window over its owner).
    if (w.isWindow() && !w.parentWidget()) {
      if (Window* opener = visible_opener(w)) {
        // Creates the native window; before that, windowHandle() is null and no owner could be
        // set.
        w.winId();
        if (QWindow* handle = w.windowHandle()) handle->setTransientParent(opener->window()->windowHandle());
      }
    }
    w.show();
    w.repaint();  // painted now, before the caller's long work starts
  }
}

// A copy, so callers can close windows while going through it.
std::vector<Window*> open_windows() { return g_open; }

Window* find_open_window(const std::string& class_name) {
  for (auto it = g_open.rbegin(); it != g_open.rend(); ++it) {
    if ((*it)->class_name() == class_name) return *it;
  }
  return nullptr;
}

// ----------------------------------------------------------- event delivery

void run_window_event(QObject* context, const std::function<void()>& body) {
  assert_interface_thread("a window event");
  if (halting()) return;
  if (in_blocking_call()) {
    QPointer<QObject> ctx(context);
    after_blocking_call([ctx, body] {
      if (!ctx.isNull()) run_window_event(ctx, body);
    });
    return;
  }
  // The nearest Window above the context decides; a context with none above it runs without this
  // check.
  for (QObject* o = context; o; o = o->parent()) {
    if (auto* w = dynamic_cast<Window*>(o)) {
      if (w->is_closed()) return;
      break;
    }
  }
  run_event_script(body);
}

QMetaObject::Connection connect_clicked(QAbstractButton* button, std::function<void()> body) {
  return QObject::connect(button, &QAbstractButton::clicked, button,
                          [button, body = std::move(body)](bool) { run_window_event(button, body); });
}

int exec_local_loop(QEventLoop& loop) {
  // A loop started after a halt would have missed the exit request sent to the running loops.
  rethrow_if_halting();
  g_loops.push_back(&loop);
  const int r = loop.exec();
  g_loops.erase(std::remove(g_loops.begin(), g_loops.end(), &loop), g_loops.end());
  rethrow_if_halting();
  return r;
}

void detail_close_all_windows_for_halt() {
  for (QEventLoop* l : g_loops) l->exit(0);
  // Copied because each forced close erases from g_open; newest first, so a box goes before the
  // window that opened it.
  std::vector<Window*> open = g_open;
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    // A close event may have destroyed a window opened later; skip those.
    if (std::find(g_open.begin(), g_open.end(), *it) == g_open.end()) continue;
    (*it)->force_close_for_halt();
  }
}

namespace detail {
void close_all_windows_for_halt() { detail_close_all_windows_for_halt(); }
}  // namespace detail

}  // namespace pb
