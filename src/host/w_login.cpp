/*
 * Builds the login dialog in code, runs it modally and reduces its close value to a string. Both
 * buttons end in close_with_return(), and open_w_login() reads that value back as a Parm. An
 * accepted login leaves the trimmed user number in gs_userno, which also fills the box the next
 * time the window opens.
 */
#include "host/w_login.h"

#include <QLabel>
#include <QLineEdit>

#include "host/globals.h"
#include "host/uo_button.h"
#include "host/window_classes.h"
#include "platform/runtime.h"

namespace host {

w_login::w_login() : w_response("w_login") {
  setWindowTitle(QString::fromUtf8("用户登录"));
  set_close_box(false);  // only the two buttons answer
  set_response_size(1400, 700);

  st_userno = new QLabel(QString::fromUtf8("用户编号："), this);
  st_userno->setObjectName("st_userno");
  set_units_geometry(st_userno, 150, 120, 350, 80);
  sle_userno = new QLineEdit(this);
  sle_userno->setObjectName("sle_userno");
  set_units_geometry(sle_userno, 520, 110, 650, 90);

  st_password = new QLabel(QString::fromUtf8("密码："), this);
  st_password->setObjectName("st_password");
  set_units_geometry(st_password, 150, 260, 350, 80);
  sle_password = new QLineEdit(this);
  sle_password->setObjectName("sle_password");
  sle_password->setEchoMode(QLineEdit::Password);
  set_units_geometry(sle_password, 520, 250, 650, 90);

  cb_ok = new uo_button(this);
  cb_ok->setObjectName("cb_ok");
  cb_ok->setText(QString::fromUtf8("登录"));
  set_units_geometry(cb_ok, 330, 450, 279, 96);
  cb_ok->on_clicked([this] { cb_ok_clicked(); });
  cb_ok->setDefault(true);

  cb_cancel = new uo_button(this);
  cb_cancel->setObjectName("cb_cancel");
  cb_cancel->setText(QString::fromUtf8("退出"));
  set_units_geometry(cb_cancel, 780, 450, 279, 96);
  cb_cancel->on_clicked([this] { cb_cancel_clicked(); });

  for (QWidget* c : std::initializer_list<QWidget*>{st_userno, sle_userno, st_password,
                                                    sle_password, cb_ok, cb_cancel})
    append_control(c);
  // The line edits have no set_tab_order(), so they carry their positions as the property that
  // apply_tab_order() reads. All four positions must be set before that call.
  sle_userno->setProperty("tab_order", 10);
  sle_password->setProperty("tab_order", 20);
  cb_ok->set_tab_order(30);
  cb_cancel->set_tab_order(40);
  apply_tab_order(this);
}

void w_login::open_event() {
  // An answer given for this dialog closes it before any field is filled or focused.
  if (auto answer = answer_dialog(class_name())) {
    close_with_return(*answer);
    return;
  }
  if (!gs_userno.is_null()) sle_userno->setText(QString::fromStdString(gs_userno.str()));
  sle_userno->setFocus();
}

void w_login::cb_ok_clicked() {
  // Outer blanks are dropped: " 12 " gives "12", and blanks alone count as empty and keep the
  // window open.
  std::string userno = sle_userno->text().trimmed().toStdString();
  if (userno.empty()) {
    pb::MessageBox("提示", "请输入用户编号！");
    sle_userno->setFocus();
    return;
  }
  // Emptied before the window closes, so the text does not stay in the widget.
  sle_password->clear();
  gs_userno = userno;
  close_with_return(pb::string_parm("1"));
}

void w_login::cb_cancel_clicked() {
  sle_password->clear();
  close_with_return(pb::string_parm("0"));
}

pb::String open_w_login() {
  w_login w;
  pb::Parm r = pb::run_modal(w);
  if (!r.has_value || r.string_parm.is_null()) return pb::String("0");
  return r.string_parm;
}

}  // namespace host
