// nvo_sync driving the real stand-in client against the synchronisation
// server stand-in, with a recording window attached.
#include <gtest/gtest.h>

#include <functional>

#include "ml_fixture.h"
#include "sync_client/nvo_sync.h"

namespace {

namespace fs = std::filesystem;

class SessionWindow : public pb::Window {
 public:
  SessionWindow() : pb::Window("w_dbsync") {
    for (const char* name :
         {"ue_begin_sync", "ue_begin_download", "ue_end_download", "ue_begin_upload",
          "ue_begin_logscan", "ue_end_logscan", "ue_connect_mobilink", "ue_disconnect_mobilink",
          "ue_end_sync", "ue_end_upload", "ue_progress_info", "ue_upload_ack",
          "ue_wait_for_upload_ack", "ue_error_msg", "ue_warning_msg", "ue_display_msg",
          "ue_file_msg"}) {
      // The handler outlives this loop, so it captures its own string. It also captures this,
      // which ties it to the window object it was defined on.
      std::string n = name;
      define_event(n, [this, n](const pb::Args& a) {
        // Logging comes before the hook, so a hook already finds the current event in calls.
        calls.emplace_back(n, a);
        if (n == "ue_error_msg") is_syncerror += a[0].as_string();
        if (hook) hook(n);
        return 0;
      });
    }
  }
  // Leaves out the message events, so tests can compare the stages exactly: ue_begin_sync,
  // ue_display_msg, ue_end_sync becomes ue_begin_sync, ue_end_sync.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& [n, a] : calls) {
      if (n.find("_msg") == std::string::npos) out.push_back(n);
    }
    return out;
  }
  std::vector<std::pair<std::string, pb::Args>> calls;
  pb::String is_syncerror = "";
  std::function<void(const std::string&)> hook;
};

class DriverRun : public mltest::MlFixture {
 protected:
  struc_sync_parms session_parms(const char* pubs) {
    struc_sync_parms p;
    p.a_mluser = "";
    p.a_mlpass = "";
    p.a_dbuser = "";
    p.a_dbpass = "";
    p.a_pubname = pubs;
    p.a_mlcontent = "上传全部业务数据";
    p.a_dsn = "vorel";
    return p;
  }
};

TEST_F(DriverRun, EventsReachTheWindowInOrderBeforeTheRunReturns) {
  nvo_sync d;
  SessionWindow w;
  d.uf_set_parms(session_parms("pub_ts_mobilink"));
  pb::Long rc = d.uf_runsync_with_window(&w);
  ASSERT_EQ(rc.value_or(-99), 0) << w.is_syncerror;
  // Comparing whole lists pins the count as well as the order, including four progress events
  // inside the log scan. They are read straight after the return, so an event delivered later
  // would be missing.
  EXPECT_EQ(w.stages(),
            (std::vector<std::string>{"ue_begin_sync", "ue_connect_mobilink", "ue_begin_logscan",
                                      "ue_progress_info", "ue_progress_info", "ue_progress_info",
                                      "ue_progress_info", "ue_end_logscan", "ue_begin_upload",
                                      "ue_end_upload", "ue_wait_for_upload_ack", "ue_upload_ack",
                                      "ue_begin_download", "ue_end_download",
                                      "ue_disconnect_mobilink", "ue_end_sync"}));
  EXPECT_EQ(w.calls.back().first, "ue_display_msg");
  EXPECT_EQ(w.is_syncerror.str(), "");
  EXPECT_EQ(d.is_sync_class_name.str(), "pub_ts_mobilink__sync");
  EXPECT_EQ(subscription_state(6).first, 6000);
}

TEST_F(DriverRun, TwoRunsOnOneWindowBothReachIt) {
  nvo_sync d;
  SessionWindow w;
  d.uf_set_parms(session_parms("pub_ts_mobilink"));
  ASSERT_EQ(d.uf_runsync_with_window(&w).value_or(-99), 0);
  size_t first = w.calls.size();
  auto p = session_parms("pub_vorel,pub_vorelvote");
  d.uf_set_parms(p);
  ASSERT_EQ(d.uf_runsync_with_window(&w).value_or(-99), 0) << w.is_syncerror;
  EXPECT_GT(w.calls.size(), first);
  size_t begins = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const auto& [n, a] : w.calls) begins += n == "ue_begin_sync";
  EXPECT_EQ(begins, 2u);
  EXPECT_EQ(d.i_syncwindow.data(), &w) << "still attached after the run";
  // With several publications the class name comes from the first: "pub_vorel,pub_vorelvote" gives
  // "pub_vorel__sync".
  EXPECT_EQ(d.is_sync_class_name.str(), "pub_vorel__sync");
  EXPECT_EQ(subscription_state(1).first, 7000) << "the server's offset moved on twice";
}

TEST_F(DriverRun, WindowOfferingSomeEventsStillGetsThem) {
  nvo_sync d;
  // This window defines just two of the events SessionWindow handles; the run must still succeed
  // when the rest have no handler.
  pb::Window w("w_partial");
  std::vector<std::string> seen;
  w.define_event("ue_end_sync", [&](const pb::Args& a) {
    seen.push_back("end_sync " + pb::text_or_empty(a[0].as_string()));
    // The run is still expected to return 0, so this value must not leak into its result.
    return -1;
  });
  w.define_event("ue_display_msg", [&](const pb::Args&) {
    seen.push_back("display");
    return 0;
  });
  d.uf_set_parms(session_parms("pub_ts_mobilink"));
  ASSERT_EQ(d.uf_runsync_with_window(&w).value_or(-99), 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "end_sync 0"), seen.end());
}

