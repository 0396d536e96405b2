// Whole synchronisations with the central service answering in each legal
// form that other SOAP stacks use: a raw peer between the client and the
// central stand-in rewrites every answer (prefixes, default namespace,
// xsi:type, results in pieces, encodings, framing, Content-Type forms). Each
// session goes through the queue, all three runs and the archive pair as it
// does with the plain answers; and an offset split by a comment is read
// whole, so that the offset check refuses what it must.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/script.h"
#include "platform/runtime.h"
#include "session_fixture.h"
#include "support/answer_peer.h"
#include "sync_session/routines.h"

namespace {

using session_test::SessionFixture;
using test_support::AnswerPeer;

const std::vector<test_support::AnswerForm>& forms() {
  static const auto f = test_support::legal_answer_forms();
  return f;
}

class AnswerFormSession : public SessionFixture, public ::testing::WithParamInterface<size_t> {
 public:
  bool install_in_setup() const override { return false; }
  void SetUp() override {
    SessionFixture::SetUp();
    if (HasFatalFailure()) return;
    peer_ = std::make_unique<AnswerPeer>(central().port());
    options.centerport = std::to_string(peer_->port());
    install();
    register_sync_session_routines();
    pb::transcript().clear();
  }
  void TearDown() override {
    pb::reset_halting_for_tests();
    peer_.reset();
    SessionFixture::TearDown();
  }
  std::string run(const std::string& steps) {
    const std::string script =
        R"({"clock": "2026-03-15 10:05:00", "timeout_ms": 20000, "steps": [)" + steps + "]}";
    host::ScriptRunner runner;
    std::string error;
    if (!runner.load_text(script, error)) return "load: " + error;
    if (!runner.run()) return runner.error().empty() ? "failed" : runner.error();
    return "";
  }
  std::unique_ptr<AnswerPeer> peer_;
};

const char* kRequest =
    R"({"do": "call", "routine": "gf_configure_sync",
        "args": ["pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据"]},
       {"do": "answer", "title": "提示", "text": " 确认要【上传全部业务数据】吗？", "button": "yes"})";

TEST_P(AnswerFormSession, QueueRunsAndArchivesAsWithThePlainAnswers) {
  peer_->set_form(forms()[GetParam()]);
  central().set_required_version("1.0.0");
  central().enqueue("~ahead", true);
  central().set_queue_advance_per_poll(1);
  central().set_offset(session_test::kCommno, 0);
  const std::string error = run(std::string(kRequest) + R"(,
      {"do": "wait_open", "window": "w_syncsort"},
      {"do": "timer", "window": "w_syncsort"},
      {"do": "wait_open", "window": "w_dbsync"},
      {"do": "answer", "title": "信息提示", "text_contains": "同步完全成功，数据库进行了自动备份："},
      {"do": "click", "window": "w_dbsync", "control": "cb_ok"},
      {"do": "wait_close", "window": "w_dbsync"})");
  EXPECT_EQ(error, "");
  EXPECT_EQ(syncserver().acknowledged(), 3);
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"GetVorelVersion", "GetServerPort", "GetSortId", "GetSyncServer",
                                      "DeleteSortCon", "GetSyncOffset", "UpdateQuality", "UpdateQuality",
                                      "UpdateQuality", "DeleteHostCon"}));
  EXPECT_EQ(central().quality_reports().size(), 3u);
  EXPECT_TRUE(central().queue().empty());
  EXPECT_EQ(central().servers()[0].assigned_to, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Forms, AnswerFormSession, ::testing::Range<size_t>(0, forms().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           std::string n;
                           for (char c : forms()[i.param].name)
                             n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

// The central offset 5001 written as "50<!--x-->01" is 5001, above the
// local 100: the session is refused, as with the plain answer. Read as its
// first piece (50) it would have run to full success.
class SplitOffsetSession : public AnswerFormSession {};

TEST_F(SplitOffsetSession, IsRefusedByTheOffsetCheck) {
  peer_->set_form({"results split by a comment",
                   [](const std::string& x) { return test_support::split_results(x, "<!--x-->"); }});
  set_local_offset(100);
  central().set_offset(session_test::kCommno, 5001);
  const std::string error = run(std::string(kRequest) + R"(,
      {"do": "answer", "title": "", "text_contains": "同步偏移日志不一致，不允许同步"},
      {"do": "wait_close", "window": "w_dbsync"})");
  EXPECT_EQ(error, "");
  EXPECT_EQ(syncserver().acknowledged(), 0);
  EXPECT_EQ(operations(), (std::vector<std::string>{"GetVorelVersion", "GetServerPort", "GetSyncOffset"}));
}

}  // namespace
