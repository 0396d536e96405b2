// The session log: a display-only multi-line edit whose text is only ever
// appended to.
//
// The text is kept exactly as written (lines end in CR LF, "\r\n"); the
// widget shows it split at every CR LF. The box counts its lines as a
// Windows edit control does: the lines between line ends plus the line after
// the last line end (empty when the text ends with CR LF).
//
// An append adds to the end of the text; it costs what copying the appended
// text costs, not more, however long the log already is. As with the original
// edit control an append brings the view back to the first line, and
// scroll_lines() moves the first visible line down from where it stands; the
// view stops when the last line has reached the top. As in that control the
// view can go on past the last screenful: the last line may stand at the
// top of the box, with the empty box below it.
#pragma once

#include <QPlainTextEdit>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/nullable.h"

class log_box : public QPlainTextEdit {
 public:
  explicit log_box(QWidget* parent = nullptr);

  // The whole text, CR LF line ends.
  const std::string& text() const { return text_; }
  // Appends `s` at the end of the text; a null text is written as an empty
  // one (the view still goes back to the first line).
  void append(const pb::String& s);
  void append(std::string_view s);
  void append(const std::string& s) { append(std::string_view(s)); }
  void append(const char* s) { append(std::string_view(s ? s : "")); }
  bool contains(std::string_view what) const { return text_.find(what) != std::string::npos; }

  // Redraw off: the widget is not repainted until it is switched on again.
  bool redraw() const { return redraw_; }
  void set_redraw(bool on);

  int64_t line_count() const { return line_ends_ + 1; }
  // The number (from 0) of the line the view shows first.
  int64_t first_visible_line() const { return first_visible_; }
  // Scrolls the view down by `lines` lines from the first visible line.
  void scroll_lines(int64_t lines);
  // The number (from 0) of the line that the widget draws at the top of its
  // viewport.
  int64_t line_at_top() const;

 protected:
  // Ctrl+Home shows the log from its first line, Ctrl+End its last screenful
  // (the end of the log at the bottom of the box), as in an edit control.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void apply_view();
  // Lets the vertical scroll bar reach the last line.
  void extend_scroll_range();
  std::string text_;
  int64_t line_ends_ = 0;
  int64_t first_visible_ = 0;
  bool redraw_ = true;
  bool pending_cr_ = false;  // the text ends with "\r" not yet shown
};
