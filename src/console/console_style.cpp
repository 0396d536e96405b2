#include "console/console_style.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QScreen>
#include <filesystem>

#include "host/globals.h"
#include "platform/files.h"
#include "platform/window.h"

namespace console_style {

QFont song_font(int points, int weight) {
  QFont f = pb::make_font("宋体", points, weight >= 700);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

void set_text_color(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::WindowText, c);
    pal.setColor(group, QPalette::Text, c);
    pal.setColor(group, QPalette::ButtonText, c);
  }
  w->setPalette(pal);
}

void set_background(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::Window, c);
  }
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

void set_app_icon(QWidget* w) {
  if (pb::is_null_or_empty(host::gs_apppath)) return;
  const auto p = pb::to_local(host::gs_apppath + "\\logo.ico");
  std::error_code ec;
  if (!p.empty() && std::filesystem::is_regular_file(p, ec))
    w->setWindowIcon(QIcon(QString::fromStdString(p.string())));
}

void center_on_screen(QWidget* w) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

QColor window_background() { return QApplication::palette().color(QPalette::Window); }

}  // namespace console_style
