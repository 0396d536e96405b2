// The two role values of this workstation, kept in the registry under
// HKEY_LOCAL_MACHINE\SOFTWARE\meridax\vorel: VorelNet for the business
// database, VrresNet for the resource database. After trimming, "2" marks
// this workstation as a network client of that database and "1" a database
// that runs as a Windows service.
#pragma once

#include "platform/nullable.h"

namespace common {

inline constexpr const char* kRoleKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\meridax\\vorel";
inline constexpr const char* kVorelNet = "VorelNet";
inline constexpr const char* kVrresNet = "VrresNet";

enum class RoleDatabase { Business, Resource };

// The value as stored; an empty text when the key or the value is missing
// (the read leaves its empty target unchanged).
pb::String read_role_value(RoleDatabase which);
// The same, trimmed: the form every test of a role value compares.
pb::String read_role_value_trimmed(RoleDatabase which);

// Tests on a value read by the functions above (trimmed here again).
bool is_network_client(const pb::String& role_value);   // "2"
bool runs_as_service(const pb::String& role_value);     // "1"

}  // namespace common
