// pb_run_dbmlsync and pb_cancel_dbmlsync against the real stand-in client and
// the synchronisation server stand-in.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QTimer>
#include <functional>

#include "ml_fixture.h"
#include "platform/guard.h"
#include "platform/mobilink/mobilink.h"

namespace {

using mltest::kDbKey;
using mltest::kDbPwd;
using mltest::kMlPwd;
namespace fs = std::filesystem;

// Receives the events of a run, keeps them in order of arrival and lets a test act in the middle
// of the run through on_event. The handler is called inside pb_run_dbmlsync, so it can look at the
// living client, cancel the run or throw. The event is stored first, so it stays on record even
// when the handler throws.
struct Recorder : pb::DbmlsyncEvents {
  std::vector<std::pair<std::string, pb::Args>> events;
  std::function<void(const std::string&, const pb::Args&)> on_event;
  int32_t dbmlsync_event(const std::string& name, const pb::Args& args) override {
    events.emplace_back(name, args);
    // Calling an empty std::function would throw, and many tests set no handler.
    if (on_event) on_event(name, args);
    return 0;
  }
  // The stages of the run, without the message events.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& [n, a] : events) {
      // Drops the display, error and warning messages, whose names contain "_msg", so that stage
      // lists can be compared without their texts.
      if (n.find("_msg") == std::string::npos) out.push_back(n);
    }
    return out;
  }
  // Joins the first argument of the events with this name, a newline after each, so a single error
  // reads "text\n" and no error reads "". The event must carry at least one argument; a null one
  // counts as an empty text.
  std::string texts(const std::string& name) const {
    std::string out;
    for (const auto& [n, a] : events) {
      if (n == name) out += pb::text_or_empty(a[0].as_string()) + "\n";
    }
    return out;
  }
};

class MobilinkRun : public mltest::MlFixture {
 protected:
  // Starts a run with the fixture's password and key and returns when it is over. A null result
  // means the client gave none, as opposed to a code of its own. The class name in cls is the
  // handle by which dbmlsync_pid and pb_cancel_dbmlsync find the run. The user name is left empty,
  // and ue_begin_sync then reports the community C001.
  pb::Long run(Recorder& r, const std::string& pubs = "pub_ts_mobilink",
               const std::string& extended = "", const std::string& cls = "pub_ts_mobilink__sync") {
    std::string other = mltest::kOtherSwitches;
    if (!extended.empty()) other += " -e \"" + extended + "\"";
    return pb::pb_run_dbmlsync(r, "c:\\app\\dbmlsync.exe", pubs, "", kMlPwd,
                               mltest::connect_switch(), other, cls);
  }
};

// Stage events of a complete run in their order, with four progress events during the log scan.
// Messages are left out, as in Recorder::stages.
const std::vector<std::string> kFullRun = {
    "ue_begin_sync",    "ue_connect_mobilink", "ue_begin_logscan",       "ue_progress_info",
    "ue_progress_info", "ue_progress_info",    "ue_progress_info",       "ue_end_logscan",
    "ue_begin_upload",  "ue_end_upload",       "ue_wait_for_upload_ack", "ue_upload_ack",
    "ue_begin_download", "ue_end_download",    "ue_disconnect_mobilink", "ue_end_sync"};

