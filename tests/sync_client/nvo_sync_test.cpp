// nvo_sync on its own: fields, uf_set_parms, the seven strings of a run and
// its class name, the relay to an attached window, cancel and the routines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <any>
#include <filesystem>
#include <memory>

#include "host/globals.h"
#include "platform/registry.h"
#include "platform/responder.h"
#include "sync_client/nvo_sync.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The driver with the runtime's run and cancel functions observed: the seven
// strings are recorded and a chosen result comes back.
class CapturingSync : public nvo_sync {
 public:
  // One recorded run. The members stand in the order of the parameters of pb_run_dbmlsync, because
  // the entry is filled by position.
  struct Call {
    pb::String exe, pubs, user, pass, connect, other, cls;
  };
  // Grows by one entry per run that reaches the runtime function, so its size also tells a test
  // whether a run was started at all.
  std::vector<Call> runs;
  std::vector<pb::String> cancels;
  // A pb::Long rather than a plain integer, so that a test can also have the run return null.
  pb::Long run_result = pb::Long(0);
  pb::Long cancel_result = pb::Long(0);
  // Runs while the driver is still inside its run call, which is where a test raises events as the
  // runtime would. Left empty, it is skipped.
  std::function<void()> during_run;

  // Takes the place of the runtime's function without calling the base version. The strings are
  // recorded before during_run is called, so a test can already look at them from there.
  pb::Long pb_run_dbmlsync(const pb::String& a, const pb::String& b, const pb::String& c,
                           const pb::String& d, const pb::String& e, const pb::String& f,
                           const pb::String& g) override {
    // Filled by position. The seven values share one type, so a swapped pair would still compile
    // and the tests would compare the wrong strings.
    runs.push_back({a, b, c, d, e, f, g});
    if (during_run) during_run();
    return run_result;
  }
  pb::Long pb_cancel_dbmlsync(const pb::String& cls) override {
    cancels.push_back(cls);
    return cancel_result;
  }
};

// Gives each test known host settings and a scripted box responder. Both are state shared by the
// whole process, so what was there before is saved and put back.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown restores by index: 0 is the folder, 1 the password, 2 the key. Both places have to
    // keep this order.
    saved_ = {host::gs_apppath, host::gs_pwd, host::gs_dbkey};
    host::gs_apppath = "c:\\app";
    host::gs_pwd = "pw";
    host::gs_dbkey = "key";
    responder_ = std::make_shared<pb::ScriptedResponder>();
    // Setting a responder hands back the one it replaces, which TearDown needs to reinstall.
    old_ = pb::set_box_responder(responder_);
  }
  // GoogleTest calls this even when an ASSERT ended the test body early, so a test may change the
  // host settings freely without cleaning up itself.
  void TearDown() override {
    host::gs_apppath = saved_[0];
    host::gs_pwd = saved_[1];
    host::gs_dbkey = saved_[2];
    pb::set_box_responder(old_);
  }
  std::vector<pb::String> saved_;
  std::shared_ptr<pb::ScriptedResponder> responder_;
  std::shared_ptr<pb::BoxResponder> old_;
};

// A window that records the events it offers.
class RecordingWindow : public pb::Window {
 public:
  // Defines just the events named in `offered`, so a test can also present a window that lacks
  // some. Each handler returns `result`, which lets a test see whether the driver passes a
  // window's answer on.
  explicit RecordingWindow(const std::vector<std::string>& offered, int32_t result = 0)
      : pb::Window("w_dbsync") {
    for (const auto& name : offered) {
      // The name and result are captured by value, since the handler is called long after the
      // constructor's arguments are gone.
      define_event(name, [this, name, result](const pb::Args& a) {
        calls.emplace_back(name, a);
        return result;
      });
    }
  }
  // Name and arguments of each event in order of arrival. The tests compare this order, not just
  // the contents.
  std::vector<std::pair<std::string, pb::Args>> calls;
};

// In the same order as the calls in raise_all. EveryEventIsRelayedUnderItsOwnName compares the two
// index by index, so a new event has to go into the same place in both.
const std::vector<std::string> kAllEvents = {
    "ue_begin_sync",          "ue_begin_download",    "ue_end_download",  "ue_begin_upload",
    "ue_begin_logscan",       "ue_end_logscan",       "ue_connect_mobilink",
    "ue_disconnect_mobilink", "ue_end_sync",          "ue_end_upload",    "ue_progress_info",
    "ue_upload_ack",          "ue_wait_for_upload_ack", "ue_error_msg",   "ue_warning_msg",
    "ue_display_msg",         "ue_file_msg"};

// Raises every one of the seventeen events on the driver, as the runtime would.
std::vector<int32_t> raise_all(nvo_sync& d) {
  // A braced list is evaluated from left to right, unlike the arguments of a function call, so the
  // events are raised in exactly this order.
  return {d.ue_begin_sync("C001", "pub_a"), d.ue_begin_download(), d.ue_end_download(3, 4),
          d.ue_begin_upload(), d.ue_begin_logscan(1), d.ue_end_logscan(),
          d.ue_connect_mobilink(), d.ue_disconnect_mobilink(), d.ue_end_sync(248),
          d.ue_end_upload(), d.ue_progress_info(50, 100), d.ue_upload_ack(2),
          d.ue_wait_for_upload_ack(), d.ue_error_msg("err"), d.ue_warning_msg("warn"),
          d.ue_display_msg("disp"), d.ue_file_msg("file")};
}

