/*
 * Gives windows a common look through free functions that keep no state of their own. Colours come
 * from the application palette, placement from the primary screen and the application folder from
 * gs_apppath, each read at the time of the call. Picture paths are turned into local ones and
 * checked before Qt loads them, and a missing file gives a null pixmap instead of an error.
 */
#include "host/style.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QTextLayout>
#include <QTextOption>
#include <filesystem>

#include "host/globals.h"
#include "platform/files.h"
#include "platform/window.h"

namespace host::style {

QFont song_font(int points, int weight) {
  QFont f = pb::make_font("宋体", points, weight >= 700);
  // make_font is told only bold or not, so the exact weight is set here: 500 passes false above
  // and still ends up as 500.
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

namespace {
// The height that `text` takes in `font` wrapped at `width`.
double wrapped_height(const QFont& font, const QString& text, double width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  double height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // Each line starts where the ones above it end, so the final sum is the height of the whole
    // text.
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  return height;
}
}  // namespace

QFont fit_font_to_box(const QFont& font, const QString& text, const QSize& box, int margin) {
  const double width = box.width() - 2.0 * margin;
  const double height = box.height() - 2.0 * margin;
  QFont f = font;
  // pointSizeF() is -1 for a font sized in pixels; the search then starts at nine points.
  const double start = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
  // From 9.0 this tries 9.0, 8.5 and so on down to 6.0. A font already below six points skips the
  // loop and keeps its size.
  for (double points = start; points >= 6.0; points -= 0.5) {
    f.setPointSizeF(points);
    if (wrapped_height(f, text, width) <= height) return f;
  }
  return f;  // six points: the smallest that is still read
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
  // Without this a child widget would not paint its Window colour, and its parent would show
  // through.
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
  // A file that exists but cannot be decoded is also null, so it too leads to the application
  // folder.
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

void paint_box_frame(QWidget* w) {
  QPainter painter(w);
  painter.setPen(QPen(color_box_frame(), 1));
  painter.setBrush(Qt::NoBrush);
  // A one-pixel pen draws one pixel beyond the rectangle's size, so a 100 by 40 widget needs 99 by
  // 39 to keep its right and bottom edges visible.
  painter.drawRect(w->rect().adjusted(0, 0, -1, -1));
}

void center_on_screen(QWidget* w) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // Uses the current size, so resize the window first.
  w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

QColor color_3d_light() { return QApplication::palette().color(QPalette::Midlight); }
QColor color_button_face() { return QApplication::palette().color(QPalette::Button); }
QColor color_button_shadow() { return QApplication::palette().color(QPalette::Dark); }
QColor color_box_frame() { return QApplication::palette().color(QPalette::Shadow); }
QColor color_window() { return QApplication::palette().color(QPalette::Window); }
QColor color_window_background() { return QApplication::palette().color(QPalette::Base); }
QColor color_window_text() { return QApplication::palette().color(QPalette::WindowText); }

}  // namespace host::style
