#include "console/uo_editmask.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpressionValidator>

#include "platform/window.h"

namespace console {

uo_editmask::uo_editmask(QWidget* parent, int digits) : QLineEdit(parent) {
  setMaxLength(digits);
  // One digit per mask position; nothing else can be typed.
  setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("\\d{0,%1}").arg(digits)), this));
  connect(this, &QLineEdit::textEdited, this, [this](const QString&) { changed_ = true; });
}

void uo_editmask::complete_change() {
  if (!changed_) return;
  changed_ = false;  // once per change, also when the check shows a box
  if (modified) modified();
}

int32_t uo_editmask::virtual_key(const QKeyEvent* e) {
  const int k = e->key();
  const bool keypad = e->modifiers() & Qt::KeypadModifier;
  switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 13;
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return 9;
    case Qt::Key_Escape:
      return 27;
    case Qt::Key_Space:
      return 32;
    case Qt::Key_Left:
      return 37;
    case Qt::Key_Up:
      return 38;
    case Qt::Key_Right:
      return 39;
    case Qt::Key_Down:
      return 40;
    case Qt::Key_Delete:
      return 46;
    case Qt::Key_Period:
      return keypad ? 110 : 190;
    case Qt::Key_Greater:
      return 190;  // the period key with Shift held
    case Qt::Key_Comma:
    case Qt::Key_Less:
      return 188;
    case Qt::Key_Minus:
      return keypad ? 109 : 189;
    default:
      break;
  }
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return keypad ? 96 + (k - Qt::Key_0) : k;
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return k;
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return 112 + (k - Qt::Key_F1);
  return 0;
}

void uo_editmask::keyPressEvent(QKeyEvent* e) {
  QPointer<uo_editmask> self(this);
  const int32_t key = virtual_key(e);
  const uint32_t flags = static_cast<uint32_t>(e->modifiers());
  if (ue_keydown) pb::run_window_event(this, [&] { ue_keydown(key, flags); });
  if (!self) return;
  if (key == 13) {
    // Enter completes a change; it enters nothing and goes no further (no
    // default button of the window is pressed by it).
    complete_change();
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void uo_editmask::focusOutEvent(QFocusEvent* e) {
  // Another window coming to the front (a message box) is no move of the
  // focus to another control.
  if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason) {
    QPointer<uo_editmask> self(this);
    pb::run_window_event(this, [this] { complete_change(); });
    if (!self) return;
  }
  QLineEdit::focusOutEvent(e);
}

}  // namespace console
