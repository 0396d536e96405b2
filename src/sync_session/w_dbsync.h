// w_dbsync: the window in which one synchronisation session takes place.
//
// gf_configure_sync opens it modally with the session's struc_sync_parms.
// Its open event runs the opening checks (log files, please-wait box,
// version, server assignment or queue, re-pointing, offsets) and posts
// ue_postopen, the session driver, which performs up to three MobiLink runs
// through wf_runsync. While a run is in progress the MobiLink driver relays
// the client's progress to the seventeen progress events below, by name, and
// the cancel button stays usable. The operator closes the window with the OK
// button once the session is over; the title bar offers no close command and
// Escape does nothing.
//
// The log box mle_status is written only by appending; every line ends with
// "\r\n". A writer that switches the box's redraw off before appending
// triggers ue_scroll_mle afterwards, which brings the last eight lines into
// view and switches the redraw on again. A null text is written as an empty
// one: it never empties the log.
//
// A cancel that fails closes the window, but not while the session driver
// or a run is still using the window's objects: the close is then deferred
// until ue_postopen (or the run) has returned, and wf_runsync starts no
// further run meanwhile (it returns -1 at once). The OK button's close waits
// the same way.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>

#include "central_service/nvo_webcon.h"
#include "common/str_systemtime.h"
#include "common/struc_sync_parms.h"
#include "platform/datetime.h"
#include "platform/nullable.h"
#include "platform/window.h"
#include "sync_client/nvo_sync.h"
#include "sync_session/log_box.h"
#include "sync_session/progress_bar.h"

namespace host {
class uo_button;
}
using host::uo_button;

class w_dbsync : public pb::Window {
 public:
  w_dbsync();
  ~w_dbsync() override;

  // ----- controls, in the window's control order
  uo_button* cb_cancel = nullptr;      // "bmp\cb_cancel.bmp", tip "取消同步"
  uo_button* cb_ok = nullptr;          // "bmp\cb_ok.bmp", tip "同步完成后确认关闭窗口"
  QLabel* st_phasebar = nullptr;       // the phase line
  progress_bar* hpb_progress = nullptr;
  log_box* mle_status = nullptr;       // the session log
  QGroupBox* gb_1 = nullptr;           // "同步状态信息："

  // ----- instance variables, in declaration order
  std::unique_ptr<nvo_sync> i_uosync;   // created once the opening checks passed
  struc_sync_parms is_opt;              // a copy of the structure the window was opened with
  std::unique_ptr<nvo_webcon> invo_web; // the session's central-service client
  pb::String is_syncerror;              // the client's error texts of the run in progress

  // ----- routines, in declaration order
  void ue_postopen();  // the session driver (w_dbsync_driver.cpp)
  int32_t ue_begin_sync(const pb::String& user_name, const pb::String& pub_names);
  int32_t ue_begin_logscan(int32_t rescan_log);
  int32_t ue_progress_info(int32_t progress_index, int32_t progress_max);
  int32_t ue_end_logscan();
  int32_t ue_connect_mobilink();
  int32_t ue_begin_upload();
  int32_t ue_end_upload();
  int32_t ue_wait_for_upload_ack();
  int32_t ue_upload_ack(int32_t upload_status);
  int32_t ue_begin_download();
  int32_t ue_end_download(int32_t upsert_rows, int32_t delete_rows);
  int32_t ue_end_sync(int32_t status_code);
  int32_t ue_disconnect_mobilink();
  void ue_scroll_mle();
  int32_t ue_error_msg(const pb::String& error_msg);
  int32_t ue_warning_msg(const pb::String& warning_msg);
  int32_t ue_file_msg(const pb::String& file_msg);
  int32_t ue_display_msg(const pb::String& display_msg);
  // The operating system's SetSystemTime (w_dbsync_driver.cpp).
  bool setsystemtime(str_systemtime str_time);
  int16_t wf_runsync();
  // The post-session backup (w_dbsync_driver.cpp).
  void wf_backup(const pb::String& as_path, int16_t ai_ab);
  // The clock check (w_dbsync_driver.cpp).
  int16_t wf_verifydate(const pb::NullableDateTime& as_date);

  // ----- window events
  void open_event() override;
  void close_event() override;
  void cb_ok_clicked();
  void cb_cancel_clicked();

  // ----- the log box's writers' helpers
  // Appends one piece of text to the log box (null appends nothing).
  void log(const pb::String& text) { mle_status->append(text); }
  // Redraw off, append, ue_scroll_mle.
  void log_scrolled(const pb::String& text);
  // The phase line's text.
  std::string phase_text() const;
  void set_phase_text(const pb::String& text);

  // True while ue_postopen or a run is in progress: a close asked for then
  // waits until they have returned.
  bool session_running() const { return session_depth_ > 0; }
  // A failed cancel asked for the close; it happens once ue_postopen returns.
  bool close_pending() const { return close_pending_; }
  // True once the session driver has returned.
  bool session_ended() const { return session_ended_; }

  // The please-wait box's and the opening checks' texts.
  static constexpr const char* kTitle = "数据同步状态显示";

 private:
  // Marks the window busy for its lifetime; the last one to end carries out
  // a close that was asked for meanwhile.
  struct BusyScope {
    explicit BusyScope(w_dbsync& w);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    w_dbsync& w_;
  };
  void build_controls();
  void define_progress_events();
  void run_session_driver();
  // The opening checks; false when they closed the window.
  bool opening_checks();
  int session_depth_ = 0;
  bool close_pending_ = false;
  bool session_ended_ = false;

  // ----- session driver
  // (members that the session driver adds go below this line)
};
