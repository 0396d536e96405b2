// What a program of the system allows others to see of it, and which test
// facilities it lets act.
#pragma once

namespace pb {

// Called first thing in main() of every program that holds the database
// password and key (the host, the installation maker, the synchronisation
// client): the process is made non-dumpable, which keeps its memory out of
// core files (whatever the core pattern, a pipe to a collector included)
// and keeps other processes of the user from attaching a debugger to it or
// reading its memory, and its core file limit is set to 0 (soft and hard,
// inherited by what it starts). Its file creation mask becomes 077: every
// file and folder it creates is its user's alone whatever the mask it was
// started with (files that need other modes are given them explicitly).
//
// A non-dumpable process's /proc entries belong to root: a process of the
// same user that is not root no longer sees which files it holds open
// (open_in_any_process in files.h), nor its command line.
void guard_process();

// The test facilities (the file functions' faults of VOREL_TEST_FILE_FAULTS,
// the synchronisation client's test options) act only in an installation
// that the installation maker marked for tests; the host switches them on
// when it loads such an installation, and a test program that has no
// installation switches them on itself. Off by default.
void set_test_facilities(bool on);
bool test_facilities_enabled();

}  // namespace pb
