// w_mesg: the host's please-wait box. Opened with one text, which it shows;
// the opening returns at once, with the box already painted, and the box
// stays open until its caller closes it. There is at most one. Its text is
// drawn in the window-text colour although the box takes no input, inside a
// thin frame (the box has no title bar), and the box stays above the window
// that opened it.
#pragma once

#include <QPointer>

#include "platform/nullable.h"
#include "platform/window.h"

class QLabel;

namespace host {

class w_mesg : public pb::Window {
 public:
  w_mesg();
  void open_event() override;
  void close_event() override;
  QLabel* st_msg = nullptr;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// Opens the box with `text` (a box already open shows the new text).
// Returns 1.
int open_w_mesg(const pb::String& text);
// IsValid(w_mesg): the box is open.
bool w_mesg_is_open();
// Closes the box; 1 when it was open, -1 otherwise.
int close_w_mesg();
// The open box, or nullptr.
w_mesg* w_mesg_window();

}  // namespace host
