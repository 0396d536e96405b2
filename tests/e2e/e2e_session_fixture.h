// What the end-to-end scenarios of a synchronisation session share: the
// system's texts and the transcript lines they expect, the console's session
// script, and the fixture with a private folder, the central stand-in and an
// installation.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "syncserver.h"
#include "support/temp_dir.h"

namespace e2e {

using Lines = std::vector<std::string>;

inline const std::string kQuestion =
    "box|提示| 确认要【上传全部业务数据】吗？|Question|YesNo|2|1";
inline const std::string kSaveLines =
    "请保存好所备份的数据文件。\r\n"
    "如果需要移动备份的数据文件，请将以上两个数据文件移动后放在同一目录下保存。";
inline const std::string kFirstLabel = "核对计算机系统时间，并进行代码表数据更新检查";
inline const std::string kDownLabel = "代码表数据更新";
inline const std::string kLabel = "上传全部业务数据";

// The lines that one run of the stand-in client and the session window
// write into the log box: the client's messages, the progress display's
// lines and the run's outcome.
inline std::string successful_run(const std::string& label, bool first, int sync_port,
                                  int64_t offset_after, const std::string& completion) {
  return "MobiLink synchronization client (stand-in) started\r\n"
         "Connecting to the local database (data source 'vorel')\r\n" +
         std::string(first ? "开始检查同步用户：梅岭社区\r\n" : "") + "正在准备【" + label +
         "】……\r\n"
         "Connecting to MobiLink server at '127.0.0.1:" +
         std::to_string(sync_port) +
         "' using TCPIP\r\n"
         "开始进行数据扫描……\r\n"
         "开始上传数据…… \r\n"
         "开始下载……\r\n"
         "Download stream: received 0 inserts/updates, 0 deletes\r\n"
         "Synchronization progress offset is now " +
         std::to_string(offset_after) +
         "\r\n"
         "Synchronization completed\r\n"
         "\r\n【" +
         label + "】\r\n" + completion + "\r\n\r\n";
}

// The log of a whole successful session whose offsets start at `offset`,
// with the archive pair it ends with.
inline std::string full_session_log(int sync_port, int64_t offset,
                                    const std::string& business, const std::string& resource,
                                    const std::string& clock_lines = "") {
  return successful_run(kFirstLabel, true, sync_port, offset + 1000, "完成……") + clock_lines +
         successful_run(kDownLabel, false, sync_port, offset + 2000, "完成……") +
         successful_run(kLabel, false, sync_port, offset + 3000, "完成。") +
         "同步结束。本次上传用时：00:00:03\r\n"
         "正在备份数据……\r\n"
         "数据库进行了自动备份：\r\n业务库数据备份文件为：" +
         business + "\r\n资料库数据备份文件为：" + resource + "\r\n" + kSaveLines + "\r\n";
}

inline std::string full_success_box(const std::string& business, const std::string& resource) {
  return "box|信息提示|同步完全成功，数据库进行了自动备份：\r\n业务库数据备份文件为：" + business +
         "\r\n资料库数据备份文件为：" + resource + "\r\n\r\n" + kSaveLines +
         "|Information|OK|1|1";
}

// The windows and lines of opening checks that pass with a server at once.
inline Lines checks_passed() {
  return {"open w_dbsync", "open w_msg", "showmsg Tollan版本校验......",
          "showmsg 获取同步服务器地址......", "showmsg 刷新同步服务器地址......", "close w_msg"};
}

inline Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline const Lines kStart = {"open w_main", "open w_tabsheet", "open w_halvoryhro", kQuestion};
// A script that ends with the console still open: the application's end
// closes it.
inline const Lines kEnd = {"close w_halvoryhro", "close w_tabsheet", "close w_main"};

inline std::vector<std::string> operations(central_stub::Server& record) {
  std::vector<std::string> out;
  for (const auto& r : record.requests())
    if (!r.operation.empty()) out.push_back(r.operation);
  return out;
}

inline int count(const std::vector<std::string>& v, const std::string& what) {
  return static_cast<int>(std::count(v.begin(), v.end(), what));
}

// The script that opens the console from the menu, starts a session with its
// start button and answers the question.
inline std::string session_script(const std::string& clock, const std::string& steps) {
  return R"({"clock": ")" + clock + R"(", "timeout_ms": 60000, "steps": [
    {"do": "menu", "entry": "数据同步/数据同步"},
    {"do": "click", "window": "w_halvoryhro", "control": "p_halvoryro"},
    {"do": "answer", "title": "提示", "text": " 确认要【上传全部业务数据】吗？", "button": "yes"})" +
         (steps.empty() ? "" : ",\n" + steps) + "]}";
}

class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::fresh_temp_dir("vorel_e2e_");
    inst_ = dir_ / "inst";
    // The script's clock stands where the synchronisation server's is, so
    // that the clock check after the first run finds nothing to correct.
    // A scenario does not start in the last seconds of a day: its runs
    // would record the next day's date.
    while (local_time_text(15).substr(0, 10) != local_time_text().substr(0, 10))
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    clock_ = local_time_text();
    date_ = compact_date(clock_);
  }
  void TearDown() override {
    central_.stop();
    if (!HasFailure()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    } else {
      std::cerr << "kept for inspection: " << dir_ << "\n";
    }
  }

  void start_central(const QStringList& extra = {}, bool with_sync_server = true) {
    std::string error;
    ASSERT_TRUE(central_.start(dir_ / "central-state.db", extra, with_sync_server, error)) << error;
  }
  void make_installation(const QStringList& extra = {}) {
    ProgramResult r = install(inst_, central_.service_port(), extra);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }
  ScriptResult run(const std::string& script, const std::string& name = "script") {
    return run_script(inst_, script, dir_, name);
  }

  std::string archive(const char* prefix, const char* seq) const {
    return std::string("C:\\Kestrin\\DBBak\\") + prefix + "3201_" + date_ + seq + "同步后.1";
  }
  std::string archive_file(const char* prefix, const char* seq) const {
    return std::string(prefix) + "3201_" + date_ + seq + "同步后.1";
  }
  // The operator restores the session's first pair through the backup
  // window: the restore link, the question, the business archive chosen in
  // the file dialog, the outcome, the login that follows.
  std::string restore_first_pair_script() const {
    return R"({"clock": ")" + clock_ + R"(", "timeout_ms": 60000, "steps": [
    {"do": "menu", "entry": "系统维护/备份与恢复"},
    {"do": "wait_open", "window": "w_dbbackup"},
    {"do": "click", "window": "w_dbbackup", "control": "shl_6"},
    {"do": "answer", "title": "提示", "text_contains": "数据库恢复后", "button": "yes"},
    {"do": "dialog", "window": "GetFileOpenName", "answer": )" +
           nlohmann::json(archive("mbak_", "01")).dump() + R"(},
    {"do": "answer", "title": "信息提示", "text": "数据恢复成功,重新启动应用程序!"},
    {"do": "dialog", "window": "w_login", "answer": "1"},
    {"do": "wait_close", "window": "w_dbbackup"}]})";
  }
  std::optional<std::string> business(const std::string& sql) const {
    return read_text(app_folder(inst_) / "data" / "vorel.db", sql);
  }
  std::optional<std::string> local_offset() const {
    return business("SELECT max(progress) FROM SYSSYNC WHERE publication_id = 1");
  }

  fs::path dir_, inst_;
  std::string clock_, date_;
  Central central_;
};

}  // namespace e2e
