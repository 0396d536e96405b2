// vorel-central: the central-service stand-in (SyncServices on loopback) and,
// when built with it, the synchronisation server stand-in, sharing one state
// file.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "central_stub.h"
#include "syncserver.h"

namespace {

// Written from a signal handler, hence volatile std::sig_atomic_t. The handler does no more than
// set it; main looks at it about every 100 ms and stops the servers itself, outside signal
// context.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// The marker @SYNC@ must stay alone on its line: usage() searches for it together with its newline
// and swaps in the scenario list there.
const char* kUsage = R"(usage: vorel-central [options]

Serves the central synchronisation web service SyncServices at
http://HOST:PORT/syncservice/syncservices.asmx (GET ?wsdl: the description,
POST: the ten operations) until interrupted.

  --state FILE          state file (SQLite; made when missing) [central-state.db]
  --host ADDR           address to listen on [127.0.0.1]
  --port N              port to listen on; 0 picks a free one [8080]
  --namespace NS        target namespace [http://tempuri.org/]
  --sync-port N         also run the synchronisation server stand-in on port N
  --sync-scenario S     make that synchronisation server answer otherwise
                        (repeatable; S is one of:)
@SYNC@
  --version V|null      product version that GetVorelVersion names
  --server HOST:PORT    add a free synchronisation server (repeatable)
  --offset COMMNO=N|null  central offset of an office
  --queue COMMNO        put an office in the queue
  --ghosts N            put N other offices in the queue ahead
  --advance N           other offices served per GetSortId poll
  --ticket-expiry SECONDS
                        drop a ticket whose office has not asked about it for
                        this long [60]
  --scenario OP=KIND[:NUMBER][:TEXT]
                        make OP ("wsdl" for the description, "*" for every
                        operation) answer otherwise; KIND is one of
                          fault          a SOAP fault (soap:Server) with TEXT
                          http_error     HTTP status NUMBER [500]
                          delay          answer after NUMBER milliseconds
                          answer         the result holds TEXT
                          noport         (wsdl) no SOAP 1.1 port
                          notwsdl        (wsdl) XML that is no description
                        and, for tests of a client only, answers that are
                        invalid against the stand-in's own description:
                          nil            the result is xsi:nil
                          absent         no result element (valid for a
                                         string result only)
                          empty          an empty result (valid for a string
                                         result only)
                          malformed      a body that is no well-formed XML
                                         (TEXT: the body)
  --help                this text
)";

std::string usage() {
  std::string text = kUsage;
  std::string help;
  std::string lines = syncserver::kScenarioHelp;
  // Indents line by line and relies on the list ending with a newline. Without one, find would
  // give npos, nl + 1 would wrap to 0 and the loop would begin again.
  for (size_t at = 0; at < lines.size();) {
    size_t nl = lines.find('\n', at);
    // The + 1 keeps the newline: for "ab\ncd\n" the first pass has at 0 and nl 2, copies 3
    // characters and goes on at 3.
    help += "    " + lines.substr(at, nl - at + 1);
    at = nl + 1;
  }
  // 7 is the length of the marker with its newline; the last line of the list brings its own.
  text.replace(text.find("@SYNC@\n"), 7, help);
  return text;
}

}  // namespace

// Returns 2 for a command line that it cannot use, 1 when a server cannot start, and 0 after
// --help or an ordered stop.
int main(int argc, char** argv) {
  central_stub::Options options;
  options.state_file = "central-state.db";
  options.port = 8080;
  // Negative means that no synchronisation server is wanted; 0 is a real request and passes the >=
  // 0 test below.
  int sync_port = -1;
  // Held back until the whole line is read, because the Server is built from the finished options:
  // --state counts even when it comes after --server. Names not known here land in this list too,
  // for apply_option to judge.
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::string> sync_scenarios;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << usage();
      return 0;
    }
    // Runs before the name is looked at, so an unknown option at the end of the line is also told
    // that it wants a value.
    if (i + 1 >= argc) {
      std::cerr << "vorel-central: " << a << " wants a value\n" << usage();
      return 2;
    }
    std::string v = argv[++i];
    try {
      // std::stoi throws on text that does not start with a number or is out of range; the catch
      // turns that into a message naming the option.
      if (a == "--state") options.state_file = v;
      else if (a == "--host") options.bind_host = v;
      else if (a == "--port") options.port = std::stoi(v);
      else if (a == "--namespace") options.target_namespace = v;
      else if (a == "--sync-port") sync_port = std::stoi(v);
      else if (a == "--sync-scenario") sync_scenarios.push_back(v);
      else settings.emplace_back(a, v);
    } catch (const std::exception&) {
      std::cerr << "vorel-central: bad value for " << a << ": " << v << "\n";
      return 2;
    }
  }

  central_stub::Server server(options);
  for (const auto& [name, value] : settings) {
    std::string err = central_stub::apply_option(server, name, value);
    if (!err.empty()) {
      std::cerr << "vorel-central: " << err << "\n";
      return 2;
    }
  }
  // The synchronisation server shares the state file: the central offset of
  // an office is the progress that it acknowledged.
  syncserver::SyncServer sync;
  syncserver::Scenario scenario;
  // Every text is applied to the same scenario object, so repeated options build on one another.
  for (const std::string& text : sync_scenarios) {
    std::string err = syncserver::apply_scenario_option(scenario, text);
    if (!err.empty()) {
      std::cerr << "vorel-central: " << err << "\n";
      return 2;
    }
  }
  // Checked after parsing, so the two options may come in either order.
  if (!sync_scenarios.empty() && sync_port < 0) {
    std::cerr << "vorel-central: --sync-scenario wants --sync-port\n";
    return 2;
  }
  // Set before start(), so that the first client already meets the scenario.
  sync.set_scenario(scenario);
  if (sync_port >= 0) {
    // The result replaces the requested port, and both the message and the server list below use
    // it.
    sync_port = sync.start(sync_port, options.state_file, options.bind_host);
    if (sync_port < 0) {
      std::cerr << "vorel-central: the synchronisation server cannot listen\n";
      return 1;
    }
    std::cout << "vorel-central: synchronisation server at " << options.bind_host << ":"
              << sync_port << std::endl;
  }
  // A list that already has entries, for example from --server, stays as it is. Otherwise one
  // entry is added: the port from sync.start() when that server runs, else 2439, the port dbmlsync
  // falls back on when it is given none.
  if (server.servers().empty())
    server.add_server(options.bind_host, sync_port > 0 ? sync_port : 2439);
  if (!server.start()) {
    std::cerr << "vorel-central: " << server.error() << "\n";
    return 1;
  }
  // Installed only once start() has succeeded; until then an interrupt has its default effect and
  // ends the process at once.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::cout << "vorel-central: SyncServices at " << server.service_url() << std::endl;
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.stop();
  sync.stop();
  return 0;
}
