// w_login: the host's modal login window. Its answer is the string
// parameter of the message object: "1" when the operator logged in (the
// user number is then in gs_userno), "0" when the operator did not. In the
// scripted mode a "dialog" step answers it before it shows.
//
// The stand-in checks no password: the host has no user table, and the
// password box is only ever cleared, never stored.
#pragma once

#include "host/w_response.h"
#include "platform/nullable.h"

class QLineEdit;
class QLabel;

namespace host {

class uo_button;

class w_login : public w_response {
 public:
  w_login();
  void open_event() override;

  QLabel* st_userno = nullptr;
  QLineEdit* sle_userno = nullptr;
  QLabel* st_password = nullptr;
  QLineEdit* sle_password = nullptr;
  uo_button* cb_ok = nullptr;
  uo_button* cb_cancel = nullptr;

 private:
  void cb_ok_clicked();
  void cb_cancel_clicked();
};

// Opens w_login and waits for it; returns the message object's string
// parameter ("0" also when the window closed without an answer).
pb::String open_w_login();

}  // namespace host
