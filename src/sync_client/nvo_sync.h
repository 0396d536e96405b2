// nvo_sync: the MobiLink client driver.
//
// It takes one set of session parameters at a time (uf_set_parms), turns it
// into one run of the MobiLink client program (uf_runsync_with_window ->
// uf_runsync -> pb_run_dbmlsync), relays the client's seventeen progress
// events by name to the window attached to the run, and cancels a run on
// request (uf_cancelsync). Everything runs on the user-interface thread.
#pragma once

#include <QPointer>
#include <any>
#include <cstdint>
#include <string>

#include "common/struc_sync_parms.h"
#include "platform/mobilink/mobilink.h"
#include "platform/nullable.h"
#include "platform/runtime.h"
#include "platform/value.h"
#include "platform/window.h"

class nvo_sync : public pb::DbmlsyncEvents {
 public:
  nvo_sync();  // sets the fields' initial values, then runs constructor()
  ~nvo_sync() override;
  nvo_sync(const nvo_sync&) = delete;
  nvo_sync& operator=(const nvo_sync&) = delete;

  // ----- the seventeen progress events; each returns 0 to the runtime
  int32_t ue_begin_sync(const pb::String& user_name, const pb::String& pub_names);
  int32_t ue_begin_download();
  int32_t ue_end_download(int32_t upsert_rows, int32_t delete_rows);
  int32_t ue_begin_upload();
  int32_t ue_begin_logscan(int32_t rescan_log);
  int32_t ue_end_logscan();
  int32_t ue_connect_mobilink();
  int32_t ue_disconnect_mobilink();
  int32_t ue_end_sync(int32_t status_code);
  int32_t ue_end_upload();
  int32_t ue_progress_info(int32_t progress_index, int32_t progress_max);
  int32_t ue_upload_ack(int32_t upload_status);
  int32_t ue_wait_for_upload_ack();
  int32_t ue_error_msg(const pb::String& error_msg);
  int32_t ue_warning_msg(const pb::String& warning_msg);
  int32_t ue_display_msg(const pb::String& display_msg);
  int32_t ue_file_msg(const pb::String& file_msg);

  // ----- the runtime's MobiLink functions, declared on the driver
  // Virtual so that a test can observe the seven strings a run hands over.
  virtual pb::Long pb_run_dbmlsync(const pb::String& a_exe_name,
                                   const pb::String& a_is_publication_name,
                                   const pb::String& a_mluser_name, const pb::String& a_mlpassword,
                                   const pb::String& a_connect_string,
                                   const pb::String& a_is_additional_args,
                                   const pb::String& a_window_class_name);
  virtual pb::Long pb_cancel_dbmlsync(const pb::String& a_window_class_name);

  // ----- functions
  // The result of pb_cancel_dbmlsync unchanged: 0 the run was stopped.
  pb::Long uf_cancelsync();
  // Attaches the window and runs the client; -1 (after a usage-error box)
  // when the window is not valid. The run's result otherwise, null included.
  pb::Long uf_runsync_with_window(QPointer<pb::Window> a_syncwindow);
  bool uf_get_app_window_setting();
  bool uf_generate_sync_class_name();
  bool uf_decrypt_pw(pb::String& as_regpass);
  bool uf_encrypt_pw(pb::String& as_pw);
  int32_t uf_host_port_settings();
  pb::Long uf_runsync();
  int16_t determine_asa_regpath();
  int32_t uf_set_parms(const struc_sync_parms& a_syncparms);
  // The generic form: anything but a struc_sync_parms (or an empty value) is
  // a runtime error raised before any field changes.
  int32_t uf_set_parms(const std::any& a_syncparms);

  // ----- events of the object
  void constructor();

  // The runtime's entry for progress events: dispatches by name to the
  // ue_* event above. An unknown name is ignored.
  int32_t dbmlsync_event(const std::string& name, const pb::Args& args) override;

  // ----- fields, in declaration order
  pb::String asa_regpath;
  pb::Environment ienv;
  QPointer<pb::Window> i_syncwindow;
  pb::String is_publication_name = "pub_vorel";
  pb::String is_mluser;
  pb::String is_mlpassword;
  pb::String is_desktop_dsn = "vorel";
  pb::String is_dbuser;
  pb::String is_dbpass;
  pb::String is_dbadd;
  pb::String is_quiet = "-Q ";
  pb::String is_app_window = "YES";
  pb::String is_logging = " -vn -o c:\\dbmlsync.txt";
  pb::String is_loggingdown = " -vn -o c:\\downsync.txt";
  pb::String is_additional_args;
  pb::String is_extended_args;
  pb::String is_sync_class_name;
  pb::String is_host;
  pb::String is_port = "2439";

  // The runtime error raised when an event of the attached window cannot be
  // called.
  static constexpr int kFailedCallError = 25015;
  // The runtime error raised when uf_set_parms is given anything but a
  // struc_sync_parms (a failed conversion of its generic argument).
  static constexpr int kBadParmsError = 14;

 private:
  // Relays one event to the attached window by name; always 0.
  int32_t relay(const char* name, pb::Args args);
};

// The environment test of uf_runsync: the connection switch is built only on
// a desktop workstation (the environment's operating-system type numbered 1
// in the runtime's enumeration).
bool nvo_sync_environment_test(const pb::Environment& env);
