#include "platform/responder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace pb {

// ------------------------------------------------------------ line breaks

namespace {

bool is_closing(char32_t c) {
  static const std::u32string closing = U"，。、；：！？）】」』》〉”’…,.;:!?)]}%";
  return closing.find(c) != std::u32string::npos;
}
bool is_opening(char32_t c) {
  static const std::u32string opening = U"（【「『《〈“‘([{";
  return opening.find(c) != std::u32string::npos;
}
bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000'; }
bool is_latin(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
// Punctuation of Chinese text ends a run of a path or a name.
bool is_cjk_punctuation(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F) ||
         (c >= 0xFF1A && c <= 0xFF20) || c == U'…' || c == U'“' || c == U'”';
}

// The lines of one line of text that is wider than `max_width`.
void break_line(const QString& line, const QFontMetricsF& fm, double max_width,
                std::vector<std::string>& out) {
  const std::u32string u = line.toStdU32String();
  const size_t n = u.size();
  // in_run[i]: u[i] belongs to a run that starts with a Latin letter or
  // digit, up to the next blank or Chinese punctuation.
  std::vector<bool> in_run(n, false);
  for (size_t i = 0; i < n;) {
    if (is_latin(u[i]) && (i == 0 || !in_run[i - 1])) {
      size_t j = i;
      while (j < n && !is_blank(u[j]) && !is_cjk_punctuation(u[j])) in_run[j++] = true;
      i = j;
    } else {
      ++i;
    }
  }
  // Where the line may break before u[i]: Strict keeps runs whole; Path
  // breaks a run only after "\", "_" or "." (between a path's folders, a
  // name's parts); Anywhere breaks a run at any character.
  enum class Mode { Strict, Path, Anywhere };
  auto may_break = [&](size_t i, Mode mode) {
    if (i == 0 || i >= n) return false;
    if (is_closing(u[i]) || is_blank(u[i]) || is_opening(u[i - 1])) return false;
    if (in_run[i] && in_run[i - 1]) {
      if (mode == Mode::Strict) return false;
      if (mode == Mode::Path && u[i - 1] != U'\\' && u[i - 1] != U'_' && u[i - 1] != U'.') return false;
    }
    return true;
  };
  auto text = [&](size_t from, size_t to) {
    return QString::fromStdU32String(u.substr(from, to - from));
  };
  // The last place that fits the line from `start`, and the last one just
  // after punctuation that fills it at least to three fifths.
  struct Fit {
    size_t best = 0, after_punctuation = 0;
  };
  auto fit = [&](size_t start, Mode mode) {
    Fit f;
    for (size_t i = start + 1; i < n; ++i) {
      if (!may_break(i, mode)) continue;
      const double w = fm.horizontalAdvance(text(start, i));
      if (w > max_width) break;
      f.best = i;
      if ((is_closing(u[i - 1]) || is_blank(u[i - 1])) && w >= 0.6 * max_width) f.after_punctuation = i;
    }
    return f;
  };
  // Whether what follows a break at `at`, up to the next place where a
  // whole run may break, fits a line of its own.
  auto piece_fits = [&](size_t at) {
    size_t next = at + 1;
    while (next < n && !may_break(next, Mode::Strict)) ++next;
    return fm.horizontalAdvance(text(at, next)) <= max_width;
  };
  size_t start = 0;
  while (start < n) {
    if (fm.horizontalAdvance(text(start, n)) <= max_width) {
      out.push_back(text(start, n).trimmed().toStdString());
      break;
    }
    const Fit strict = fit(start, Mode::Strict);
    size_t end = strict.after_punctuation ? strict.after_punctuation : strict.best;
    if (!end || !piece_fits(end)) {
      // What would begin the next line is too wide for a line of its own
      // (a long path): it is broken anyway, so it starts on this line, and
      // this line is filled up to a break between its parts.
      const size_t path = fit(start, Mode::Path).best;
      if (path > end) end = path;
      if (!end) end = fit(start, Mode::Anywhere).best;
    }
    if (!end) {
      // Not even one character fits: the first place to break at all.
      end = start + 1;
      while (end < n && !may_break(end, Mode::Anywhere)) ++end;
    }
    out.push_back(text(start, end).trimmed().toStdString());
    start = end;
    while (start < n && is_blank(u[start])) ++start;
  }
}

}  // namespace

