// The console window: its controls and its opening.
#include "console/w_halvoryhro.h"

#include <QFontMetricsF>
#include <QFrame>
#include <QPalette>
#include <algorithm>
#include <cmath>

#include "common/role_values.h"
#include "console/uo_editmask.h"
#include "host/globals.h"
#include "host/style.h"
#include "host/uo_button.h"
#include "platform/db/transaction.h"
#include "platform/runtime.h"

namespace console {

namespace {

const QColor kBlue(0, 0, 255);
const QColor kNavy(0, 0, 128);

// Tab position of a control without a picture-button ancestor.
void set_tab(QWidget* w, int order) { w->setProperty("tab_order", order); }

QLabel* make_label(w_halvoryhro* w, const char* name, const char* text, int x, int y, int width,
                   int height, int points) {
  auto* l = new QLabel(QString::fromUtf8(text), w);
  l->setObjectName(name);
  w->set_units_geometry(l, x, y, width, height);
  l->setFont(host::style::song_font(points));
  return l;
}

void lowered(QFrame* f) {
  f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  f->setLineWidth(1);
}

// The address frame under the four borderless octet boxes: painted in the
// boxes' own background colour, enabled or not, so that frame and boxes read
// as one field; and its text, blanks around three dots, spaced so that each
// dot stands in the middle of the gap between two boxes whatever face stands
// in for the frame's font (the blanks are widened or narrowed, the text
// stays as it is).
void address_frame(QLabel* frame, const std::vector<QWidget*>& boxes) {
  QPalette pal = frame->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    pal.setColor(group, QPalette::Window, boxes.front()->palette().color(group, QPalette::Base));
  frame->setPalette(pal);
  frame->setAutoFillBackground(true);

  // Gap centres in the frame's text area.
  const int left = frame->x() + frame->contentsRect().left();
  std::vector<double> gaps;
  for (size_t i = 0; i + 1 < boxes.size(); ++i)
    gaps.push_back((boxes[i]->geometry().right() + 1 + boxes[i + 1]->x()) / 2.0 - left);
  const QString text = frame->text();
  std::vector<int> dots;
  for (int i = 0; i < text.size(); ++i)
    if (text[i] == u'.') dots.push_back(i);
  if (gaps.size() < 2 || dots.size() != gaps.size()) return;
  // Where the middle of each dot falls with a given spacing of the blanks;
  // it grows linearly with the spacing, however the face spaces them.
  QFont font = frame->font();
  auto dot_centre = [&](double spacing, size_t k) {
    QFont f = font;
    f.setWordSpacing(spacing);
    const QFontMetricsF fm(f);
    return fm.horizontalAdvance(text.left(dots[k])) + fm.horizontalAdvance(QChar(u'.')) / 2.0;
  };
  const size_t last = dots.size() - 1;
  const double span0 = dot_centre(0, last) - dot_centre(0, 0);
  const double span10 = dot_centre(10, last) - dot_centre(10, 0);
  if (span10 == span0) return;
  const double spacing = ((gaps.back() - gaps.front()) - span0) * 10.0 / (span10 - span0);
  font.setWordSpacing(spacing);
  frame->setFont(font);
  const double indent = gaps.front() - dot_centre(spacing, 0);
  frame->setIndent(std::max(0, static_cast<int>(std::lround(indent))));
}

}  // namespace

const std::vector<std::string>& w_halvoryhro::control_names() {
  static const std::vector<std::string> names{
      "cb_netcondition", "rb_photo", "rb_vote", "rb_all",  "st_msg", "cb_help",
      "p_halvoryro",     "p_close",  "em_4",    "em_3",    "em_2",   "em_1",
      "em_5",            "cb_save",  "cb_modify", "st_6",  "st_5",   "st_3",
      "st_1",            "st_7",     "gb_1",    "st_4",    "gb_2"};
  return names;
}

w_halvoryhro::w_halvoryhro() : pb::Window("w_halvoryhro") {
  setWindowTitle(QString::fromUtf8("数据同步"));
  // A title bar without a control menu: no close box, no minimise or
  // maximise box. Only the close button closes the console.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  set_close_box(false);
  setModal(true);
  set_units_size(1998, 968);
  setFixedSize(size());
  host::style::set_app_icon(this);
  build_controls();
  host::style::center_on_screen(this);
}

w_halvoryhro::~w_halvoryhro() = default;

void w_halvoryhro::build_controls() {
  using host::style::song_font;
  auto picture_button = [this](const char* name, const char* picture, const char* tip, int tab,
                               int x, int y, int width, int height) {
    auto* b = new host::uo_button(this);
    b->setObjectName(name);
    b->set_picture(picture);
    b->set_tip(pb::String(tip));
    b->set_tab_order(tab);
    b->setAutoDefault(false);
    b->setFont(song_font(9));
    set_units_geometry(b, x, y, width, height);
    return b;
  };
  auto radio = [this](const char* name, const char* text, int x, int y, int width, int height) {
    auto* r = new QRadioButton(QString::fromUtf8(text), this);
    r->setObjectName(name);
    r->setFont(song_font(9));
    host::style::set_text_color(r, kBlue);
    set_units_geometry(r, x, y, width, height);
    set_tab(r, 0);
    r->hide();
    return r;
  };
  auto edit = [this](const char* name, int digits, int tab, int x, int y, int width, int height) {
    auto* e = new uo_editmask(this, digits);
    e->setObjectName(name);
    e->setFont(song_font(10));
    e->setAlignment(Qt::AlignCenter);
    set_tab(e, tab);
    set_units_geometry(e, x, y, width, height);
    e->setEnabled(false);
    e->ue_keydown = [this, e](int32_t key, uint32_t flags) { return em_keydown(e, key, flags); };
    e->modified = [this, e] { em_modified(e); };
    return e;
  };
  auto command = [this](const char* name, const char* text, int tab, int x, int y, int width,
                        int height) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(name);
    b->setFont(song_font(9));
    b->setAutoDefault(false);
    set_tab(b, tab);
    set_units_geometry(b, x, y, width, height);
    return b;
  };

