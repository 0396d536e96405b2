#include "platform/blocking.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QWindow>
#include <exception>
#include <thread>
#include <vector>

namespace pb {

namespace {

bool g_in_call = false;                      // user-interface thread only
std::vector<std::function<void()>> g_held;  // held back during the call

// How long the start of a call waits for windows just shown to be mapped by
// the window system, so that they are painted before the work starts.
constexpr int kExposeWaitMs = 300;

// Whether a window has been shown since the previous call waited for the
// window system; true at the start, when nothing has been watched yet.
bool g_window_shown = true;  // user-interface thread only

// Notes every window that is shown, for the next call's wait.
class ShowWatcher : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Show && watched->isWindowType()) g_window_shown = true;
    return QObject::eventFilter(watched, e);
  }
};

// Watches the application for windows being shown; installed once per
// application object, at its first call (before it nothing was watched, and
// g_window_shown is true for that call).
void watch_shown_windows() {
  static QPointer<ShowWatcher> watcher;
  if (watcher) return;
  g_window_shown = true;
  watcher = new ShowWatcher;
  watcher->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(watcher);
}

bool on_ui_thread() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  return app && QThread::currentThread() == app->thread();
}

// Queues `fn` on the user-interface thread; should a blocking call be in
// progress when it comes up, it waits for that call to return.
void queue(std::function<void()> fn) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [fn = std::move(fn)]() mutable {
        if (g_in_call) {
          g_held.push_back(std::move(fn));
        } else {
          fn();
        }
      },
      Qt::QueuedConnection);
}

// Paints every window on screen, including those shown just before the call
// whose mapping the window system has not yet reported; the wait for these
// is made only when a window has been shown since the previous call.
void paint_windows_on_screen() {
  watch_shown_windows();
  if (!g_window_shown) {
    QCoreApplication::processEvents();
    return;
  }
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    QCoreApplication::processEvents();
    bool all_exposed = true;
    for (QWindow* win : QGuiApplication::topLevelWindows()) {
      if (win->isVisible() && !win->isExposed() && !(win->windowStates() & Qt::WindowMinimized))
        all_exposed = false;
    }
    if (all_exposed || waited.elapsed() >= kExposeWaitMs) break;
    QThread::msleep(5);
  }
  g_window_shown = false;
}

// Drops the operator's input while a call is in progress: mouse buttons,
// the wheel, keys and the shortcuts and menus that they reach, and the
// window manager's close requests. A box or a window follows every wait, so
// nothing given blindly during it is carried over to that.
class InputDropper : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::NonClientAreaMouseButtonPress:
      case QEvent::NonClientAreaMouseButtonRelease:
      case QEvent::NonClientAreaMouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::ContextMenu:
      case QEvent::InputMethod:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
        return true;
      case QEvent::Close:
        return e->spontaneous();  // the close box; a program's own closing goes on
      default:
        return QObject::eventFilter(watched, e);
    }
  }
};

}  // namespace

bool in_blocking_call() { return g_in_call; }

void after_blocking_call(std::function<void()> fn) {
  if (g_in_call) {
    g_held.push_back(std::move(fn));
  } else if (QCoreApplication::instance()) {
    queue(std::move(fn));
  }
}

void run_blocking_call(const std::function<void()>& work) {
  if (g_in_call || !on_ui_thread()) {
    work();
    return;
  }
  g_in_call = true;
  struct Release {
    ~Release() {
      g_in_call = false;
      std::vector<std::function<void()>> held;
      held.swap(g_held);
      for (auto& fn : held) queue(std::move(fn));
    }
  } release;

  // Input given from here on is dropped, also what is already waiting.
  InputDropper dropper;
  QCoreApplication::instance()->installEventFilter(&dropper);
  paint_windows_on_screen();

  QEventLoop loop;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  // Repaints and window-system events; the operator's input arrives and
  // is dropped, so that none of it waits for the end of the call.
  loop.exec();
  worker.join();
  QCoreApplication::instance()->removeEventFilter(&dropper);
  if (error) std::rethrow_exception(error);
}

}  // namespace pb
