/*
 * Turns the service manager's start and stop commands into holds on the database files. install()
 * hooks a callback that routes each command to take() or release(), while start() and stop() reach
 * the same two helpers directly. All of them share one process-wide state, whose application
 * folder must be set by install() before a start can hold files.
 */
#include "backup_restore/service_model.h"

#include <map>

#include "common/role_values.h"
#include "platform/files.h"
#include "platform/services.h"

namespace backup_restore {

namespace {

struct ModelState {
  bool installed = false;
  pb::String apppath;
  // An entry marks its service as running, even when its list is empty because no database file
  // was there.
  std::map<std::string, std::vector<std::filesystem::path>> holds;  // running services
};

ModelState& state() {
  static ModelState s;
  return s;
}

// The data-folder files of the database a service serves; empty for a
// service of no database.
std::vector<std::string> file_names_of(const std::string& service) {
  if (service == kVorelService) return {"vorel.db", "vorel.log"};
  if (service == kVorelresService) return {"vorelres.db", "vorelres.log"};
  return {};
}

// A service without an entry is left alone, so a repeated stop does nothing. uninstall() passes
// the map's own key by reference, so `service` must not be read after the erase.
void release(const std::string& service) {
  auto it = state().holds.find(service);
  if (it == state().holds.end()) return;
  for (const auto& p : it->second) pb::release_file(p);
  state().holds.erase(it);
}

void take(const std::string& service) {
  if (state().holds.count(service)) return;  // already running
  std::vector<std::filesystem::path> held;
  for (const auto& name : file_names_of(service)) {
    const pb::String path = state().apppath + "\\data\\" + name;
    // A missing file is skipped, and one that appears later is held only after the next stop and
    // start.
    if (!pb::FileExists(path)) continue;
    const auto local = pb::to_local(path);
    if (local.empty()) continue;
    pb::hold_file(local);
    held.push_back(local);
  }
  state().holds[service] = std::move(held);
}

}  // namespace

std::string net_stop_command(const std::string& service) { return "net stop \"" + service + "\""; }
std::string net_start_command(const std::string& service) {
  return "net start \"" + service + "\"";
}

void DatabaseServiceModel::install(const pb::String& apppath) {
  // Holds taken under the previous folder are released before the path changes.
  uninstall();
  state().installed = true;
  state().apppath = apppath;
  pb::service_manager().on_command = [](const pb::ServiceCommand& c) {
    if (file_names_of(c.service).empty()) return;
    if (c.verb == "stop")
      release(c.service);
    else if (c.verb == "start")
      take(c.service);
  };
}

void DatabaseServiceModel::uninstall() {
  // Without an installed model the hook is left as it is. Otherwise each release erases the first
  // entry, which ends the loop.
  if (!state().installed) return;
  while (!state().holds.empty()) release(state().holds.begin()->first);
  pb::service_manager().on_command = nullptr;
  state().installed = false;
}

bool DatabaseServiceModel::installed() { return state().installed; }

void DatabaseServiceModel::start(const std::string& service) {
  pb::service_manager().set_running(service, true);
  // Before install() only the manager's flag changes and running() stays false.
  if (state().installed) take(service);
}

void DatabaseServiceModel::stop(const std::string& service) {
  pb::service_manager().set_running(service, false);
  release(service);
}

bool DatabaseServiceModel::running(const std::string& service) {
  return state().holds.count(service) != 0;
}

std::vector<std::filesystem::path> DatabaseServiceModel::held_files(const std::string& service) {
  auto it = state().holds.find(service);
  return it == state().holds.end() ? std::vector<std::filesystem::path>{} : it->second;
}

void start_database_services(const pb::String& apppath) {
  DatabaseServiceModel::install(apppath);
  // The two roles are tested separately, so one service may start without the other.
  if (common::runs_as_service(common::read_role_value_trimmed(common::RoleDatabase::Business)))
    DatabaseServiceModel::start(kVorelService);
  if (common::runs_as_service(common::read_role_value_trimmed(common::RoleDatabase::Resource)))
    DatabaseServiceModel::start(kVorelresService);
}

}  // namespace backup_restore
