// The console's tests run inside a widget application without a display,
// with manual window timers and a clock that never really waits.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/window.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("VOREL_REAL_CLOCK");  // the tests never touch the machine's clock
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  pb::set_manual_timers(true);
  return RUN_ALL_TESTS();
}