std::vector<std::string> box_lines(const std::string& text, const QFontMetricsF& metrics,
                                   double max_width) {
  QString t = QString::fromStdString(text);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QChar(u'\r'), QChar(u'\n'));
  std::vector<std::string> out;
  for (const QString& line : t.split(QChar(u'\n'))) {
    if (metrics.horizontalAdvance(line) <= max_width)
      out.push_back(line.toStdString());
    else
      break_line(line, metrics, max_width, out);
  }
  return out;
}

// ------------------------------------------------------------ interactive

namespace {

// The width that a box's text may take before a line is broken: the box
// grows to about two thirds of the screen's width. It stays within the
// width up to which QMessageBox keeps the lines it is given (the screen
// less 480 pixels, at most 1000; the whole of a screen up to 1024 pixels
// wide), beyond which it breaks them anywhere itself; the icon, the
// margins and the spacing take their share.
double box_text_width_limit(const QMessageBox& mb) {
  const QScreen* screen = mb.screen() ? mb.screen() : QGuiApplication::primaryScreen();
  const int screen_width = screen ? screen->availableGeometry().width() : 1024;
  const int qt_limit = screen_width <= 1024 ? screen_width : std::min(screen_width - 480, 1000);
  const double box_width = std::min(screen_width * 2.0 / 3.0, static_cast<double>(qt_limit));
  int taken = 0;
  if (const QLayout* layout = mb.layout()) {
    const QMargins m = layout->contentsMargins();
    taken += m.left() + m.right();
  }
  if (const QLabel* icon = mb.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"))) {
    if (!icon->pixmap().isNull()) {
      const int spacing = mb.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &mb);
      taken += icon->sizeHint().width() + std::max(spacing, 6);
    }
  }
  // Room for the label's own margins and rounding.
  taken += 16;
  return std::max(120.0, box_width - taken);
}

}  // namespace

int QtBoxResponder::answer(const BoxRequest& box) {
  assert_interface_thread("a message box");
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    // Without a widget application there is nobody to ask.
    std::cerr << "message box without a display: title \"" << box.title << "\" text \""
              << box.text << "\"" << std::endl;
    return box.default_button;
  }
  QMessageBox mb(QApplication::activeModalWidget());
  // An empty title would make the platform show the program's name.
  mb.setWindowTitle(box.title.empty() ? QStringLiteral(" ") : QString::fromStdString(box.title));
  mb.setTextFormat(Qt::PlainText);
  switch (box.icon) {
    case Icon::Information: mb.setIcon(QMessageBox::Information); break;
    case Icon::Question: mb.setIcon(QMessageBox::Question); break;
    case Icon::Exclamation: mb.setIcon(QMessageBox::Warning); break;
    case Icon::StopSign: mb.setIcon(QMessageBox::Critical); break;
    case Icon::None: mb.setIcon(QMessageBox::NoIcon); break;
  }
  // The lines are broken here, at places a reader expects, and the label is
  // made wide enough for the widest of them, so that the box's own wrapping
  // (which breaks Chinese text anywhere) finds nothing left to break.
  QLabel* label = mb.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  const QFont font = label ? label->font() : mb.font();
  const QFontMetricsF fm(font);
  const double limit = box_text_width_limit(mb);
  QStringList lines;
  double widest = 0;
  for (const std::string& l : box_lines(box.text, fm, limit)) {
    lines.push_back(QString::fromStdString(l));
    widest = std::max(widest, fm.horizontalAdvance(lines.back()));
  }
  mb.setText(lines.join(QChar(u'\n')));
  if (label) label->setMinimumWidth(static_cast<int>(std::ceil(widest)) + 2);
  struct Def {
    const char* caption;
    QMessageBox::ButtonRole role;
  };
  std::vector<Def> defs;
  int escape = 0;  // 1-based; 0: Escape does nothing
  switch (box.buttons) {
    case Buttons::OK:
      defs = {{"确定", QMessageBox::AcceptRole}};
      escape = 1;
      break;
    case Buttons::OKCancel:
      defs = {{"确定", QMessageBox::AcceptRole}, {"取消", QMessageBox::RejectRole}};
      escape = 2;
      break;
    case Buttons::YesNo:
      defs = {{"是", QMessageBox::YesRole}, {"否", QMessageBox::NoRole}};
      break;
    case Buttons::YesNoCancel:
      defs = {{"是", QMessageBox::YesRole},
              {"否", QMessageBox::NoRole},
              {"取消", QMessageBox::RejectRole}};
      escape = 3;
      break;
    case Buttons::RetryCancel:
      defs = {{"重试", QMessageBox::AcceptRole}, {"取消", QMessageBox::RejectRole}};
      escape = 2;
      break;
    case Buttons::AbortRetryIgnore:
      defs = {{"放弃", QMessageBox::RejectRole},
              {"重试", QMessageBox::AcceptRole},
              {"忽略", QMessageBox::AcceptRole}};
      break;
  }
  std::vector<QPushButton*> buttons;
  for (const auto& d : defs) buttons.push_back(mb.addButton(QString::fromUtf8(d.caption), d.role));
  const int def = box.default_button >= 1 && box.default_button <= static_cast<int>(buttons.size())
                      ? box.default_button
                      : 1;
  mb.setDefaultButton(buttons[def - 1]);
  if (escape > 0) mb.setEscapeButton(buttons[escape - 1]);
  mb.exec();
  QAbstractButton* clicked = mb.clickedButton();
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i] == clicked) return static_cast<int>(i) + 1;
  }
  return escape > 0 ? escape : def;
}

