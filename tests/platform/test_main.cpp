// The runtime's tests run inside a widget application without a display.
#include "support/test_main.h"

int main(int argc, char** argv) {
  return test_support::run_widget_tests(argc, argv, {.threadsafe_death_tests = true});
}
