// The host's own routines and window classes for the scripted mode:
// "gf_replaceall" (text, old, new), "gf_backupdb" (), "w_mesg.open" (text),
// "w_mesg.is_open" (), "w_mesg.close" (), "w_main.title" (),
// "w_main.set_title" (text), "w_main.open_report" (title),
// "w_main.getactivesheet" () (the class name of the sheet in front, or
// null), "w_main.toolbar_enabled" (button name) (1 or 0),
// "w_login.open" () (the login's answer); window class "w_login"; with the
// database stand-in also "gf_synclog" (outcome, duration "hh:mm:ss",
// "sqlca" or "photosqlca").
#pragma once

namespace host {
void register_host_routines();
void register_synclog_routine();  // part of register_host_routines()
}
