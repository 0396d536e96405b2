// The stand-in service manager: "net stop "name"" and "net start "name""
// change a recorded service state instead of the machine's services, and
// every command is kept in order so that a test can see, for example, that a
// database's service was stopped before its files were replaced.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pb {

struct ServiceCommand {
  std::string verb;     // "stop" or "start"
  std::string service;  // name as given, without quotes
};

class ServiceManager {
 public:
  // Returns true when the command line was a service command it served.
  bool handle(const std::vector<std::string>& argv);
  bool is_running(const std::string& service) const;
  void set_running(const std::string& service, bool running);
  const std::vector<ServiceCommand>& commands() const { return commands_; }
  void clear() { commands_.clear(); }
  // Called on each served command (the database stand-in releases or takes
  // back the files of the database that the service serves).
  std::function<void(const ServiceCommand&)> on_command;

 private:
  std::vector<ServiceCommand> commands_;
  std::vector<std::pair<std::string, bool>> state_;
};
ServiceManager& service_manager();

// Splits a command line into arguments with the Windows quoting rules: the
// program name first (quotes delimit it), then the arguments.
std::vector<std::string> split_command_line(const std::string& line);
// Splits text that holds arguments only (no program name) with the same
// rules as the arguments of a command line.
std::vector<std::string> split_arguments(const std::string& text);

}  // namespace pb
