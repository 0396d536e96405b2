// The blocking call's user-interface side: before the work starts, every
// window on screen is painted, including those shown just before the call
// whose mapping the window system has not yet reported. The call itself
// (blocking.cpp) needs Qt Core only; this part is installed into it when the
// program starts, for every program that links the user-interface library.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QWindow>

namespace pb {

namespace detail {
// blocking.cpp: what the start of a blocking call runs to paint the windows.
void set_window_painter(void (*paint)());
}  // namespace detail

namespace {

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

// The wait for windows not yet mapped is made only when a window has been
// shown since the previous call.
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

const bool g_installed = (detail::set_window_painter(&paint_windows_on_screen), true);

}  // namespace

}  // namespace pb

// Named in the library's link options (src/platform/CMakeLists.txt), so that
// this file is linked into every program that links the user-interface
// library even though nothing calls it by name.
extern "C" const bool vorel_blocking_ui_installed = pb::g_installed;
