#include "common/role_values.h"

#include "platform/registry.h"

namespace common {

pb::String read_role_value(RoleDatabase which) {
  pb::String value = "";
  pb::RegistryGet(kRoleKey, which == RoleDatabase::Business ? kVorelNet : kVrresNet, value);
  return value;
}

pb::String read_role_value_trimmed(RoleDatabase which) { return pb::Trim(read_role_value(which)); }

bool is_network_client(const pb::String& role_value) { return pb::Trim(role_value) == "2"; }

bool runs_as_service(const pb::String& role_value) { return pb::Trim(role_value) == "1"; }

}  // namespace common
