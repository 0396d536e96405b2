#include "sync_session/w_msg.h"

#include <QFile>
#include <QPainter>
#include <QPaintEvent>
#include <QPixmap>

#include "host/globals.h"
#include "host/style.h"
#include "platform/files.h"
#include "platform/runtime.h"

namespace {

// The box is a disabled pop-up, and Qt draws a disabled label's picture
// greyed out. Its picture is shown as it is, the way the operator knows it.
class PlainPicture : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (isEnabled()) return QLabel::paintEvent(e);
    const QPixmap picture = pixmap();
    if (picture.isNull()) return QLabel::paintEvent(e);
    QPainter painter(this);
    // The box's frame runs along its edges; the picture stays inside it.
    if (QWidget* box = parentWidget())
      painter.setClipRect(QRect(mapFromParent(QPoint(1, 1)), box->size() - QSize(2, 2)));
    painter.drawPixmap(0, 0, picture);
  }
};

}  // namespace

w_msg::w_msg() : pb::Window("w_msg") {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  set_close_box(false);
  set_units_size(2130, 312);
  host::style::set_background(this, host::style::color_button_face());
  setCursor(Qt::ArrowCursor);

  // Controls in creation order: st_1, p_1, st_mesg.
  st_1 = new QLabel(this);
  st_1->setObjectName("st_1");
  set_units_geometry(st_1, 375, 172, 1701, 64);
  st_1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  st_1->setFont(host::style::song_font(9));
  host::style::set_text_color(st_1, QColor(255, 0, 0));
  st_1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  st_1->setEnabled(false);

  p_1 = new PlainPicture(this);
  p_1->setObjectName("p_1");
  set_units_geometry(p_1, 37, 0, 261, 296);
  const QPixmap picture = host::style::load_picture("bmp\\coffee01.gif");
  if (!picture.isNull()) {
    p_1->setPixmap(picture);
    p_1->resize(picture.size());  // shown at the image's own size
  }

  st_mesg = new QLabel(QString::fromUtf8("正在处理，请稍候．．．"), this);
  st_mesg->setObjectName("st_mesg");
  set_units_geometry(st_mesg, 375, 84, 1701, 64);
  st_mesg->setFont(host::style::song_font(9));
  host::style::set_text_color(st_mesg, host::style::color_window_text());
  st_mesg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  st_mesg->setEnabled(false);

  define_event("ue_text", [this](const pb::Args& args) {
    ue_text(args.empty() ? pb::String() : args[0].as_string());
    return 0;
  });

  // The box takes no mouse or keyboard input.
  setEnabled(false);
  host::style::center_on_screen(this);
}

w_msg::~w_msg() = default;

void w_msg::ue_text(const pb::String&) {}

void w_msg::paintEvent(QPaintEvent* e) {
  pb::Window::paintEvent(e);
  host::style::paint_box_frame(this);
}

std::string w_msg::progress_text() const { return st_1->text().toStdString(); }

namespace sync_session {

void open_w_msg() {
  if (w_msg_is_open()) return;
  auto* box = new ::w_msg();
  w_msg = box;
  pb::run_modeless(*box);
}

void close_w_msg() {
  if (w_msg.isNull()) return;
  ::w_msg* box = w_msg.data();
  w_msg.clear();
  if (!box->is_closed()) box->close_window();
  delete box;
}

bool w_msg_is_open() { return !w_msg.isNull() && !w_msg->is_closed(); }

}  // namespace sync_session

void gf_showmsg(const pb::String& as_msg) {
  if (!sync_session::w_msg_is_open()) return;
  QLabel* line = sync_session::w_msg->st_1;
  line->setUpdatesEnabled(false);
  line->setText(QString::fromStdString(as_msg.str()));
  line->setUpdatesEnabled(true);
  // Repaint now: the caller goes on working without returning to the event
  // loop.
  line->repaint();
  pb::transcript().record("showmsg", {{"text", pb::Value(as_msg)}});
}
