// The synchronisation server stand-in: the other side of the stand-in
// MobiLink client's exchange. It listens on TCP (loopback by default),
// acknowledges a client's upload with a new progress offset and a download
// time, and keeps each community's progress offset and last download time in
// its own SQLite state file. A scenario can make it refuse with a code and a
// text, delay its answer, or drop the connection.
//
// Wire format (one JSON object per line):
//   client: {"type":"upload","user":U,"publications":[...],"progress":P,"upload_rows":N}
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
};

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
