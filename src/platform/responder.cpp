#include "platform/responder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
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
  // May the line break before u[i]? `strict` also keeps runs whole.
  auto may_break = [&](size_t i, bool strict) {
    if (i == 0 || i >= n) return false;
    if (is_closing(u[i]) || is_blank(u[i]) || is_opening(u[i - 1])) return false;
    if (strict && in_run[i] && in_run[i - 1]) return false;
    return true;
  };
  auto text = [&](size_t from, size_t to) {
    return QString::fromStdU32String(u.substr(from, to - from));
  };
  size_t start = 0;
  while (start < n) {
    if (fm.horizontalAdvance(text(start, n)) <= max_width) {
      out.push_back(text(start, n).trimmed().toStdString());
      break;
    }
    size_t best = 0, after_punctuation = 0;
    for (bool strict : {true, false}) {
      for (size_t i = start + 1; i < n; ++i) {
        if (!may_break(i, strict)) continue;
        const double w = fm.horizontalAdvance(text(start, i));
        if (w > max_width) break;
        best = i;
        if ((is_closing(u[i - 1]) || is_blank(u[i - 1])) && w >= 0.6 * max_width)
          after_punctuation = i;
      }
      if (best) break;
    }
    size_t end = after_punctuation ? after_punctuation : best;
    if (!end) {
      // Not even one character fits: the first place to break at all.
      end = start + 1;
      while (end < n && !may_break(end, false)) ++end;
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

int QtBoxResponder::answer(const BoxRequest& box) {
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
  // The lines are broken here, at places a reader expects, and the label is
  // made wide enough for the widest of them, so that the box's own wrapping
  // (which breaks Chinese text anywhere) finds nothing left to break.
  QLabel* label = mb.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  const QFont font = label ? label->font() : mb.font();
  const QFontMetricsF fm(font);
  const QScreen* screen = mb.screen() ? mb.screen() : QGuiApplication::primaryScreen();
  const double limit = std::min(560.0, screen ? screen->availableGeometry().width() / 2.0 : 400.0);
  QStringList lines;
  double widest = 0;
  for (const std::string& l : box_lines(box.text, fm, limit)) {
    lines.push_back(QString::fromStdString(l));
    widest = std::max(widest, fm.horizontalAdvance(lines.back()));
  }
  mb.setText(lines.join(QChar(u'\n')));
  if (label) label->setMinimumWidth(static_cast<int>(std::ceil(widest)) + 2);
  switch (box.icon) {
    case Icon::Information: mb.setIcon(QMessageBox::Information); break;
    case Icon::Question: mb.setIcon(QMessageBox::Question); break;
    case Icon::Exclamation: mb.setIcon(QMessageBox::Warning); break;
    case Icon::StopSign: mb.setIcon(QMessageBox::Critical); break;
    case Icon::None: mb.setIcon(QMessageBox::NoIcon); break;
  }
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
