// The child mode of the backup tests' program: with VOREL_RESTORE_CHILD set
// ("pair" or "business"), it runs one restore on the installation named by
// VOREL_RESTORE_CHILD_INSTALL from the archive VOREL_RESTORE_CHILD_ARCHIVE,
// answering every box with its first button, and ends; the interrupted-
// restore tests start it and kill it between two file operations.
#pragma once

namespace backup_test {

// The child's exit status: 0 the restore ran to its end.
int run_restore_child();

}  // namespace backup_test
