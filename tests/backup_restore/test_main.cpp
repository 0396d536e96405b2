// The backup window's tests run inside a widget application without a
// display, with manual window timers and a clock that never really waits.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/window.h"
#include "backup_child.h"
#include "restore_child.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("VOREL_REAL_CLOCK");  // the tests never touch the machine's clock
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  pb::set_manual_timers(true);
  if (std::getenv("VOREL_RESTORE_CHILD")) return backup_test::run_restore_child();
  if (std::getenv("VOREL_BACKUP_CHILD")) return backup_test::run_backup_child();
  return RUN_ALL_TESTS();
}
