// The runtime's tests run inside a widget application without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("VOREL_REAL_CLOCK");  // the tests never touch the machine's clock
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests start the program afresh instead of forking a process
  // that has Qt's threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
