// w_dbbackup: the window, its opening check, the default backup folder, the
// window functions, and the restore of both databases (shl_6).
#include "backup_restore/w_dbbackup.h"

#include <QFrame>
#include <QGroupBox>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <algorithm>
#include <array>
#include <memory>

#include "backup_restore/dialogs.h"
#include "backup_restore/file_replacement.h"
#include "backup_restore/service_model.h"
#include "backup_restore/temporary_data_source.h"
#include "common/archive.h"
#include "common/role_values.h"
#include "host/globals.h"
#include "host/style.h"
#include "host/transactions.h"
#include "host/uo_button.h"
#include "host/w_login.h"
#include "host/w_main.h"
#include "host/w_mesg.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/runtime.h"

namespace backup_restore {

StaticHyperLink::StaticHyperLink(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setFont(pb::make_font("宋体", 9, false, true));
  QPalette p = palette();
  p.setColor(QPalette::WindowText, p.color(QPalette::Link));
  setPalette(p);
}

void StaticHyperLink::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  // A link lower than its text's line would cut off the underline that
  // marks it as a link: it is given the line's height.
  const int line = fontMetrics().height() + 1;
  if (height() < line) resize(width(), line);
}

void StaticHyperLink::mousePressEvent(QMouseEvent* e) {
  pressed_ = e->button() == Qt::LeftButton;
  QLabel::mousePressEvent(e);
}

void StaticHyperLink::mouseReleaseEvent(QMouseEvent* e) {
  const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->pos());
  pressed_ = false;
  QLabel::mouseReleaseEvent(e);
  if (click) emit clicked();
}

}  // namespace backup_restore

