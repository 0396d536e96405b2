// Secrets of every shape through the whole road: the host's database password
// and key and a MobiLink password, handed by nvo_sync to the runtime and by
// the runtime to the real stand-in client. The client must open the database
// and present the MobiLink password with exactly those bytes, while none of
// them, nor any part of one, reaches its command line, its environment, its
// log or any other file, and no secret adds, ends or changes a switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ml_fixture.h"
#include "sync_client/nvo_sync.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct SecretCase {
  const char* name;
  std::string pwd, key, mlpwd;
  // Fragments of the secrets that must appear nowhere (the whole secrets are
  // always checked too).
  std::vector<std::string> fragments;
};

void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

// /proc/PID/<what> as its NUL-separated entries.
std::vector<std::string> proc_entries(int64_t pid, const char* what) {
  std::string s = mltest::read_file("/proc/" + std::to_string(pid) + "/" + what);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\0', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class RecordingWindow : public pb::Window {
 public:
  RecordingWindow() : pb::Window("w_dbsync") {
    for (const char* name : {"ue_begin_upload", "ue_error_msg", "ue_display_msg"}) {
      std::string n = name;
      define_event(n, [this, n](const pb::Args& a) {
        if (n == "ue_error_msg") errors += pb::text_or_empty(a[0].as_string()) + "\n";
        if (n != "ue_begin_upload") messages += pb::text_or_empty(a[0].as_string()) + "\n";
        if (n == "ue_begin_upload" && hook) hook();
        return 0;
      });
    }
  }
  std::string errors, messages;
  std::function<void()> hook;
};

class DriverSecrets : public mltest::MlFixture, public ::testing::WithParamInterface<SecretCase> {
 protected:
  DriverSecrets() {
    db_pwd_ = GetParam().pwd;
    db_key_ = GetParam().key;
  }
};

TEST_P(DriverSecrets, ReachTheClientExactlyAndNothingElse) {
  const SecretCase& c = GetParam();
  syncserver::Scenario sc;
  sc.password = c.mlpwd;  // the server takes this MobiLink password alone
  server_.set_scenario(sc);

  nvo_sync d;
  // The client holds after the upload has begun, so that its /proc entries
  // can be read while it lives, and refuses the stop that lets it go on.
  d.is_extended_args = "vorel_wait_for_stop=1;vorel_cancel=refuse";
  struc_sync_parms p;
  p.a_mlpass = c.mlpwd;
  p.a_pubname = "pub_ts_mobilink";
  p.a_mlcontent = "上传全部业务数据";
  p.a_dsn = "vorel";
  d.uf_set_parms(p);

  RecordingWindow w;
  std::vector<std::string> argv, env;
  pb::Long cancel = pb::null;
  w.hook = [&] {
    int64_t pid = pb::dbmlsync_pid(d.is_sync_class_name);
    ASSERT_GT(pid, 0);
    argv = proc_entries(pid, "cmdline");
    env = proc_entries(pid, "environ");
    cancel = d.uf_cancelsync();
  };
  pb::Long rc = d.uf_runsync_with_window(&w);
  ASSERT_EQ(rc.value_or(-99), 0) << w.errors;
  EXPECT_EQ(w.errors, "");
  EXPECT_EQ(cancel.value_or(-99), 1) << "the client refused the stop and went on";

  // The command line is the driver's, without a secret: exactly these words.
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(fs::path(argv[0]).filename(), "dbmlsync.exe");
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"-n", "pub_ts_mobilink", "-u", "", "-c", "dsn=vorel", "-Q",
                                      "-vn", "-o", "c:\\dbmlsync.txt", "-k", "-e",
                                      "vorel_wait_for_stop=1;vorel_cancel=refuse"}));
  // The environment is the host's, plus the number of the private socket.
  std::vector<std::string> expected_env;
  for (char** e = environ; e && *e; ++e) {
    if (std::string(*e).rfind("VOREL_DBMLSYNC_FD=", 0) != 0) expected_env.emplace_back(*e);
  }
  expected_env.emplace_back("VOREL_DBMLSYNC_FD=3");
  std::sort(expected_env.begin(), expected_env.end());
  std::sort(env.begin(), env.end());
  EXPECT_EQ(env, expected_env);

  // No file under the scratch drive holds a secret or a part of one, and no
  // file that a secret named was made.
  std::vector<std::string> needles = c.fragments;
  for (const std::string* s : {&c.pwd, &c.key, &c.mlpwd}) {
    if (s->size() >= 2) needles.push_back(*s);
  }
  ASSERT_TRUE(fs::exists(local("dbmlsync.txt")));
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    // The client program is a link to the build's; only what the run made counts.
    if (!fs::is_regular_file(entry.symlink_status())) continue;
    ++files;
    const std::string text = mltest::read_file(entry.path());
    for (const std::string& n : needles) {
      EXPECT_EQ(text.find(n), std::string::npos) << entry.path() << " holds «" << n << "»";
    }
  }
  EXPECT_GT(files, 2u);
  for (const std::string& n : needles) {
    EXPECT_EQ(w.messages.find(n), std::string::npos) << "a message names «" << n << "»";
  }
  EXPECT_FALSE(fs::exists(local("leak.txt")));
  EXPECT_EQ(subscription_state(6).first, 6000) << "the run went through";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverSecrets,
    ::testing::Values(
        SecretCase{"DoubleQuotes", "zQA1z\" -o c:\\leak.txt \"zQB2z", "zQC3z\"zQD4z", "zQE5z\" -mp zQF6z",
                   {"zQA1z", "zQB2z", "leak", "zQC3z", "zQD4z", "zQE5z", "zQF6z"}},
        SecretCase{"SingleQuotesAndBlanks", "zSA1z's zSB2z", " zSC3z zSD4z ", "' -e 'zSE5z",
                   {"zSA1z", "zSB2z", "zSC3z", "zSD4z", "zSE5z"}},
        SecretCase{"SemicolonsAndEquals", "zEA1z;DBKEY=zEA2z", "zEA3z;PWD=zEA4z;UID=zEA5z", "zEA6z;x=zEA7z",
                   {"zEA1z", "zEA2z", "zEA3z", "zEA4z", "zEA5z", "zEA6z", "zEA7z"}},
        SecretCase{"Braces", "{zBA1z}", "}zBA2z{", "{zBA3z", {"zBA1z", "zBA2z", "zBA3z"}},
        SecretCase{"Backslashes", "zWA1z\\\"\\\\", "\\\\zWA2z\\share", "zWA3z\\", {"zWA1z", "zWA2z", "zWA3z"}},
        SecretCase{"NonAscii", "密码Ä甲", "ключ乙", "パス丙", {"甲", "乙", "丙"}},
        SecretCase{"NotUtf8", "\xff\xfe\x80zNA1z", "zNA2z\xc3(", "\xed\xa0\x80zNA3z", {"zNA1z", "zNA2z", "zNA3z"}},
        SecretCase{"Percent", "zPA1z%25%", "%zPA2z", "%%41zPA3z", {"zPA1z", "zPA2z", "zPA3z"}},
        SecretCase{"EverythingAtOnce", "zYA1z\"'; ={}\\密\xff", "{zYA2z;}}\" ", "zYA3z\"';={}",
                   {"zYA1z", "zYA2z", "zYA3z"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