TEST_F(MobilinkRun, SuccessfulRunDeliversEveryEventInOrderBeforeReturning) {
  Recorder r;
  pb::Long rc = run(r);
  ASSERT_FALSE(rc.is_null());
  EXPECT_EQ(rc.value(), 0) << r.texts("ue_error_msg");
  EXPECT_EQ(r.stages(), kFullRun);
  // The last event of the run has been delivered when the call returns.
  EXPECT_EQ(r.events.back().first, "ue_display_msg");
  // This message comes after ue_end_sync, so finding it last shows that the call did not return at
  // the end event already.
  EXPECT_EQ(pb::text_or_empty(r.events.back().second[0].as_string()), "Synchronization completed");
  // ue_begin_sync names the community and the publication list.
  const auto& begin = *std::find_if(r.events.begin(), r.events.end(),
                                    [](auto& e) { return e.first == "ue_begin_sync"; });
  EXPECT_EQ(begin.second[0].as_string().str(), mltest::kCommNo);
  EXPECT_EQ(begin.second[1].as_string().str(), "pub_ts_mobilink");
  EXPECT_EQ(r.texts("ue_error_msg"), "");
  // The server's new offset and download time are recorded in SYSSYNC and
  // in the server's own state.
  auto st = server_.state(mltest::kCommNo);
  ASSERT_TRUE(st);
  // make_database starts the subscriptions at 5000, and the server moves the offset on by 1000
  // here.
  EXPECT_EQ(st->progress, 6000);
  // Publication 6 is pub_ts_mobilink, the sixth name in the fixture's list, numbered from 1.
  auto [progress, when] = subscription_state(6);
  EXPECT_EQ(progress, 6000);
  EXPECT_EQ(when, st->last_download_time);
  EXPECT_EQ(subscription_state(1).first, 5000) << "publications not in the list are untouched";
  EXPECT_EQ(pb::dbmlsync_pid("pub_ts_mobilink__sync"), 0) << "the run is over";
}

TEST_F(MobilinkRun, ServerScenarioSetsTheDownloadTimeAndTheListSyncsEveryPublication) {
  syncserver::Scenario sc;
  sc.download_time = "2026-03-01 10:20:30";
  sc.progress_step = 250;
  sc.download_rows = 42;
  server_.set_scenario(sc);
  Recorder r;
  pb::Long rc = run(r, "pub_vorel,pub_vorelvote", "", "pub_vorel__sync");
  // The fallback -99 is a value no test expects, so a null result fails the comparison instead of
  // passing as a code.
  ASSERT_EQ(rc.value_or(-99), 0) << r.texts("ue_error_msg");
  // Publications 1 and 5 are pub_vorel and pub_vorelvote, the two in the list. Both advance by the
  // scenario's step, from 5000 to 5250.
  for (int pub : {1, 5}) {
    auto [progress, when] = subscription_state(pub);
    EXPECT_EQ(progress, 5250);
    EXPECT_EQ(when, "2026-03-01 10:20:30");
  }
  const auto& end = *std::find_if(r.events.begin(), r.events.end(),
                                  [](auto& e) { return e.first == "ue_end_download"; });
  // The row count set in the scenario arrives as the event's first argument.
  EXPECT_EQ(end.second[0].as_long().value(), 42);
}

// The server refuses with each code in turn, and the code must reach both the return value and
// ue_end_sync. An exit status would turn 256 into 0, 300 into 44 and 1000 into 232, so a refusal
// with 256 would look like a success.
TEST_F(MobilinkRun, EveryResultCodeComesBackExactly) {
  for (int code : {1, 6, 248, 256, 2, 300, 1000}) {
    syncserver::Scenario sc;
    sc.refuse_code = code;
    sc.refuse_text = "refused with " + std::to_string(code);
    server_.set_scenario(sc);
    Recorder r;
    pb::Long rc = run(r);
    ASSERT_FALSE(rc.is_null()) << code;
    EXPECT_EQ(rc.value(), code);
    EXPECT_EQ(r.texts("ue_error_msg"), "refused with " + std::to_string(code) + "\n");
    EXPECT_EQ(r.stages().back(), "ue_end_sync");
    // Searches from the back for the last end event and makes sure it exists before its argument
    // is read.
    auto end = std::find_if(r.events.rbegin(), r.events.rend(),
                            [](auto& e) { return e.first == "ue_end_sync"; });
    ASSERT_NE(end, r.events.rend());
    EXPECT_EQ(end->second[0].as_long().value(), code);
  }
  // Checked once after the loop: the offset still has its starting value, so none of the refused
  // runs moved it.
  EXPECT_EQ(subscription_state(6).first, 5000) << "a refused upload records nothing";
}

