// w_halvoryhro: the synchronisation console.
//
// Opened by the host as a modal dialog without a parameter. Its opening
// loads this community's central server address into the host settings and
// the address boxes, refuses a network-client workstation and databases
// without a complete MobiLink definition, reloads the community settings and
// makes sure that TS_ResSysInit holds a row; a refusal shows its message and
// closes the console. The operator then starts a synchronisation, changes
// and stores the central server address, opens the help or the survey form,
// and closes the console with its close button (it has no close box).
//
// wf_dbbackup() writes one archive of the business database into a folder
// that the operator picks; nothing in the module calls it, the host may.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/nullable.h"
#include "platform/window.h"

namespace host {
class uo_button;
}
namespace pb {
class Transaction;
}

namespace console {

class uo_editmask;

// The fixed texts of the console.
inline constexpr const char* kNetworkClientText =
    "当前系统为网络中的客户端，不能做数据同步，只有服务器才能做数据同步！";
inline constexpr const char* kNoDefinitionText =
    "当前数据库中没有数据同步定义！请与市社区服务中心联系，下载数据迁移工具处理后再进行数据同步。";
inline constexpr const char* kSeedFailedText = "修改资料库系统表失败！";
inline constexpr const char* kFirstOctetSentence =
    "不是一个有效的IP值，请指定一个介于1到223之间的数值！";
inline constexpr const char* kOctetSentence =
    "不是一个有效的IP值，请指定一个介于0到255之间的数值！";
inline constexpr const char* kNoChangeText = "您没有做任何修改！";
inline constexpr const char* kStoreFailedText = "修改服务器设置失败!";
inline constexpr const char* kStoredText = "全部修改完成!";
inline constexpr const char* kHelpFile = "Kestrin.chm";
inline constexpr const char* kHelpKeyword = "数据上传";

// The upload choices: radio button, publication list, label.
struct UploadChoice {
  const char* button;
  const char* pubname;
  const char* label;
};
inline constexpr UploadChoice kUploadChoices[] = {
    {"rb_all", "pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据"},
    {"rb_vote", "pub_vorelvote", "上传换届选举数据"},
    {"rb_photo", "pub_res_mobilink,pub_vorelres", "上传图片数据"},
};

class w_halvoryhro : public pb::Window {
 public:
  w_halvoryhro();
  ~w_halvoryhro() override;

  // ----- controls, in the window's control order
  host::uo_button* cb_netcondition = nullptr;
  QRadioButton* rb_photo = nullptr;
  QRadioButton* rb_vote = nullptr;
  QRadioButton* rb_all = nullptr;
  QLabel* st_msg = nullptr;
  host::uo_button* cb_help = nullptr;
  host::uo_button* p_halvoryro = nullptr;
  host::uo_button* p_close = nullptr;
  uo_editmask* em_4 = nullptr;
  uo_editmask* em_3 = nullptr;
  uo_editmask* em_2 = nullptr;
  uo_editmask* em_1 = nullptr;
  uo_editmask* em_5 = nullptr;
  QPushButton* cb_save = nullptr;
  QPushButton* cb_modify = nullptr;
  QLabel* st_6 = nullptr;
  QLabel* st_5 = nullptr;
  QLabel* st_3 = nullptr;
  QLabel* st_1 = nullptr;
  QLabel* st_7 = nullptr;
  QGroupBox* gb_1 = nullptr;
  QLabel* st_4 = nullptr;
  QGroupBox* gb_2 = nullptr;

  // The control names in the window's control order.
  static const std::vector<std::string>& control_names();

  // ----- events
  void open_event() override;

  // Start, help, close (the ancestor's click handling has run before).
  void p_halvoryro_clicked();
  void cb_help_clicked();
  void p_close_clicked();
  // Opens the network-condition survey form.
  void cb_netcondition_clicked();
  // Unlocks the address boxes; stores the edited address.
  void cb_modify_clicked();
  void cb_save_clicked();

  // The boxes' notifications.
  int32_t em_keydown(uo_editmask* box, int32_t key, uint32_t keyflags);
  void em_modified(uo_editmask* box);

  // The single-archive backup of the business database: 0 written, -1 no
  // folder chosen or the backup failed.
  int16_t wf_dbbackup();

 private:
  void build_controls();
  // Completes a change still pending in one of the boxes (the focus leaves
  // it for a button).
  void complete_box_changes();
  // Moves the focus from a box to another control: the box's change
  // completes first.
  void move_focus(uo_editmask* from, QWidget* to);
  // The refusals of the opening: the message, then the console closes.
  void refuse(const char* title, const char* text);
  // One database's synchronisation definition; false refuses.
  bool definition_complete(pb::Transaction& trans);
};

}  // namespace console
