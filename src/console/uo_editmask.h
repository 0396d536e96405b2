// The console's numeric edit boxes: an edit mask of "#" positions (one
// digit each, nothing but digits), with the two notifications the console
// handles.
//
// - ue_keydown(key, keyflags): runs each time a key goes down while the box
//   has the focus, before the box applies the key. `key` is the Windows
//   virtual-key code (Enter 13, Backspace 8, the main keyboard's period 190,
//   the keypad's decimal 110, ...); `keyflags` the modifier state. The key
//   is never consumed: the box applies it afterwards (a period or Enter
//   enters nothing).
// - modified(): runs once after the operator has changed the text and then
//   completed the change: the focus leaves the box or Enter is pressed in
//   it. Text put in by the program (setText) is no change of the operator's.
#pragma once

#include <QLineEdit>
#include <cstdint>
#include <functional>

namespace console {

class uo_editmask : public QLineEdit {
 public:
  // `digits`: the number of "#" positions of the mask.
  uo_editmask(QWidget* parent, int digits);

  std::function<int32_t(int32_t key, uint32_t keyflags)> ue_keydown;
  std::function<void()> modified;

  // Completes a change that the operator has made: runs modified() once.
  // Nothing happens when the text has not been changed since the last
  // completion.
  void complete_change();
  bool change_pending() const { return changed_; }

  // The Windows virtual-key code of a key event (0 when it has none here).
  static int32_t virtual_key(const QKeyEvent* e);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  bool changed_ = false;
};

}  // namespace console
