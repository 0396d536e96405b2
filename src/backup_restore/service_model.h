// The database services on this workstation, as the stand-in service
// manager serves them.
//
// A database whose role value is "1" runs as a Windows service: while the
// service runs it holds its two database files in the data folder, so they
// can be neither moved nor deleted; "net stop" releases them and "net start"
// serves (holds) whatever files the data folder holds by then. The model
// hangs on the service manager's on_command hook and keeps the hold of each
// service it started, so that its stop releases exactly what its start took.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/nullable.h"

namespace backup_restore {

inline constexpr const char* kVorelService = "Adaptive Server Anywhere - vorel";
inline constexpr const char* kVorelresService = "Adaptive Server Anywhere - vorelres";

// The stop and start command lines of a service: "net stop " or
// "net start " followed by the service name in double quotation marks.
std::string net_stop_command(const std::string& service);
std::string net_start_command(const std::string& service);

class DatabaseServiceModel {
 public:
  // Installs the model on the service manager (replacing its hook). The
  // application folder gives the data folder of both databases.
  static void install(const pb::String& apppath);
  // Takes the hook off and releases every file still held.
  static void uninstall();
  static bool installed();

  // Starts a service the way "net start" does (for a workstation whose
  // service runs when the host starts).
  static void start(const std::string& service);
  static void stop(const std::string& service);
  static bool running(const std::string& service);
  // The local paths a running service holds now.
  static std::vector<std::filesystem::path> held_files(const std::string& service);
};

// At the host's start: the model installed, and the service of each database
// whose role value is "1" running.
void start_database_services(const pb::String& apppath);

}  // namespace backup_restore