// ------------------------------------------------------------ scripted

std::string unexpected_box_message(const BoxRequest& box) {
  return "unexpected message box: title «" + box.title + "» text «" + box.text + "»";
}

ScriptedResponder::ScriptedResponder() {
  on_failure_ = [](const BoxRequest&, const std::string& message) {
    std::cerr << message << std::endl;
    std::_Exit(3);
  };
}

void ScriptedResponder::expect(BoxExpectation e) { queue_.push_back(std::move(e)); }

void ScriptedResponder::expect(const std::string& title, const std::string& text, int answer) {
  BoxExpectation e;
  e.title = title;
  e.text = text;
  e.answer = answer;
  queue_.push_back(std::move(e));
}

void ScriptedResponder::expect_any(int answer) {
  BoxExpectation e;
  e.answer = answer;
  queue_.push_back(std::move(e));
}

void ScriptedResponder::accept_any(std::optional<int> answer) { accept_any_ = answer; }

namespace {
bool matches(const BoxExpectation& e, const BoxRequest& box) {
  if (e.title && *e.title != box.title) return false;
  if (e.text) {
    if (e.text_contains) {
      if (box.text.find(*e.text) == std::string::npos) return false;
    } else if (*e.text != box.text) {
      return false;
    }
  }
  return true;
}

std::string describe(const BoxExpectation& e) {
  std::string s = "expected: ";
  s += e.title ? "title «" + *e.title + "»" : "any title";
  s += e.text ? std::string(e.text_contains ? " text containing «" : " text «") + *e.text + "»"
              : " any text";
  return s;
}
}  // namespace

int ScriptedResponder::answer(const BoxRequest& box) {
  assert_interface_thread("the box responder");
  seen_.push_back(box);
  if (!queue_.empty()) {
    if (matches(queue_.front(), box)) {
      const int a = queue_.front().answer;
      queue_.pop_front();
      if (a < 1 || a > button_count(box.buttons)) {
        on_failure_(box, unexpected_box_message(box) + "\nscripted answer " + std::to_string(a) +
                             " is not a button of " + buttons_name(box.buttons));
        return box.default_button;
      }
      return a;
    }
    if (!accept_any_) {
      on_failure_(box, unexpected_box_message(box) + "\n" + describe(queue_.front()));
      return box.default_button;
    }
  }
  if (accept_any_) {
    const int a = *accept_any_;
    return a >= 1 && a <= button_count(box.buttons) ? a : box.default_button;
  }
  on_failure_(box, unexpected_box_message(box));
  return box.default_button;
}

}  // namespace pb
