// w_syncsort: the window in which the office waits in the central queue.
//
// Opened modally by the session window's opening checks with a queue ticket
// ("ticket@ahead") as its parameter. It shows how many offices are ahead,
// asks the central queue every 8 seconds how many still are and, once none
// is, asks for a synchronisation server. It closes with the server answer as
// its close value, or without a value (cancel, the title bar's close, a
// failed queue request, no server assigned). However it closes, it tells the
// central service once that the office leaves the queue.
//
// Polls never overlap and none starts once the window has begun to close: a
// tick that is due while another one is still running (a slow service, one
// of the service client's boxes) is skipped, and a close asked for while a
// tick runs happens when that tick has ended.
#pragma once

#include <QFrame>
#include <QLabel>
#include <cstdint>
#include <memory>

#include "central_service/nvo_webcon.h"
#include "platform/nullable.h"
#include "platform/window.h"

namespace host {
class uo_button;
}

class w_syncsort : public pb::Window {
 public:
  w_syncsort();
  ~w_syncsort() override;

  // ----- controls, in creation order
  host::uo_button* cb_roll = nullptr;  // "bmp\cb_cancel.bmp", tip "取消修改"
  QLabel* st_3 = nullptr;
  QLabel* st_2 = nullptr;              // the count line
  QLabel* st_1 = nullptr;              // "正在等待数据同步"
  QFrame* r_1 = nullptr;               // header band
  QFrame* ln_1 = nullptr;
  QFrame* ln_2 = nullptr;

  // ----- instance variables
  pb::Long il_sortid = 0;
  pb::Long il_sortcount = 0;
  std::unique_ptr<nvo_webcon> webcon;

  // ----- events
  void open_event() override;
  void timer_event() override;
  int closequery_event() override;
  void cb_roll_clicked();

  std::string count_text() const;
  // How many times the queue was left (never more than once).
  int queue_leaves() const { return queue_leaves_; }

 private:
  void write_count_line();
  // Closes now, or once the running tick has ended.
  void request_close(const pb::Parm& value);
  bool ticking_ = false;
  bool closing_ = false;
  bool close_pending_ = false;
  int queue_leaves_ = 0;
};
