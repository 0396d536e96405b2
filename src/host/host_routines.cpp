/*
 * Binds names that a script's call steps can look up to the host's functions and to methods of the
 * main window. Each entry is a lambda that picks its arguments by position, forwards them and
 * wraps the outcome as a pb::Value. The w_main entries fetch the window on each call, so
 * registration may come before that window opens.
 */
#include "host/host_routines.h"

#include "host/globals.h"
#include "host/routines.h"
#include "host/w_login.h"
#include "host/w_main.h"
#include "host/w_mesg.h"
#include "host/window_classes.h"
#include "platform/runtime.h"

namespace host {

namespace {
// An argument left out becomes a null string instead of an out-of-range read: with one argument
// given, arg(a, 1) is null.
pb::String arg(const pb::Args& a, size_t i) { return i < a.size() ? a[i].as_string() : pb::String(pb::null); }

// Throws instead of returning a null pointer, so the entries below can use the reference
// unchecked.
w_main& need_main() {
  w_main* m = main_window();
  if (!m) throw pb::RuntimeError(0, "w_main is not open");
  return *m;
}
}  // namespace

void register_host_routines() {
  register_routine("gf_replaceall", [](const pb::Args& a) {
    return pb::Value(gf_replaceall(arg(a, 0), arg(a, 1), arg(a, 2)));
  });
  register_routine("gf_backupdb", [](const pb::Args&) { return pb::Value(gf_backupdb()); });
  register_routine("w_mesg.open", [](const pb::Args& a) { return pb::Value(open_w_mesg(arg(a, 0))); });
  register_routine("w_mesg.is_open", [](const pb::Args&) { return pb::Value(w_mesg_is_open() ? 1 : 0); });
  register_routine("w_mesg.close", [](const pb::Args&) { return pb::Value(close_w_mesg()); });
  register_routine("w_main.title", [](const pb::Args&) { return pb::Value(need_main().title()); });
  register_routine("w_main.set_title", [](const pb::Args& a) {
    need_main().set_title(arg(a, 0));
    return pb::Value(1);
  });
  register_routine("w_main.open_report", [](const pb::Args& a) {
    return pb::Value(need_main().open_report(arg(a, 0).str()) ? 1 : -1);
  });
  register_routine("w_main.getactivesheet", [](const pb::Args&) {
    pb::Window* s = need_main().getactivesheet();
    return s ? pb::Value(s->class_name()) : pb::Value();
  });
  register_routine("w_main.toolbar_enabled", [](const pb::Args& a) {
    return pb::Value(need_main().dw_tool->is_enabled(arg(a, 0).str()) ? 1 : 0);
  });
  register_routine("w_login.open", [](const pb::Args&) { return pb::Value(open_w_login()); });
  // Registers a factory, not a window: each run of it makes a new w_login.
  register_window_class("w_login", [] { return std::make_unique<w_login>(); });
  register_synclog_routine();
}

}  // namespace host
