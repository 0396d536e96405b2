#include "sync_session/w_dbsync.h"

#include <any>
#include <exception>
#include <string>

#include "host/globals.h"
#include "host/log_boxes.h"
#include "host/style.h"
#include "host/uo_button.h"
#include "platform/runtime.h"
#include "sync_session/w_msg.h"

namespace {

pb::String arg_string(const pb::Args& args, size_t i) {
  return i < args.size() ? args[i].as_string() : pb::String(pb::null);
}

int32_t arg_long(const pb::Args& args, size_t i) {
  return i < args.size() ? args[i].as_long().value_or(0) : 0;
}

}  // namespace

w_dbsync::w_dbsync() : pb::Window("w_dbsync") {
  setWindowTitle(QString::fromUtf8(kTitle));
  // A title bar without control menu, minimise or maximise box: the window is
  // closed through its buttons and its own scripts only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  set_close_box(false);
  setModal(true);
  set_units_size(2514, 1576);
  setFixedSize(size());
  host::style::set_background(this, host::style::color_3d_light());
  host::style::set_app_icon(this);
  build_controls();
  define_progress_events();
  host::style::center_on_screen(this);
}

w_dbsync::~w_dbsync() = default;

void w_dbsync::build_controls() {
  // Controls in the window's control order.
  cb_cancel = new uo_button(this);
  cb_cancel->setObjectName("cb_cancel");
  cb_cancel->set_picture("bmp\\cb_cancel.bmp");
  cb_cancel->set_original_size(true);
  cb_cancel->set_tip("取消同步");
  set_units_geometry(cb_cancel, 1326, 1336, 279, 96);
  cb_cancel->on_clicked([this] { cb_cancel_clicked(); });

  cb_ok = new uo_button(this);
  cb_ok->setObjectName("cb_ok");
  cb_ok->set_picture("bmp\\cb_ok.bmp");
  cb_ok->set_original_size(true);
  cb_ok->set_tip("同步完成后确认关闭窗口");
  set_units_geometry(cb_ok, 905, 1336, 279, 96);
  cb_ok->on_clicked([this] { cb_ok_clicked(); });

  st_phasebar = new QLabel(QString::fromUtf8("当前状态："), this);
  st_phasebar->setObjectName("st_phasebar");
  set_units_geometry(st_phasebar, 41, 1248, 2427, 64);
  st_phasebar->setFont(host::style::song_font(10));
  host::style::set_text_color(st_phasebar, QColor(128, 0, 0));
  st_phasebar->setFocusPolicy(Qt::NoFocus);
  st_phasebar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  hpb_progress = new progress_bar(this);
  hpb_progress->setObjectName("hpb_progress");
  set_units_geometry(hpb_progress, 41, 1152, 2427, 64);
  hpb_progress->set_range(0, 100);
  hpb_progress->set_position(0);

  mle_status = new log_box(this);
  mle_status->setObjectName("mle_status");
  set_units_geometry(mle_status, 78, 76, 2341, 1012);
  mle_status->setFont(host::style::song_font(10));
  host::style::set_text_color(mle_status, host::style::color_window_text());
  // Its final text goes into the transcript of a scripted run.
  host::register_log_box(this, mle_status, [box = mle_status] { return box->text(); });

  gb_1 = new QGroupBox(QString::fromUtf8("同步状态信息："), this);
  gb_1->setObjectName("gb_1");
  set_units_geometry(gb_1, 37, 16, 2432, 1108);
  gb_1->setFont(host::style::song_font(10));
  host::style::set_text_color(gb_1, host::style::color_window_text());
  // The frame is drawn over the log box it encloses and lets every click
  // through to it.
  gb_1->setAttribute(Qt::WA_TransparentForMouseEvents);

  // The Tab key goes from the cancel button to the OK button and the log.
  cb_cancel->set_tab_order(10);
  cb_ok->set_tab_order(20);
  mle_status->setProperty("tab_order", 30);
  setTabOrder(cb_cancel, cb_ok);
  setTabOrder(cb_ok, mle_status);
}