  cb_netcondition = picture_button("cb_netcondition", "bmp\\cb_netcondition.bmp", "网络状况调查",
                                   80, 279, 692, 398, 96);
  cb_netcondition->on_clicked([this] { cb_netcondition_clicked(); });

  rb_photo = radio("rb_photo", "只上传图片数据", 1344, 496, 466, 60);
  rb_vote = radio("rb_vote", "只上传选举数据", 777, 496, 466, 60);
  rb_all = radio("rb_all", "上传全部业务数据", 174, 496, 521, 60);
  rb_all->setChecked(true);

  st_msg = make_label(this, "st_msg", "", 73, 576, 1755, 60, 9);
  host::style::set_text_color(st_msg, kNavy);

  cb_help = picture_button("cb_help", "bmp\\cb_help.bmp", "查看帮助", 90, 1111, 692, 279, 96);
  cb_help->on_clicked([this] { cb_help_clicked(); });
  p_halvoryro =
      picture_button("p_halvoryro", "BMP\\cb_sync.bmp", "开始数据同步", 80, 754, 692, 279, 96);
  p_halvoryro->on_clicked([this] { p_halvoryro_clicked(); });
  p_close = picture_button("p_close", "BMP\\cb_close.bmp", "关闭窗口", 100, 1467, 692, 279, 96);
  p_close->on_clicked([this] { p_close_clicked(); });

  em_4 = edit("em_4", 3, 40, 1097, 124, 110, 68);
  em_3 = edit("em_3", 3, 30, 946, 124, 110, 68);
  em_2 = edit("em_2", 3, 20, 795, 124, 110, 68);
  em_1 = edit("em_1", 3, 10, 645, 124, 110, 68);
  for (uo_editmask* e : {em_1, em_2, em_3, em_4}) e->setFrame(false);
  em_5 = edit("em_5", 4, 50, 622, 244, 603, 92);
  em_5->setFrame(true);  // a lowered border of its own

  cb_save = command("cb_save", "保存设置(&S)", 70, 1326, 240, 402, 92);
  cb_save->setEnabled(false);
  pb::connect_clicked(cb_save, [this] { cb_save_clicked(); });
  cb_modify = command("cb_modify", "修改设置(&M)", 60, 1326, 116, 402, 92);
  pb::connect_clicked(cb_modify, [this] { cb_modify_clicked(); });

  st_6 = make_label(this, "st_6", "", 439, 480, 1390, 60, 9);
  host::style::set_text_color(st_6, kBlue);
  st_5 = make_label(this, "st_5", "同步状态信息：", 96, 664, 393, 56, 9);
  st_5->hide();
  st_3 = make_label(this, "st_3", "服务器端口号：", 197, 260, 421, 52, 10);
  st_1 = make_label(this, "st_1", "服务器IP地址：", 197, 124, 421, 52, 10);
  st_7 = make_label(this, "st_7", "   .   .   .   ", 622, 112, 603, 92, 11);
  lowered(st_7);
  st_7->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  st_7->setEnabled(false);
  address_frame(st_7, {em_1, em_2, em_3, em_4});

  gb_1 = new QGroupBox(QString::fromUtf8("同步范围选择："), this);
  gb_1->setObjectName("gb_1");
  gb_1->setFont(song_font(9));
  set_units_geometry(gb_1, 73, 416, 1833, 196);
  gb_1->hide();

  st_4 = make_label(this, "st_4", "", 73, 448, 1792, 100, 9);
  lowered(st_4);

