// The host's scripted mode: a script of steps, run from the event loop the
// way an operator would drive the program, with every message box and
// dialog answered from the script and everything the program shows written
// to the transcript (pb::transcript()). The formats are in docs/scripting.md.
//
// Steps run one by one from a zero-delay timer that is re-armed after every
// step, so that steps also run inside nested modal loops: a click that opens
// a modal window returns only after later steps have closed it. Steps that
// wait (an expected box or dialog, a window opening or closing) wait for a
// bounded real time. A box that the script does not expect at that moment, a
// missing window or control, or a wait that never ends stops the run with a
// message; the application then ends in an orderly way. In the scripted mode
// the clock is a FakeClock and window timers tick only when a step fires
// them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/runtime.h"

namespace host {

class ScriptRunner {
 public:
  ScriptRunner();
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // Parses and checks a script (every step known, its fields present).
  // Returns false with a message naming the step otherwise.
  bool load_text(const std::string& json_text, std::string& error);
  bool load_file(const std::filesystem::path& file, std::string& error);
  size_t step_count() const;

  // Installs the scripted runtime: the fake clock (at the script's "clock",
  // or 2024-01-01 09:00:00), manual timers, the box responder and the dialog
  // answerer. run() calls it when it has not been called; call it earlier
  // when windows open before the steps start (the main window).
  void prepare();
  pb::FakeClock& clock();

  // Runs every step (a QApplication must exist). At the end, or at the first
  // mismatch, the application ends in an orderly way (pb::Halt: the close
  // processing runs and every window closes); an in-process caller resets
  // that with pb::reset_halting_for_tests() before it goes on. Returns true
  // when every step ran and matched.
  bool run();
  // The mismatch that stopped the run ("step 3 (click cb_ok): ...").
  const std::string& error() const;
  // How many steps completed.
  size_t steps_done() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Writes the transcript as JSON. Returns false with a message on failure.
bool write_transcript(const std::filesystem::path& file, std::string& error);

}  // namespace host
