// The host executable run as a process, the way end-to-end scenarios run it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Each test gets its own scratch folder and drives the real executable in it. `run` starts the
// process and collects exit code and output, `run_script` wraps it with a script file and a
// transcript file, and `lines` flattens the transcript so that a whole run can be compared with
// one list of strings.
class HostApp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::fresh_temp_dir("host_app_");
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  struct Result {
    // Stays -1 when the process times out or crashes, so such a run cannot pass for one of the
    // expected codes 0, 1 or 2.
    int code = -1;
    std::string out, err;
    // Null when no transcript file could be opened, and a discarded value when its content does
    // not parse; `lines` turns both into an empty list.
    json transcript;
  };
  Result run(const QStringList& args) {
    QProcess p;
    p.setProgram(VOREL_BIN);
    p.setArguments(args);
    p.start();
    Result r;
    // The limit is in milliseconds, so one minute. A program that cannot be started also ends up
    // here, because waitForFinished returns false for it too.
    if (!p.waitForFinished(60000)) {
      p.kill();
      // Waits for the killed process to be gone, so that the QProcess is not destroyed while its
      // child still runs.
      p.waitForFinished();
      // ADD_FAILURE is not fatal and does not return, which lets this non-void method hand back a
      // Result; the caller carries on with code -1.
      ADD_FAILURE() << "vorel did not end";
      return r;
    }
    // exitCode means something after a normal exit alone, so a crash is mapped to -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
  }
  Result run_script(const std::string& script, const std::string& install = "") {
    fs::path s = dir_ / "script.json", t = dir_ / "transcript.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before the host starts to read it.
    std::ofstream(s) << script;
    QStringList args{"--script", QString::fromStdString(s.string()), "--transcript",
                     QString::fromStdString(t.string())};
    // An empty `install` leaves the option out altogether instead of passing an empty folder name.
    if (!install.empty()) args << "--install" << QString::fromStdString(install);
    Result r = run(args);
    std::ifstream in(t);
    // With exceptions switched off, a broken transcript shows up as a failed comparison in the
    // test rather than as a throw here.
    if (in) r.transcript = json::parse(in, nullptr, false);
    return r;
  }
  // The transcript as "kind detail" lines.
  static std::vector<std::string> lines(const json& t) {
    std::vector<std::string> out;
    if (!t.is_array()) return out;
    for (const auto& e : t) {
      std::string s = e.value("kind", "");
      // The order of this list, not that of the JSON, fixes the order within a line. A box with
      // title 提示, its text and answer 1 becomes "box 提示 请输入用户编号！ 1". Fields not listed here are
      // dropped, so a change in them goes unnoticed by the tests.
      for (const char* k : {"class", "title", "text", "answer", "name", "result", "value", "outcome"}) {
        // Strings are appended bare because dump() would put quotes round them; other values, such
        // as numbers, use their JSON form.
        if (e.contains(k)) s += " " + (e[k].is_string() ? e[k].get<std::string>() : e[k].dump());
      }
      out.push_back(s);
    }
    return out;
  }
  fs::path dir_;
};