void w_dbsync::define_progress_events() {
  define_event("ue_postopen", [this](const pb::Args&) {
    run_session_driver();
    return 0;
  });
  define_event("ue_begin_sync", [this](const pb::Args& a) {
    return ue_begin_sync(arg_string(a, 0), arg_string(a, 1));
  });
  define_event("ue_begin_logscan",
               [this](const pb::Args& a) { return ue_begin_logscan(arg_long(a, 0)); });
  define_event("ue_progress_info", [this](const pb::Args& a) {
    return ue_progress_info(arg_long(a, 0), arg_long(a, 1));
  });
  define_event("ue_end_logscan", [this](const pb::Args&) { return ue_end_logscan(); });
  define_event("ue_connect_mobilink", [this](const pb::Args&) { return ue_connect_mobilink(); });
  define_event("ue_begin_upload", [this](const pb::Args&) { return ue_begin_upload(); });
  define_event("ue_end_upload", [this](const pb::Args&) { return ue_end_upload(); });
  define_event("ue_wait_for_upload_ack",
               [this](const pb::Args&) { return ue_wait_for_upload_ack(); });
  define_event("ue_upload_ack",
               [this](const pb::Args& a) { return ue_upload_ack(arg_long(a, 0)); });
  define_event("ue_begin_download", [this](const pb::Args&) { return ue_begin_download(); });
  define_event("ue_end_download", [this](const pb::Args& a) {
    return ue_end_download(arg_long(a, 0), arg_long(a, 1));
  });
  define_event("ue_end_sync", [this](const pb::Args& a) { return ue_end_sync(arg_long(a, 0)); });
  define_event("ue_disconnect_mobilink",
               [this](const pb::Args&) { return ue_disconnect_mobilink(); });
  define_event("ue_scroll_mle", [this](const pb::Args&) {
    ue_scroll_mle();
    return 0;
  });
  define_event("ue_error_msg", [this](const pb::Args& a) { return ue_error_msg(arg_string(a, 0)); });
  define_event("ue_warning_msg",
               [this](const pb::Args& a) { return ue_warning_msg(arg_string(a, 0)); });
  define_event("ue_file_msg", [this](const pb::Args& a) { return ue_file_msg(arg_string(a, 0)); });
  define_event("ue_display_msg",
               [this](const pb::Args& a) { return ue_display_msg(arg_string(a, 0)); });
}

// ------------------------------------------------------------------ events

void w_dbsync::open_event() {
  if (const auto* parms = std::any_cast<struc_sync_parms>(&parm().object_parm)) {
    is_opt = *parms;
  }
  bool passed = false;
  try {
    passed = opening_checks();
  } catch (...) {
    // The please-wait box never outlives the checks.
    sync_session::close_w_msg();
    throw;
  }
  if (!passed) return;  // the window has been closed
  i_uosync = std::make_unique<nvo_sync>();
  post_event("ue_postopen");
  sync_session::close_w_msg();
}

void w_dbsync::close_event() {
  invo_web.reset();
  i_uosync.reset();
}

w_dbsync::BusyScope::BusyScope(w_dbsync& w) : w_(w) { ++w_.session_depth_; }

w_dbsync::BusyScope::~BusyScope() {
  // A close asked for while the window was busy happens now, unless the
  // scope is left by an exception that is still on its way up.
  if (--w_.session_depth_ == 0 && w_.close_pending_ && !w_.is_closed() &&
      std::uncaught_exceptions() == 0) {
    w_.close_pending_ = false;
    w_.close_window();
  }
}

void w_dbsync::run_session_driver() {
  struct Ended {
    bool& flag;
    ~Ended() { flag = true; }
  } ended{session_ended_};
  BusyScope busy(*this);
  ue_postopen();
}

void w_dbsync::cb_ok_clicked() {
  if (session_running()) {
    close_pending_ = true;
    return;
  }
  close_window();
}

