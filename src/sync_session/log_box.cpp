#include "sync_session/log_box.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

log_box::log_box(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(2);
  // The log grows for the whole session: no undo history is kept for it.
  setUndoRedoEnabled(false);
  // The editor ends its scroll range where the last line reaches the bottom;
  // the log's view goes on until the last line stands at the top. Each time
  // the editor sets the range anew it is extended again and the view put
  // back where the log has it.
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
    extend_scroll_range();
    const int value = static_cast<int>(first_visible_);
    if (verticalScrollBar()->value() != value && value <= verticalScrollBar()->maximum())
      verticalScrollBar()->setValue(value);
  });
}

void log_box::extend_scroll_range() {
  QScrollBar* bar = verticalScrollBar();
  const int last = std::max(0, document()->blockCount() - 1);
  if (bar->maximum() < last) bar->setMaximum(last);
}

int64_t log_box::line_at_top() const {
  return cursorForPosition(QPoint(viewport()->width() / 2, 1)).blockNumber();
}

void log_box::append(const pb::String& s) {
  // A null text is written as an empty one.
  append(std::string_view(s.str()));
}

void log_box::append(std::string_view s) {
  if (s.empty()) {
    first_visible_ = 0;
    apply_view();
    return;
  }
  // Count the line ends that the appended text completes, including a CR LF
  // whose CR ended the text before.
  const size_t old_size = text_.size();
  text_.append(s);
  for (size_t i = old_size == 0 ? 0 : old_size - 1; i + 1 < text_.size(); ++i) {
    if (text_[i] == '\r' && text_[i + 1] == '\n') ++line_ends_;
  }

  // What the widget shows: one block per line, split at CR LF; a lone CR or
  // LF (not a line end for the box) shows as a blank.
  std::string shown;
  shown.reserve(s.size() + 1);
  size_t i = 0;
  if (pending_cr_) {
    pending_cr_ = false;
    if (s[0] == '\n') {
      shown.push_back('\n');
      i = 1;
    } else {
      shown.push_back(' ');
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') {
        shown.push_back('\n');
        ++i;
      } else if (i + 1 == s.size()) {
        pending_cr_ = true;
      } else {
        shown.push_back(' ');
      }
    } else if (c == '\n') {
      shown.push_back(' ');
    } else {
      shown.push_back(c);
    }
  }
  if (!shown.empty()) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())));
  }
  // The edit control shows a new text from its first line.
  first_visible_ = 0;
  apply_view();
}

void log_box::set_redraw(bool on) {
  redraw_ = on;
  setUpdatesEnabled(on);
  if (on) viewport()->update();
}

void log_box::scroll_lines(int64_t lines) {
  if (lines <= 0) return;
  first_visible_ = std::min(first_visible_ + lines, line_count() - 1);
  apply_view();
}

void log_box::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::MoveToStartOfDocument)) {
    first_visible_ = 0;
    apply_view();
    e->accept();
    return;
  }
  if (e->matches(QKeySequence::MoveToEndOfDocument)) {
    const int spacing = std::max(1, fontMetrics().lineSpacing());
    const int64_t shown = std::max(1, viewport()->height() / spacing);
    first_visible_ = std::max<int64_t>(0, line_count() - shown);
    apply_view();
    horizontalScrollBar()->setValue(0);
    e->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

void log_box::apply_view() {
  extend_scroll_range();
  QScrollBar* bar = verticalScrollBar();
  const int64_t value = std::min<int64_t>(first_visible_, bar->maximum());
  bar->setValue(static_cast<int>(value));
  if (first_visible_ == 0) horizontalScrollBar()->setValue(0);
}
