// The host tests run with a widget application, on the offscreen platform
// unless QT_QPA_PLATFORM names another.
#include "support/test_main.h"

int main(int argc, char** argv) {
  return test_support::run_widget_tests(argc, argv, {.keep_chosen_platform = true});
}
