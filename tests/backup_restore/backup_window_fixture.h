// Set-up of the backup window's tests: an installation made by the
// installation maker (the two SQLite databases with their archive
// procedures, registry, settings and drive folders), both host transactions
// connected, a scripted responder that fails the test on a box it did not
// expect, a fake clock, replaceable dialogs and the login answered.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "backup_restore/dialogs.h"
#include "backup_restore/service_model.h"
#include "backup_restore/w_dbbackup.h"
#include "common/archive.h"
#include "host/globals.h"
#include "host/settings.h"
#include "host/transactions.h"
#include "host/w_mesg.h"
#include "host/window_classes.h"
#include "installer.h"
#include "platform/guard.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/responder.h"
#include "platform/runtime.h"
#include "platform/services.h"
#include "support/boxes.h"
#include "support/installation.h"

namespace backup_test {

// Records every move and delete of the file stand-in while it lives (its
// test facility VOREL_TEST_FILE_FAULTS with log=).
class FileOperationLog {
 public:
  // Builds a file name from the process id and a counter, so test processes running side by side
  // and several logs in one process do not share a file. Further fault settings in more are
  // appended after a semicolon. The reset follows the change of the variable, here and in the
  // destructor, so that the new setting takes effect.
  explicit FileOperationLog(const std::string& more = "") {
    static int counter = 0;
    file_ = std::filesystem::temp_directory_path() /
            ("vorel-file-ops-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove(file_);
    ::setenv("VOREL_TEST_FILE_FAULTS", ("log=" + file_.string() + (more.empty() ? "" : ";" + more)).c_str(), 1);
    pb::reset_file_faults();
  }
  ~FileOperationLog() {
    ::unsetenv("VOREL_TEST_FILE_FAULTS");
    pb::reset_file_faults();
    // The error code overload keeps a failed delete from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove(file_, ec);
  }
  // A copy's destructor would unset the variable and delete the file while the first object still
  // needs both.
  FileOperationLog(const FileOperationLog&) = delete;
  FileOperationLog& operator=(const FileOperationLog&) = delete;
  // Reads the file anew on each call, so a test can look at the log between two steps. A file that
  // does not exist gives an empty list.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // "FROM TO RESULT" of every move.
  std::vector<std::string> moves() const {
    // Five is the length of "move " with its blank: the line "move A B R" gives "A B R". Lines of
    // other operations are skipped.
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.rfind("move ", 0) == 0) out.push_back(l.substr(5));
    return out;
  }

 private:
  std::filesystem::path file_;
};


using test_support::Box;

// The installation is made with this number and system_version() looks its row up by it, so both
// have to use the same constant.
inline const char* kCommno = "3201";
// The same moment as the "clock" entry of the scripted restore.
inline pb::DateTime fake_now() { return pb::DateTime{{2026, 3, 15}, {10, 5, 0, 0}}; }

inline const char* kRoleKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\meridax\\vorel";
inline const char* kOdbcIni = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI";

// Holds the process-wide state the window works on: responder, clock, dialogs, services and
// transactions. SetUp replaces it and TearDown puts it back, so a test that sets more of it must
// undo that itself or add it to TearDown.
class BackupWindowFixture : public ::testing::Test {
 public:
  vorel_install::Options options;
  // A derived fixture that returns false here can change options first and then call install()
  // itself; options changed after install() have no effect on the installation already made.
  virtual bool install_in_setup() const { return true; }

  void SetUp() override {
    dir_ = test_support::fresh_temp_dir("backup-window-test-");

    // The responder, the clock and the dialog answers are in place before the installation is made
    // and connected.
    responder_ = test_support::strict_responder();
    // The replaced responder is kept, because TearDown hands it back.
    previous_responder_ = pb::set_box_responder(responder_);
    clock_ = std::make_shared<pb::FakeClock>(fake_now());
    pb::set_clock(clock_);
    pb::transcript().clear();
    pb::service_manager().clear();

    // Answers w_login and declines other dialogs with nullopt. An empty login_answer_ gives a Parm
    // without a value, as opposed to the text "1" of the default. The lambda holds this, so
    // TearDown has to remove it before the fixture goes.
    host::set_dialog_answerer([this](const std::string& dialog) -> std::optional<pb::Parm> {
      if (dialog != "w_login") return std::nullopt;
      ++logins_;
      wait_box_at_login_.push_back(host::w_mesg_is_open());
      if (!login_answer_) return pb::Parm{};
      return pb::string_parm(*login_answer_);
    });

    options.dir = dir_ / "inst";
    options.commno = kCommno;
    options.pwd = "sql";
    options.dbkey = "kestrin";
    // The file functions' faults and their log are test facilities.
    options.test_facilities = true;
    if (install_in_setup()) install();
  }

  void install() { test_support::install_and_connect(options, installed_); }