// ------------------------------------------------------------ fields

TEST_F(DriverTest, NewDriverHoldsItsInitialValues) {
  nvo_sync d;
  EXPECT_EQ(d.is_publication_name.str(), "pub_vorel");
  EXPECT_EQ(d.is_desktop_dsn.str(), "vorel");
  for (const pb::String* s : {&d.asa_regpath, &d.is_mluser, &d.is_mlpassword, &d.is_dbuser,
                              &d.is_dbpass, &d.is_dbadd, &d.is_additional_args,
                              &d.is_extended_args, &d.is_sync_class_name, &d.is_host}) {
    EXPECT_TRUE(s->empty()) << *s;
  }
  // The trailing blank matters for the run's switches: "-Q " followed by " -vn ..." gives the two
  // blanks in the " -Q  -vn" that the run test expects.
  EXPECT_EQ(d.is_quiet.str(), "-Q ");
  EXPECT_EQ(d.is_app_window.str(), "YES");
  EXPECT_EQ(d.is_logging.str(), " -vn -o c:\\dbmlsync.txt");
  EXPECT_EQ(d.is_loggingdown.str(), " -vn -o c:\\downsync.txt");
  EXPECT_EQ(d.is_port.str(), "2439");
  EXPECT_TRUE(d.i_syncwindow.isNull());
  EXPECT_EQ(d.ienv.os_type, pb::GetEnvironment().os_type) << "filled at creation";
}

// Requests are applied one after another to the same driver: an empty or null request field leaves
// the earlier value alone, while password and key are read afresh from the host at each call.
TEST_F(DriverTest, SetParmsCopiesOnlyNonEmptyFieldsAndAlwaysTakesTheHostSecrets) {
  nvo_sync d;
  struc_sync_parms p;
  p.a_pubname = "pub_ts_mobilink,pub_vorel,pub_vorelvote";
  p.a_dsn = "vorelres";
  p.a_dbpass = "ignored";
  p.a_mlcontent = "上传全部业务数据";
  EXPECT_EQ(d.uf_set_parms(p), 0);
  EXPECT_EQ(d.is_publication_name.str(), "pub_ts_mobilink,pub_vorel,pub_vorelvote");
  EXPECT_EQ(d.is_desktop_dsn.str(), "vorelres");
  EXPECT_EQ(d.is_dbpass.str(), "pw") << "a_dbpass plays no part";
  EXPECT_EQ(d.is_dbadd.str(), "DBKEY=key");

  // A second request with empty and null fields keeps what the first set.
  struc_sync_parms q;
  q.a_pubname = "";
  q.a_dsn = pb::null;
  q.a_mluser = pb::null;
  // Emptied between the two calls. If the driver treated the host's values like request fields,
  // "pw" from the first call would survive here.
  host::gs_pwd = "";
  host::gs_dbkey = "";
  q.a_dbpass = "non-empty";
  EXPECT_EQ(d.uf_set_parms(q), 0);
  EXPECT_EQ(d.is_publication_name.str(), "pub_ts_mobilink,pub_vorel,pub_vorelvote");
  EXPECT_EQ(d.is_desktop_dsn.str(), "vorelres");
  EXPECT_TRUE(d.is_mluser.empty());
  EXPECT_TRUE(d.is_dbpass.empty()) << "an empty host password wins over a_dbpass";
  EXPECT_EQ(d.is_dbadd.str(), "DBKEY=");

  // Null host settings propagate as null.
  host::gs_pwd = pb::null;
  host::gs_dbkey = pb::null;
  d.uf_set_parms(struc_sync_parms{});
  EXPECT_TRUE(d.is_dbpass.is_null());
  // A null key makes the whole text null, whereas the empty key above still left "DBKEY=". The run
  // test shows the effect: a null key drops the part from the connection switch, an empty one
  // keeps it.
  EXPECT_TRUE(d.is_dbadd.is_null());

  // Blanks count as text and are copied unchanged.
  struc_sync_parms r;
  r.a_mluser = "  ";
  r.a_mlpass = " x ";
  r.a_dbuser = "DBA";
  d.uf_set_parms(r);
  EXPECT_EQ(d.is_mluser.str(), "  ");
  EXPECT_EQ(d.is_mlpassword.str(), " x ");
  EXPECT_EQ(d.is_dbuser.str(), "DBA");
}

TEST_F(DriverTest, NewRequestStructureHoldsEmptyStringsAndZero) {
  const struc_sync_parms p;
  for (const pb::String* f : {&p.a_mluser, &p.a_mlpass, &p.a_dbuser, &p.a_dbpass, &p.a_pubname,
                              &p.a_mlcontent, &p.a_dsn}) {
    EXPECT_FALSE(f->is_null());
    EXPECT_TRUE(f->empty());
  }
  EXPECT_EQ(p.a_mltype, 0);
}

