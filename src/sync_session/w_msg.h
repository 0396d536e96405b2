// w_msg: the please-wait box, and gf_showmsg, which writes its progress line.
//
// A disabled pop-up without a title bar that does not block its opener: it
// shows a fixed line, a picture and one progress line while the session
// window's opening checks wait on the central service. There is at most one
// box, reached through the reference sync_session::w_msg (named like its
// class); opening the box sets it, closing the box leaves it invalid.
#pragma once

#include <QLabel>
#include <QPointer>
#include <string>

#include "platform/nullable.h"
#include "platform/window.h"

class w_msg : public pb::Window {
 public:
  w_msg();
  ~w_msg() override;

  QLabel* st_1 = nullptr;     // the progress line
  QLabel* p_1 = nullptr;      // "bmp\coffee01.gif"
  QLabel* st_mesg = nullptr;  // "正在处理，请稍候．．．"

  // Declared by the box; nothing triggers it and it does nothing.
  void ue_text(const pb::String& as_text);

  std::string progress_text() const;

 protected:
  // A thin frame around the box, which has no title bar.
  void paintEvent(QPaintEvent* e) override;
};

namespace sync_session {

// The one please-wait box; null or closed when no box is open.
inline QPointer<::w_msg> w_msg;

// Opens the box (a second call while it is open does nothing) and paints it
// at once; the call returns immediately.
void open_w_msg();
// Closes the box if it is open and destroys it.
void close_w_msg();
bool w_msg_is_open();

}  // namespace sync_session

// Sets the progress line of the open box to as_msg and repaints it at once.
// Does nothing when no box is open.
void gf_showmsg(const pb::String& as_msg);
