// The session's tests run inside a widget application without a display,
// with manual window timers and a clock that never really waits.
#include "support/test_main.h"

int main(int argc, char** argv) {
  return test_support::run_widget_tests(argc, argv,
                                        {.manual_timers = true, .threadsafe_death_tests = true});
}
