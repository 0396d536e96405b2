/*
 * Restricts the calling process and holds the process-wide switch for the test facilities.
 */
#include "platform/guard.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>

#include "platform/files.h"

namespace pb {

namespace {
std::atomic<bool> g_test_facilities{false};
}  // namespace

void guard_process() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::umask(077);
}

void set_test_facilities(bool on) {
  // The flag changes before reset_file_faults() runs; setting the same value again leaves the
  // fault counters alone.
  if (g_test_facilities.exchange(on) != on) reset_file_faults();
}

bool test_facilities_enabled() { return g_test_facilities.load(); }

}  // namespace pb
