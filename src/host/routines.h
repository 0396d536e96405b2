// Routines that the host's scripted mode can call by name ("call" steps):
// global functions of the module, and small wrappers that create a module
// object and call its events or functions. Each subsystem registers its own
// from a register_*_routines() function that the host executable calls at
// start; a routine's result is written to the transcript.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/value.h"

namespace host {

using Routine = std::function<pb::Value(const pb::Args&)>;

void register_routine(const std::string& name, Routine routine);
// nullptr when no routine has that name.
const Routine* find_routine(const std::string& name);
std::map<std::string, Routine>& routines();

}  // namespace host
