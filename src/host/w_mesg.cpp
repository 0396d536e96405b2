#include "host/w_mesg.h"

#include <QLabel>
#include <QVBoxLayout>

namespace host {

namespace {
QPointer<w_mesg>& box() {
  static QPointer<w_mesg> b;
  return b;
}
}  // namespace

w_mesg::w_mesg() : pb::Window("w_mesg") {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  set_close_box(false);
  auto* layout = new QVBoxLayout(this);
  st_msg = new QLabel(this);
  st_msg->setObjectName("st_msg");
  st_msg->setTextFormat(Qt::PlainText);
  st_msg->setAlignment(Qt::AlignCenter);
  layout->addWidget(st_msg);
  set_units_size(1200, 300);
  // A disabled pop-up: it shows, it takes no input.
  setEnabled(false);
}

void w_mesg::open_event() {
  st_msg->setText(QString::fromStdString(parm().string_parm.str()));
}

void w_mesg::close_event() { deleteLater(); }

int open_w_mesg(const pb::String& text) {
  if (w_mesg* open = w_mesg_window()) {
    open->st_msg->setText(QString::fromStdString(text.str()));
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