TEST_F(HostApp, ScriptedRunWithoutADatabase) {
  Result r = run_script(R"js([
    {"do": "read", "window": "w_main", "control": "p_close", "property": "enabled", "expect": "0"},
    {"do": "menu", "entry": "报表/打开报表"},
    {"do": "read", "window": "w_main", "control": "p_close", "property": "enabled", "expect": "1"},
    {"do": "call", "routine": "w_mesg.open", "args": ["正在备份数据"]},
    {"do": "call", "routine": "w_mesg.close"},
    {"do": "open", "window": "w_login"},
    {"do": "click", "window": "w_login", "control": "cb_ok"},
    {"do": "answer", "title": "提示", "text": "请输入用户编号！"},
    {"do": "set_text", "window": "w_login", "control": "sle_userno", "text": "0001"},
    {"do": "key", "window": "w_login", "control": "sle_userno", "key": "Return"},
    {"do": "wait_close", "window": "w_login"},
    {"do": "call", "routine": "w_login.open"},
    {"do": "dialog", "window": "w_login", "answer": "0"}
  ])js");
  EXPECT_EQ(r.code, 0) << r.err;
  // The full list is compared, so an extra, missing or reordered entry fails. The main windows
  // open before the first step's "read 0", and after "halt" the windows still open close in
  // reverse order. The `call` of w_login.open gets its routine line after "close w_login 0", since
  // it returns once the dialog has been answered.
  EXPECT_EQ(lines(r.transcript),
            (std::vector<std::string>{
                "open w_main", "open w_tabsheet", "read 0", "open w_mainreport", "read 1",
                "open w_mesg", "routine w_mesg.open 1", "close w_mesg", "routine w_mesg.close 1",
                "open w_login", "box 提示 请输入用户编号！ 1", "close w_login 1", "open w_login",
                "close w_login 0", "routine w_login.open 0", "halt", "close w_mainreport",
                "close w_tabsheet", "close w_main"}));
}

TEST_F(HostApp, MismatchEndsWithAClearMessageAndNonZeroExit) {
  Result r = run_script(R"js([
    {"do": "open", "window": "w_login"},
    {"do": "click", "window": "w_login", "control": "cb_ok"},
    {"do": "click", "window": "w_login", "control": "cb_cancel"}
  ])js");
  // A script that starts but does not match ends with 1; scripts and arguments that are refused
  // end with 2, as the tests below show.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("vorel: the script did not match: step 2 (click w_login cb_ok): unexpected message "
                       "box: title «提示» text «请输入用户编号！»\nthe script's next step, step 3 (click "
                       "w_login cb_cancel), expects no message box"),
            std::string::npos)
      << r.err;
  auto l = lines(r.transcript);
  ASSERT_FALSE(l.empty());
  // Index 3 follows the three opens of w_main, w_tabsheet and w_login. rfind with position 0 is a
  // prefix test.
  EXPECT_EQ(l[3].rfind("script_error", 0), 0u) << "the transcript is written up to the mismatch";
  EXPECT_EQ(l.back(), "close w_main");
}

TEST_F(HostApp, ArgumentsAndScriptErrors) {
  Result help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("usage: vorel [--install DIR] [--script FILE [--transcript FILE]]", 0), 0u);

  Result bad = run_script(R"js([{"do": "click"}])js");
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("vorel: step 1 (click): the field \"control\" is missing"), std::string::npos) << bad.err;

  Result unknown = run({"--colour"});
  EXPECT_EQ(unknown.code, 2);

  // An empty list is used as the script so that the missing folder is the sole reason for the
  // refusal.
  Result no_install = run_script("[]", (dir_ / "missing").string());
  EXPECT_EQ(no_install.code, 2);
  EXPECT_NE(no_install.err.find("cannot read the settings file"), std::string::npos) << no_install.err;
}

