// The MobiLink driver's tests run inside a widget application without a
// display, so that windows can be made and runs keep a real event loop going.
#include "support/test_main.h"

int main(int argc, char** argv) { return test_support::run_widget_tests(argc, argv); }
