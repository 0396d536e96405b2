// Module windows: Qt dialogs with the runtime's window model.
//
// - A window is opened modally with a parameter (OpenWithParm) and may close
//   with a value (CloseWithReturn). Its open event runs before it is shown; a
//   window that closes itself there is never shown.
// - A window closed inside one of its own running events stays alive until
//   that event (and every call below it on the stack) has returned: closing
//   only marks it and leaves its modal loop; the opener destroys it after the
//   loop has returned.
// - Events can be called by name with arguments (the MobiLink relay), posted
//   (run once the current script has ended), and fired by a window timer.
// - Every event delivered by the runtime runs inside run_event_script, so a
//   runtime error ends only that script and an orderly end unwinds everything.
//
// Control names are the Qt object names of the child widgets; the scripted
// mode finds controls by them.
#pragma once

#include <QDialog>
#include <QFont>
#include <QPointer>
#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/nullable.h"
#include "platform/runtime.h"
#include "platform/value.h"

class QAbstractButton;
class QEventLoop;
class QTimer;
class QWidget;

namespace pb {

// The message object's parameters: what a window is opened with, and what it
// closes with.
struct Parm {
  String string_parm = null;
  double double_parm = 0;
  std::any object_parm;  // a structure travels by value (copied)
  bool has_value = false;  // false: the window closed without a value
};
inline Parm string_parm(const String& s) {
  Parm p;
  p.string_parm = s;
  p.has_value = true;
  return p;
}
template <class T>
Parm object_parm(const T& v) {
  Parm p;
  p.object_parm = v;
  p.has_value = true;
  return p;
}

class Window : public QDialog {
 public:
  explicit Window(std::string class_name, QWidget* parent = nullptr);
  ~Window() override;

  const std::string& class_name() const { return class_name_; }

  // The parameter the window was opened with.
  const Parm& parm() const { return parm_; }

  // ----- events by name
  using EventFn = std::function<int32_t(const Args&)>;
  void define_event(const std::string& name, EventFn fn);
  bool has_event(const std::string& name) const;
  enum class Dispatch { Ran, NoSuchEvent, Failed };
  // Runs the named event synchronously. Failed: the event raised a runtime
  // error (not reported here; the caller decides, and finds it in `raised`
  // when given) or its handler refused the arguments (`raised` then stays
  // empty). A HaltApplication passes through.
  Dispatch trigger_event(const std::string& name, const Args& args, int32_t* result = nullptr,
                         std::optional<RuntimeError>* raised = nullptr);
  // Runs the named event after the current script has ended, unless the
  // window has been closed by then.
  void post_event(const std::string& name, Args args = {});

  // ----- lifecycle (override in module windows)
  virtual void open_event() {}
  virtual int closequery_event() { return 0; }  // 1 refuses the close
  virtual void close_event() {}
  virtual void timer_event() {}

  // Close(w): runs closequery and close; the modal loop is left once the
  // running script has returned. Returns 1 when closed, -1 when refused or
  // already closed.
  int close_window();
  int close_with_return(const Parm& value);
  bool is_closed() const { return closed_; }

  // Window timer: `seconds` 0 stops it. With manual timers (tests, scripted
  // mode) nothing ticks by itself; fire_timer() runs one tick.
  void timer(double seconds);
  double timer_interval() const { return timer_seconds_; }
  // Returns true when a tick ran (the timer is set and the window open).
  bool fire_timer();

  // Runs `fn` each time the window closes, after its close event and before
  // it hides (what watches a window's final state, such as its log boxes).
  void add_close_listener(std::function<void()> fn) { close_listeners_.push_back(std::move(fn)); }

  // Whether the title bar's close and Escape close the window.
  void set_close_box(bool enabled) { close_box_ = enabled; }

  // ----- the focus at opening
  // Unless the open event gave the focus to a control, it goes to the
  // enabled, visible control with the lowest non-zero tab position (the
  // controls' "tab_order" property) that can take the focus, or into the
  // first such control inside it; the opening calls it after the open event.
  void focus_first_in_tab_order();

