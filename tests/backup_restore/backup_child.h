// The backup child mode of the backup tests' program: with VOREL_BACKUP_CHILD
// set, it runs one paired backup (shl_5) on the installation named by
// VOREL_BACKUP_CHILD_INSTALL, answering every box with its first button,
// and ends; the interrupted-backup tests start it and kill it part-way.
#pragma once

namespace backup_test {

// The child's exit status: 0 the backup ran to its end.
int run_backup_child();

}  // namespace backup_test
