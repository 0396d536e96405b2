// vorel-syncserver: runs the synchronisation server stand-in on its own.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "syncserver.h"

namespace {
// The handler only sets this flag, since little else may be done inside a signal handler; the
// shutdown itself runs in main(). volatile sig_atomic_t is the type a handler may write.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  int port = 2439;
  std::string state = "syncserver.db", address = "127.0.0.1";
  syncserver::Scenario scenario;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf(
          "usage: vorel-syncserver [--port N] [--state FILE] [--address A] [--scenario S]...\n"
          "Runs the synchronisation server stand-in (default port 2439 on 127.0.0.1;\n"
          "port 0 picks a free one). The bound port is printed on standard output.\n"
          "--scenario S (repeatable) makes every answer otherwise:\n%s",
          syncserver::kScenarioHelp);
      return 0;
    } else if (a == "--scenario" && i + 1 < argc) {
      // Repeated options add up in one scenario: "delay:500" and "refuse:7" give a late refusal.
      // For the same kind the last one wins.
      std::string err = syncserver::apply_scenario_option(scenario, argv[++i]);
      if (!err.empty()) {
        std::fprintf(stderr, "vorel-syncserver: %s\n", err.c_str());
        return 2;
      }
    } else if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--state" && i + 1 < argc) {
      state = argv[++i];
    } else if (a == "--address" && i + 1 < argc) {
      address = argv[++i];
    } else {
      // An option that needs a value but stands last on the line ends up here too.
      std::fprintf(stderr, "vorel-syncserver: unknown option %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  syncserver::SyncServer server;
  int bound = server.start(port, state, address);
  if (bound < 0) {
    std::fprintf(stderr, "vorel-syncserver: cannot listen on %s:%d\n", address.c_str(), port);
    return 1;
  }
  server.set_scenario(scenario);
  // With --port 0 this is the only way to learn the port. It is flushed because stdout to a pipe
  // is buffered, and a script waiting for the number would hang.
  std::printf("%d\n", bound);
  std::fflush(stdout);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  while (!g_stop) ::pause();
  server.stop();
  return 0;
}