TEST_F(DriverRun, CancelFromTheWindowsEventHandlerStopsTheRun) {
  hold_server_answer();
  nvo_sync d;
  SessionWindow w;
  // Starting from null means a hook that never fires shows up as -99 below instead of passing as
  // 0.
  pb::Long cancel = pb::null;
  w.hook = [&](const std::string& n) {
    // The cancel is issued from inside uf_runsync_with_window, which is still on the call stack,
    // so the driver has to accept this nested call.
    if (n == "ue_wait_for_upload_ack") cancel = d.uf_cancelsync();
  };
  d.uf_set_parms(session_parms("pub_ts_mobilink"));
  pb::Long rc = d.uf_runsync_with_window(&w);
  EXPECT_EQ(cancel.value_or(-99), 0) << "0: the run was stopped";
  EXPECT_EQ(rc.value_or(-99), 1) << "the stopped client's own result";
  EXPECT_EQ(w.stages().back(), "ue_end_sync");
  // A completed run leaves 6000 for this subscription, so 5000 shows that the stopped one did not
  // move it on.
  EXPECT_EQ(subscription_state(6).first, 5000);
  // After the run: nothing to stop, and the class name is still the run's.
  EXPECT_EQ(d.uf_cancelsync().value_or(-99), 1);
}

TEST_F(DriverRun, ResultCodesRoundTripThroughTheDriver) {
  struct Case {
    std::optional<int> refuse;
    const char* extended;
    pb::Long expected;
  };
  // The last two refusal codes do not fit the eight bits of a POSIX exit status: 256 would come
  // back as 0 and 4711 as 103. They pass only if the full number travels some other way. The final
  // case expects null, which must stay distinct from any number.
  const Case cases[] = {
      {std::nullopt, "", pb::Long(0)},   {1, "", pb::Long(1)},
      {6, "", pb::Long(6)},             {248, "", pb::Long(248)},
      {256, "", pb::Long(256)},         {4711, "", pb::Long(4711)},
      {std::nullopt, "vorel_exit=noresult", pb::Long(pb::null)},
  };
  for (const Case& c : cases) {
    syncserver::Scenario sc;
    sc.refuse_code = c.refuse;
    sc.refuse_text = "ML server error";
    server_.set_scenario(sc);
    nvo_sync d;
    d.is_extended_args = c.extended;
    SessionWindow w;
    d.uf_set_parms(session_parms("pub_ts_mobilink"));
    pb::Long rc = d.uf_runsync_with_window(&w);
    // Nullness is compared separately, because the next check replaces null with -777 on both
    // sides.
    EXPECT_EQ(rc.is_null(), c.expected.is_null()) << c.refuse.value_or(-1);
    EXPECT_EQ(rc.value_or(-777), c.expected.value_or(-777));
    if (c.refuse) {
      EXPECT_EQ(w.is_syncerror.str(), "ML server error");
    }
  }
  // The removal has to follow the loop, whose cases all start the client. The empty call log then
  // shows that the failure came before any event.
  fs::remove(local("app/dbmlsync.exe"));
  nvo_sync d;
  SessionWindow w;
  d.uf_set_parms(session_parms("pub_ts_mobilink"));
  EXPECT_EQ(d.uf_runsync_with_window(&w).value_or(-777), -1) << "missing client program";
  EXPECT_TRUE(w.calls.empty());
}

TEST_F(DriverRun, UnreachableServerNamesTcpip) {
  repoint("127.0.0.1", "1");  // nobody listens there
  nvo_sync d;
  SessionWindow w;
  d.uf_set_parms(session_parms("pub_ts_mobilink"));
  EXPECT_EQ(d.uf_runsync_with_window(&w).value_or(-99), 1);
  EXPECT_NE(w.is_syncerror.str().find("TCPIP"), std::string::npos) << w.is_syncerror;
}

TEST_F(DriverRun, PasswordAndKeyNeverOnTheClientsCommandLineOrInItsLog) {
  nvo_sync d;
  SessionWindow w;
  std::string cmdline;
  // The command line is captured during the first stage because the process must be alive to be
  // read. The class name has to be set by then, since the pid is looked up through it.
  w.hook = [&](const std::string& n) {
    if (n != "ue_begin_sync") return;
    int64_t pid = pb::dbmlsync_pid(d.is_sync_class_name);
    // A failed ASSERT in a lambda leaves only the lambda, so the test itself goes on; the check
    // for an empty cmdline after the run stops it.
    ASSERT_GT(pid, 0);
    cmdline = mltest::proc_text(pid, "cmdline");
  };
  d.uf_set_parms(session_parms("pub_ts_mobilink"));
  ASSERT_EQ(d.uf_runsync_with_window(&w).value_or(-99), 0) << w.is_syncerror;
  ASSERT_FALSE(cmdline.empty());
  std::string log = mltest::read_file(local("dbmlsync.txt"));
  // Searching an empty text finds nothing, so without this check the loop below would pass on a
  // log that was never written.
  ASSERT_FALSE(log.empty());
  for (const char* secret : {mltest::kDbPwd, mltest::kDbKey, "Db-Secret", ";77"}) {
    EXPECT_EQ(cmdline.find(secret), std::string::npos) << secret << " in " << cmdline;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // Finding an expected argument shows that the captured text really holds the client's
  // parameters, which gives the absences above their meaning.
  EXPECT_NE(cmdline.find("dsn=vorel"), std::string::npos);
}

}  // namespace
