// The console's commands: start, help, close and the survey form; the
// address boxes' keyboard moves and range checks; changing and storing the
// central server address.
#include <QString>

#include "console/uo_editmask.h"
#include "console/w_halvoryhro.h"
#include "console/w_netcondition.h"
#include "host/globals.h"
#include "host/uo_button.h"
#include "platform/db/transaction.h"
#include "platform/runtime.h"
#include "sync_session/gf_configure_sync.h"

namespace console {

namespace {
pb::String text_of(const uo_editmask* e) { return pb::String(e->text().toStdString()); }
}  // namespace

// ------------------------------------------------------------ start, help, close

void w_halvoryhro::p_halvoryro_clicked() {
  // The first checked upload choice gives the request; rb_all is checked for
  // the console's whole life.
  const QRadioButton* buttons[] = {rb_all, rb_vote, rb_photo};
  for (int i = 0; i < 3; ++i) {
    if (buttons[i]->isChecked()) {
      gf_configure_sync(kUploadChoices[i].pubname, kUploadChoices[i].label);
      return;
    }
  }
}

void w_halvoryhro::cb_help_clicked() {
  pb::ShowHelp(kHelpFile, pb::HelpCommand::Keyword, kHelpKeyword);
}

void w_halvoryhro::p_close_clicked() { close_window(); }

void w_halvoryhro::cb_netcondition_clicked() { pb::open_modal<w_netcondition>(pb::Parm{}); }

// ------------------------------------------------------------ the address boxes

void w_halvoryhro::complete_box_changes() {
  for (uo_editmask* e : {em_1, em_2, em_3, em_4, em_5}) e->complete_change();
}

void w_halvoryhro::move_focus(uo_editmask* from, QWidget* to) {
  // The focus leaves the box: its change completes (and is checked) first.
  from->complete_change();
  to->setFocus(Qt::OtherFocusReason);
}

int32_t w_halvoryhro::em_keydown(uo_editmask* box, int32_t key, uint32_t /*keyflags*/) {
  constexpr int32_t kEnter = 13, kPeriod = 190, kBackspace = 8;
  auto forward = [this, box](uo_editmask* next) {
    move_focus(box, next);
    next->setSelection(0, 3);  // characters 1 to 3: the whole octet
  };
  auto back = [this, box](uo_editmask* previous) {
    move_focus(box, previous);
    previous->deselect();
  };
  const bool empty = box->text().isEmpty();
  if (box == em_1) {
    if (key == kEnter || key == kPeriod) forward(em_2);
  } else if (box == em_2) {
    if (key == kEnter || key == kPeriod) forward(em_3);
    else if (key == kBackspace && empty) back(em_1);
  } else if (box == em_3) {
    if (key == kEnter || key == kPeriod) forward(em_4);
    else if (key == kBackspace && empty) back(em_2);
  } else if (box == em_4) {
    if (key == kEnter) move_focus(em_4, cb_save);
    else if (key == kBackspace && empty) back(em_3);
  }
  return 0;
}

void w_halvoryhro::em_modified(uo_editmask* box) {
  if (box == em_5) {
    cb_save->setEnabled(true);
    return;
  }
  const pb::String text = text_of(box);
  const int64_t value = pb::Long_(text).value_or(0);
  bool rejected;
  const char* sentence;
  if (box == em_1) {
    rejected = value > 223 || !(value > 0);
    sentence = kFirstOctetSentence;
  } else {
    rejected = value > 255;
    sentence = kOctetSentence;
  }
  if (rejected) {
    pb::MessageBox("警告", text + sentence);
    cb_save->setEnabled(false);
  } else {
    cb_save->setEnabled(true);
  }
}

// ------------------------------------------------------------ change and store

void w_halvoryhro::cb_modify_clicked() {
  complete_box_changes();
  for (QWidget* w : std::initializer_list<QWidget*>{em_1, em_2, em_3, em_4, em_5, st_7})
    w->setEnabled(true);
  em_1->setFocus(Qt::OtherFocusReason);
}

void w_halvoryhro::cb_save_clicked() {
  // A change still pending in a box is checked as the focus comes to the
  // button; a rejected value disables the button, and the press ends there.
  complete_box_changes();
  if (!cb_save->isEnabled()) return;

  const pb::String ls_ip = pb::Trim(text_of(em_1)) + "." + pb::Trim(text_of(em_2)) + "." +
                           pb::Trim(text_of(em_3)) + "." + pb::Trim(text_of(em_4));
  const pb::String ls_port = pb::Trim(text_of(em_5));

  // A null setting never counts as equal.
  if (ls_ip == host::gs_centerip && ls_port == host::gs_centerport) {
    pb::MessageBox("提示", kNoChangeText);
    return;
  }

  pb::Transaction& sqlca = host::sqlca();
  sqlca.SetAutoCommit(true);
  // Every row of the table gets the address.
  sqlca.Execute("UPDATE TS_SysInit SET CenterIp = ?, CenterPort = ?",
                {pb::Value(ls_ip), pb::Value(ls_port)});
  sqlca.SetAutoCommit(false);
  if (sqlca.SQLCode != 0) {
    sqlca.Rollback();
    pb::MessageBox("系统提示", kStoreFailedText);
    return;
  }
  sqlca.Commit();
  host::gs_centerip = ls_ip;
  host::gs_centerport = ls_port;
  for (QWidget* w : std::initializer_list<QWidget*>{em_1, em_2, em_3, em_4, em_5, st_7})
    w->setEnabled(false);
  cb_save->setEnabled(false);
  pb::MessageBox("系统提示", kStoredText);
}

}  // namespace console
