#include "platform/blocking.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <exception>
#include <thread>
#include <vector>

namespace pb {

namespace {

bool g_in_call = false;                      // user-interface thread only
std::vector<std::function<void()>> g_held;  // held back during the call

// A graphical application (QGuiApplication or QApplication), asked by class
// name so that this file needs Qt Core only.
bool on_ui_thread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && app->inherits("QGuiApplication") && QThread::currentThread() == app->thread();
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

// Paints the windows on screen before the work starts: the user-interface
// library installs this (blocking_ui.cpp); without it, the events waiting
// are processed once.
void (*g_paint_windows)() = nullptr;

void paint_windows_on_screen() {
  if (g_paint_windows) {
    g_paint_windows();
  } else {
    QCoreApplication::processEvents();
  }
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

namespace detail {
void set_window_painter(void (*paint)()) { g_paint_windows = paint; }
}  // namespace detail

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
