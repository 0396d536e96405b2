// Fonts, colours and placement of the console and the survey form.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

namespace console_style {

// "宋体" (GB2312) at `points`, normal weight unless `weight` says otherwise.
QFont song_font(int points, int weight = 400);
// The text colour of a control, also while the control is disabled.
void set_text_color(QWidget* w, const QColor& c);
// The background of a control or window.
void set_background(QWidget* w, const QColor& c);
// The application's icon ("logo.ico" in the application folder), when it
// is there.
void set_app_icon(QWidget* w);
// Centres a top-level window on the screen.
void center_on_screen(QWidget* w);

// The window background of the system's colour scheme.
QColor window_background();

inline QColor blue() { return QColor(0, 0, 255); }
inline QColor navy() { return QColor(0, 0, 128); }

}  // namespace console_style