TEST_F(MobilinkRun, ClientEndingWithoutResultGivesNull) {
  Recorder r;
  // The client obeys this option only because SetUp switched the test facilities on.
  pb::Long rc = run(r, "pub_ts_mobilink", "vorel_exit=noresult");
  EXPECT_TRUE(rc.is_null());
  EXPECT_EQ(r.stages(), kFullRun) << "the events before the end still arrive";
}

// Outside an installation marked for tests the client obeys no test option,
// whether the command line or the synchronisation server's greeting carries
// it (any peer could send one), and its log says what it ignored.
TEST_F(MobilinkRun, TestOptionsAreIgnoredOutsideAnInstallationForTests) {
  struct Case {
    const char* name;
    std::string extended, greeting;
    std::string logged;
  };
  // The log names the options without their values and in alphabetical order: vorel_ignore_stop
  // comes before vorel_progress although the greeting gives them the other way round.
  const Case cases[] = {
      {"command line", "vorel_exit=noresult;vorel_progress=1000000", "",
       "Ignoring the test options vorel_exit, vorel_progress from the command line: this "
       "installation is not marked for tests"},
      {"greeting", "", "vorel_exit=noresult;vorel_progress=1000000;vorel_ignore_stop=1",
       "Ignoring the test options vorel_exit, vorel_ignore_stop, vorel_progress from the "
       "MobiLink server's greeting: this installation is not marked for tests"},
  };
  // SetUp switched this on. TearDown sets it to false in any case, so nothing has to be restored
  // here.
  pb::set_test_facilities(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    syncserver::Scenario sc;
    sc.client_options = c.greeting;
    server_.set_scenario(sc);
    // Removes the log of the preceding case, whose lines could otherwise satisfy the searches
    // below.
    fs::remove(local("dbmlsync.txt"));
    Recorder r;
    pb::Long rc = run(r, "pub_ts_mobilink", c.extended);
    ASSERT_FALSE(rc.is_null()) << "vorel_exit=noresult was obeyed";
    EXPECT_EQ(rc.value(), 0) << r.texts("ue_error_msg");
    EXPECT_EQ(r.stages(), kFullRun) << "four progress events, not a million";
    const std::string log = mltest::read_file(local("dbmlsync.txt"));
    EXPECT_NE(log.find("W. "), std::string::npos) << log;
    // The line end is part of the search, so the logged sentence must stop exactly there.
    EXPECT_NE(log.find(c.logged + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(r.texts("ue_warning_msg"), "") << "the operator's log box is not the place";
  }
}

TEST_F(MobilinkRun, MissingClientProgramGivesMinusOne) {
  // The path is a symbolic link made by SetUp. Removing it deletes the link only, not the client
  // program it points to.
  fs::remove(local("app/dbmlsync.exe"));
  Recorder r;
  pb::Long rc = run(r);
  ASSERT_FALSE(rc.is_null());
  EXPECT_EQ(rc.value(), -1);
  EXPECT_TRUE(r.events.empty());
  // A null program path gives the same -1 as a missing file. The fallback is 0 here so that a null
  // result would fail the check.
  rc = pb::pb_run_dbmlsync(r, pb::null, "p", "", "", "", "", "x");
  EXPECT_EQ(rc.value_or(0), -1);
}

TEST_F(MobilinkRun, UnreachableServerIsATcpipErrorWithResultOne) {
  // The subscriptions still name the port that was in use, but nothing listens on it any more.
  // TearDown calls stop again.
  server_.stop();
  Recorder r;
  pb::Long rc = run(r);
  EXPECT_EQ(rc.value_or(-99), 1);
  EXPECT_NE(r.texts("ue_error_msg").find("TCPIP"), std::string::npos) << r.texts("ue_error_msg");
  // The run still opens and closes with its events, but ue_connect_mobilink is absent because no
  // connection came about.
  EXPECT_EQ(r.stages(), (std::vector<std::string>{"ue_begin_sync", "ue_end_sync"}));
}

TEST_F(MobilinkRun, DroppedConnectionsGiveTheirResults) {
  struct Case {
    syncserver::Scenario::Drop drop;
    int rc;
  };
  // A connection that was made and then lost gives 6, whether before or after the upload. A server
  // that cannot be reached at all gives 1, as in the test above.
  for (Case c : {Case{syncserver::Scenario::Drop::OnConnect, 6},
                 Case{syncserver::Scenario::Drop::AfterUpload, 6}}) {
    syncserver::Scenario sc;
    sc.drop = c.drop;
    server_.set_scenario(sc);
    Recorder r;
    pb::Long rc = run(r);
    EXPECT_EQ(rc.value_or(-99), c.rc);
    EXPECT_NE(r.texts("ue_error_msg").find("TCPIP"), std::string::npos);
  }
}

TEST_F(MobilinkRun, WrongDatabasePasswordFailsWithoutNamingIt) {
  Recorder r;
  const std::string wrong = "Wrong-Pass-123";
  // Calls the runtime directly because run() passes the correct password.
  pb::Long rc = pb::pb_run_dbmlsync(r, "c:\\app\\dbmlsync.exe", "pub_ts_mobilink", "", "",
                                    " -c \"dsn=vorel;PWD=" + wrong + ";DBKEY=" + kDbKey + "\"",
                                    mltest::kOtherSwitches, "cls");
  EXPECT_EQ(rc.value_or(-99), 1);
  std::string errors = r.texts("ue_error_msg");
  EXPECT_NE(errors.find("Invalid user ID or password"), std::string::npos) << errors;
  EXPECT_EQ(errors.find(wrong), std::string::npos);
  EXPECT_EQ(mltest::read_file(local("dbmlsync.txt")).find(wrong), std::string::npos);
}

TEST_F(MobilinkRun, UnknownPublicationOrSubscriptionIsReported) {
  Recorder r;
  // The name is absent from the publications the fixture created, so the client finds no
  // subscription at all. Below, the publication exists but the user has no subscription to it,
  // which gives a different message.
  EXPECT_EQ(run(r, "pub_nowhere", "", "c1").value_or(-99), 1);
  EXPECT_EQ(r.texts("ue_error_msg"),
            "No synchronization subscription found for publication 'pub_nowhere'\n");
  Recorder r2;
  std::string other = std::string(mltest::kOtherSwitches);
  pb::Long rc = pb::pb_run_dbmlsync(r2, "c:\\app\\dbmlsync.exe", "pub_vorel", "C999", "",
                                    mltest::connect_switch(), other, "c2");
  EXPECT_EQ(rc.value_or(-99), 1);
  EXPECT_EQ(r2.texts("ue_error_msg"), "No subscription to publication 'pub_vorel' for user 'C999'\n");
}

TEST_F(MobilinkRun, SecretsNeverReachTheCommandLineEnvironmentOrLog) {
  Recorder r;
  std::string cmdline, environ_text;
  // The command line and environment can be read only while the client lives, so they are captured
  // during its first stage event.
  r.on_event = [&](const std::string& name, const pb::Args&) {
    if (name != "ue_begin_sync") return;
    int64_t pid = pb::dbmlsync_pid("pub_ts_mobilink__sync");
    // A failed ASSERT leaves only this handler, not the test. The texts then stay empty, which the
    // check after the run notices.
    ASSERT_GT(pid, 0);
    cmdline = mltest::proc_text(pid, "cmdline");
    environ_text = mltest::proc_text(pid, "environ");
  };
  pb::Long rc = run(r);
  ASSERT_EQ(rc.value_or(-99), 0) << r.texts("ue_error_msg");
  ASSERT_FALSE(cmdline.empty());
  // The client got the driver's command line, minus the secrets.
  EXPECT_NE(cmdline.find("-c dsn=vorel "), std::string::npos) << cmdline;
  // proc_text turns the NULs between arguments into blanks. The blank searched for after
  // "dsn=vorel" above thus shows that the argument ends there, with no PWD or DBKEY behind it.
  EXPECT_NE(cmdline.find("-n pub_ts_mobilink"), std::string::npos);
  // The driver's text has two blanks after "-Q" and one remains, since the switches reach the
  // client as separate arguments.
  EXPECT_NE(cmdline.find("-Q -vn -o c:\\dbmlsync.txt -k"), std::string::npos) << cmdline;
  std::string log = mltest::read_file(local("dbmlsync.txt"));
  ASSERT_FALSE(log.empty()) << "the client writes its log at the mapped path";
  std::string all_messages;
  for (const auto& [n, a] : r.events) {
    for (const auto& v : a) all_messages += pb::text_or_empty(v.as_string()) + "\n";
  }
  // The password is "Db-Secret;77". Splitting it at the ";" would remove the first half and leave
  // the second behind, so both halves are searched for as well as the whole.
  for (const std::string& secret : {std::string(kDbPwd), std::string(kDbKey), std::string(kMlPwd),
                                   std::string("Db-Secret"), std::string("77")}) {
    // The bare digits could occur by chance in a process number, path or time. They are therefore
    // looked for only in the command line, and only after a ";" or a blank.
    if (secret == "77") {
      // The part of the password after its ";" must not be left behind.
      EXPECT_EQ(cmdline.find(";77"), std::string::npos);
      EXPECT_EQ(cmdline.find(" 77"), std::string::npos);
      continue;
    }
    EXPECT_EQ(cmdline.find(secret), std::string::npos) << secret;
    EXPECT_EQ(environ_text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(all_messages.find(secret), std::string::npos) << secret;
  }
}

TEST_F(MobilinkRun, DownloadOnlyListWritesItsOwnLogFile) {
  Recorder r;
  std::string other = " -Q  -vn -o c:\\downsync.txt -k ";
  pb::Long rc = pb::pb_run_dbmlsync(r, "c:\\app\\dbmlsync.exe", "pub_down", "", "",
                                    mltest::connect_switch(), other, "pub_down__sync");
  ASSERT_EQ(rc.value_or(-99), 0) << r.texts("ue_error_msg");
  // The file named by "-o" decides where the log goes, and the default run's log must not appear
  // beside it.
  EXPECT_TRUE(fs::exists(local("downsync.txt")));
  EXPECT_FALSE(fs::exists(local("dbmlsync.txt")));
}

// ------------------------------------------------------------ cancel

TEST_F(MobilinkRun, CancelFromANestedEventHandlerStopsTheRun) {
  // The answer is held for 60000 ms, so the client is still waiting at ue_wait_for_upload_ack when
  // the handler cancels.
  hold_server_answer();
  Recorder r;
  pb::Long cancel_rc = pb::null;
  r.on_event = [&](const std::string& name, const pb::Args&) {
    // The cancel runs nested inside pb_run_dbmlsync, which is still on the call stack delivering
    // this event.
    if (name == "ue_wait_for_upload_ack") cancel_rc = pb::pb_cancel_dbmlsync("pub_ts_mobilink__sync");
  };
  pb::Long rc = run(r);
  EXPECT_EQ(cancel_rc.value_or(-99), 0);
  EXPECT_EQ(rc.value_or(-99), 1) << "the stopped client's own result";
  EXPECT_EQ(r.texts("ue_error_msg"), "Synchronization was cancelled\n");
  EXPECT_EQ(r.stages().back(), "ue_end_sync");
  // The stopped run leaves the offset at its starting value.
  EXPECT_EQ(subscription_state(6).first, 5000);
  EXPECT_EQ(pb::pb_cancel_dbmlsync("pub_ts_mobilink__sync").value_or(-99), 1) << "nothing runs now";
}

// A client that answers that it cannot stop now: the cancel fails and the
// run goes on to its own end and result.
TEST_F(MobilinkRun, RefusedCancelFailsAndTheRunGoesOnToItsOwnResult) {
  Recorder r;
  pb::Long cancel_rc = pb::null;
  r.on_event = [&](const std::string& name, const pb::Args&) {
    // Cancelling at the start of the upload leaves the later stages still to come. Their arrival,
    // and the offset moving from 5000 to 6000, show that the refusal left the run intact.
    if (name == "ue_begin_upload") cancel_rc = pb::pb_cancel_dbmlsync("pub_ts_mobilink__sync");
  };
  pb::Long rc = run(r, "pub_ts_mobilink", "vorel_wait_for_stop=1;vorel_cancel=refuse");
  EXPECT_EQ(cancel_rc.value_or(-99), 1) << "not stopped";
  EXPECT_EQ(rc.value_or(-99), 0) << r.texts("ue_error_msg");
  EXPECT_EQ(r.stages(), kFullRun);
  EXPECT_EQ(subscription_state(6).first, 6000);
}

TEST_F(MobilinkRun, CancelClickQueuedInTheEventLoopIsHandledDuringTheRun) {
  hold_server_answer();
  Recorder r;
  pb::Long cancel_rc = pb::null;
  // Stands for the click on a cancel button: it can only run if the run
  // function keeps the event loop going while it waits.
  QTimer::singleShot(0, [&] { cancel_rc = pb::pb_cancel_dbmlsync("pub_ts_mobilink__sync"); });
  // The click may arrive at any stage of the run, so only the two results are checked and not the
  // stages.
  pb::Long rc = run(r);
  EXPECT_EQ(cancel_rc.value_or(-99), 0);
  EXPECT_EQ(rc.value_or(-99), 1);
}

TEST_F(MobilinkRun, ClientThatIgnoresTheStopIsKilledAfterTheGracePeriod) {
  // Replaces the 3000 ms from SetUp so that the kill comes quickly. TearDown sets the period again
  // for later tests.
  pb::set_dbmlsync_cancel_grace(std::chrono::milliseconds(100));
  hold_server_answer();
  Recorder r;
  int64_t pid = 0;
  r.on_event = [&](const std::string& name, const pb::Args&) {
    if (name == "ue_wait_for_upload_ack") {
      // The process number is taken now because dbmlsync_pid gives 0 once the run is over.
      pid = pb::dbmlsync_pid("pub_ts_mobilink__sync");
      // The cancel reports 0 although the client ignores the request, since the kill ends the run
      // in any case.
      EXPECT_EQ(pb::pb_cancel_dbmlsync("pub_ts_mobilink__sync").value_or(-99), 0);
    }
  };
  pb::Long rc = run(r, "pub_ts_mobilink", "vorel_ignore_stop=1");
  EXPECT_TRUE(rc.is_null()) << "a killed client gives no result";
  ASSERT_GT(pid, 0);
  // Signal 0 also succeeds for a dead process that has not been waited for, so a false here proves
  // the reaping as well as the end.
  EXPECT_FALSE(mltest::process_exists(pid)) << "the client is gone and reaped";
}

TEST_F(MobilinkRun, RunThatCompletesDespiteItsCancelGivesItsOwnResult) {
  // The client overlooks the stop request, finishes the synchronisation and
  // reports 0: that is the run's result, since the synchronisation went
  // through.
  pb::set_dbmlsync_cancel_grace(std::chrono::milliseconds(60000));
  // The grace period of a minute set above leaves the client time to finish, so the kill does not
  // cut in first.
  Recorder r;
  pb::Long cancel_rc = pb::null;
  r.on_event = [&](const std::string& name, const pb::Args&) {
    if (name == "ue_begin_sync") cancel_rc = pb::pb_cancel_dbmlsync("pub_ts_mobilink__sync");
  };
  pb::Long rc = run(r, "pub_ts_mobilink", "vorel_ignore_stop=finish");
  // The client gives no answer; whether it finishes while the cancel still
  // waits for one (1: it was not stopped) or later (0: told to stop) is a
  // matter of timing.
  EXPECT_FALSE(cancel_rc.is_null());
  EXPECT_EQ(r.stages(), kFullRun) << "the client ran to its end";
  EXPECT_EQ(r.texts("ue_error_msg"), "");
  EXPECT_EQ(rc.value_or(-99), 0) << "the client's own result";
  EXPECT_EQ(subscription_state(6).first, 6000);
  EXPECT_EQ(pb::dbmlsync_pid("pub_ts_mobilink__sync"), 0) << "the run is over";
}

// Cancels go by the class name. A name without a run, or a null one, gives 1 and does not disturb
// the run in progress.
TEST_F(MobilinkRun, CancelOfAnotherNameLeavesTheRunAlone) {
  Recorder r;
  pb::Long other = pb::null;
  r.on_event = [&](const std::string& name, const pb::Args&) {
    if (name == "ue_begin_sync") other = pb::pb_cancel_dbmlsync("pub_vorel__sync");
  };
  EXPECT_EQ(run(r).value_or(-99), 0);
  EXPECT_EQ(other.value_or(-99), 1);
  EXPECT_EQ(pb::pb_cancel_dbmlsync(pb::null).value_or(-99), 1);
}

// ------------------------------------------------------------ exceptions

TEST_F(MobilinkRun, RuntimeErrorInAHandlerStopsAndReapsTheClient) {
  hold_server_answer();
  Recorder r;
  int64_t pid = 0;
  r.on_event = [&](const std::string& name, const pb::Args&) {
    if (name == "ue_begin_logscan") {
      pid = pb::dbmlsync_pid("pub_ts_mobilink__sync");
      // The exception leaves the handler in the middle of pb_run_dbmlsync, which has to end the
      // client before passing it on. Otherwise the client would go on waiting for the held answer
      // with nobody to read its events.
      throw pb::RuntimeError(25015, "failed call");
    }
  };
  EXPECT_THROW(run(r), pb::RuntimeError);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(mltest::process_exists(pid));
  EXPECT_EQ(pb::dbmlsync_pid("pub_ts_mobilink__sync"), 0);
  // The runtime is usable again at once.
  server_.clear_scenarios();
  // The held answer was lifted above, since this second run would otherwise wait for it too. The
  // new Recorder has no handler that throws.
  Recorder again;
  EXPECT_EQ(run(again).value_or(-99), 0) << again.texts("ue_error_msg");
}

TEST_F(MobilinkRun, OrderlyEndThrownInAHandlerPassesThroughAndStopsTheClient) {
  Recorder r;
  int64_t pid = 0;
  r.on_event = [&](const std::string& name, const pb::Args&) {
    if (name == "ue_connect_mobilink") {
      pid = pb::dbmlsync_pid("pub_ts_mobilink__sync");
      // The exception must reach the caller with its own type and not be turned into a result
      // code. The client has to be stopped here just as after a runtime error.
      throw pb::HaltApplication{};
    }
  };
  EXPECT_THROW(run(r), pb::HaltApplication);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(mltest::process_exists(pid));
}

TEST_F(MobilinkRun, ManyProgressEventsArriveWhole) {
  Recorder r;
  pb::Long rc = run(r, "pub_ts_mobilink", "vorel_progress=20000");
  ASSERT_EQ(rc.value_or(-99), 0);
  size_t n = 0;
  int32_t last = -1;
  bool ascending = true;
  // Counts the progress events and checks their order. With 20000 events ending at 100, values
  // have to repeat, so equal neighbours are allowed. Starting from -1 lets a first value of 0
  // pass.
  for (const auto& [name, a] : r.events) {
    if (name != "ue_progress_info") continue;
    ++n;
    int32_t v = a[0].as_long().value();
    ascending = ascending && v >= last;
    last = v;
  }
  // The exact count shows that no event was lost or delivered twice, even at this volume.
  EXPECT_EQ(n, 20000u);
  EXPECT_TRUE(ascending);
  EXPECT_EQ(last, 100);
}

}  // namespace