  gb_2 = new QGroupBox(QString::fromUtf8("同步参数设置："), this);
  gb_2->setObjectName("gb_2");
  gb_2->setFont(song_font(9));
  set_units_geometry(gb_2, 73, 28, 1833, 372);

  // The three radio buttons are one exclusive choice (they share this
  // parent; a group box of their own would move them).
  // Earlier controls lie on top of later ones: the octet boxes on their
  // frame, the blue line on its panel, everything on the group boxes.
  const auto& names = control_names();
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    if (QWidget* c = control<QWidget>(*it)) c->raise();
  host::apply_tab_order(this);
}

// ----------------------------------------------------------------- opening

void w_halvoryhro::refuse(const char* title, const char* text) {
  pb::MessageBox(title, text);
  close_window();
}

bool w_halvoryhro::definition_complete(pb::Transaction& trans) {
  pb::Long ll_count = 0;
  // Exactly one synchronisation user (a row without a publication).
  trans.SelectInto("SELECT count(*) FROM SYSSYNC WHERE publication_id IS NULL", {}, {&ll_count});
  if (!(ll_count == 1) || trans.SQLCode < 0) return false;
  // At least one publication.
  pb::Long ll_pubs = 0;
  trans.SelectInto("SELECT count(*) FROM SYSPUBLICATION", {}, {&ll_pubs});
  if (ll_pubs == 0 || ll_pubs.is_null() || trans.SQLCode < 0) return false;
  // A subscription of the site to each of them.
  pb::Long ll_subs = 0;
  trans.SelectInto(
      "SELECT count(*) FROM SYSSYNC WHERE publication_id IS NOT NULL AND site_name IS NOT NULL",
      {}, {&ll_subs});
  if (!(ll_subs == ll_pubs) || trans.SQLCode < 0) return false;
  return true;
}

void w_halvoryhro::open_event() {
  pb::Transaction& sqlca = host::sqlca();
  pb::Transaction& photosqlca = host::photosqlca();

  // 1. This community's central server address, straight into the settings.
  sqlca.SelectInto("SELECT CenterIp, CenterPort FROM TS_SysInit WHERE CommNo = ?",
                   {pb::Value(host::gs_commno)}, {&host::gs_centerip, &host::gs_centerport});

  // 2. The octet boxes: the first four pieces of the dotted address.
  const pb::String ls_ip = host::gs_centerip;
  if (!pb::is_null_or_empty(ls_ip)) {
    std::vector<std::string> pieces;
    const std::string& text = ls_ip.str();
    size_t start = 0;
    for (;;) {
      const size_t dot = text.find('.', start);
      if (dot == std::string::npos) {
        pieces.push_back(text.substr(start));
        break;
      }
      pieces.push_back(text.substr(start, dot - start));
      start = dot + 1;
    }
    if (pieces.size() >= 4) {
      uo_editmask* boxes[] = {em_1, em_2, em_3, em_4};
      for (int i = 0; i < 4; ++i) boxes[i]->setText(QString::fromStdString(pieces[i]));
    }
  }

  // 3. The port box.
  if (!pb::is_null_or_empty(host::gs_centerport))
    em_5->setText(QString::fromStdString(host::gs_centerport.str()));

  // 4. The status line takes the window's background.
  host::style::set_background(st_msg, host::style::color_window());

  // 5, 6. A network client of either database does not synchronise.
  if (common::is_network_client(common::read_role_value_trimmed(common::RoleDatabase::Business)))
    return refuse("提示", kNetworkClientText);
  if (common::is_network_client(common::read_role_value_trimmed(common::RoleDatabase::Resource)))
    return refuse("提示", kNetworkClientText);

  // 7, 8. Both databases hold a complete synchronisation definition.
  if (!definition_complete(sqlca)) return refuse("错误信息", kNoDefinitionText);
  if (!definition_complete(photosqlca)) return refuse("错误信息", kNoDefinitionText);

  // 9. The community settings (the table's one row).
  sqlca.SelectInto("SELECT CommNo, CommName, DistrictName, StreetName FROM TS_SysInit", {},
                   {&host::gs_commno, &host::gs_commname, &host::gs_district, &host::gs_street});

  // 10. The resource database's system row.
  pb::Long ll_rows = 0;
  photosqlca.SelectInto("SELECT count(*) FROM TS_ResSysInit", {}, {&ll_rows});
  if (ll_rows == 0) {
    photosqlca.Execute(
        "INSERT INTO TS_ResSysInit (CommNo, ResDataVersion, DataBaseNote, BackupFlag) "
        "VALUES (?, ?, ?, ?)",
        {pb::Value(host::gs_commno), pb::Value("5.0.0"), pb::Value("当前资料库的版本"),
         pb::Value(0)});
    if (photosqlca.SQLCode == -1) {
      photosqlca.Rollback();
      return refuse("错误信息", kSeedFailedText);
    }
    photosqlca.Commit();
  }
}

}  // namespace console
