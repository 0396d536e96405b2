/*
 * Makes the console's windows and a few routines reachable by name. The window classes are
 * registered as factories, while each routine looks up its open window anew at every call, so no
 * pointer outlives a closed window and a call without the window yields an empty value.
 */
#include "console/routines.h"

#include <memory>

#include "console/dw_control.h"
#include "console/w_halvoryhro.h"
#include "console/w_netcondition.h"
#include "host/routines.h"
#include "host/window_classes.h"
#include "platform/window.h"

namespace {

pb::String arg_text(const pb::Args& args, size_t i) {
  return i < args.size() ? args[i].as_string() : pb::String(pb::null);
}

// Null when no such window is open or when the one found is of another class; callers must check
// before using dw_1.
console::w_netcondition* survey_form() {
  return dynamic_cast<console::w_netcondition*>(pb::find_open_window("w_netcondition"));
}

}  // namespace

void register_console_routines() {
  host::register_window_class("w_halvoryhro",
                              [] { return std::make_unique<console::w_halvoryhro>(); });
  host::register_window_class("w_netcondition",
                              [] { return std::make_unique<console::w_netcondition>(); });

  host::register_routine("w_halvoryhro.wf_dbbackup", [](const pb::Args&) {
    auto* w = dynamic_cast<console::w_halvoryhro*>(pb::find_open_window("w_halvoryhro"));
    return w ? pb::Value(int64_t{w->wf_dbbackup()}) : pb::Value();
  });
  host::register_routine("w_netcondition.describe", [](const pb::Args& a) {
    console::w_netcondition* w = survey_form();
    return w ? pb::Value(w->dw_1->Describe(arg_text(a, 0).str())) : pb::Value();
  });
  host::register_routine("w_netcondition.item", [](const pb::Args& a) {
    console::w_netcondition* w = survey_form();
    if (!w || a.size() < 2) return pb::Value();
    // Rows count from 1, so a row argument that gives no number becomes 0, which is no row.
    return pb::Value(w->dw_1->GetItemString(a[0].as_long().value_or(0), arg_text(a, 1).str()));
  });
  host::register_routine("w_netcondition.modified", [](const pb::Args&) {
    console::w_netcondition* w = survey_form();
    return w ? pb::Value(int64_t{w->dw_1->ModifiedCount()}) : pb::Value();
  });
}