TEST_F(HostApp, HostileScriptsExitWithAMessage) {
  struct Case {
    const char* name;
    std::string script;
    const char* error;
  };
  const Case cases[] = {
      {"a number beyond a double", R"([{"do": "advance", "seconds": 1e400}])",
       "vorel: the script is not valid JSON: "},
      {"lists nested 100,000 deep", std::string(100000, '[') + std::string(100000, ']'),
       "vorel: the script nests lists and objects more than 64 levels deep"},
      {"objects nested 100,000 deep",
       [] {
         // Yields as many closing as opening braces around the value 1, so the text is well-formed
         // JSON and its depth is what gets it refused.
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "{\"a\":";
         return s + "1" + std::string(100000, '}');
       }(),
       "vorel: the script nests lists and objects more than 64 levels deep"},
      {"an advance of 2^63 ms", R"([{"do": "advance", "ms": 9223372036854775807}])",
       "vorel: step 1 (advance): \"ms\" must lie between -3155760000000 and 3155760000000"},
      {"an advance of 1e19 seconds", R"([{"do": "advance", "seconds": 1e19}])",
       "vorel: step 1 (advance): \"seconds\" must lie between -3155760000 and 3155760000"},
      {"a time-out beyond 32 bits", R"([{"do": "wait_open", "window": "w", "timeout_ms": 4294967297}])",
       "vorel: step 1 (wait_open): \"timeout_ms\" must lie between 0 and 3600000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = run_script(c.script);
    EXPECT_EQ(r.code, 2) << r.err;
    // The message has to be the very start of the error output; what follows the prefix, such as
    // the parser's own detail, is left open.
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
  }
}

TEST_F(HostApp, ScriptedRunAgainstAnInstallation) {
  fs::path inst = dir_ / "inst";
  QProcess p;
  p.start(VOREL_INSTALL_BIN, {QString::fromStdString(inst.string())});
  // Fatal checks, because everything below needs a finished installation.
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

  Result r = run_script(R"js([
    {"do": "read", "window": "w_main", "expect": "Kestrin社区管理信息系统(梅岭区_梅岭街道_梅岭社区, 编号3201)"},
    {"do": "call", "routine": "gf_synclog", "args": ["1", "00:03:25", "sqlca"]},
    {"do": "call", "routine": "gf_synclog", "args": ["0", "00:00:07", "photosqlca"]}
  ])js", inst.string());
  EXPECT_EQ(r.code, 0) << r.err;
  // The first argument shows up in the "synclog" line, 1 and then 0, while the routine's own
  // result is 1 both times.
  EXPECT_EQ(lines(r.transcript),
            (std::vector<std::string>{"open w_main", "open w_tabsheet",
                                      "read Kestrin社区管理信息系统(梅岭区_梅岭街道_梅岭社区, 编号3201)",
                                      "synclog 1", "routine gf_synclog 1", "synclog 0",
                                      "routine gf_synclog 1", "halt", "close w_tabsheet", "close w_main"}));

  // A registry file nested 50,000 keys deep stops the host at its start and
  // is left as it was.
  {
    std::string deep = "{\"format\":\"vorel-registry-1\",\"root\":";
    for (int i = 0; i < 50000; ++i) deep += "{\"name\":\"k\",\"values\":[],\"subkeys\":[";
    // Closes every list and object opened above, so the file is valid JSON and differs from an
    // acceptable one in depth: 50,000 levels against a limit of 512.
    for (int i = 0; i < 50000; ++i) deep += "]}";
    deep += "}";
    const fs::path reg = inst / "registry.dat";
    ASSERT_TRUE(fs::exists(reg));
    fs::copy_file(reg, dir_ / "registry.kept");
    std::ofstream(reg, std::ios::binary | std::ios::trunc) << deep;
    Result deep_run = run_script("[]", inst.string());
    EXPECT_EQ(deep_run.code, 2);
    EXPECT_EQ(deep_run.err, "vorel: the registry file " + reg.string() +
                                " is refused and left as it is: its keys nest more than 512 "
                                "levels deep\n");
    std::ifstream in(reg, std::ios::binary);
    // Compares the bytes on disk with what was written, which proves that the host did not rewrite
    // or reset the file it refused.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), deep);
    // Puts the good registry back so that the next run is stopped by the secrets file and not by
    // this one; without overwrite_existing the copy would fail on the existing target.
    fs::copy_file(dir_ / "registry.kept", reg, fs::copy_options::overwrite_existing);
  }

  // A secrets file that others can read stops the host before anything runs.
  fs::permissions(inst / "secrets.ini", fs::perms::group_read, fs::perm_options::add);
  Result refused = run_script("[]", inst.string());
  EXPECT_EQ(refused.code, 2);
  // Adding group read to mode 0600 gives the 0640 quoted in the message.
  EXPECT_NE(refused.err.find("is accessible to other users (mode 0640); make it 0600"), std::string::npos)
      << refused.err;
}

}  // namespace

