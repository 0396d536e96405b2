// The restore of both databases (shl_6), shared by its tests: the
// operations fixture with the pair written, the live databases changed so
// that a restore shows, and the checks that the live files stay whole.
#pragma once

#include <string>
#include <vector>

#include "backup_operations_fixture.h"
#include "support/holding_process.h"
#include "backup_restore/routines.h"
#include "platform/db/engine.h"
#include "host/w_main.h"
#include "support/database_pair.h"

namespace backup_test {

inline const char* kSetAsideFailed = "删除现有数据库文件失败！";
inline const char* kMoveInFailed = "恢复的数据库文件在替换现有数据库文件时发生了错误，数据恢复失败！";
inline const char* kBusinessRestoreFailed =
    "系统业务库恢复失败，失败原因有可能是：\r\n1. 所选择的备份文件无效或者备份文件已经被损坏！。\r\n"
    "2. 系统所在硬盘空间不足！\r\n请检查后重新操作。";
inline const char* kResourceRestoreFailed =
    "数据库恢复失败，失败原因有可能是：\r\n1. 所选择的数据文件无效或者数据文件已经被损坏！。\r\n"
    "2. 系统所在硬盘空间不足！\r\n请检查后重新操作。";

inline const std::vector<std::string> kFiles = {"vorel.db", "vorel.log", "vorelres.db", "vorelres.log"};

class RestorePair : public OperationsFixture {
 public:
  // The live databases after the pair was written: changed, so that a
  // restore shows.
  void change_live_databases() {
    exec(host::sqlca(), "UPDATE TS_SysInit SET CommName = ?", {pb::Value("改名后的社区")});
    exec(host::photosqlca(), "UPDATE TS_ResSysInit SET DataBaseNote = ?", {pb::Value("changed")});
  }
  static pb::String business_name() {
    pb::String v = pb::null;
    host::sqlca().SelectInto("SELECT CommName FROM TS_SysInit", {}, {&v});
    return v;
  }
  static pb::String resource_note() {
    pb::String v = pb::null;
    host::photosqlca().SelectInto("SELECT DataBaseNote FROM TS_ResSysInit", {}, {&v});
    return v;
  }
  // Reconnects the host's transactions after a path that left them closed
  // (the reconnection was given up, for example).
  void reconnect() {
    connect(host::sqlca(), "vorel");
    if (!host::photosqlca().connected()) connect(host::photosqlca(), "vorelres");
  }

  void expect_question(int answer = 1) { expect_box("提示", kRestoreQuestion, answer); }

  // Runs one restore through the link's event.
  void run_restore(w_dbbackup& w) { w.shl_6_clicked(); }

  // The operator's part of a restore of `pair`: the business archive chosen,
  // yes to the question, and the box `title` / `text` still to come.
  void script_restore(const common::ArchivePair& pair, const std::string& title,
                      const std::string& text) {
    choose_archive(pair.business.str());
    expect_question();
    expect_box(title, text);
  }
  // One restore of `pair` that ends with the box `title` / `text`; every
  // scripted answer has been used.
  void restore_showing(w_dbbackup& w, const common::ArchivePair& pair, const std::string& title,
                       const std::string& text) {
    script_restore(pair, title, text);
    run_restore(w);
    EXPECT_EQ(responder_->pending(), 0u);
  }
  // One restore that succeeds with the version unchanged.
  void restore_succeeds(w_dbbackup& w, const common::ArchivePair& pair) {
    restore_showing(w, pair, "信息提示", kRestoredSameVersion);
  }
  // One restore whose replacement fails and puts the previous files back.
  void restore_fails_after_login(w_dbbackup& w, const common::ArchivePair& pair,
                                 const char* text) {
    restore_showing(w, pair, "错误", text);
    expect_failure_after_login(text);
  }

  // Runs `action` when the resource database's stop command arrives, that
  // is once both host connections have let go of their files; the resource
  // role value is "1" for that command, the business one "0".
  void at_resource_stop(std::function<void()> action) {
    set_roles("0", "1");
    pb::service_manager().on_command = [action](const pb::ServiceCommand& c) {
      if (c.verb == "stop" && c.service == backup_restore::kVorelresService) action();
    };
  }
  // Holds a file from the resource database's stop on, as a stuck engine
  // would.
  void hold_at_resource_stop(const std::string& windows) {
    at_resource_stop([this, windows] { hold(windows); });
  }
  void release_holds() {
    for (const auto& p : extra_holds_) pb::release_file(p);
    extra_holds_.clear();
  }

  void expect_no_leftovers() {
    for (const auto& f : kFiles) {
      EXPECT_TRUE(exists(data(f))) << f;
      EXPECT_FALSE(exists(staged(f))) << f;
      EXPECT_FALSE(exists(aside(f))) << f;
    }
  }
  // A replacement that failed and put the previous files back: the
  // reconnection and the login ran with the please-wait box still open and
  // told of no successful restore; the failure message came last, with the
  // box closed and the arrow back.
  void expect_failure_after_login(const char* text) {
    EXPECT_EQ(wait_box_at_login_, std::vector<bool>{true});
    ASSERT_EQ(recorder_->seen.size(), 2u) << "the question and the failure message only";
    EXPECT_EQ(recorder_->seen[1].title, "错误");
    EXPECT_EQ(recorder_->seen[1].text, text);
    EXPECT_FALSE(recorder_->seen[1].wait_box_open);
    EXPECT_EQ(recorder_->seen[1].pointer, pb::Pointer::Arrow);
  }
  // A stop before the replacement: the box closed and the arrow back before
  // its message, which is the last box.
  void expect_stopped_with_box_closed() {
    ASSERT_FALSE(recorder_->seen.empty());
    EXPECT_FALSE(recorder_->seen.back().wait_box_open);
    EXPECT_EQ(recorder_->seen.back().pointer, pb::Pointer::Arrow);
  }
  void expect_live_untouched() {
    for (const auto& f : kFiles) {
      EXPECT_TRUE(exists(data(f))) << f;
      EXPECT_FALSE(exists(aside(f))) << f << " left in the application folder";
    }
    EXPECT_TRUE(usable("vorel"));
    EXPECT_TRUE(usable("vorelres"));
  }
};

}  // namespace backup_test