TEST_F(DriverTest, EachCopiedFieldKeepsItsValueForANullOrEmptyRequestField) {
  // The five request fields that the driver copies, each with its driver
  // field; every one follows the same rule.
  struct Field {
    // Pointers to members, so that one loop can write any request field and read the driver field
    // that belongs to it.
    const char* name;
    pb::String struc_sync_parms::*request;
    pb::String nvo_sync::*driver;
  };
  const Field fields[] = {
      {"a_mluser", &struc_sync_parms::a_mluser, &nvo_sync::is_mluser},
      {"a_mlpass", &struc_sync_parms::a_mlpass, &nvo_sync::is_mlpassword},
      {"a_dbuser", &struc_sync_parms::a_dbuser, &nvo_sync::is_dbuser},
      {"a_dsn", &struc_sync_parms::a_dsn, &nvo_sync::is_desktop_dsn},
      {"a_pubname", &struc_sync_parms::a_pubname, &nvo_sync::is_publication_name},
  };
  struct Value {
    pb::String given;
    bool copied;
  };
  // A single blank already counts as a value, and "Ab,c " must arrive with its case, comma and
  // trailing blank intact.
  const Value values[] = {
      {pb::null, false}, {"", false}, {" ", true}, {"Ab,c ", true}};
  for (const Field& f : fields) {
    for (const Value& v : values) {
      SCOPED_TRACE(std::string(f.name) + " = " + (v.given.is_null() ? "<null>" : "\"" + v.given.str() + "\""));
      nvo_sync d;
      struc_sync_parms first;
      // Sets a value that is neither empty nor the field's initial one, so that a kept value can
      // be told from a cleared or reset one.
      first.*f.request = "earlier";
      ASSERT_EQ(d.uf_set_parms(first), 0);
      ASSERT_EQ((d.*f.driver).str(), "earlier");
      const nvo_sync untouched;  // the initial values of the other fields
      struc_sync_parms next;
      next.*f.request = v.given;
      EXPECT_EQ(d.uf_set_parms(next), 0);
      // Compares the optionals instead of the texts, so that a null cannot pass for an empty
      // string.
      EXPECT_EQ((d.*f.driver).opt(), v.copied ? v.given.opt() : std::optional<std::string>("earlier"));
      // The other four keep their initial values.
      for (const Field& other : fields) {
        if (other.driver == f.driver) continue;
        EXPECT_EQ((d.*other.driver).opt(), (untouched.*other.driver).opt()) << other.name;
      }
      // The secrets come from the host whatever the request holds.
      EXPECT_EQ(d.is_dbpass.str(), "pw");
      EXPECT_EQ(d.is_dbadd.str(), "DBKEY=key");
    }
  }
}

// Guards against the driver holding on to the caller's structure: changing the request after the
// call must not reach the driver.
TEST_F(DriverTest, SetParmsTakesACopyOfTheRequest) {
  nvo_sync d;
  struc_sync_parms p;
  p.a_pubname = "pub_a";
  d.uf_set_parms(p);
  p.a_pubname = "pub_b";  // the caller's structure changes afterwards
  EXPECT_EQ(d.is_publication_name.str(), "pub_a");
  // A copy of the structure is an independent value.
  struc_sync_parms copy = p;
  copy.a_pubname = "pub_c";
  EXPECT_EQ(p.a_pubname.str(), "pub_b");
}

// The argument comes as a std::any, so a wrong type shows up only at run time. It must raise
// kBadParmsError before a single field is touched.
TEST_F(DriverTest, SetParmsRefusesAnythingButTheStructureBeforeChangingAField) {
  nvo_sync d;
  d.is_publication_name = "keep";
  // Differs from the driver's still empty password. Had the host's secrets been copied before the
  // type was checked, is_dbpass would hold "changed" below.
  host::gs_pwd = "changed";
  // An any that holds nothing, one with a bare publication name, and one with a number: none of
  // them is converted or taken as a default.
  for (const std::any& bad : {std::any(), std::any(std::string("pub_x")), std::any(42)}) {
    try {
      d.uf_set_parms(bad);
      ADD_FAILURE() << "no runtime error";
    } catch (const pb::RuntimeError& e) {
      EXPECT_EQ(e.number(), nvo_sync::kBadParmsError);
    }
    EXPECT_EQ(d.is_publication_name.str(), "keep");
    EXPECT_TRUE(d.is_dbpass.empty());
  }
  struc_sync_parms p;
  p.a_pubname = "pub_any";
  // The structure is accepted when wrapped in an any as well, so the refusals above are due to the
  // content and not to the wrapping.
  EXPECT_EQ(d.uf_set_parms(std::any(p)), 0);
  EXPECT_EQ(d.is_publication_name.str(), "pub_any");
}

// ------------------------------------------------------------ the seven strings

