// w_netcondition: the network-condition survey form ("网络状况调查").
//
// A response window over the business database's ts_netcondition, shown
// through the form definition d_netcondition in dw_1, with the access types
// of ts_nettype in a drop-down list (dddw_netstatus). Save writes the
// changed record and closes; restore reads the table again; close drops
// what was not saved. The edit rules lock and unlock the billing fields as
// the access type and the billing choice change.
#pragma once

#include <cstdint>
#include <string>

#include "platform/nullable.h"
#include "platform/window.h"

namespace host {
class uo_button;
}

namespace console {

class DataWindowControl;

inline constexpr const char* kSaveFailedText = "保存失败！";

class w_netcondition : public pb::Window {
 public:
  w_netcondition();
  ~w_netcondition() override;

  // ----- controls, in creation order
  host::uo_button* cb_exit = nullptr;
  host::uo_button* cb_roll = nullptr;
  host::uo_button* cb_save = nullptr;
  DataWindowControl* dw_1 = nullptr;

  // ----- events
  void open_event() override;
  void cb_exit_clicked();
  void cb_roll_clicked();
  void cb_save_clicked();
  // The edit rules: 0 accepts every value.
  int32_t dw_1_itemchanged(long row, const std::string& column, const pb::String& data);
};

}  // namespace console
