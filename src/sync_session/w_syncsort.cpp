#include "sync_session/w_syncsort.h"

#include <string>

#include "host/globals.h"
#include "host/style.h"
#include "host/uo_button.h"
#include "platform/runtime.h"

namespace {

QFrame* make_line(w_syncsort* w, const char* name, int x1, int y, int x2) {
  auto* line = new QFrame(w);
  line->setObjectName(name);
  line->setFrameStyle(QFrame::NoFrame);
  w->set_units_geometry(line, x1, y, x2 - x1, 4);
  host::style::set_background(line, host::style::color_button_shadow());
  return line;
}

}  // namespace

w_syncsort::w_syncsort() : pb::Window("w_syncsort") {
  setWindowTitle(QString::fromUtf8("数据同步等待"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // The title bar's close command closes the window like the cancel button.
  set_close_box(true);
  setModal(true);
  set_units_size(1829, 824);
  setFixedSize(size());
  host::style::set_background(this, host::style::color_button_face());
  host::style::set_app_icon(this);

  cb_roll = new host::uo_button(this);
  cb_roll->setObjectName("cb_roll");
  cb_roll->set_picture("bmp\\cb_cancel.bmp");
  cb_roll->set_tip("取消修改");
  cb_roll->set_tab_order(10);  // the window's one control for the keyboard
  set_units_geometry(cb_roll, 718, 608, 279, 96);
  cb_roll->on_clicked([this] { cb_roll_clicked(); });

  st_3 = new QLabel(QString::fromUtf8("（如果前面等待的用户太多，您可以取消操作，下次再同步！）"), this);
  st_3->setObjectName("st_3");
  set_units_geometry(st_3, 201, 108, 1550, 64);
  st_3->setFont(host::style::song_font(9));
  host::style::set_text_color(st_3, host::style::color_window_text());
  host::style::set_background(st_3, QColor(255, 255, 255));

  st_2 = new QLabel(QString::fromUtf8("正在同步队列中，您前面还有40个用户在等待同步。。。"), this);
  st_2->setObjectName("st_2");
  set_units_geometry(st_2, 155, 352, 1536, 76);
  st_2->setFont(host::style::song_font(9));
  host::style::set_text_color(st_2, host::style::color_window_text());
  host::style::set_background(st_2, host::style::color_button_face());

  st_1 = new QLabel(QString::fromUtf8("正在等待数据同步"), this);
  st_1->setObjectName("st_1");
  set_units_geometry(st_1, 87, 28, 576, 48);
  st_1->setFont(host::style::song_font(9, 700));
  host::style::set_text_color(st_1, host::style::color_window_text());
  host::style::set_background(st_1, QColor(255, 255, 255));

  r_1 = new QFrame(this);
  r_1->setObjectName("r_1");
  set_units_geometry(r_1, -9, -16, 2318, 204);
  r_1->setStyleSheet(QStringLiteral("QFrame#r_1 { border: 1px solid white; background: %1; }")
                         .arg(host::style::color_window_background().name()));
  // The header band stands behind the two texts on it.
  r_1->lower();

  ln_1 = make_line(this, "ln_1", -14, 192, 2318);
  ln_2 = make_line(this, "ln_2", 0, 568, 2341);

  host::style::center_on_screen(this);
}

w_syncsort::~w_syncsort() = default;

std::string w_syncsort::count_text() const { return st_2->text().toStdString(); }

void w_syncsort::write_count_line() {
  // The line names the count plus one: this office included.
  const int64_t shown = int64_t{il_sortcount.value()} + 1;
  st_2->setText(QString::fromUtf8("正在同步队列中，您前面还有") + QString::number(shown) +
                QString::fromUtf8("个用户在等待同步。。。"));
}

void w_syncsort::open_event() {
  const pb::String ticket = parm().string_parm;
  const int64_t p = pb::Pos(ticket, "@").value_or(0);
  if (p > 0) {
    il_sortid = pb::Long_(pb::Mid(ticket, 1, p - 1)).value_or(0);
    il_sortcount = pb::Long_(pb::Mid(ticket, p + 1)).value_or(0);
  } else {
    il_sortid = pb::Long_(ticket).value_or(0);
    il_sortcount = 0;
  }
  write_count_line();
  webcon = std::make_unique<nvo_webcon>();
  timer(8);
}

void w_syncsort::timer_event() {
  // One tick at a time, and none once the window has begun to close.
  if (ticking_ || closing_ || close_pending_ || is_closed() || !webcon) return;
  ticking_ = true;
  bool close = false;
  pb::Parm value;
  il_sortcount = webcon->ue_getsortid(host::gs_centerip, host::gs_centerport, il_sortid);
  if (il_sortcount == -1) {
    close = true;  // the service client has shown its box
  } else {
    // An answer that is no number leaves the line as it was.
    if (!il_sortcount.is_null()) write_count_line();
    if (il_sortcount == 0) {
      const pb::String answer = webcon->ue_getsyncserver(host::gs_centerip, host::gs_centerport);
      if (pb::Pos(answer, "@") > 0) {
        if (!(pb::Trim(answer) == "@")) {
          close = true;
          value = pb::string_parm(answer);
        }
        // "@" alone: no server free yet; the next tick asks the queue again.
      } else {
        close = true;
      }
    }
  }
  ticking_ = false;
  if (close_pending_) {
    // The operator closed the window during the tick: that close wins.
    close_pending_ = false;
    close_window();
    return;
  }
  if (close) request_close(value);
}

void w_syncsort::request_close(const pb::Parm& value) {
  if (ticking_) {
    // The operator's close during a tick: no value.
    close_pending_ = true;
    return;
  }
  if (value.has_value) {
    close_with_return(value);
  } else {
    close_window();
  }
}

int w_syncsort::closequery_event() {
  if (ticking_) {
    // A tick is using the service client: close once it has ended.
    close_pending_ = true;
    return 1;
  }
  closing_ = true;
  timer(0);
  if (webcon) {
    webcon->ue_deletesortcon(host::gs_centerip, host::gs_centerport);
    ++queue_leaves_;
    webcon.reset();
  }
  return 0;
}

void w_syncsort::cb_roll_clicked() { request_close(pb::Parm{}); }