TEST_F(DriverTest, RunBuildsTheSevenStringsAndTheClassName) {
  // One driver set-up with the strings its run must hand over. `exe` stands last and has a
  // default, so just the row that changes the application folder needs to give it.
  struct Case {
    const char* what;
    std::function<void(nvo_sync&)> setup;
    std::string pubs;  // expected second string
    std::string connect;
    std::string other;
    std::string cls;
    std::string exe = "c:\\app\\dbmlsync.exe";
  };
  // Makes a set-up function that sends a request for `pubs` on data source "vorel". The pointer is
  // captured by value and stays valid because the rows pass string literals.
  auto session = [](const char* pubs) {
    return [pubs](nvo_sync& d) {
      struc_sync_parms p;
      p.a_pubname = pubs;
      p.a_dsn = "vorel";
      d.uf_set_parms(p);
    };
  };
  // The usual connection switch. There is no UID part, because session() leaves the database user
  // empty.
  const std::string conn = " -c \"dsn=vorel;PWD=pw;DBKEY=key\"";
  // The down log option is chosen by the whole list: "pub_down" alone gets downsync.txt, but
  // "pub_down,pub_vorel" gets dbmlsync.txt. The class name uses just the text before the first
  // comma, so both give "pub_down__sync". An empty user leaves the two underscores side by side.
  const Case cases[] = {
      {"session list", session("pub_ts_mobilink,pub_vorel,pub_vorelvote"),
       "pub_ts_mobilink,pub_vorel,pub_vorelvote", conn, " -Q  -vn -o c:\\dbmlsync.txt -k ",
       "pub_ts_mobilink__sync"},
      {"first publication alone", session("pub_ts_mobilink"), "pub_ts_mobilink", conn,
       " -Q  -vn -o c:\\dbmlsync.txt -k ", "pub_ts_mobilink__sync"},
      {"rest of the list", session("pub_vorel,pub_vorelvote"), "pub_vorel,pub_vorelvote", conn,
       " -Q  -vn -o c:\\dbmlsync.txt -k ", "pub_vorel__sync"},
      {"code tables", session("pub_down"), "pub_down", conn, " -Q  -vn -o c:\\downsync.txt -k ",
       "pub_down__sync"},
      {"resource code tables", session("pub_resdown"), "pub_resdown", conn,
       " -Q  -vn -o c:\\dbmlsync.txt -k ", "pub_resdown__sync"},
      {"pub_down first of a list", session("pub_down,pub_vorel"), "pub_down,pub_vorel", conn,
       " -Q  -vn -o c:\\dbmlsync.txt -k ", "pub_down__sync"},
      {"pub_down without its log option",
       [&](nvo_sync& d) {
         session("pub_down")(d);
         d.is_loggingdown = "";
       },
       "pub_down", conn, " -Q  -k ", "pub_down__sync"},
      {"no quiet switch",
       [&](nvo_sync& d) {
         session("pub_vorel")(d);
         d.is_quiet = "";
       },
       "pub_vorel", conn, " -vn -o c:\\dbmlsync.txt -k ", "pub_vorel__sync"},
      {"null quiet and log switches",
       [&](nvo_sync& d) {
         session("pub_vorel")(d);
         d.is_quiet = pb::null;
         d.is_logging = pb::null;
       },
       "pub_vorel", conn, " -k ", "pub_vorel__sync"},
      {"empty host password",
       [&](nvo_sync& d) {
         // Must come before session(), whose uf_set_parms copies the host's password into the
         // driver. Set afterwards, the driver would still hold "pw".
         host::gs_pwd = "";
         session("pub_vorel")(d);
       },
       "pub_vorel", " -c \"dsn=vorel;DBKEY=key\"", " -Q  -vn -o c:\\dbmlsync.txt -k ",
       "pub_vorel__sync"},
      {"empty host key",
       [&](nvo_sync& d) {
         host::gs_dbkey = "";
         session("pub_vorel")(d);
       },
       "pub_vorel", " -c \"dsn=vorel;PWD=pw;DBKEY=\"", " -Q  -vn -o c:\\dbmlsync.txt -k ",
       "pub_vorel__sync"},
      {"null host key",
       [&](nvo_sync& d) {
         host::gs_dbkey = pb::null;
         session("pub_vorel")(d);
       },
       "pub_vorel", " -c \"dsn=vorel;PWD=pw\"", " -Q  -vn -o c:\\dbmlsync.txt -k ",
       "pub_vorel__sync"},
      {"password and key that hold \";\" or begin with \"{\" are written in braces",
       [&](nvo_sync& d) {
         // The semicolon would otherwise end the value, so it is written as {p;w"d}. In the key
         // below, the closing brace is also doubled: {k} becomes {{k}}}.
         host::gs_pwd = "p;w\"d";
         host::gs_dbkey = "{k}";
         session("pub_vorel")(d);
       },
       "pub_vorel", " -c \"dsn=vorel;PWD={p;w\"d};DBKEY={{k}}}\"", " -Q  -vn -o c:\\dbmlsync.txt -k ",
       "pub_vorel__sync"},
      {"database user and MobiLink user",
       [&](nvo_sync& d) {
         // The sync user goes into the class name, pub_vorelres_C001_sync, and the database user
         // into the UID part. The password "mlpw" must not appear in the connection switch, whose
         // PWD is still the host's.
         struc_sync_parms p;
         p.a_pubname = "pub_vorelres";
         p.a_dsn = "vorelres";
         p.a_dbuser = "dba";
         p.a_mluser = "C001";
         p.a_mlpass = "mlpw";
         d.uf_set_parms(p);
       },
       "pub_vorelres", " -c \"dsn=vorelres;UID=dba;PWD=pw;DBKEY=key\"",
       " -Q  -vn -o c:\\dbmlsync.txt -k ", "pub_vorelres_C001_sync"},
      {"environment test failing",
       [&](nvo_sync& d) {
         session("pub_vorel")(d);
         // With an operating system the driver does not accept, the connection switch is empty but
         // the run still takes place with its other strings.
         d.ienv.os_type = "Macintosh";
       },
       "pub_vorel", "", " -Q  -vn -o c:\\dbmlsync.txt -k ", "pub_vorel__sync"},
      {"additional and extended switches",
       [&](nvo_sync& d) {
         session("pub_vorel")(d);
         d.is_additional_args = "-x 5";
         // Turns the default port into adr='port=2439', which the run then adds after the
         // additional switches as a quoted -e option.
         d.uf_host_port_settings();
       },
       "pub_vorel", conn, " -Q  -vn -o c:\\dbmlsync.txt -k -x 5 -e \"adr='port=2439'\"",
       "pub_vorel__sync"},
      {"null list and null user",
       [&](nvo_sync& d) {
         session("x")(d);
         d.is_publication_name = pb::null;
         d.is_mluser = pb::null;
       },
       "", conn, " -Q  -vn -o c:\\dbmlsync.txt -k ", "Defaultpub_Defaultuser_sync"},
      {"list beginning with a comma", session(",pub_vorel"), ",pub_vorel", conn,
       " -Q  -vn -o c:\\dbmlsync.txt -k ", "__sync"},
      {"empty list without uf_set_parms", [&](nvo_sync& d) { d.is_publication_name = ""; }, "",
       " -c \"dsn=vorel\"",
       " -Q  -vn -o c:\\dbmlsync.txt -k ", "__sync"},
      {"application folder with a trailing backslash",
       [&](nvo_sync& d) {
         // The file name is joined on with a backslash of its own whatever the folder ends in,
         // hence the doubled one in the expected path.
         host::gs_apppath = "d:\\vorel\\";
         session("pub_vorel")(d);
       },
       "pub_vorel", conn, " -Q  -vn -o c:\\dbmlsync.txt -k ", "pub_vorel__sync",
       "d:\\vorel\\\\dbmlsync.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for each row, because earlier rows leave the host's folder, password or key
    // changed, empty or null.
    host::gs_apppath = "c:\\app";
    host::gs_pwd = "pw";
    host::gs_dbkey = "key";
    CapturingSync d;
    c.setup(d);
    const std::string& expected_connect = c.connect;
    d.uf_runsync();
    ASSERT_EQ(d.runs.size(), 1u);
    const auto& r = d.runs[0];
    EXPECT_EQ(r.exe.str(), c.exe);
    // The expected strings are plain std::string and cannot hold a null, so this one row is picked
    // out by its label and checked for null instead.
    if (c.pubs.empty() && std::string(c.what) == "null list and null user") {
      EXPECT_TRUE(r.pubs.is_null());
      EXPECT_TRUE(r.user.is_null());
    } else {
      EXPECT_EQ(r.pubs.str(), c.pubs);
    }
    EXPECT_FALSE(r.connect.is_null()) << "the connection switch is never null";
    EXPECT_EQ(r.connect.str(), expected_connect);
    EXPECT_EQ(r.other.str(), c.other);
    EXPECT_EQ(r.cls.str(), c.cls);
    EXPECT_EQ(d.is_sync_class_name.str(), c.cls) << "kept for the cancel";
  }
}

TEST_F(DriverTest, SessionRunHandsOverEmptyMobiLinkCredentials) {
  CapturingSync d;
  struc_sync_parms p;
  p.a_mluser = "";
  p.a_mlpass = "";
  p.a_dbuser = "";
  p.a_dbpass = "";
  p.a_pubname = "pub_ts_mobilink";
  p.a_dsn = "vorel";
  d.uf_set_parms(p);
  d.uf_runsync();
  ASSERT_EQ(d.runs.size(), 1u);
  EXPECT_TRUE(d.runs[0].user.empty());
  EXPECT_TRUE(d.runs[0].pass.empty());
}

TEST_F(DriverTest, RunResultComesBackUnchanged) {
  // Includes negative numbers, values too large for one byte and null: 256 cut to a byte would
  // come back as 0.
  for (pb::Long result : {pb::Long(0), pb::Long(-1), pb::Long(1), pb::Long(6), pb::Long(248),
                          pb::Long(256), pb::Long(12345), pb::Long(pb::null)}) {
    CapturingSync d;
    d.run_result = result;
    pb::Long rc = d.uf_runsync();
    EXPECT_EQ(rc.is_null(), result.is_null());
    // -777 is not among the results tried, so a null that turned into a number, or the reverse,
    // cannot slip through.
    EXPECT_EQ(rc.value_or(-777), result.value_or(-777));
    RecordingWindow w(kAllEvents);
    QPointer<pb::Window> wp(&w);
    rc = d.uf_runsync_with_window(wp);
    EXPECT_EQ(rc.is_null(), result.is_null());
    EXPECT_EQ(rc.value_or(-777), result.value_or(-777));
  }
}

// ------------------------------------------------------------ relay

TEST_F(DriverTest, WithoutWindowEveryEventReturnsZero) {
  nvo_sync d;
  for (int32_t r : raise_all(d)) EXPECT_EQ(r, 0);
}

TEST_F(DriverTest, RelayReachesOnlyTheEventsTheWindowOffersWithTheirArguments) {
  CapturingSync d;
  RecordingWindow w({"ue_begin_sync", "ue_end_download", "ue_display_msg", "ue_error_msg"}, -1);
  // The window is attached by uf_runsync_with_window, so the events are raised from inside the
  // run, when the relay is already in place.
  d.during_run = [&] {
    for (int32_t r : raise_all(d)) EXPECT_EQ(r, 0) << "the window's -1 is discarded";
    EXPECT_EQ(d.ue_error_msg(pb::null), 0);
    EXPECT_EQ(d.ue_begin_sync(pb::null, ""), 0);
  };
  EXPECT_EQ(d.uf_runsync_with_window(&w).value_or(-99), 0);
  // Four of the seventeen events reach the window, then the two raised with null arguments: 4 + 2
  // = 6. They arrive in the order raised, so ue_error_msg comes before ue_display_msg although the
  // window lists it last.
  ASSERT_EQ(w.calls.size(), 6u);
  EXPECT_EQ(w.calls[0].first, "ue_begin_sync");
  EXPECT_EQ(w.calls[0].second[0].as_string().str(), "C001");
  EXPECT_EQ(w.calls[0].second[1].as_string().str(), "pub_a");
  EXPECT_EQ(w.calls[1].first, "ue_end_download");
  EXPECT_EQ(w.calls[1].second[0].as_long().value(), 3);
  EXPECT_EQ(w.calls[1].second[1].as_long().value(), 4);
  EXPECT_EQ(w.calls[2].first, "ue_error_msg");
  EXPECT_EQ(w.calls[3].first, "ue_display_msg");
  EXPECT_EQ(w.calls[3].second[0].as_string().str(), "disp");
  // A null text arrives as null, not as an empty text.
  EXPECT_EQ(w.calls[4].first, "ue_error_msg");
  EXPECT_TRUE(w.calls[4].second[0].is_null());
  EXPECT_TRUE(w.calls[5].second[0].is_null());
  // Beside a null argument, an empty text must still arrive as a string.
  EXPECT_TRUE(w.calls[5].second[1].is_string());
  EXPECT_EQ(w.calls[5].second[1].as_string().str(), "");
}

TEST_F(DriverTest, EveryEventIsRelayedUnderItsOwnName) {
  CapturingSync d;
  RecordingWindow w(kAllEvents);
  d.during_run = [&] { raise_all(d); };
  d.uf_runsync_with_window(&w);
  ASSERT_EQ(w.calls.size(), kAllEvents.size());
  for (size_t i = 0; i < kAllEvents.size(); ++i) EXPECT_EQ(w.calls[i].first, kAllEvents[i]);
  // The runtime's entry dispatches the same way.
  w.calls.clear();
  // Attached by hand, since no run is in progress. dbmlsync_event picks the event by its name; an
  // unknown name returns 0 and leaves the single recorded call as it is.
  d.i_syncwindow = &w;
  EXPECT_EQ(d.dbmlsync_event("ue_progress_info", {pb::Value(7), pb::Value(9)}), 0);
  EXPECT_EQ(d.dbmlsync_event("ue_no_such_event", {}), 0);
  ASSERT_EQ(w.calls.size(), 1u);
  EXPECT_EQ(w.calls[0].second[0].as_long().value(), 7);
}

TEST_F(DriverTest, AFailingWindowEventPassesItsOwnErrorOnOrRaises25015) {
  nvo_sync d;
  pb::Window w("w_dbsync");
  // The window's event raises its own runtime error: that error goes on.
  w.define_event("ue_display_msg", [](const pb::Args&) -> int32_t {
    throw pb::RuntimeError(3, "error inside the window's event");
  });
  // The call fails without an error of the event's own (its handler refuses
  // the arguments): the runtime's failed call, 25015.
  w.define_event("ue_error_msg", [](const pb::Args& a) -> int32_t {
    (void)a.at(5);  // there is no sixth argument
    return 0;
  });
  d.i_syncwindow = &w;
  // Each row raises one event and gives the error it must end in. A pb::RuntimeError keeps its
  // number 3 and its text; another kind of exception is turned into 25015 with the event's name in
  // the text.
  const struct {
    const char* event;
    std::function<void()> call;
    int number;
    const char* text;
  } cases[] = {
      {"own error", [&] { d.ue_display_msg("x"); }, 3, "error inside the window's event"},
      {"failed call", [&] { d.ue_error_msg("x"); }, 25015,
       "Error calling event ue_error_msg of the attached window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    try {
      c.call();
      ADD_FAILURE() << "no runtime error";
    } catch (const pb::RuntimeError& e) {
      EXPECT_EQ(e.number(), c.number);
      EXPECT_EQ(e.text(), c.text);
    }
  }
  EXPECT_EQ(d.ue_file_msg("y"), 0) << "an event the window lacks is no error";
}

TEST_F(DriverTest, InvalidWindowGivesTheUsageBoxAndMinusOne) {
  CapturingSync d;
  RecordingWindow first(kAllEvents);
  // Attaches a good window first, so that the end of the test can show that the refused calls
  // neither replaced it nor started a run.
  d.uf_runsync_with_window(&first);
  ASSERT_EQ(d.runs.size(), 1u);

  // Announced before the call that shows the box. With pending() at 0 in the end, each of the
  // three refused calls has shown its own box.
  responder_->expect("警告", "用法错误：请传入你希望使用的窗口的名字！");
  EXPECT_EQ(d.uf_runsync_with_window(nullptr).value_or(-99), -1);

  auto closed = std::make_unique<RecordingWindow>(kAllEvents);
  // Closed, but the object still exists, so the driver has to check more than whether the pointer
  // is null.
  closed->close_window();
  responder_->expect("警告", "用法错误：请传入你希望使用的窗口的名字！");
  EXPECT_EQ(d.uf_runsync_with_window(closed.get()).value_or(-99), -1);

  // A QPointer turns null by itself when its window is destroyed, so this is the case of a window
  // that went away before the run.
  QPointer<pb::Window> gone;
  {
    RecordingWindow temporary(kAllEvents);
    gone = &temporary;
  }
  responder_->expect("警告", "用法错误：请传入你希望使用的窗口的名字！");
  EXPECT_EQ(d.uf_runsync_with_window(gone).value_or(-99), -1);

  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(d.runs.size(), 1u) << "no run was started";
  EXPECT_EQ(d.i_syncwindow.data(), &first) << "the window attached before stays attached";
}

TEST_F(DriverTest, ClosedAttachedWindowIsNoLongerReached) {
  nvo_sync d;
  RecordingWindow w(kAllEvents);
  d.i_syncwindow = &w;
  d.ue_begin_download();
  // The window object lives on and i_syncwindow still points to it. The next event must return 0
  // without adding to the single call recorded before.
  w.close_window();
  EXPECT_EQ(d.ue_begin_download(), 0);
  EXPECT_EQ(w.calls.size(), 1u);
}

// ------------------------------------------------------------ cancel

TEST_F(DriverTest, CancelPassesTheLastClassNameAndItsResultUnchanged) {
  CapturingSync d;
  d.cancel_result = pb::Long(5);
  EXPECT_EQ(d.uf_cancelsync().value_or(-99), 5);
  ASSERT_EQ(d.cancels.size(), 1u);
  EXPECT_TRUE(d.cancels[0].empty()) << "before any run: the initial value";
  struc_sync_parms p;
  p.a_pubname = "pub_vorelvote";
  d.uf_set_parms(p);
  // The run is what stores the class name: the list "pub_vorelvote" and an empty user give
  // "pub_vorelvote__sync", which the next cancel must pass on.
  d.uf_runsync();
  d.cancel_result = pb::null;
  EXPECT_TRUE(d.uf_cancelsync().is_null());
  EXPECT_EQ(d.cancels.back().str(), "pub_vorelvote__sync");
  // The real cancel function with no run in progress.
  nvo_sync real;
  EXPECT_EQ(real.uf_cancelsync().value_or(-99), 1);
}

// ------------------------------------------------------------ routines

TEST_F(DriverTest, AppWindowSetting) {
  struct Case {
    pb::String value;
    bool expected;
  };
  // Upper and lower case are treated alike, but blanks are not trimmed: "yEs" counts as yes while
  // "YES " and " YES" do not.
  const Case cases[] = {{"YES", true},  {"yes", true},  {"yEs", true},  {"YES ", false},
                        {"", false},    {pb::null, false}, {"NO", false}, {" YES", false}};
  for (const Case& c : cases) {
    nvo_sync d;
    d.is_app_window = c.value;
    EXPECT_EQ(d.uf_get_app_window_setting(), c.expected) << c.value;
    EXPECT_EQ(d.is_app_window.opt(), c.value.opt()) << "the field does not change";
  }
  nvo_sync d;
  EXPECT_TRUE(d.uf_get_app_window_setting());
}

TEST_F(DriverTest, HostPortSettings) {
  struct Case {
    pb::String host, port, extended, expected;
  };
  // Host and port go into one adr='...' group, joined by ";" when both are given and left out when
  // both are empty or null. Existing text gets a ";" after it even when nothing follows, and a
  // null stays null whatever the host and port are.
  const Case cases[] = {
      {"", "2439", "", "adr='port=2439'"},
      {"ml.example", "2439", "", "adr='host=ml.example;port=2439'"},
      {"ml.example", "", "", "adr='host=ml.example'"},
      {pb::null, pb::null, "", ""},
      {"", "", "sv=ver1", "sv=ver1;"},
      {"", "", pb::null, pb::null},
      {"", "2439", "sv=ver1", "sv=ver1;adr='port=2439'"},
      {"h", "1", pb::null, pb::null},
  };
  for (const Case& c : cases) {
    nvo_sync d;
    d.is_host = c.host;
    d.is_port = c.port;
    d.is_extended_args = c.extended;
    EXPECT_EQ(d.uf_host_port_settings(), 0);
    EXPECT_EQ(d.is_extended_args.opt(), c.expected.opt()) << c.host << " " << c.port;
  }
  nvo_sync d;
  // Each call appends to what is there and does not replace it, so calling twice on one driver
  // repeats the address group.
  d.uf_host_port_settings();
  d.uf_host_port_settings();
  EXPECT_EQ(d.is_extended_args.str(), "adr='port=2439';adr='port=2439'");
}

TEST_F(DriverTest, PasswordScrambleAndRestore) {
  nvo_sync d;
  pb::String empty = "";
  EXPECT_TRUE(d.uf_encrypt_pw(empty));
  EXPECT_EQ(empty.str(), "");
  // Quotes and a semicolon, characters of several bytes, and blanks alone: each must survive the
  // round trip unchanged.
  for (std::string text : {"a", "abc", "s3cret;pw'\"", "密码123", "  "}) {
    pb::String s = text;
    EXPECT_TRUE(d.uf_encrypt_pw(s));
    // Characters: every second one, starting with the first, is a filler letter.
    std::string out = s.str();
    size_t n_in = 0;
    // Counts characters, not bytes, by skipping the UTF-8 continuation bytes (10xxxxxx). "密码123"
    // has 9 bytes but 5 characters, so its scrambled form must have 10 characters.
    for (size_t i = 0; i < text.size(); ++i) n_in += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    size_t n_out = 0;
    for (size_t i = 0; i < out.size(); ++i) n_out += (static_cast<unsigned char>(out[i]) & 0xC0) != 0x80;
    EXPECT_EQ(n_out, 2 * n_in) << text;
    EXPECT_TRUE(out[0] >= 'a' && out[0] <= 'z');
    EXPECT_TRUE(d.uf_decrypt_pw(s));
    EXPECT_EQ(s.str(), text);
  }
  pb::String abc = "abc";
  d.uf_encrypt_pw(abc);
  // Between the fillers the text runs backwards: "abc" becomes ?c?b?a, where each ? is a random
  // letter.
  EXPECT_EQ(abc.str().substr(1, 1), "c");
  EXPECT_EQ(abc.str().substr(3, 1), "b");
  EXPECT_EQ(abc.str().substr(5, 1), "a");
  // Restoring: one character gives nothing; an odd length never takes the first.
  pb::String one = "x";
  d.uf_decrypt_pw(one);
  EXPECT_EQ(one.str(), "");
  // Read from the end in steps of two: b at 5, then a at 3. The Z at 1 is never taken, which is
  // why an odd length loses its first character.
  pb::String odd = "Zqaxb";  // positions 5 and 3, counted back from the end
  d.uf_decrypt_pw(odd);
  EXPECT_EQ(odd.str(), "ba");
  // Two scrambles of one text differ (26^12 to 1 against).
  pb::String a = "abcdefghijkl", b = "abcdefghijkl";
  d.uf_encrypt_pw(a);
  d.uf_encrypt_pw(b);
  EXPECT_NE(a.str(), b.str());
}

// Adds a registry file of its own in a fresh folder, so that the key lookup depends on what the
// test writes and not on earlier runs.
class RegistryTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    root_ = test_support::fresh_temp_dir("vorel-syncreg-");
    pb::set_registry_file(root_ / "registry.dat");
  }
  void TearDown() override {
    // The registry is taken off the file before the folder that holds it is deleted. The base
    // class's settings are restored last, in the reverse order of SetUp.
    pb::set_registry_file({});
    std::error_code ec;
    fs::remove_all(root_, ec);
    DriverTest::TearDown();
  }
  fs::path root_;
};

