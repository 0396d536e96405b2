/*
 * Holds the name-to-routine table as a function-local static, built on first use; registering a
 * name again replaces its earlier routine.
 */
#include "host/routines.h"

namespace host {

std::map<std::string, Routine>& routines() {
  static std::map<std::string, Routine> table;
  return table;
}

void register_routine(const std::string& name, Routine routine) {
  routines()[name] = std::move(routine);
}

const Routine* find_routine(const std::string& name) {
  auto it = routines().find(name);
  return it == routines().end() ? nullptr : &it->second;
}

}  // namespace host
