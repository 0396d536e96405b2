// The queue-waiting window against the central-service stand-in: the count
// line, the poll fired by the test (never by waiting), the server request
// when the count reaches 0, the close value, leaving the queue exactly once
// however the window closes, and polls that never overlap.
#include <gtest/gtest.h>

#include <QApplication>
#include <optional>
#include <string>

#include "host/uo_button.h"
#include "session_fixture.h"
#include "sync_session/w_syncsort.h"

namespace {

using session_test::SessionFixture;

class QueueFixture : public SessionFixture {
 public:
  bool install_in_setup() const override { return false; }
  void SetUp() override {
    SessionFixture::SetUp();
    host::gs_commno = session_test::kCommno;
    host::gs_centerip = "127.0.0.1";
    host::gs_centerport = std::to_string(central().port());
  }
  // Opens the window as the opening checks do, without its modal loop.
  void open(w_syncsort& w, const std::string& ticket) {
    w.set_parm(pb::string_parm(ticket));
    w.open_event();
  }
  std::vector<std::string> sort_ids() {
    std::vector<std::string> out;
    for (auto& r : central().requests())
      if (r.operation == "GetSortId")
        for (auto& f : r.fields)
          if (f.name == "sort_id") out.push_back(f.value.value_or("<nil>"));
    return out;
  }
};

std::string count_line(int n) {
  return "正在同步队列中，您前面还有" + std::to_string(n) + "个用户在等待同步。。。";
}

struct TickCase {
  const char* name;
  std::optional<std::string> sortid_answer;  // nullopt: nil
  std::optional<std::string> server_answer;  // only asked when the count is 0
  bool asks_server;
  bool closes;
  std::optional<std::string> value;  // the close value
  int shown;                          // the number in the count line
  std::vector<session_test::Box> boxes;
};

class SyncSessionQueueTick : public QueueFixture, public ::testing::WithParamInterface<TickCase> {};

TEST_P(SyncSessionQueueTick, AnswersDecide) {
  const TickCase& c = GetParam();
  answer("GetSortId", c.sortid_answer);
  answer("GetSyncServer", c.server_answer);
  for (auto& b : c.boxes) expect_box(b.title, b.text);

  w_syncsort w;
  open(w, "7@3");
  EXPECT_EQ(w.count_text(), count_line(4));
  EXPECT_TRUE(operations().empty());  // nothing is asked before the first tick
  EXPECT_DOUBLE_EQ(w.timer_interval(), 8.0);

  EXPECT_TRUE(w.fire_timer());
  EXPECT_EQ(w.count_text(), count_line(c.shown));
  EXPECT_EQ(sort_ids(), std::vector<std::string>{"7"});
  EXPECT_EQ(count_operation("GetSyncServer"), c.asks_server ? 1 : 0);
  EXPECT_EQ(w.is_closed(), c.closes);
  EXPECT_EQ(count_operation("DeleteSortCon"), c.closes ? 1 : 0);
  EXPECT_EQ(w.queue_leaves(), c.closes ? 1 : 0);
  if (c.closes) {
    EXPECT_EQ(w.close_value().has_value, c.value.has_value());
    if (c.value) {
      EXPECT_EQ(w.close_value().string_parm.str(), *c.value);
    }
    EXPECT_EQ(w.webcon, nullptr);
    // A closed window polls no more.
    w.fire_timer();
    EXPECT_EQ(sort_ids().size(), 1u);
  }
  EXPECT_EQ(boxes(), c.boxes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyncSessionQueueTick,
    ::testing::Values(
        TickCase{"offices_ahead", "5", std::nullopt, false, false, std::nullopt, 6, {}},
        TickCase{"turn_with_server", "0", "@10.0.0.9:2439", true, true, "@10.0.0.9:2439", 1, {}},
        TickCase{"server_answer_kept_with_its_blanks", "0", " @10.0.0.9:2439 ", true, true,
                 " @10.0.0.9:2439 ", 1, {}},
        TickCase{"no_server_free_yet", "0", "@", true, false, std::nullopt, 1, {}},
        TickCase{"no_server_free_yet_with_blanks", "0", " @ ", true, false, std::nullopt, 1, {}},
        TickCase{"server_request_without_at", "0", "没有空闲的同步服务器", true, true,
                 std::nullopt, 1, {{"提示", "没有空闲的同步服务器"}}},
        TickCase{"server_request_nil", "0", std::nullopt, true, true, std::nullopt, 1, {}},
        TickCase{"queue_failed", "-1", std::nullopt, false, true, std::nullopt, 4, {}},
        TickCase{"other_negative_count_is_waited_on", "-3", std::nullopt, false, false,
                 std::nullopt, -2, {}},
        TickCase{"queue_answer_nil_waits", std::nullopt, std::nullopt, false, false, std::nullopt,
                 4, {}},
        TickCase{"queue_answer_not_a_number", "abc", std::nullopt, false, true, std::nullopt, 4,
                 {{"错误", "调用同步队列服务时发生错误，不能连接到中心队列服务，请保证网络畅通！"}}}),
    [](const ::testing::TestParamInfo<TickCase>& i) { return std::string(i.param.name); });

TEST_F(QueueFixture, CountFallsTickByTickUntilAServerIsAssigned) {
  // Three other offices ahead; the stand-in serves one of them per poll.
  for (int i = 0; i < 3; ++i) central().enqueue("~" + std::to_string(i), true);
  const int64_t ticket = central().enqueue(session_test::kCommno);
  central().set_queue_advance_per_poll(1);
  w_syncsort w;
  open(w, std::to_string(ticket) + "@3");
  EXPECT_EQ(w.count_text(), count_line(4));
  w.fire_timer();
  EXPECT_EQ(w.count_text(), count_line(3));
  w.fire_timer();
  EXPECT_EQ(w.count_text(), count_line(2));
  EXPECT_FALSE(w.is_closed());
  w.fire_timer();
  ASSERT_TRUE(w.is_closed());
  EXPECT_EQ(w.count_text(), count_line(1));
  EXPECT_EQ(w.close_value().string_parm.str(), "@127.0.0.1:" + std::to_string(sync_port()));
  // The office left the queue, also though it got a server.
  EXPECT_EQ(count_operation("DeleteSortCon"), 1);
  EXPECT_TRUE(central().queue().empty());
}

TEST_F(QueueFixture, CancelBeforeTheFirstPoll) {
  w_syncsort w;
  pb::Parm result;
  session_test::when([] { return pb::find_open_window("w_syncsort") != nullptr; },
                     [&w] { w.cb_roll->click(); });
  result = pb::run_modal(w, pb::string_parm("12@0"));
  EXPECT_FALSE(result.has_value);
  EXPECT_EQ(operations(), std::vector<std::string>{"DeleteSortCon"});
  EXPECT_EQ(w.queue_leaves(), 1);
}

TEST_F(QueueFixture, TitleBarCloseLeavesTheQueueOnce) {
  w_syncsort w;
  session_test::when([] { return pb::find_open_window("w_syncsort") != nullptr; },
                     [&w] { w.close(); });
  const pb::Parm result = pb::run_modal(w, pb::string_parm("12@2"));
  EXPECT_FALSE(result.has_value);
  EXPECT_EQ(count_operation("DeleteSortCon"), 1);
  // Further close attempts change nothing.
  w.close_window();
  w.cb_roll->click();
  EXPECT_EQ(count_operation("DeleteSortCon"), 1);
}

TEST_F(QueueFixture, WindowLayout) {
  w_syncsort w;
  EXPECT_EQ(w.windowTitle().toStdString(), "数据同步等待");
  EXPECT_EQ(w.size(), QSize(pb::Window::ux(1829), pb::Window::uy(824)));
  EXPECT_EQ(w.st_1->text().toStdString(), "正在等待数据同步");
  EXPECT_TRUE(w.st_1->font().bold());
  EXPECT_EQ(w.st_3->text().toStdString(),
            "（如果前面等待的用户太多，您可以取消操作，下次再同步！）");
  EXPECT_EQ(w.cb_roll->toolTip().toStdString(), "取消修改");
  EXPECT_EQ(w.cb_roll->picture(), "bmp\\cb_cancel.bmp");
}

// Answers the service client's error box like an operator who, while the
// box is open, also presses cancel and sees the next poll fall due.
class ImpatientOperator : public pb::BoxResponder {
 public:
  explicit ImpatientOperator(w_syncsort* w) : w_(w) {}
  int answer(const pb::BoxRequest& box) override {
    seen.push_back({box.title, box.text});
    w_->fire_timer();  // a poll due while the first one still runs
    w_->cb_roll->click();
    w_->close();  // and the title bar's close as well
    return 1;
  }
  std::vector<session_test::Box> seen;

 private:
  w_syncsort* w_;
};

TEST_F(QueueFixture, PollsNeverOverlapAndACloseDuringAPollWaitsForIt) {
  central_stub::Scenario fail;
  fail.kind = central_stub::ScenarioKind::HttpError;
  fail.number = 500;
  central().set_scenario("GetSortId", fail);
  w_syncsort w;
  open(w, "7@1");
  auto op = std::make_shared<ImpatientOperator>(&w);
  auto previous = pb::set_box_responder(op);
  w.fire_timer();
  pb::set_box_responder(previous);

  ASSERT_EQ(op->seen.size(), 1u);
  EXPECT_EQ(op->seen[0].title, "错误");
  EXPECT_EQ(sort_ids().size(), 1u);  // the due poll was skipped
  EXPECT_TRUE(w.is_closed());
  EXPECT_FALSE(w.close_value().has_value);
  EXPECT_EQ(count_operation("DeleteSortCon"), 1);
  EXPECT_EQ(w.queue_leaves(), 1);
}

}  // namespace
