// w_dbbackup: the backup-and-restore window.
//
// The host opens it without a parameter. It shows the default backup folder
// in its status line, refuses to open on a workstation that is a network
// client of either database, lets the operator choose a new default backup
// folder (shl_7) and restore both databases from an archive pair (shl_6),
// and carries the links and buttons of the other backups and restores.
//
// The window functions (wf_close_window, wf_file_properties, wf_runcommand,
// wf_app_connection) serve every link event of the window. wf_app_connection
// closes the window from inside the running event; the window stays alive
// until that event has returned (pb::Window's close model).
#pragma once

#include <QLabel>
#include <string>

#include "host/w_response.h"
#include "platform/nullable.h"

namespace backup_restore {
struct DatabaseFiles;
struct ReplacementReport;
struct ReplacementSteps;
}  // namespace backup_restore

class QFrame;
class QGroupBox;
class QMouseEvent;
class QPlainTextEdit;

namespace host {
class uo_button;
}

namespace backup_restore {

// A static hyperlink: underlined text with the hyperlink pointer, used with
// the mouse only (no focus, no tab order). A left-button release inside the
// link emits clicked().
class StaticHyperLink : public QLabel {
  Q_OBJECT
 public:
  explicit StaticHyperLink(const QString& text, QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  bool pressed_ = false;
};

}  // namespace backup_restore

class w_dbbackup : public host::w_response {
 public:
  w_dbbackup();
  ~w_dbbackup() override;

  void open_event() override;

  // ----- the fourteen controls, in creation order
  backup_restore::StaticHyperLink* shl_7 = nullptr;  // 更改默认数据备份路径
  QPlainTextEdit* mle_1 = nullptr;                   // the warning text
  backup_restore::StaticHyperLink* shl_6 = nullptr;  // 恢复系统数据库
  backup_restore::StaticHyperLink* shl_5 = nullptr;  // 备份系统数据库
  QLabel* st_message = nullptr;                      // the status line
  host::uo_button* cb_close = nullptr;
  host::uo_button* cb_help = nullptr;
  QLabel* p_backup = nullptr;
  backup_restore::StaticHyperLink* shl_4 = nullptr;  // 恢复系统资料库
  backup_restore::StaticHyperLink* shl_3 = nullptr;  // 恢复系统业务库
  backup_restore::StaticHyperLink* shl_2 = nullptr;  // 备份系统资料库
  backup_restore::StaticHyperLink* shl_1 = nullptr;  // 备份系统业务库
  QGroupBox* gb_1 = nullptr;                         // 备份恢复数据库
  QFrame* ln_1 = nullptr;

  // The business database's product version before the last restore of
  // this window; empty when the window is created.
  pb::String is_oldversion = pb::String("");

  // ----- window functions
  // Closes the host's w_tabsheet and an active w_mainreport sheet and
  // disables the toolbar buttons p_preview and p_close.
  void wf_close_window();
  // Re-makes sqlca and a new photosqlca, tells the version outcome, closes
  // this window and has the operator log in again. Ends the application when
  // a connection fails or the login answers "0" (it does not return then).
  // After a restore that failed and put the previous files back,
  // `ab_restored` false leaves out the version message, whose text announces
  // a successful restore; the caller's failure message follows the login.
  void wf_app_connection(bool ab_restored = true);
  // Resets an existing file's attributes to the archive attribute alone;
  // false for a null or empty path or a missing file.
  bool wf_file_properties(const pb::String& as_filepath);
  // Starts a command line without waiting, then pauses 8 seconds.
  void wf_runcommand(const pb::String& as_command);
  // The system's SetFileAttributes; non-zero on success.
  static unsigned setfileattributes(const pb::String& lpfilename, unsigned dwfileattributes);

  // ----- link and button events
  void shl_7_clicked();  // change of the default backup folder
  void shl_6_clicked();  // restore of both databases

  // Defined in w_dbbackup_*.cpp (backups, the business-only restore, close,
  // help and the inert resource-restore link).
  void shl_5_clicked();
  void shl_1_clicked();
  void shl_2_clicked();
  void shl_3_clicked();
  void shl_4_clicked();
  void cb_help_clicked();
  void cb_close_clicked();

 private:
  // The restore of both databases, after the choice of the pair: each
  // archive restored into the staging folder and opened there, the pairing
  // check and the question for another community's pair (false: the event
  // has ended with its message), then the replacement of the live files.
  bool restore_pair_to_staging(const pb::String& as_mbak_path, const pb::String& as_rbak_path);
  // The replacement of the live database files at the end of a restore of
  // both databases; ends that restore on every path.
  void replace_database_files(const pb::String& business_role, const pb::String& resource_role);
  // Removes a database's files of an earlier restore from the staging
  // folder, whatever their attributes.
  void clear_staging(const backup_restore::DatabaseFiles& files);
  // The window's steps for a replacement: its commands and attribute resets,
  // the runtime's file functions, the installation's journal.
  backup_restore::ReplacementSteps replacement_steps();
  // After a replacement: the copies kept under new names when it succeeded
  // (true); when it failed, where the files are when a put-back failed, the
  // reconnection and the failure message (false).
  bool end_failed_replacement(const backup_restore::ReplacementReport& report);

  // backup and business restore
  // The backup of one database alone into a single archive: the business
  // database (shl_1) or the resource database (shl_2).
  void single_backup(bool business);
  // The restore of the business database alone, after its admission: the
  // staging restore and its check (false: the event has ended with its
  // message), then the replacement of the live files.
  bool restore_business_to_staging(const pb::String& as_filename);
  void replace_business_files(const pb::String& as_net);
};