  // ----- controls and layout
  template <class T = QWidget>
  T* control(const std::string& name) const {
    return findChild<T*>(QString::fromStdString(name));
  }
  // Layout units to pixels: one factor per axis.
  static int ux(int units);
  static int uy(int units);
  void set_units_geometry(QWidget* w, int x, int y, int width, int height);
  void set_units_size(int width, int height);

  // ----- used by open_modal
  void set_parm(const Parm& p) { parm_ = p; }
  const Parm& close_value() const { return close_value_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;  // shows the first focus
  void reject() override;  // Escape
  // accept()/done() called by a control go through close_window().
  void done(int r) override;

 private:
  std::string class_name_;
  Parm parm_;
  Parm close_value_;
  std::map<std::string, EventFn> events_;
  std::vector<std::function<void()>> close_listeners_;
  bool closed_ = false;
  bool in_modal_loop_ = false;
  bool close_box_ = true;
  bool closing_ = false;
  bool show_focus_cue_ = false;  // the first focus is to be shown on activation
  unsigned generation_ = 0;  // counts the openings; posted events keep theirs
  void finish_close();
  void force_close_for_halt();
  friend void detail_close_all_windows_for_halt();
  double timer_seconds_ = 0;
  QTimer* qtimer_ = nullptr;
  bool tick_held_ = false;  // a tick waits for a blocking call to return
  void timer_tick();
  // Runs a posted event, held back while a blocking call is in progress.
  static void deliver_posted(QPointer<Window> w, unsigned generation, const std::string& name,
                             const Args& args);
  // The common start of run_modal and run_modeless: false when the window
  // is open already; otherwise takes `p`, counts a reopening, records the
  // opening and runs the open event.
  bool begin_open(const Parm& p);
  friend Parm run_modal(Window& w, const Parm& p);
  friend void run_modeless(Window& w, const Parm& p);
};

// Opens `w` modally with `p`: runs its open event, shows it unless the open
// event closed it, blocks until it closes, and returns its close value. An
// orderly end requested inside continues in the caller.
Parm run_modal(Window& w, const Parm& p = {});

// Creates a window of class W, opens it modally and destroys it afterwards.
template <class W, class... A>
Parm open_modal(const Parm& p, A&&... ctor_args) {
  W w(std::forward<A>(ctor_args)...);
  return run_modal(w, p);
}

// Opens `w` without blocking (please-wait boxes): runs its open event and
// paints it at once, before the caller's long work starts. A window without
// a parent stays above the window on screen that opened it.
void run_modeless(Window& w, const Parm& p = {});

// IsValid for a window reference that may outlive its window.
inline bool IsValid(const QPointer<Window>& w) { return !w.isNull() && !w->is_closed(); }

// The windows open now, oldest first (the scripted mode finds them by class).
std::vector<Window*> open_windows();
Window* find_open_window(const std::string& class_name);

// Runs `body` as an event script when `w` (which may be null) is still open
// and the application is not ending; what Qt signal handlers of module
// windows go through.
void run_window_event(QObject* context, const std::function<void()>& body);

// Connects a button's clicked signal to `body`, run as an event script of the
// runtime (a runtime error ends only that script; nothing runs once the
// window has been closed or the application is ending).
QMetaObject::Connection connect_clicked(QAbstractButton* button, std::function<void()> body);

// The same for any signal of `sender`; the arguments of the signal are
// dropped.
template <class Sender, class Signal>
QMetaObject::Connection connect_event(Sender* sender, Signal signal, std::function<void()> body) {
  return QObject::connect(sender, signal, sender, [sender, body = std::move(body)](auto&&...) {
    run_window_event(sender, body);
  });
}

// Runs a local event loop (waiting inside a script while events arrive): an
// orderly end requested inside leaves it and continues in the caller.
int exec_local_loop(QEventLoop& loop);

// Manual timers for tests and the scripted mode.
void set_manual_timers(bool manual);
bool manual_timers();

// A font of the module's windows ("宋体" at 9 points ...). Faces that this
// machine lacks fall back to an installed CJK face (WenQuanYi Zen Hei), so
// the Chinese texts render.
QFont make_font(const std::string& face, int points, bool bold = false, bool underline = false,
                bool italic = false);

// Colours are the runtime's long values: red + 256 * green + 65536 * blue.
QColor color_from_long(int32_t rgb);

}  // namespace pb
