// Fonts, colours, pictures and placement that the module's windows share.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QWidget>

#include "platform/nullable.h"

namespace host::style {

// "宋体" at `points`, normal weight unless `weight` says otherwise; the CJK
// face that this machine has stands in when the font itself is missing.
QFont song_font(int points, int weight = 400);
// `font`, or the largest smaller size of it (in half points, down to six
// points), at which `text`, wrapped as a multi-line edit wraps it at the
// width of `box` less `margin` on each side, fits the box's height less the
// margins: a display-only text box then shows its whole text without
// scrolling whatever face stands in for the font.
QFont fit_font_to_box(const QFont& font, const QString& text, const QSize& box, int margin);
// The text colour of a control (labels, edits, buttons' captions), also
// while the control is disabled.
void set_text_color(QWidget* w, const QColor& c);
// The background of a control or window.
void set_background(QWidget* w, const QColor& c);
// A picture given by a relative Windows-form path ("bmp\cb_ok.bmp"): looked
// up in the current folder, then in the application folder. Null when the
// file is missing.
QPixmap load_picture(const pb::String& relative_path);
// The application's icon ("logo.ico" in the application folder), if any.
void set_app_icon(QWidget* w);
// Draws a thin frame (one pixel, in the shadow colour) along the edges of
// `w`, from its paintEvent: a box without a title bar then reads as a box
// standing on the window below it.
void paint_box_frame(QWidget* w);
// Centres a top-level window on the screen.
void center_on_screen(QWidget* w);

// The system colours that the windows follow.
QColor color_3d_light();
QColor color_button_face();
QColor color_button_shadow();
QColor color_box_frame();          // the frame of a box without a title bar
QColor color_window();             // a window's own face
QColor color_window_background();  // the background of edits and lists
QColor color_window_text();

}  // namespace host::style
