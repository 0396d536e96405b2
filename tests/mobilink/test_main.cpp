// The MobiLink runtime's tests run inside a widget application without a
// display, so that the run function keeps a real event loop going.
#include "support/test_main.h"

int main(int argc, char** argv) { return test_support::run_widget_tests(argc, argv); }
