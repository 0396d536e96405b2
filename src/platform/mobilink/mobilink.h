// The runtime's MobiLink functions.
//
// pb_run_dbmlsync starts the MobiLink client program and blocks the calling
// thread until it has ended. Meanwhile it delivers the client's progress, one
// event at a time and in the order the client reported it, to the driver on
// the calling thread, and keeps the Qt event loop running so that windows
// stay responsive (a cancel button is handled during the run). Every event of
// the run has been delivered before the call returns.
//
// The client sees the command line that the driver built, with one
// exception: the database password, the database key and the MobiLink
// password never appear on its command line or in its environment; they
// travel to the client over a private socket, byte for byte. The connection
// switch is always one switch: nothing inside its quotes can end it or add
// another.
//
// Results: the client's own result code exactly (0 success; 1, 6, 248, 256
// or any other code a failure), also for a run that a cancel request
// reached; -1 when the client program cannot be started; null when the
// client ended without giving a result (it crashed, or was killed because it
// did not stop after a cancel).
//
// An exception thrown by an event handler (a RuntimeError, HaltApplication)
// stops the client, reaps it and passes on to the caller of pb_run_dbmlsync.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/nullable.h"
#include "platform/value.h"

namespace pb {

// The receiver of a run's progress events: the MobiLink client driver.
class DbmlsyncEvents {
 public:
  virtual ~DbmlsyncEvents() = default;
  // One progress event under the driver's event name ("ue_begin_sync", ...)
  // with its arguments in order: texts as string values (a null text stays
  // null), numbers as 32-bit integers. The result is not used.
  virtual int32_t dbmlsync_event(const std::string& name, const Args& args) = 0;
};

// The seven strings, in order: client program (Windows-form path), the
// publication list, the MobiLink user, the MobiLink password, the connection
// switch (" -c \"dsn=...;PWD=...;DBKEY=...\""), the other switches, and the
// window-class name under which the run can be cancelled.
Long pb_run_dbmlsync(DbmlsyncEvents& driver, const String& a_exe_name,
                     const String& a_is_publication_name, const String& a_mluser_name,
                     const String& a_mlpassword, const String& a_connect_string,
                     const String& a_is_additional_args, const String& a_window_class_name);

// Stops the run started under that window-class name: asks the client to
// stop and waits for its answer. Returns 0 when the client stops (or gave no
// answer: it is then killed when it has not ended after the grace period);
// 1 when it answered that it cannot stop now, when it had already ended by
// itself, or when no run of that name is in progress. A refused run goes on.
Long pb_cancel_dbmlsync(const String& a_window_class_name);

// A connection parameter's value as the driver writes it into the
// connection switch, so that the run function reads it back exactly,
// whatever it holds (";", "{", "}", quotes, blanks). Null stays null.
String dbmlsync_connect_value(const String& value);

// How long a cancelled client may take to end before it is killed.
void set_dbmlsync_cancel_grace(std::chrono::milliseconds grace);
std::chrono::milliseconds dbmlsync_cancel_grace();

// The process id of the client running under that class name, 0 when none
// (for diagnostics and tests).
int64_t dbmlsync_pid(const String& a_window_class_name);

}  // namespace pb
