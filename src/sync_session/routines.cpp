/*
 * Lets script steps start a synchronisation session, read what its windows show and press their
 * buttons. The session and queue windows are looked up afresh on each call and no pointer is kept
 * between steps, so a step that finds its window closed gets null or 0 instead of failing. Since
 * gf_configure_sync returns only after the session window has closed, steps that read or click
 * that window have to run while the call is still in progress.
 */
#include "sync_session/routines.h"

#include "host/routines.h"
#include "host/uo_button.h"
#include "platform/window.h"
#include "sync_session/gf_configure_sync.h"
#include "sync_session/w_dbsync.h"
#include "sync_session/w_msg.h"
#include "sync_session/w_syncsort.h"

namespace {

// A missing argument becomes null, not "". For gf_configure_sync that matters: a null list selects
// "vorelres", an empty one "vorel".
pb::String arg_text(const pb::Args& args, size_t i) {
  return i < args.size() ? args[i].as_string() : pb::String(pb::null);
}

w_dbsync* session_window() {
  // The cast gives null both when no such window is open and when the one found has another type.
  return dynamic_cast<w_dbsync*>(pb::find_open_window("w_dbsync"));
}

w_syncsort* queue_window() {
  return dynamic_cast<w_syncsort*>(pb::find_open_window("w_syncsort"));
}

// Accepts a null window, so callers need a single test that covers a closed window and an unknown
// button name alike.
host::uo_button* session_button(w_dbsync* w, const pb::String& name) {
  if (!w) return nullptr;
  if (name == "cb_ok") return w->cb_ok;
  if (name == "cb_cancel") return w->cb_cancel;
  return nullptr;
}

}  // namespace

void register_sync_session_routines() {
  host::register_routine("gf_configure_sync", [](const pb::Args& a) {
    gf_configure_sync(arg_text(a, 0), arg_text(a, 1));
    return pb::Value();
  });
  host::register_routine("gf_showmsg", [](const pb::Args& a) {
    gf_showmsg(arg_text(a, 0));
    return pb::Value();
  });
  host::register_routine("w_dbsync.log", [](const pb::Args&) {
    w_dbsync* w = session_window();
    return w ? pb::Value(w->mle_status->text()) : pb::Value();
  });
  host::register_routine("w_dbsync.phase", [](const pb::Args&) {
    w_dbsync* w = session_window();
    return w ? pb::Value(w->phase_text()) : pb::Value();
  });
  host::register_routine("w_dbsync.progress", [](const pb::Args&) {
    w_dbsync* w = session_window();
    // This is the position as set, not as drawn: 120 on a 0 to 100 bar reads back as 120.
    return w ? pb::Value(int64_t{w->hpb_progress->position()}) : pb::Value();
  });
  host::register_routine("w_dbsync.first_line", [](const pb::Args&) {
    w_dbsync* w = session_window();
    return w ? pb::Value(w->mle_status->first_visible_line()) : pb::Value();
  });
  host::register_routine("w_dbsync.enabled", [](const pb::Args& a) {
    host::uo_button* b = session_button(session_window(), arg_text(a, 0));
    return b ? pb::Value(b->isEnabled() ? 1 : 0) : pb::Value();
  });
  host::register_routine("w_dbsync.click", [](const pb::Args& a) {
    host::uo_button* b = session_button(session_window(), arg_text(a, 0));
    if (!b || !b->isEnabled()) return pb::Value(0);
    b->click();
    return pb::Value(1);
  });
  host::register_routine("w_syncsort.count", [](const pb::Args&) {
    w_syncsort* w = queue_window();
    return w ? pb::Value(w->count_text()) : pb::Value();
  });
  host::register_routine("w_syncsort.tick", [](const pb::Args&) {
    w_syncsort* w = queue_window();
    // A result of 0 means either that fire_timer() returned false or that no queue window is open.
    return w ? pb::Value(w->fire_timer() ? 1 : 0) : pb::Value(0);
  });
  host::register_routine("w_syncsort.cancel", [](const pb::Args&) {
    w_syncsort* w = queue_window();
    if (!w) return pb::Value(0);
    w->cb_roll->click();
    return pb::Value(1);
  });
  host::register_routine("w_msg.text", [](const pb::Args&) {
    // The open test has to come first, because w_msg is dereferenced without a check of its own.
    return sync_session::w_msg_is_open() ? pb::Value(sync_session::w_msg->progress_text())
                                         : pb::Value();
  });
}