void w_dbsync::cb_cancel_clicked() {
  cb_cancel->uf_setenabled(false);
  pb::Long rc = i_uosync ? i_uosync->uf_cancelsync() : pb::Long(pb::null);
  if (rc == 0) {
    log("同步已经被取消！\r\n");
    return;
  }
  log("取消同步失败！\r\n");
  // The run that was not stopped, and the session driver above it, may still
  // be using the window's objects: the close then waits for the driver.
  if (session_running()) {
    close_pending_ = true;
  } else {
    close_window();
  }
}

// ------------------------------------------------------------- the log box

void w_dbsync::ue_scroll_mle() {
  const int64_t count = mle_status->line_count();
  if (count > 8) mle_status->scroll_lines(count - 8);
  mle_status->set_redraw(true);
}

void w_dbsync::log_scrolled(const pb::String& text) {
  mle_status->set_redraw(false);
  mle_status->append(text);
  ue_scroll_mle();
}

std::string w_dbsync::phase_text() const { return st_phasebar->text().toStdString(); }

void w_dbsync::set_phase_text(const pb::String& text) {
  st_phasebar->setText(QString::fromStdString(text.str()));
}

// -------------------------------------------------------- progress display

int32_t w_dbsync::ue_begin_sync(const pb::String&, const pb::String&) {
  mle_status->set_redraw(false);
  // The community line is written once per window: the log is never emptied
  // while the window is open, so its text tells whether it stands there.
  if (!mle_status->contains("开始检查同步用户：")) {
    mle_status->append(pb::String("开始检查同步用户：") + pb::text_or_empty(host::gs_commname) +
                       "\r\n");
  }
  mle_status->append(pb::String("正在准备【") + pb::text_or_empty(is_opt.a_mlcontent) +
                     "】……\r\n");
  ue_scroll_mle();
  return 0;
}

int32_t w_dbsync::ue_begin_logscan(int32_t) {
  log_scrolled("开始进行数据扫描……\r\n");
  set_phase_text("正在进行数据扫描……");
  hpb_progress->set_range(0, 100);
  hpb_progress->set_position(0);
  return 0;
}

int32_t w_dbsync::ue_progress_info(int32_t progress_index, int32_t) {
  // Neither scaled nor clamped: the bar keeps the low 16 bits.
  hpb_progress->set_position(static_cast<uint16_t>(progress_index));
  return 0;
}

int32_t w_dbsync::ue_end_logscan() { return 0; }

int32_t w_dbsync::ue_connect_mobilink() {
  hpb_progress->set_position(0);
  return 0;
}

int32_t w_dbsync::ue_begin_upload() {
  log_scrolled("开始上传数据…… \r\n");
  hpb_progress->set_position(0);
  set_phase_text("开始上传数据……");
  return 0;
}

int32_t w_dbsync::ue_end_upload() { return 0; }

int32_t w_dbsync::ue_wait_for_upload_ack() { return 0; }

int32_t w_dbsync::ue_upload_ack(int32_t) {
  hpb_progress->set_position(0);
  set_phase_text("");
  return 0;
}

int32_t w_dbsync::ue_begin_download() {
  log_scrolled("开始下载……\r\n");
  hpb_progress->set_position(0);
  set_phase_text("从中心数据库下载数据……");
  return 0;
}

int32_t w_dbsync::ue_end_download(int32_t, int32_t) { return 0; }

int32_t w_dbsync::ue_end_sync(int32_t) { return 0; }

int32_t w_dbsync::ue_disconnect_mobilink() { return 0; }

int32_t w_dbsync::ue_error_msg(const pb::String& error_msg) {
  mle_status->set_redraw(false);
  // Collected for the run's outcome; a null text adds nothing, so the
  // collected text never becomes null.
  is_syncerror = pb::text_or_empty(is_syncerror) + pb::text_or_empty(error_msg);
  ue_scroll_mle();
  return 0;
}

int32_t w_dbsync::ue_warning_msg(const pb::String&) { return 0; }

int32_t w_dbsync::ue_file_msg(const pb::String& file_msg) {
  log_scrolled(pb::text_or_empty(file_msg) + "\r\n");
  return 0;
}

int32_t w_dbsync::ue_display_msg(const pb::String& display_msg) {
  log_scrolled(pb::text_or_empty(display_msg) + "\r\n");
  return 0;
}
