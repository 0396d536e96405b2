// The backup window driven through the host's scripted mode, the way an
// operator drives it: opened by its class name, the restore link clicked,
// the question, the file-open dialog and the login answered from the script.
#include "backup_restore/routines.h"
#include "backup_window_fixture.h"
#include "host/script.h"

using namespace backup_test;

namespace {

// Adds the script runner to the window fixture. A test builds a JSON script, passes it to run()
// and expects an empty string back, so a step that goes wrong puts its own message into the test's
// output.
class BackupScripted : public BackupWindowFixture {
 public:
  void SetUp() override {
    BackupWindowFixture::SetUp();
    // The scripts open the window by its class name, so the registration has to be done before the
    // first run().
    register_backup_restore_routines();
  }
  void TearDown() override {
    pb::reset_halting_for_tests();
    pb::set_manual_timers(true);
    BackupWindowFixture::TearDown();
  }
  // A script that can't be parsed comes back with the prefix "load: ", a failed step with the
  // runner's own error, and success as an empty string.
  std::string run(const std::string& script) {
    host::ScriptRunner r;
    std::string error;
    if (!r.load_text(script, error)) return "load: " + error;
    const bool ok = r.run();
    // Cleared after passing and failing runs alike, so a halt reached inside one script does not
    // carry over into the checks or into the next script of the same test.
    pb::reset_halting_for_tests();
    return ok ? "" : r.error();
  }
  // Makes a JSON string literal of a text. A backslash or quote gets a backslash in front, so C:\a
  // becomes "C:\\a". The line breaks of the restore question become \r and \n, because JSON allows
  // no raw ones inside a string.
  static std::string json(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '\\' || c == '"') out += '\\';
      if (c == '\r') { out += "\\r"; continue; }
      if (c == '\n') { out += "\\n"; continue; }
      out += c;
    }
    return out + "\"";
  }
  // Gives one string for each transcript entry of the kind, its field values joined by blanks; a
  // null value shows as the word null.
  std::vector<std::string> kinds_of(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& e : pb::transcript().entries()) {
      if (e.kind != kind) continue;
      std::string s;
      for (const auto& [k, v] : e.fields) s += (s.empty() ? "" : " ") + (v.is_null() ? std::string("null") : v.as_string().str());
      out.push_back(s);
    }
    return out;
  }
};

}  // namespace

TEST_F(BackupScripted, AnOperatorRestoresBothDatabasesFromTheMenuWindow) {
  ASSERT_TRUE(host::has_window_class("w_dbbackup"));
  const auto pair = write_pair(bak_folder());
  // Changed after the archive pair is written, so the archive still holds the old name. Reading
  // 梅岭社区 at the end proves that the data came from the archive.
  exec(host::sqlca(), "UPDATE TS_SysInit SET CommName = ?", {pb::Value("改名后的社区")});
  const std::string status = "默认数据备份路径为：" + host::gs_dbbakpath.str();
  const std::string script = R"({"clock": "2026-03-15 10:05:00", "steps": [
    {"do": "open", "window": "w_dbbackup"},
    {"do": "read", "window": "w_dbbackup", "control": "st_message", "expect": )" + json(status) + R"(},
    {"do": "click", "window": "w_dbbackup", "control": "shl_6"},
    {"do": "answer", "title": "提示", "text": )" + json(kRestoreQuestion) + R"(, "button": "yes"},
    {"do": "dialog", "window": "GetFileOpenName", "answer": )" + json(pair.business.str()) + R"(},
    {"do": "answer", "title": "信息提示", "text": )" + json(kRestoredSameVersion) + R"(},
    {"do": "dialog", "window": "w_login", "answer": "1"},
    {"do": "wait_close", "window": "w_dbbackup"}
  ]})";
  EXPECT_EQ(run(script), "");
  pb::String name;
  host::sqlca().SelectInto("SELECT CommName FROM TS_SysInit", {}, {&name});
  EXPECT_EQ(name, pb::String("梅岭社区"));
  // Compares the whole list, so a second host entry would fail the test too.
  EXPECT_EQ(kinds_of("host"), std::vector<std::string>{"gf_backupdb"});
}

TEST_F(BackupScripted, ANetworkClientSeesTheRefusalAndTheWindowNeverShows) {
  // One value of 2 is enough for the refusal; here it is VrresNet.
  set_roles("0", "2");
  const std::string script = R"([
    {"do": "open", "window": "w_dbbackup"},
    {"do": "answer", "title": "提示", "text": "当前系统为网络中的客户端，不能做备份与恢复，只有服务器才能做备份与恢复！"},
    {"do": "wait_close", "window": "w_dbbackup"}
  ])";
  EXPECT_EQ(run(script), "");
}

TEST_F(BackupScripted, TheDefaultFolderIsChangedThroughTheFolderDialog) {
  // In the raw string the doubled backslash is JSON's escape for one, so the dialog answers
  // C:\Kestrin and the window adds the final backslash.
  const std::string script = R"([
    {"do": "open", "window": "w_dbbackup"},
    {"do": "click", "window": "w_dbbackup", "control": "shl_7"},
    {"do": "dialog", "window": "GetFolder", "answer": "C:\\Kestrin"},
    {"do": "read", "window": "w_dbbackup", "control": "st_message", "expect": "默认数据备份路径为：C:\\Kestrin\\"}
  ])";
  EXPECT_EQ(run(script), "");
  EXPECT_EQ(host::gs_dbbakpath, pb::String("C:\\Kestrin\\"));
}

TEST_F(BackupScripted, TheFourLinksBelowTheWindowCannotBeClicked) {
  for (const char* link : {"shl_1", "shl_2", "shl_3", "shl_4"}) {
    SCOPED_TRACE(link);
    const std::string script = std::string(R"([
      {"do": "open", "window": "w_dbbackup"},
      {"do": "click", "window": "w_dbbackup", "control": ")") + link + R"("}
    ])";
    // Here the run has to fail, and the message must name the link, so a failure for another
    // reason does not pass.
    const std::string error = run(script);
    EXPECT_NE(error.find(std::string("the control ") + link + " lies outside the window"),
              std::string::npos)
        << error;
  }
  // The links in the window's area are reached.
  const std::string script = R"([
    {"do": "open", "window": "w_dbbackup"},
    {"do": "click", "window": "w_dbbackup", "control": "shl_6"},
    {"do": "answer", "title": "提示", "button": "no"}
  ])";
  // Answering the question with no ends the restore early, so the script needs no file dialog or
  // login step.
  EXPECT_EQ(run(script), "");
}
