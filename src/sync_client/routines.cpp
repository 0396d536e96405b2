// Scripted-mode routines of the MobiLink client driver: they let a scenario
// run a synchronisation before the session window exists. One driver and one
// recording window are kept between steps.
#include "sync_client/routines.h"

#include <memory>
#include <string>

#include "host/routines.h"
#include "platform/runtime.h"
#include "sync_client/nvo_sync.h"

namespace {

// The driver calls the attached window's events by these names, so a recording window has to
// define each one; nvo_sync reserves a runtime error for a window event that cannot be called.
const char* const kEvents[] = {
    "ue_begin_sync",          "ue_begin_download",      "ue_end_download",
    "ue_begin_upload",        "ue_begin_logscan",       "ue_end_logscan",
    "ue_connect_mobilink",    "ue_disconnect_mobilink", "ue_end_sync",
    "ue_end_upload",          "ue_progress_info",       "ue_upload_ack",
    "ue_wait_for_upload_ack", "ue_error_msg",           "ue_warning_msg",
    "ue_display_msg",         "ue_file_msg"};

// A window that offers all seventeen events and records each in the
// transcript; it can cancel the run when a chosen event arrives, as the
// session window's cancel button would.
class RecordingSyncWindow : public pb::Window {
 public:
  explicit RecordingSyncWindow(nvo_sync* driver) : pb::Window("w_syncrecorder"), driver_(driver) {
    for (const char* name : kEvents) {
      // The handler outlives this loop, so it captures its own copy of the name. It also captures
      // this, which ties it to the window that defines it.
      std::string n = name;
      define_event(n, [this, n](const pb::Args& args) {
        ++events;
        std::vector<std::pair<std::string, pb::Value>> fields = {{"event", pb::Value(n)}};
        // Arguments are numbered from 1 in the transcript: the two row counts of ue_end_download
        // appear as arg1 and arg2.
        for (size_t i = 0; i < args.size(); ++i) {
          fields.emplace_back("arg" + std::to_string(i + 1), args[i]);
        }
        // Texts are joined with no separator, so two errors "a" and "b" read back as "ab".
        if (n == "ue_error_msg") errors += args[0].as_string();
        // Progress ticks are counted but not written, so the events total can exceed the number of
        // ml_event entries. The move empties fields, which must not be read after this line.
        if (n != "ue_progress_info") pb::transcript().record("ml_event", std::move(fields));
        // The cancel is issued from inside the event handler, while the run is still in progress.
        // Clearing cancel_on afterwards makes the request one-shot, and an empty cancel_on cancels
        // nothing.
        if (!cancel_on.empty() && n == cancel_on && driver_) {
          pb::Long rc = driver_->uf_cancelsync();
          pb::transcript().record("ml_cancel", {{"result", pb::Value(rc)}});
          cancel_on.clear();
        }
        return 0;
      });
    }
  }
  // The window does not own the driver. Whoever replaces or destroys the driver has to call this,
  // or driver_ would point at a freed object.
  void set_driver(nvo_sync* d) { driver_ = d; }
  int events = 0;
  pb::String errors = "";
  std::string cancel_on;

 private:
  nvo_sync* driver_;
};

// Either pointer may be empty: the driver is made on first use, the window only by
// nvo_sync.attach_recording_window.
struct State {
  std::unique_ptr<nvo_sync> driver;
  std::unique_ptr<RecordingSyncWindow> window;
  struc_sync_parms parms;
};
State& state() {
  static State s;
  return s;
}

// Creates the driver on demand, so a scenario may start with any routine and need not call
// nvo_sync.create first. A window attached to an earlier driver is pointed at the new one.
nvo_sync& driver() {
  State& s = state();
  if (!s.driver) {
    s.driver = std::make_unique<nvo_sync>();
    if (s.window) s.window->set_driver(s.driver.get());
  }
  return *s.driver;
}

// A missing argument reads as an empty string, not null; nvo_sync.uf_set_parms with three
// arguments therefore sets both user names and both passwords to "".
pb::String arg_text(const pb::Args& a, size_t i) {
  return i < a.size() ? a[i].as_string() : pb::String("");
}

// Looks a driver field up by its exact name, creating the driver if there is none, in which case
// the initial values are read. A name outside the table raises a runtime error.
pb::Value field(const std::string& name) {
  nvo_sync& d = driver();
  const std::pair<const char*, const pb::String*> fields[] = {
      {"asa_regpath", &d.asa_regpath},         {"is_publication_name", &d.is_publication_name},
      {"is_mluser", &d.is_mluser},             {"is_desktop_dsn", &d.is_desktop_dsn},
      {"is_dbuser", &d.is_dbuser},             {"is_quiet", &d.is_quiet},
      {"is_app_window", &d.is_app_window},     {"is_logging", &d.is_logging},
      {"is_loggingdown", &d.is_loggingdown},   {"is_additional_args", &d.is_additional_args},
      {"is_extended_args", &d.is_extended_args}, {"is_sync_class_name", &d.is_sync_class_name},
      {"is_host", &d.is_host},                 {"is_port", &d.is_port}};
  for (const auto& [n, v] : fields) {
    if (name == n) return pb::Value(*v);
  }
  // The secrets (is_mlpassword, is_dbpass, is_dbadd) are never handed out.
  throw pb::RuntimeError(nvo_sync::kBadParmsError, "nvo_sync has no readable field " + name);
}

}  // namespace

