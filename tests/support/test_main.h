// The main function of the test programs that need a widget application:
// GoogleTest and a QApplication on the offscreen platform, so that windows
// can be made and runs keep a real event loop going without a display.
// The tests never touch the machine's clock (VOREL_REAL_CLOCK is cleared).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/window.h"

namespace test_support {

struct TestMainOptions {
  // Window timers fire only when a test lets them (pb::set_manual_timers).
  bool manual_timers = false;
  // Death tests start the program afresh instead of forking a process that
  // has Qt's threads running.
  bool threadsafe_death_tests = false;
  // A platform named in QT_QPA_PLATFORM stays (offscreen otherwise).
  bool keep_chosen_platform = false;
  // Roles of the program as a child process of a test: when the variable is
  // set, the function runs instead of the tests and its result is the exit
  // code.
  std::vector<std::pair<const char*, int (*)()>> children;
};

inline int run_widget_tests(int argc, char** argv, const TestMainOptions& options = {}) {
  if (!options.keep_chosen_platform || !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("VOREL_REAL_CLOCK");
  ::testing::InitGoogleTest(&argc, argv);
  if (options.threadsafe_death_tests) GTEST_FLAG_SET(death_test_style, "threadsafe");
  QApplication app(argc, argv);
  if (options.manual_timers) pb::set_manual_timers(true);
  for (const auto& [variable, child] : options.children)
    if (std::getenv(variable)) return child();
  return RUN_ALL_TESTS();
}

}  // namespace test_support
