/*
 * Builds a modal survey form around one DataWindow control and runs it on the shared business
 * transaction. Opening binds the transaction, prepares the colours, reads the rows and picks the
 * starting column. While the operator edits, the item-changed handler locks or opens the two
 * billing fields through Modify expressions, so that state lives in the control and not in the
 * window. Saving verifies, updates and commits before it closes; closing by the exit button writes
 * nothing.
 */
#include "console/w_netcondition.h"

#include "console/dw_control.h"
#include "console/dw_definitions.h"
#include "host/datawindow.h"
#include "host/globals.h"
#include "host/style.h"
#include "host/uo_button.h"
#include "platform/db/transaction.h"
#include "platform/runtime.h"

namespace console {

w_netcondition::w_netcondition() : pb::Window("w_netcondition") {
  setWindowTitle(QString::fromUtf8("网络状况调查"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  set_close_box(true);  // the title bar's close box closes the form
  setModal(true);
  set_units_size(1582, 792);
  setFixedSize(size());
  host::style::set_app_icon(this);

  auto picture_button = [this](const char* name, const char* picture, const char* tip, int tab,
                               int x, int y) {
    auto* b = new host::uo_button(this);
    b->setObjectName(name);
    b->set_picture(picture);
    b->set_tip(pb::String(tip));
    b->set_tab_order(tab);
    b->setAutoDefault(false);
    b->setFont(host::style::song_font(9));
    set_units_geometry(b, x, y, 279, 96);
    return b;
  };
  cb_exit = picture_button("cb_exit", "bmp\\cb_exit.bmp", "关闭窗口(Esc)", 70, 1170, 572);
  cb_exit->on_clicked([this] { cb_exit_clicked(); });
  cb_roll = picture_button("cb_roll", "bmp\\cb_roll.bmp", "还原数据(Ctrl+U)", 50, 777, 572);
  cb_roll->on_clicked([this] { cb_roll_clicked(); });
  cb_save = picture_button("cb_save", "bmp\\cb_save.bmp", "保存数据(Ctrl+S)", 30, 384, 572);
  cb_save->set_original_size(true);
  cb_save->on_clicked([this] { cb_save_clicked(); });

  dw_1 = new DataWindowControl(this, d_netcondition());
  dw_1->setObjectName("dw_1");
  dw_1->setProperty("tab_order", 10);
  set_units_geometry(dw_1, 37, 44, 1504, 488);
  dw_1->itemchanged = [this](long row, const std::string& column, const pb::String& data) {
    return dw_1_itemchanged(row, column, data);
  };
  // Tab numbers run 10, 30, 50, 70 from dw_1 to cb_exit, the reverse of the creation order, so
  // this waits until every control exists and carries its number.
  host::apply_tab_order(this);
  host::style::center_on_screen(this);
}

w_netcondition::~w_netcondition() = default;

void w_netcondition::open_event() {
  // Retrieve and Update both work through this transaction, so it has to be bound before the first
  // read.
  dw_1->SetTransObject(&host::sqlca());
  host::gf_dwcolorinit(*dw_1);
  dw_1->Retrieve();
  host::gf_setfirstcolumn(*dw_1);
}

void w_netcondition::cb_exit_clicked() { close_window(); }

void w_netcondition::cb_roll_clicked() {
  // Read again; the locks, tags and colours of the edit rules stay.
  dw_1->Retrieve();
}

// A verification result of 1 ends the save before anything is written. Only an Update result of 1
// commits and closes; any other result rolls back and leaves the form open after the message.
void w_netcondition::cb_save_clicked() {
  if (host::gf_columnverify(*dw_1) == 1) return;
  pb::Transaction& sqlca = host::sqlca();
  if (dw_1->Update() == 1) {
    sqlca.Commit();
    close_window();
    return;
  }
  sqlca.Rollback();
  pb::MessageBox("警告信息", kSaveFailedText);
}

int32_t w_netcondition::dw_1_itemchanged(long row, const std::string& column,
                                         const pb::String& data) {
  // The zeros go into the record being edited (the form's one survey
  // record; with several rows, the row that changed).
  const std::string name = pb::Lower(pb::String(column)).str();
  if (name == "nettype") {
    if (data == "0") {
      // No internet access: nothing to bill.
      dw_1->Modify("wholemonth.protect='1'");
      dw_1->Modify("wholemonth.tag=''");
      dw_1->Modify("monthhour.protect='1'");
      dw_1->Modify("monthhour.tag=''");
      // Both fields are zeroed and locked here directly, so monthhour does not depend on the
      // wholemonth branch running as well.
      dw_1->SetItem(row, "wholemonth", pb::Value(0));
      dw_1->SetItem(row, "monthhour", pb::Value(0));
      const std::string color = dw_1->Describe("CommNo.background.color");
      dw_1->Modify("monthhour.background.color='" + color + "'");
    } else {
      // Only wholemonth opens here; monthhour keeps its state. After nettype goes from "0" to "2",
      // monthhour stays locked until wholemonth is changed to something other than "0".
      dw_1->Modify("wholemonth.protect='0'");
      dw_1->Modify("wholemonth.tag='1'");
    }
  } else if (name == "wholemonth") {
    if (data == "0") {
      // Billed without a limit or by time: no hours.
      dw_1->Modify("monthhour.protect='1'");
      dw_1->Modify("monthhour.tag=''");
      dw_1->SetItem(row, "monthhour", pb::Value(0));
      const std::string color = dw_1->Describe("CommNo.background.color");
      dw_1->Modify("monthhour.background.color='" + color + "'");
    } else {
      dw_1->Modify("monthhour.protect='0'");
      dw_1->Modify("monthhour.tag='1'");
      // An open monthhour borrows the background of nettype, a locked one that of CommNo; both are
      // read at run time, so no colour is fixed here.
      const std::string color = dw_1->Describe("nettype.background.color");
      dw_1->Modify("monthhour.background.color='" + color + "'");
    }
  }
  return 0;
}

}  // namespace console