void register_sync_client_routines() {
  using host::register_routine;
  register_routine("nvo_sync.create", [](const pb::Args&) {
    State& s = state();
    // Replaces any existing driver, so fields return to their initial values. The window still
    // holds the old address until the next line updates it.
    s.driver = std::make_unique<nvo_sync>();
    if (s.window) s.window->set_driver(s.driver.get());
    return pb::Value(1);
  });
  register_routine("nvo_sync.destroy", [](const pb::Args&) {
    State& s = state();
    // The window's pointer is cleared before the driver goes; a later event is then still
    // recorded, but its cancel step is skipped.
    if (s.window) s.window->set_driver(nullptr);
    s.driver.reset();
    return pb::Value(1);
  });
  // (pubname, mlcontent, dsn[, mluser, mlpass, dbuser, dbpass]) -> 0
  register_routine("nvo_sync.uf_set_parms", [](const pb::Args& a) {
    // The structure is kept between steps, but all seven values are overwritten on each call, so
    // an omitted argument does not inherit an earlier one.
    struc_sync_parms& p = state().parms;
    p.a_pubname = arg_text(a, 0);
    p.a_mlcontent = arg_text(a, 1);
    p.a_dsn = arg_text(a, 2);
    p.a_mluser = arg_text(a, 3);
    p.a_mlpass = arg_text(a, 4);
    p.a_dbuser = arg_text(a, 5);
    p.a_dbpass = arg_text(a, 6);
    return pb::Value(driver().uf_set_parms(p));
  });
  register_routine("nvo_sync.attach_recording_window", [](const pb::Args&) {
    State& s = state();
    // Attaching again replaces the previous window, and with it the counters, the error text and a
    // pending cancel_on.
    s.window = std::make_unique<RecordingSyncWindow>(&driver());
    return pb::Value(1);
  });
  register_routine("nvo_sync.close_recording_window", [](const pb::Args&) {
    State& s = state();
    // The window object stays in the state after closing, so its counters are not reset here.
    if (s.window) s.window->close_window();
    return pb::Value(1);
  });
  // (event name): the recording window cancels the run when it arrives.
  register_routine("nvo_sync.cancel_on", [](const pb::Args& a) {
    State& s = state();
    if (!s.window) return pb::Value(-1);
    // The request stays armed until the named event arrives, across runs if need be; calling
    // without an argument disarms it.
    s.window->cancel_on = arg_text(a, 0).str();
    return pb::Value(1);
  });
  // The run keeps the event loop going, so the script's later steps run
  // while it is in progress (a cancel, say). The window "w_syncrun" is open
  // for the run's duration: a step {"do": "wait_close", "window": "w_syncrun"}
  // waits for its end. The result is also recorded as "ml_run".
  register_routine("nvo_sync.uf_runsync_with_window", [](const pb::Args&) {
    State& s = state();
    // With no window attached this is a null QPointer, which the driver answers with -1. A
    // QPointer also turns null by itself if the window is destroyed.
    QPointer<pb::Window> w(s.window.get());
    nvo_sync& d = driver();
    if (s.window) {
      // Cleared before the run starts, so the totals recorded below cover this run alone.
      s.window->events = 0;
      s.window->errors = "";
    }
    auto marker = std::make_unique<pb::Window>("w_syncrun");
    pb::run_modeless(*marker);
    pb::Long rc;
    try {
      rc = d.uf_runsync_with_window(w);
    } catch (...) {
      // The marker is closed on failure too, so a step waiting for "w_syncrun" ends whether the
      // run returns or throws. No "ml_run" entry is written in that case.
      marker->close_window();
      throw;
    }
    marker->close_window();
    pb::transcript().record("ml_run", {{"result", pb::Value(rc)},
                                       {"events", pb::Value(s.window ? s.window->events : 0)},
                                       {"errors", pb::Value(s.window ? s.window->errors
                                                                     : pb::String(""))}});
    return pb::Value(rc);
  });
  register_routine("nvo_sync.uf_runsync",
                   [](const pb::Args&) { return pb::Value(driver().uf_runsync()); });
  register_routine("nvo_sync.uf_cancelsync",
                   [](const pb::Args&) { return pb::Value(driver().uf_cancelsync()); });
  register_routine("nvo_sync.uf_generate_sync_class_name", [](const pb::Args&) {
    // The routine hands back the generated name from the driver's field and drops the function's
    // own bool result.
    driver().uf_generate_sync_class_name();
    return pb::Value(driver().is_sync_class_name);
  });
  register_routine("nvo_sync.uf_host_port_settings",
                   [](const pb::Args&) { return pb::Value(driver().uf_host_port_settings()); });
  register_routine("nvo_sync.uf_get_app_window_setting", [](const pb::Args&) {
    return pb::Value(driver().uf_get_app_window_setting() ? 1 : 0);
  });
  register_routine("nvo_sync.determine_asa_regpath", [](const pb::Args&) {
    return pb::Value(static_cast<int>(driver().determine_asa_regpath()));
  });
  register_routine("nvo_sync.field",
                   [](const pb::Args& a) { return field(arg_text(a, 0).str()); });
  register_routine("nvo_sync.recorded_events", [](const pb::Args&) {
    State& s = state();
    // The count includes progress ticks and stays readable after a run, until the next run or a
    // new window resets it.
    return s.window ? pb::Value(s.window->events) : pb::Value(0);
  });
  register_routine("nvo_sync.recorded_errors", [](const pb::Args&) {
    State& s = state();
    return s.window ? pb::Value(s.window->errors) : pb::Value(pb::String(""));
  });
}
