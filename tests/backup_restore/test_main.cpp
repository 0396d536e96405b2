// The backup window's tests run inside a widget application without a
// display, with manual window timers and a clock that never really waits;
// the same program is the backup's and the restore's child process.
#include "backup_child.h"
#include "restore_child.h"
#include "support/test_main.h"

int main(int argc, char** argv) {
  return test_support::run_widget_tests(
      argc, argv,
      {.manual_timers = true,
       .children = {{"VOREL_RESTORE_CHILD", backup_test::run_restore_child},
                    {"VOREL_BACKUP_CHILD", backup_test::run_backup_child}}});
}
