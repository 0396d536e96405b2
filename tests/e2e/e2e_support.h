// What the end-to-end scenarios share: a private folder per test, the
// installation maker, the central-service stand-in as a running program on
// ephemeral loopback ports, the host program in its scripted mode, and the
// readers of what they leave behind (transcript, archives, databases, the
// stand-in's record).
#pragma once

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "central_stub.h"

namespace e2e {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Real-time bounds: generous, because the sanitizer build runs the same
// scenarios; none of them is ever waited out by a passing test.
inline constexpr int kProgramTimeoutMs = 180000;
inline constexpr int kStartTimeoutMs = 20000;

// The local wall-clock time as "yyyy-mm-dd hh:mm:ss", shifted by `seconds`.
std::string local_time_text(int64_t seconds_from_now = 0);
// Today's local date as "yyyymmdd" for a "yyyy-mm-dd ..." text.
std::string compact_date(const std::string& date_time_text);

// The central-service stand-in program with its synchronisation server.
class Central {
 public:
  ~Central();  // stops the program
  // Starts vorel-central on ephemeral loopback ports with its state in
  // `state_file`; `with_sync_server` adds the synchronisation server
  // (--sync-port 0). Returns false with a message when it does not come up.
  bool start(const fs::path& state_file, const QStringList& extra, bool with_sync_server,
             std::string& error);
  void stop();
  int service_port() const { return service_port_; }
  int sync_port() const { return sync_port_; }
  // The stand-in's record, read from its state file while it runs.
  central_stub::Server& record();

 private:
  std::unique_ptr<QProcess> process_;
  fs::path state_file_;
  std::unique_ptr<central_stub::Server> reader_;
  int service_port_ = 0;
  int sync_port_ = 0;
};

struct ProgramResult {
  int code = -1;  // -1: it did not end normally
  std::string out, err;
};
ProgramResult run_program(const std::string& program, const QStringList& args,
                          int timeout_ms = kProgramTimeoutMs);

// Lays out an installation (vorel-install DIR --center 127.0.0.1:PORT ...),
// marked for tests (--test-facilities) unless `for_tests` is false: the
// scenarios use the client's test options and the file functions' faults.
ProgramResult install(const fs::path& dir, int central_port, const QStringList& extra = {},
                      bool for_tests = true);

struct ScriptResult {
  ProgramResult program;
  json transcript;  // array; null when none was written
};
// Runs `vorel --install DIR --script S --transcript T` with the script text.
ScriptResult run_script(const fs::path& install_dir, const std::string& script_text,
                        const fs::path& work_dir, const std::string& name = "script");

// A script file of tests/e2e/scripts with "@NOW@" replaced by `clock`.
std::string script_file_text(const std::string& file_name, const std::string& clock);

// Transcript helpers.
std::vector<json> entries(const json& transcript, const std::string& kind);
// One line per entry of the kinds that tell what the operator saw and what
// was recorded: box, open, close, showmsg, synclog, clock_set, halt,
// script_error.
std::vector<std::string> summary(const json& transcript);
// The final text of a log box (empty when none was recorded).
std::string log_text(const json& transcript, const std::string& window = "w_dbsync",
                     const std::string& control = "mle_status");

// Files of an installation.
fs::path app_folder(const fs::path& install_dir);        // DIR/c/Kestrin
fs::path backup_folder(const fs::path& install_dir);     // .../DBBak
std::vector<std::string> file_names(const fs::path& folder);  // sorted

// Plain reads of an engine database file (SQLite underneath), for checks
// only. Null when the row or the value is missing.
std::optional<std::string> read_text(const fs::path& db_file, const std::string& sql);

// Restores both archives of a pair into the installation's staging folder
// through the databases' own procedures (each archive by the other
// database's procedure), as the backup-and-restore window does, leaving the
// live files alone: it shows that a pair can be restored. Runs in this
// process with the installation's settings; no host program may be running
// on the installation. Returns "" or an error.
std::string restore_pair(const fs::path& install_dir, const std::string& business_archive,
                         const std::string& resource_archive);

}  // namespace e2e
