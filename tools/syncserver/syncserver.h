// The synchronisation server stand-in: the other side of the stand-in
// MobiLink client's exchange. It listens on TCP (loopback by default),
// acknowledges a client's upload with a new progress offset and a download
// time, and keeps each community's progress offset and last download time in
// its own SQLite state file. A scenario can make it refuse with a code and a
// text, delay its answer, or drop the connection.
//
// Wire format (one JSON object per line):
//   server, on connect: {"type":"hello","client_options":O}
//   client: {"type":"upload","user":U,"publications":[...],"progress":P,"upload_rows":N
//            [,"password_hex":H]}   (H: the MobiLink password's bytes in hex)
//   server: {"type":"ack","progress":P2,"last_download_time":"yyyy-mm-dd hh:mm:ss",
//            "download_rows":D,"delete_rows":0}
//       or  {"type":"error","code":C,"text":T}
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace syncserver {

struct Scenario {
  // Refuse every upload with this result code and text.
  std::optional<int> refuse_code;
  std::string refuse_text;
  // Wait this long before answering an upload (stop() cuts the wait short).
  int delay_ms = 0;
  enum class Drop {
    None,
    OnConnect,    // close the connection as soon as it is accepted
    AfterUpload,  // read the upload, then close without an answer
  };
  Drop drop = Drop::None;
  // Answer this download time instead of the server's clock.
  std::optional<std::string> download_time;
  // How far an acknowledged upload moves the community's progress offset.
  int64_t progress_step = 1000;
  // Rows reported as downloaded.
  int download_rows = 0;
  // Test behaviours that the greeting hands to the stand-in client
  // ("vorel_exit=noresult;vorel_cancel=refuse", see dbmlsync --help). The
  // greeting comes before the client names its user: the scenario for
  // every community decides.
  std::string client_options;
  // The MobiLink password that an upload must carry; an upload without it,
  // or with another, is refused with 248. Unset: any password is taken.
  std::optional<std::string> password;
};

// Changes one part of a scenario from a command-line text:
//   refuse:CODE[:TEXT]   refuse every upload with the result CODE and TEXT
//   delay:MS             wait MS milliseconds before answering an upload
//   drop:connect|upload  close the connection on connect / after the upload
//   download_time:TEXT   answer this download time ("yyyy-mm-dd hh:mm:ss")
//   progress_step:N      how far an acknowledged upload moves the offset
//   download_rows:N      rows reported as downloaded
//   client:OPTIONS       test behaviours handed to the stand-in client
// Returns "" or what is wrong with the text.
std::string apply_scenario_option(Scenario& s, const std::string& text);
// The lines of --help that describe apply_scenario_option.
extern const char* const kScenarioHelp;

struct CommunityState {
  int64_t progress = 0;
  std::string last_download_time;  // "yyyy-mm-dd hh:mm:ss", empty when none
};

class SyncServer {
 public:
  SyncServer();
  ~SyncServer();  // stops
  SyncServer(const SyncServer&) = delete;
  SyncServer& operator=(const SyncServer&) = delete;

  // Opens (or creates) the state file and listens on `port` (0: an ephemeral
  // port) at `address`. Returns the bound port, or -1 on failure.
  int start(int port, const std::filesystem::path& state_file,
            const std::string& address = "127.0.0.1");
  // Stops listening, ends every connection and closes the state file.
  void stop();
  bool running() const;
  int port() const;

  // The scenario for every community, and one for a single community that
  // takes its place for that community.
  void set_scenario(const Scenario& s);
  void set_scenario(const std::string& commno, const Scenario& s);
  void clear_scenarios();

  // State of one community (nullopt: never synchronised, never set).
  std::optional<CommunityState> state(const std::string& commno) const;
  void set_state(const std::string& commno, const CommunityState& s);

  // Uploads acknowledged since start.
  int acknowledged() const;
  // Clock for the download time (default: the machine's local time).
  void set_clock(std::function<std::string()> now);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace syncserver
