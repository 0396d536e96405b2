// The scripted-mode routines of the driver, called the way a script's
// "call" steps call them, against the real stand-in client and server.
#include <gtest/gtest.h>

#include "host/routines.h"
#include "ml_fixture.h"
#include "platform/runtime.h"
#include "platform/window.h"
#include "sync_client/routines.h"

namespace {

// Finds routines by name in the host's table, calls them with boxed values as a script would, and
// judges the outcome by return values and by entries in the shared transcript. Registration and
// clearing happen in SetUp, so entry counts cover one test alone. The routines keep state between
// calls: create comes first, then the window and the parameters, and the run last.
class SyncRoutines : public mltest::MlFixture {
 protected:
  void SetUp() override {
    mltest::MlFixture::SetUp();
    register_sync_client_routines();
    pb::transcript().clear();
  }
  // An unknown name is recorded as a failure but does not end the test, so an empty Value is
  // returned instead of dereferencing the null pointer.
  pb::Value call(const std::string& name, pb::Args args = {}) {
    const host::Routine* r = host::find_routine(name);
    EXPECT_NE(r, nullptr) << name;
    return r ? (*r)(args) : pb::Value();
  }
  // Hands out addresses of entries, not copies, so use the result before the transcript changes
  // again.
  std::vector<const pb::TranscriptEntry*> entries(const std::string& kind) {
    std::vector<const pb::TranscriptEntry*> out;
    for (const auto& e : pb::transcript().entries()) {
      if (e.kind == kind) out.push_back(&e);
    }
    return out;
  }
  static pb::Value field_of(const pb::TranscriptEntry& e, const std::string& name) {
    for (const auto& [k, v] : e.fields) {
      if (k == name) return v;
    }
    return pb::Value();
  }
};

TEST_F(SyncRoutines, ScriptRunsASynchronisationWithARecordingWindow) {
  EXPECT_EQ(call("nvo_sync.create").as_long().value(), 1);
  EXPECT_EQ(call("nvo_sync.attach_recording_window").as_long().value(), 1);
  EXPECT_EQ(call("nvo_sync.uf_set_parms", {pb::Value("pub_ts_mobilink"),
                                           pb::Value("上传全部业务数据"), pb::Value("vorel")})
                .as_long()
                .value(),
            0);
  EXPECT_EQ(call("nvo_sync.field", {pb::Value("is_publication_name")}).as_string().str(),
            "pub_ts_mobilink");
  pb::Value rc = call("nvo_sync.uf_runsync_with_window");
  EXPECT_EQ(rc.as_long().value_or(-99), 0);
  EXPECT_EQ(call("nvo_sync.field", {pb::Value("is_sync_class_name")}).as_string().str(),
            "pub_ts_mobilink__sync");
  EXPECT_GT(call("nvo_sync.recorded_events").as_long().value_or(0), 10);
  auto runs = entries("ml_run");
  // This must be an ASSERT, because runs[0] is read next.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(field_of(*runs[0], "result").as_long().value_or(-99), 0);
  auto events = entries("ml_event");
  ASSERT_FALSE(events.empty());
  // Without this flag the loop would pass silently if ue_begin_sync were never recorded.
  bool begin_seen = false;
  for (const auto* e : events) {
    if (field_of(*e, "event").as_string().str() == "ue_begin_sync") {
      begin_seen = true;
      EXPECT_EQ(field_of(*e, "arg1").as_string().str(), mltest::kCommNo);
    }
  }
  EXPECT_TRUE(begin_seen);
  // The run marker window is closed once the run is over.
  EXPECT_EQ(pb::find_open_window("w_syncrun"), nullptr);
  EXPECT_EQ(subscription_state(6).first, 6000);
}

TEST_F(SyncRoutines, CancelOnAnEventStopsTheRun) {
  // With the answer held back, the run is still waiting when the cancel fires, so there is
  // something left to stop.
  hold_server_answer();
  call("nvo_sync.create");
  call("nvo_sync.attach_recording_window");
  call("nvo_sync.cancel_on", {pb::Value("ue_wait_for_upload_ack")});
  call("nvo_sync.uf_set_parms", {pb::Value("pub_ts_mobilink"), pb::Value(""), pb::Value("vorel")});
  pb::Value rc = call("nvo_sync.uf_runsync_with_window");
  // Null falls back to 0 here, unlike the -99 used elsewhere, so a null result fails this check
  // too.
  EXPECT_NE(rc.as_long().value_or(0), 0);
  auto cancels = entries("ml_cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(field_of(*cancels[0], "result").as_long().value_or(-99), 0);
  EXPECT_EQ(call("nvo_sync.recorded_errors").as_string().str(), "Synchronization was cancelled");
}

TEST_F(SyncRoutines, RunWithoutAWindowShowsTheUsageBox) {
  call("nvo_sync.create");
  call("nvo_sync.close_recording_window");
  responder_->expect("警告", "用法错误：请传入你希望使用的窗口的名字！");
  call("nvo_sync.attach_recording_window");
  call("nvo_sync.close_recording_window");
  pb::Value rc = call("nvo_sync.uf_runsync_with_window");
  EXPECT_EQ(rc.as_long().value_or(-99), -1);
  // The return code alone does not show that the box appeared; the used-up expectation does.
  EXPECT_EQ(responder_->pending(), 0u);
}

TEST_F(SyncRoutines, SecretsAreNotReadable) {
  call("nvo_sync.create");
  call("nvo_sync.uf_set_parms", {pb::Value("pub_vorel"), pb::Value(""), pb::Value("vorel")});
  for (const char* secret : {"is_dbpass", "is_dbadd", "is_mlpassword"}) {
    EXPECT_THROW(call("nvo_sync.field", {pb::Value(secret)}), pb::RuntimeError) << secret;
  }
}

}  // namespace
