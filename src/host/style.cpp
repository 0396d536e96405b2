#include "host/style.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QScreen>
#include <filesystem>

#include "host/globals.h"
#include "platform/files.h"
#include "platform/window.h"

namespace host::style {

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
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    pal.setColor(group, QPalette::Window, c);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

namespace {
QPixmap load_local(const std::filesystem::path& p) {
  std::error_code ec;
  if (p.empty() || !std::filesystem::is_regular_file(p, ec)) return {};
  return QPixmap(QString::fromStdString(p.string()));
}
}  // namespace

QPixmap load_picture(const pb::String& relative_path) {
  if (pb::is_null_or_empty(relative_path)) return {};
  QPixmap pic = load_local(pb::to_local(relative_path));
  if (pic.isNull() && !pb::is_null_or_empty(host::gs_apppath))
    pic = load_local(pb::to_local(host::gs_apppath + "\\" + relative_path));
  return pic;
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

QColor color_3d_light() { return QApplication::palette().color(QPalette::Midlight); }
QColor color_button_face() { return QApplication::palette().color(QPalette::Button); }
QColor color_button_shadow() { return QApplication::palette().color(QPalette::Dark); }
QColor color_window() { return QApplication::palette().color(QPalette::Window); }
QColor color_window_background() { return QApplication::palette().color(QPalette::Base); }
QColor color_window_text() { return QApplication::palette().color(QPalette::WindowText); }

}  // namespace host::style