TEST_F(RegistryTest, EngineKeyLookup) {
  const std::string k9 = "HKEY_LOCAL_MACHINE\\Software\\Sybase\\Adaptive Server Anywhere\\9.0";
  const std::string k8 = "HKEY_LOCAL_MACHINE\\Software\\Sybase\\Adaptive Server Anywhere\\8.0";
  nvo_sync d;
  // A marker value, to show that a failed lookup returns -1 and leaves the field alone.
  d.asa_regpath = "before";
  EXPECT_EQ(d.determine_asa_regpath(), -1);
  EXPECT_EQ(d.asa_regpath.str(), "before");
  ASSERT_EQ(pb::RegistrySet(k8, "Other", "x"), 1);
  EXPECT_EQ(d.determine_asa_regpath(), -1) << "a key without Location does not count";
  ASSERT_EQ(pb::RegistrySet(k8, "Location", "c:\\asa8"), 1);
  EXPECT_EQ(d.determine_asa_regpath(), 1);
  EXPECT_EQ(d.asa_regpath.str(), k8);
  // Both versions now have a Location. The lookup must prefer 9.0, although 8.0 was written first
  // and was found a moment ago.
  ASSERT_EQ(pb::RegistrySet(k9, "Location", "c:\\asa9"), 1);
  EXPECT_EQ(d.determine_asa_regpath(), 1);
  EXPECT_EQ(d.asa_regpath.str(), k9);
}

}  // namespace