  // Connects the way the application does (the host's connect string).
  void connect(pb::Transaction& t, const std::string& dsn) {
    if (t.connected()) t.Disconnect();
    t.DBMS = "ODBC";
    t.DBParm = host::make_dbparm(dsn);
    t.Connect();
    // A failed ASSERT leaves this helper but not the calling test, which runs on with the failure
    // recorded.
    ASSERT_EQ(t.SQLCode, 0) << t.SQLErrText;
    // Without automatic commit, changes need a Commit(), as exec() does it.
    t.SetAutoCommit(false);
  }

  // The order matters: windows and the service model go first, then the connections and held files
  // are let go, then the hooks are taken out, and the folder with the database files is deleted
  // last.
  void TearDown() override {
    host::close_w_mesg();
    backup_restore::DatabaseServiceModel::uninstall();
    pb::set_test_facilities(false);
    pb::service_manager().on_command = nullptr;
    pb::service_manager().clear();
    if (host::sqlca().connected()) host::sqlca().Disconnect();
    // sqlca is disconnected in place, but the second transaction is replaced by a new, unconnected
    // one. The reap comes after this, so that replaced transactions are dealt with before their
    // files are deleted.
    host::set_photosqlca(std::make_shared<pb::Transaction>());
    host::reap_retired_transactions();
    for (const auto& p : extra_holds_) pb::release_file(p);
    // The replaced dialogs capture the fixture, so they must not outlive it.
    backup_restore::set_folder_dialog(nullptr);
    backup_restore::set_file_open_dialog(nullptr);
    host::set_dialog_answerer(nullptr);
    pb::set_box_responder(previous_responder_);
    pb::set_clock(nullptr);
    pb::reset_halting_for_tests();
    pb::SetPointer(pb::Pointer::Arrow);
    // With an error code, a file that can't be deleted does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // ----- paths
  std::string apppath() const { return installed_.apppath; }
  std::string data(const std::string& name) const { return apppath() + "\\data\\" + name; }
  std::string staged(const std::string& name) const { return apppath() + "\\backup\\" + name; }
  std::string aside(const std::string& name) const { return apppath() + "\\" + name; }
  // Ends with a backslash, unlike apppath(), since write_pair() takes it as the folder in which
  // the archive names are formed.
  std::string bak_folder() const { return apppath() + "\\DBBak\\"; }
  // The tests name files by Windows paths; std::filesystem and the streams need the translated
  // local path.
  static std::filesystem::path local(const std::string& windows) {
    return pb::to_local(pb::String(windows));
  }
  static bool exists(const std::string& windows) { return pb::FileExists(pb::String(windows)); }
  static void write_file(const std::string& windows, const std::string& content) {
    const auto p = local(windows);
    // Creates missing parent folders, so a test can name a file in a folder that is not there yet.
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of the statement, so the content is written
    // when the helper returns. Binary mode keeps the bytes as given.
    std::ofstream(p, std::ios::binary) << content;
  }
  static std::string read_file(const std::string& windows) {
    std::ifstream in(local(windows), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Holds a file as an engine or a service that does not let go would.
  void hold(const std::string& windows) {
    // Remembered so that TearDown can release it; a hold left over would reach into later tests.
    extra_holds_.push_back(local(windows));
    pb::hold_file(extra_holds_.back());
  }

  // ----- registry
  static void set_roles(const std::string& vorel_net, const std::string& vrres_net) {
    set_role("VorelNet", vorel_net);
    set_role("VrresNet", vrres_net);
  }
  // A missing value and an empty one are different cases: nullopt deletes the value, while ""
  // stores an empty text. set_roles() can produce only the stored form.
  static void set_role(const char* name, const std::optional<std::string>& value) {
    if (value)
      pb::RegistrySet(kRoleKey, name, pb::String(*value));
    else
      pb::RegistryDelete(kRoleKey, name);
  }
  static bool key_exists(const std::string& key) {
    std::vector<pb::String> names;
    return pb::RegistryValues(pb::String(key), names) == 1;
  }

  // ----- databases
  static int64_t count(pb::Transaction& t, const std::string& sql) {
    // Starts at -1, so a query that yields nothing can be told from a count of 0. usable() relies
    // on this.
    pb::LongLong n = int64_t{-1};
    t.SelectInto(sql, {}, {&n});
    return n.value_or(-1);
  }
  static void exec(pb::Transaction& t, const std::string& sql,
                   const std::vector<pb::Value>& params = {}) {
    t.Execute(sql, params);
    // Only -1 counts as a failure; a statement that touches no row passes. On a failure the ASSERT
    // returns before the Commit.
    ASSERT_NE(t.SQLCode, -1) << sql << ": " << t.SQLErrText;
    t.Commit();
  }
  static pb::String system_version() {
    // Stays null if the query finds no row.
    pb::String v = pb::null;
    host::sqlca().SelectInto("SELECT SystemVersion FROM TS_SysInit WHERE CommNo = ?",
                             {pb::Value(kCommno)}, {&v});
    return v;
  }
  static void set_marks(const pb::Long& business, const pb::Long& resource) {
    // A null mark is written as a database null, not as 0. The two marks live in separate
    // databases, so they are set and committed one after the other.
    auto value = [](const pb::Long& v) { return v.is_null() ? pb::Value() : pb::Value(v.value()); };
    exec(host::sqlca(), "UPDATE TS_SysInit SET BackupFlag = ?", {value(business)});
    exec(host::photosqlca(), "UPDATE TS_ResSysInit SET BackupFlag = ?", {value(resource)});
  }

  // An archive pair written the way the paired backup writes one, with the
  // marks the databases hold at that moment. Returns the two archive files.
  common::ArchivePair write_pair(const std::string& folder) {
    // One call finds both names, which keeps the two archives together as a pair. The checks use
    // EXPECT because ASSERT can't be used in a function that returns a value; after a failure the
    // pair is still returned.
    common::ArchivePair pair =
        common::find_free_pair(pb::String(folder), pb::String(kCommno), "", pb::Today(), true);
    EXPECT_TRUE(common::backup_archive(host::sqlca(), common::kBusinessProcedure,
                                       common::root_procedure_form(pair.business)))
        << host::sqlca().SQLErrText;
    EXPECT_TRUE(common::backup_archive(host::photosqlca(), common::kResourceProcedure,
                                       common::root_procedure_form(pair.resource)))
        << host::photosqlca().SQLErrText;
    EXPECT_TRUE(exists(pair.business.str()));
    EXPECT_TRUE(exists(pair.resource.str()));
    return pair;
  }

  // Opens a database pair on its own (not through the host) to prove that
  // its files are whole and usable.
  static bool usable(const std::string& dsn) {
    pb::Transaction t;
    t.DBMS = "ODBC";
    t.DBParm = host::make_dbparm(dsn);
    t.Connect();
    if (t.SQLCode != 0) return false;
    // A table with no rows gives 0 and counts as usable; a failed query leaves -1 and does not.
    const int64_t n = count(t, "SELECT count(*) FROM SYSSYNC");
    t.Disconnect();
    return n >= 0;
  }

  // ----- dialogs
  void choose_archive(const std::string& windows_path) {
    // The path is captured by value, because the dialog is asked for after this helper has
    // returned. The request is recorded so that a test can check what the window asked for.
    backup_restore::set_file_open_dialog([this, windows_path](const backup_restore::FileOpenRequest& r) {
      file_requests_.push_back(r);
      return backup_restore::DialogAnswer{1, pb::String(windows_path)};
    });
  }
  void cancel_archive(int result = 0) {
    // Answers with a null path. The default result 0 stands for a cancelled dialog; another result
    // can be passed for a failed one.
    backup_restore::set_file_open_dialog([this, result](const backup_restore::FileOpenRequest& r) {
      file_requests_.push_back(r);
      return backup_restore::DialogAnswer{result, pb::String(pb::null)};
    });
  }
  void choose_folder(std::optional<std::string> folder, int result = 1) {
    // Folder and result are independent, so a test can return a folder together with a cancel and
    // prove that the result decides.
    backup_restore::set_folder_dialog([this, folder, result](const backup_restore::FolderRequest& r) {
      folder_requests_.push_back(r);
      return backup_restore::DialogAnswer{result, folder ? pb::String(*folder) : pb::String(pb::null)};
    });
  }

  // ----- boxes
  void expect_box(const std::string& title, const std::string& text, int answer = 1) {
    // Has to be called before the step that raises the box, since the strict responder fails the
    // test on a box without an expectation.
    responder_->expect(title, text, answer);
  }
  std::vector<Box> boxes() const {
    std::vector<Box> out;
    // Copies title and text only, so a test can compare boxes without regard to the answers given.
    for (const auto& b : responder_->seen()) out.push_back({b.title, b.text});
    return out;
  }
  // The service commands sent, as "stop:name" / "start:name".
  static std::vector<std::string> service_commands() {
    std::vector<std::string> out;
    for (const auto& c : pb::service_manager().commands()) out.push_back(c.verb + ":" + c.service);
    return out;
  }

  std::filesystem::path dir_;
  vorel_install::Result installed_;
  std::shared_ptr<pb::ScriptedResponder> responder_;
  std::shared_ptr<pb::BoxResponder> previous_responder_;
  std::shared_ptr<pb::FakeClock> clock_;
  // Set it to nullopt for a login that ends without a value.
  std::optional<std::string> login_answer_ = "1";
  int logins_ = 0;
  // Whether the please-wait box was open when each login window opened.
  std::vector<bool> wait_box_at_login_;
  std::vector<backup_restore::FileOpenRequest> file_requests_;
  std::vector<backup_restore::FolderRequest> folder_requests_;
  std::vector<std::filesystem::path> extra_holds_;
};

// The restore's question, its three lines.
inline const char* kRestoreQuestion =
    "数据库恢复后，数据库中的数据将恢复到数据库备份时间的状态，继续吗?\r\n"
    "数据恢复可能会影响数据上传，该备份中必须包含最后一次的同步信息（从未同步的除外），\r\n"
    "因此，请慎重执行此操作，详细说明请参见联机帮助。";
inline const char* kRestoredSameVersion = "数据恢复成功,重新启动应用程序!";

}  // namespace backup_test
