#include "host/w_mesg.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "host/style.h"

namespace host {

namespace {
QPointer<w_mesg>& box() {
  static QPointer<w_mesg> b;
  return b;
}
}  // namespace

w_mesg::w_mesg() : pb::Window("w_mesg") {
  // A box of the window that opened it (run_modeless makes it transient for
  // that window): above the module's windows, not above other programs'.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  set_close_box(false);
  host::style::set_background(this, host::style::color_button_face());
  auto* layout = new QVBoxLayout(this);
  st_msg = new QLabel(this);
  st_msg->setObjectName("st_msg");
  st_msg->setTextFormat(Qt::PlainText);
  st_msg->setAlignment(Qt::AlignCenter);
  // Read in the window-text colour although the box is disabled.
  host::style::set_text_color(st_msg, host::style::color_window_text());
  layout->addWidget(st_msg);
  set_units_size(1200, 300);
  // A disabled pop-up: it shows, it takes no input.
  setEnabled(false);
  host::style::center_on_screen(this);
}

void w_mesg::paintEvent(QPaintEvent* e) {
  pb::Window::paintEvent(e);
  host::style::paint_box_frame(this);
}

void w_mesg::open_event() {
  st_msg->setText(QString::fromStdString(parm().string_parm.str()));
  // Not shown (the box has no title bar); what the window system and its
  // tools name the box by.
  setWindowTitle(st_msg->text());
}

void w_mesg::close_event() { deleteLater(); }

int open_w_mesg(const pb::String& text) {
  if (w_mesg* open = w_mesg_window()) {
    open->st_msg->setText(QString::fromStdString(text.str()));
    open->setWindowTitle(open->st_msg->text());
    open->repaint();
    return 1;
  }
  auto* w = new w_mesg();
  box() = w;
  pb::run_modeless(*w, pb::string_parm(text));
  return 1;
}

bool w_mesg_is_open() { return w_mesg_window() != nullptr; }

w_mesg* w_mesg_window() {
  w_mesg* w = box().data();
  return w && !w->is_closed() ? w : nullptr;
}

int close_w_mesg() {
  w_mesg* w = w_mesg_window();
  if (!w) return -1;
  return w->close_window();
}

}  // namespace host