namespace {

using backup_restore::StaticHyperLink;
using backup_restore::close_wait_box_and_arrow;
using backup_restore::kOdbcIni;
using backup_restore::register_data_source;
using backup_restore::setup_temporary;
using backup_restore::staging_failure;

constexpr int32_t kBackground = 15793151;  // red 255, green 251, blue 240
constexpr int32_t kDarkRed = 128;          // red 128, green 0, blue 0

const char* kWarningText =
    "提示：恢复数据库时要慎重，一定要恢复上次同步成功后最近一次的备份。备份的数据库文件为两个文件，"
    "两个文件名除前四个字母不同外，其他都相同。如果要移动备份文件，一定要将两个文件放在同一目录下。"
    "恢复系统数据库时，一定要保证所要恢复的数据库文件在相同的目录下，选择其中一个备份文件即可。";

const char* kFolderPrefix = "默认数据备份路径为：";
const char* kFolderInvalid = "提示：默认数据备份路径无效，请及时修改。";

QString q(const pb::String& s) { return QString::fromStdString(s.str()); }

void set_background(QWidget* w) {
  QPalette p = w->palette();
  const QColor c = pb::color_from_long(kBackground);
  p.setColor(QPalette::Window, c);
  p.setColor(QPalette::Base, c);
  p.setColor(QPalette::Button, c);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

}  // namespace

// ------------------------------------------------------------ creation

w_dbbackup::w_dbbackup() : host::w_response("w_dbbackup") {
  setWindowTitle(QString::fromUtf8("备份与恢复"));
  set_response_size(2194, 1404);
  set_background(this);
  const QFont font = pb::make_font("宋体", 9);

  auto link = [&](const char* name, const char* text, int x, int y, int w, int h) {
    auto* l = new StaticHyperLink(QString::fromUtf8(text), this);
    l->setObjectName(name);
    set_units_geometry(l, x, y, w, h);
    return l;
  };

  shl_7 = link("shl_7", "更改默认数据备份路径", 1522, 172, 562, 48);

  mle_1 = new QPlainTextEdit(this);
  mle_1->setObjectName("mle_1");
  mle_1->setReadOnly(true);
  mle_1->setFrameShape(QFrame::NoFrame);
  mle_1->setPlainText(QString::fromUtf8(kWarningText));
  set_units_geometry(mle_1, 709, 604, 1362, 304);
  // The whole warning is read without scrolling: 9 points, or the size
  // below it at which the installed face fits the text into the box.
  constexpr int kWarningMargin = 2;
  mle_1->document()->setDocumentMargin(kWarningMargin);
  mle_1->setFont(host::style::fit_font_to_box(font, QString::fromUtf8(kWarningText), mle_1->size(),
                                              kWarningMargin));
  set_background(mle_1);
  host::style::set_text_color(mle_1, pb::color_from_long(kDarkRed));
  mle_1->setProperty("tab_order", 20);

  shl_6 = link("shl_6", "恢复系统数据库", 1463, 400, 398, 72);
  shl_5 = link("shl_5", "备份系统数据库", 837, 400, 407, 72);

  st_message = new QLabel(this);
  st_message->setObjectName("st_message");
  st_message->setFont(font);
  st_message->setWordWrap(true);
  set_units_geometry(st_message, 713, 44, 1385, 88);
  host::style::set_text_color(st_message, pb::color_from_long(kDarkRed));

  cb_close = new host::uo_button(this);
  cb_close->setObjectName("cb_close");
  cb_close->set_picture("bmp\\cb_close.bmp");
  cb_close->set_original_size(true);
  set_units_geometry(cb_close, 1486, 972, 279, 96);

  cb_help = new host::uo_button(this);
  cb_help->setObjectName("cb_help");
  cb_help->set_picture("bmp\\cb_help.bmp");
  cb_help->set_original_size(true);
  set_units_geometry(cb_help, 1111, 972, 279, 96);

  p_backup = new QLabel(this);
  p_backup->setObjectName("p_backup");
  p_backup->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (const std::string file = host::resolve_picture("bmp\\dbbackup.jpg"); !file.empty())
    p_backup->setPixmap(QPixmap(QString::fromStdString(file)));  // at its own size
  set_units_geometry(p_backup, 0, 0, 686, 1120);

  shl_4 = link("shl_4", "恢复系统资料库", 1632, 1476, 398, 72);
  shl_3 = link("shl_3", "恢复系统业务库", 1170, 1472, 398, 72);
  shl_2 = link("shl_2", "备份系统资料库", 165, 1472, 462, 72);
  shl_1 = link("shl_1", "备份系统业务库", 686, 1464, 462, 72);

  gb_1 = new QGroupBox(QString::fromUtf8("备份恢复数据库"), this);
  gb_1->setObjectName("gb_1");
  gb_1->setFont(font);
  set_units_geometry(gb_1, 709, 264, 1371, 300);
  gb_1->setProperty("tab_order", 10);
  gb_1->setFocusPolicy(Qt::NoFocus);
  // The group box only frames the two links; it must not take their clicks.
  gb_1->lower();

  ln_1 = new QFrame(this);
  ln_1->setObjectName("ln_1");
  ln_1->setFrameShape(QFrame::NoFrame);
  {
    QPalette p = ln_1->palette();
    p.setColor(QPalette::Window, pb::color_from_long(kDarkRed));
    ln_1->setPalette(p);
    ln_1->setAutoFillBackground(true);
    // Thickness 4 in layout units, mapped like every height (as the queue
    // window's lines of the same thickness are).
    const int x1 = ux(681), x2 = ux(2130), y = uy(940), thickness = std::max(1, uy(4));
    ln_1->setGeometry(x1, y - thickness / 2, x2 - x1, thickness);
  }

  for (QWidget* c : std::initializer_list<QWidget*>{shl_7, mle_1, shl_6, shl_5, st_message,
                                                    cb_close, cb_help, p_backup, shl_4, shl_3,
                                                    shl_2, shl_1, gb_1, ln_1})
    append_control(c);
  host::apply_tab_order(this);

  pb::connect_event(shl_7, &StaticHyperLink::clicked, [this] { shl_7_clicked(); });
  pb::connect_event(shl_6, &StaticHyperLink::clicked, [this] { shl_6_clicked(); });
  pb::connect_event(shl_5, &StaticHyperLink::clicked, [this] { shl_5_clicked(); });
  pb::connect_event(shl_4, &StaticHyperLink::clicked, [this] { shl_4_clicked(); });
  pb::connect_event(shl_3, &StaticHyperLink::clicked, [this] { shl_3_clicked(); });
  pb::connect_event(shl_2, &StaticHyperLink::clicked, [this] { shl_2_clicked(); });
  pb::connect_event(shl_1, &StaticHyperLink::clicked, [this] { shl_1_clicked(); });
  cb_help->on_clicked([this] { cb_help_clicked(); });
  cb_close->on_clicked([this] { cb_close_clicked(); });
}

w_dbbackup::~w_dbbackup() {
  response_destroy();
  for (QWidget* c : std::initializer_list<QWidget*>{shl_7, mle_1, shl_6, shl_5, st_message,
                                                    cb_close, cb_help, p_backup, shl_4, shl_3,
                                                    shl_2, shl_1, gb_1, ln_1})
    delete c;
}

// ------------------------------------------------------------ open

void w_dbbackup::open_event() {
  if (pb::DirectoryExists(host::gs_dbbakpath))
    st_message->setText(q(pb::String(kFolderPrefix) + host::gs_dbbakpath));
  else
    st_message->setText(QString::fromUtf8(kFolderInvalid));

  const pb::String vorel_net = common::read_role_value_trimmed(common::RoleDatabase::Business);
  const pb::String vrres_net = common::read_role_value_trimmed(common::RoleDatabase::Resource);
  if (vorel_net == "2" || vrres_net == "2") {
    pb::MessageBox("提示",
                   "当前系统为网络中的客户端，不能做备份与恢复，只有服务器才能做备份与恢复！");
    close_window();
    return;
  }
}

// ------------------------------------------------------------ shl_7

void w_dbbackup::shl_7_clicked() {
  pb::String ls_path = "";
  if (backup_restore::GetFolder("请选择默认数据备份路径：", ls_path) != 1) return;
  if (pb::Right(pb::Trim(ls_path), 1) != "\\") ls_path = ls_path + "\\";
  host::gs_dbbakpath = ls_path;
  host::sqlca().Execute("UPDATE TS_GlobalParm SET ParmValue = ? WHERE ParmId = 4",
                        {pb::Value(ls_path)});
  host::sqlca().Commit();
  st_message->setText(q(pb::String(kFolderPrefix) + host::gs_dbbakpath));
}

// ------------------------------------------------------------ window functions

void w_dbbackup::wf_close_window() {
  host::w_main* frame = host::main_window();
  if (!frame) return;
  if (pb::Window* tab = host::w_tabsheet()) tab->close_window();
  if (pb::Window* active = frame->getactivesheet())
    if (active->class_name() == "w_mainreport") active->close_window();
  frame->dw_tool->uf_setenabled("p_preview", false);
  frame->dw_tool->uf_setenabled("p_close", false);
}

unsigned w_dbbackup::setfileattributes(const pb::String& lpfilename, unsigned dwfileattributes) {
  return pb::SetFileAttributes(lpfilename, dwfileattributes) ? 1u : 0u;
}

bool w_dbbackup::wf_file_properties(const pb::String& as_filepath) {
  if (pb::is_null(as_filepath)) return false;
  if (!pb::FileExists(as_filepath)) return false;
  setfileattributes(as_filepath, pb::kArchive);
  return true;
}

void w_dbbackup::wf_runcommand(const pb::String& as_command) {
  pb::Run(as_command);
  pb::Sleep(8);
}

void w_dbbackup::wf_app_connection(bool ab_restored) {
  pb::Transaction& business = host::sqlca();
  business.DBMS = "ODBC";
  business.DBParm = host::make_dbparm("vorel");
  business.Connect();
  if (business.SQLCode != 0) {
    pb::MessageBox("系统提示", "数据库" + pb::String(pb::text_or_empty(business.Database)) +
                                   "连接失败，需要重新恢复！");
    pb::Halt();
  }

  auto resource = std::make_shared<pb::Transaction>();
  host::set_photosqlca(resource);
  resource->DBMS = "ODBC";
  resource->DBParm = host::make_dbparm("vorelres");
  resource->Connect();
  if (resource->SQLCode != 0) {
    pb::MessageBox("系统提示", "数据库" + pb::String(pb::text_or_empty(resource->Database)) +
                                   "连接失败，需要重新恢复！");
    pb::Halt();
  }

  // After a failed restore the previous files are back: no message that
  // announces a successful restore.
  if (ab_restored) {
    pb::String ls_version = "";
    business.SelectInto("SELECT SystemVersion FROM TS_SysInit WHERE CommNo = ?",
                        {pb::Value(host::gs_commno)}, {&ls_version});
    if (!pb::is_null(is_oldversion) && !pb::is_null(ls_version) && !(is_oldversion == ls_version)) {
      pb::MessageBox("信息提示", "数据恢复成功，本Kestrin的版本号现为：" + ls_version +
                                     "\r\n原版本号为：" + is_oldversion + "，需要重新进行升级！");
    } else {
      pb::MessageBox("信息提示", "数据恢复成功,重新启动应用程序!");
    }
  }

  close_window();

  host::w_login login;
  const pb::Parm answer = pb::run_modal(login);
  if (answer.has_value && answer.string_parm == "0") pb::Halt();
}

// ------------------------------------------------------------ replacement

backup_restore::ReplacementSteps w_dbbackup::replacement_steps() {
  backup_restore::ReplacementSteps steps = backup_restore::runtime_file_steps();
  steps.run_command = [this](const pb::String& command) { wf_runcommand(command); };
  steps.file_properties = [this](const pb::String& path) { return wf_file_properties(path); };
  steps.whole_pair = backup_restore::opens_with_installation_login;
  steps.journal = backup_restore::journal_path(host::gs_apppath);
  return steps;
}

bool w_dbbackup::end_failed_replacement(const backup_restore::ReplacementReport& report) {
  // A journal of an earlier restore that could not be trusted was set aside
  // before this one began: told once, here.
  if (report.earlier.unreadable)
    pb::MessageBox(backup_restore::recovery_title(report.earlier),
                   backup_restore::recovery_text(report.earlier));
  if (report.outcome == backup_restore::ReplacementOutcome::Replaced) {
    if (!report.kept.empty())
      pb::MessageBox("提示", backup_restore::kept_copies_text(report.kept));
    return true;
  }
  // Where the files are, before the reconnection (which may end the
  // application when a database is not whole).
  if (report.put_back_failed)
    pb::MessageBox("错误", backup_restore::put_back_failure_text(report));
  else if (!report.kept.empty())
    pb::MessageBox("提示", backup_restore::kept_copies_text(report.kept));
  // The previous files are back: the reconnection tells no success.
  wf_app_connection(false);
  close_wait_box_and_arrow();
  pb::MessageBox("错误", report.outcome == backup_restore::ReplacementOutcome::MoveAsideFailed
                             ? "删除现有数据库文件失败！"
                             : "恢复的数据库文件在替换现有数据库文件时发生了错误，数据恢复失败！");
  return false;
}

// ------------------------------------------------------------ shl_6

void w_dbbackup::shl_6_clicked() {
  // Request: the version before the restore, the role values, the question
  // and the archive chosen.
  host::sqlca().SelectInto("SELECT SystemVersion FROM TS_SysInit WHERE CommNo = ?",
                           {pb::Value(host::gs_commno)}, {&is_oldversion});
  const pb::String ls_vorelnet = common::read_role_value_trimmed(common::RoleDatabase::Business);
  const pb::String ls_vrresnet = common::read_role_value_trimmed(common::RoleDatabase::Resource);

  if (pb::MessageBox("提示",
                     "数据库恢复后，数据库中的数据将恢复到数据库备份时间的状态，继续吗?\r\n"
                     "数据恢复可能会影响数据上传，该备份中必须包含最后一次的同步信息（从未同步的除外），\r\n"
                     "因此，请慎重执行此操作，详细说明请参见联机帮助。",
                     pb::Icon::Question, pb::Buttons::YesNo, 2) == 2)
    return;

  pb::String ls_pathname = "", ls_filename = "";
  if (backup_restore::GetFileOpenName("确认要恢复的业务库和资料库在同一目录下，选择一个打开",
                                      ls_pathname, ls_filename, "dbback",
                                      "数据库恢复文件(*.1),*.1") != 1)
    return;
  pb::ChangeDirectory(host::gs_apppath);

  // Archive pair: the chosen archive and its partner, the name with the
  // other prefix in the same folder.
  const pb::String ls_partner = common::partner_archive_path(ls_pathname);
  if (pb::is_null(ls_partner)) {
    pb::MessageBox("提示", "此文件不是有效的数据备份文件");
    return;
  }
  const bool lb_business = common::archive_kind(ls_filename) == common::ArchiveKind::Business;
  const pb::String ls_mbak_path = lb_business ? ls_pathname : ls_partner;
  const pb::String ls_rbak_path = lb_business ? ls_partner : ls_pathname;
  if (!pb::FileExists(ls_mbak_path)) {
    pb::MessageBox("提示", "数据文件所在目录中找不到系统业务库备份文件！\r\n请确认文件【" +
                               ls_mbak_path + "】存在！");
    return;
  }
  if (!pb::FileExists(ls_rbak_path)) {
    pb::MessageBox("提示", "数据文件所在目录中找不到系统资料库备份文件！\r\n请确认文件【" +
                               ls_rbak_path + "】存在！");
    return;
  }

  // Preparation: the host cleared, the please-wait box.
  pb::SetPointer(pb::Pointer::HourGlass);
  wf_close_window();
  host::open_w_mesg("正在恢复数据");

  if (!restore_pair_to_staging(ls_mbak_path, ls_rbak_path)) return;
  replace_database_files(ls_vorelnet, ls_vrresnet);
}

namespace {

// One database of the pair as it is staged: restored from its archive by
// the other database's procedure, then opened through its temporary data
// source, where its backup mark is read.
struct StagedCopy {
  const char* procedure;       // the archive procedure that restores it
  const char* data_source;     // its temporary data source
  const char* mark_query;      // its backup mark, by community number
  const char* restore_failed;  // the message when the restore fails
  const char* open_failed;     // the message when the copy does not open
};

const StagedCopy kBusinessCopy{
    common::kResourceProcedure, "vrbackup",
    "SELECT backupflag FROM ts_sysinit WHERE commno = ?",
    "系统业务库恢复失败，失败原因有可能是：\r\n"
    "1. 所选择的备份文件无效或者备份文件已经被损坏！。\r\n"
    "2. 系统所在硬盘空间不足！\r\n"
    "请检查后重新操作。",
    "不能正确打开要恢复的系统业务库文件！"};
const StagedCopy kResourceCopy{
    common::kBusinessProcedure, "vrresbackup",
    "SELECT backupflag FROM ts_ressysinit WHERE commno = ?",
    "数据库恢复失败，失败原因有可能是：\r\n"
    "1. 所选择的数据文件无效或者数据文件已经被损坏！。\r\n"
    "2. 系统所在硬盘空间不足！\r\n"
    "请检查后重新操作。",
    "不能正确打开要恢复的系统资源库文件！"};

// Restores the archive whose chosen file is `archive_path` to `staging_db`
// on the connection `through` (the other database's), opens the copy on
// `copy` and reads its mark. The failure's message, or nullptr when the copy
// is open.
const char* stage_copy(const StagedCopy& c, pb::Transaction& through,
                       const pb::String& archive_path, const pb::String& staging_db,
                       pb::Transaction& copy, pb::Long& mark) {
  if (!common::restore_archive(through, c.procedure, common::procedure_form(staging_db),
                               common::restore_root_procedure_form(archive_path)))
    return c.restore_failed;
  setup_temporary(copy, c.data_source);
  copy.Connect();
  if (copy.SQLCode != 0) return c.open_failed;
  copy.SelectInto(c.mark_query, {pb::Value(host::gs_commno)}, {&mark});
  return nullptr;
}

}  // namespace

bool w_dbbackup::restore_pair_to_staging(const pb::String& as_mbak_path,
                                         const pb::String& as_rbak_path) {
  const backup_restore::DatabaseFiles business =
      backup_restore::DatabaseFiles::under(host::gs_apppath, "vorel");
  const backup_restore::DatabaseFiles resource =
      backup_restore::DatabaseFiles::under(host::gs_apppath, "vorelres");
  clear_staging(business);
  clear_staging(resource);

  // Temporary data sources for the two staged copies.
  const pb::String vrbackup_key = backup_restore::data_source_key(kBusinessCopy.data_source);
  const pb::String vrresbackup_key = backup_restore::data_source_key(kResourceCopy.data_source);
  pb::RegistryDelete(vrbackup_key, "");
  pb::RegistryDelete(vrresbackup_key, "");
  std::vector<pb::String> subkeys;
  if (pb::RegistryKeys(kOdbcIni, subkeys) == -1)
    return staging_failure("创建业务库数据恢复连接失败！");
  register_data_source(kBusinessCopy.data_source, business.staging_db);
  subkeys.clear();
  if (pb::RegistryKeys(kOdbcIni, subkeys) == -1)
    return staging_failure("创建资料库数据恢复连接失败！");
  register_data_source(kResourceCopy.data_source, resource.staging_db);

  // The business archive, restored through the resource database.
  pb::Transaction sqlback;
  pb::Long ll_backupflag = 0;
  if (const char* failure = stage_copy(kBusinessCopy, host::photosqlca(), as_mbak_path,
                                       business.staging_db, sqlback, ll_backupflag))
    return staging_failure(failure);
  const pb::String ls_archive_commno = backup_restore::other_community(sqlback);

  host::gf_backupdb();

  // The resource archive, restored through the business database.
  pb::Transaction sqlresback;
  pb::Long ll_backupflag1 = 0;
  if (const char* failure = stage_copy(kResourceCopy, host::sqlca(), as_rbak_path,
                                       resource.staging_db, sqlresback, ll_backupflag1)) {
    sqlback.Disconnect();
    return staging_failure(failure);
  }

  // Closing the copies releases their files before they are moved.
  sqlback.Disconnect();
  pb::RegistryDelete(vrbackup_key, "");
  sqlresback.Disconnect();
  pb::RegistryDelete(vrresbackup_key, "");

  // The pairing check: two known marks that differ refuse the pair.
  if (!pb::is_null(ll_backupflag) && !pb::is_null(ll_backupflag1) &&
      ll_backupflag.value() != ll_backupflag1.value())
    return staging_failure("所要恢复的系统业务库文件和系统资源库文件不匹配！\r\n请确认文件【" +
                               common::restore_root_procedure_form(as_mbak_path) + "】和文件【" +
                               common::restore_root_procedure_form(as_rbak_path) +
                               "】 为同一次备份的文件！",
                           "提示");

  // A pair of another community replaces this office's data only when the
  // operator says so.
  if (!backup_restore::confirm_other_community(ls_archive_commno)) {
    close_wait_box_and_arrow();
    return false;
  }
  return true;
}

void w_dbbackup::clear_staging(const backup_restore::DatabaseFiles& files) {
  // Staging files of an earlier restore go, whatever their attributes.
  const pb::String db = pb::Trim(files.staging_db);
  const pb::String log = pb::Trim(files.staging_log);
  wf_file_properties(db);
  wf_file_properties(log);
  pb::FileDelete(db);
  pb::FileDelete(log);
}

void w_dbbackup::replace_database_files(const pb::String& business_role,
                                        const pb::String& resource_role) {
  std::vector<backup_restore::DatabaseFiles> databases{
      backup_restore::DatabaseFiles::under(host::gs_apppath, "vorel"),
      backup_restore::DatabaseFiles::under(host::gs_apppath, "vorelres")};
  databases[0].runs_as_service = business_role == "1";
  databases[1].runs_as_service = resource_role == "1";

  backup_restore::ReplacementSteps steps = replacement_steps();
  // Each database's connection is closed before its service stops.
  steps.disconnect = [](size_t index) {
    if (index == 0) {
      host::sqlca().Disconnect();
      return;
    }
    host::photosqlca().Disconnect();
    // Resource objects replaced earlier in this run may still hold the files.
    host::reap_retired_transactions();
  };
  const backup_restore::ReplacementReport report =
      backup_restore::replace_database_files(databases, steps);
  if (!end_failed_replacement(report)) return;

  close_wait_box_and_arrow();
  wf_app_connection();

  // The window is closed now; what follows uses only the host.
  host::w_main* frame = host::main_window();
  pb::String ls_title;
  if (frame) {
    ls_title = frame->title();
    const int64_t p = pb::Pos(ls_title, "(").value();
    if (p > 0) ls_title = pb::Left(ls_title, p - 1);  // without "(" the whole title stays
  }
  host::sqlca().SelectInto(
      "SELECT CommNo, CommName, DistrictName, StreetName, CenterIp, CenterPort FROM TS_SysInit",
      {},
      {&host::gs_commno, &host::gs_commname, &host::gs_district, &host::gs_street,
       &host::gs_centerip, &host::gs_centerport});
  if (frame)
    frame->set_title(ls_title + "(" + host::gs_district + "_" + host::gs_street + "_" +
                     host::gs_commname + ", 编号" + host::gs_commno + ")");
}
