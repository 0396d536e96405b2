// The blocking call's user-interface side: before the work starts, every
// window on screen is painted, including those shown just before the call
// whose mapping the window system has not yet reported. The call itself
// (blocking.cpp) needs Qt Core only; this part is installed into it when the
// program starts, for every program that links the user-interface library.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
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

void paint_windows_on_screen() {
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
}

const bool g_installed = (detail::set_window_painter(&paint_windows_on_screen), true);

}  // namespace

}  // namespace pb

// Named in the library's link options (src/platform/CMakeLists.txt), so that
// this file is linked into every program that links the user-interface
// library even though nothing calls it by name.
extern "C" const bool vorel_blocking_ui_installed = pb::g_installed;
