#include "platform/responder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>
#include <iostream>

namespace pb {

// ------------------------------------------------------------ interactive

int QtBoxResponder::answer(const BoxRequest& box) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    // Without a widget application there is nobody to ask.
    std::cerr << "message box without a display: title \"" << box.title << "\" text \""
              << box.text << "\"" << std::endl;
    return box.default_button;
  }
  QMessageBox mb(QApplication::activeModalWidget());
  mb.setWindowTitle(QString::fromStdString(box.title));
  mb.setTextFormat(Qt::PlainText);
  mb.setText(QString::fromStdString(box.text));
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
