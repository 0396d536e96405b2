// The seventeen progress events of the session window, reached by name as
// the MobiLink driver reaches them: what each does to the log box (and its
// redraw and view), the phase line, the progress bar and the collected error
// text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/globals.h"
#include "sync_session/w_dbsync.h"

namespace {

std::string twenty_lines() {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "line" + std::to_string(i) + "\r\n";
  return s;
}

// One event with its arguments and its effect on each part of the window. The fields also say what
// must stay unchanged, measured against the values that SetUp puts in.
struct EventCase {
  const char* name;
  const char* event;
  pb::Args args;
  std::string appended;  // what the log box gains
  bool scrolls;          // redraw switched and ue_scroll_mle called
  // An empty text is different from nullptr: ue_upload_ack clears the phase line, while nullptr
  // expects the old "X".
  const char* phase;     // nullptr: unchanged
  // Negative means unchanged, which is no loss because the bar's expected positions are not
  // negative: even the argument -1 ends up as 65535.
  int position;          // -1: unchanged
  std::string syncerror;
};

class SyncSessionProgressEvent : public ::testing::TestWithParam<EventCase> {
 protected:
  void SetUp() override {
    // ue_begin_sync writes this name and the label below into its two lines, so both are set
    // before the event.
    host::gs_commname = "北城社区";
    w.is_opt.a_mlcontent = "上传全部业务数据";
    // A known state: 21 lines, view at the top, redraw off, a phase text, a
    // bar position and some collected error text.
    w.mle_status->append(twenty_lines());
    // Switched off so that the redraw being on afterwards can only come from the event.
    w.mle_status->set_redraw(false);
    w.set_phase_text("X");
    // 55 is not the expected position of any row that moves the bar, so "unchanged" cannot be
    // confused with "set".
    w.hpb_progress->set_position(55);
    w.is_syncerror = "E";
  }
  w_dbsync w;
};

TEST_P(SyncSessionProgressEvent, HasItsEffect) {
  const EventCase& c = GetParam();
  // A value that no event returns, so the 0 checked below must have been written by the dispatch.
  int32_t result = -7;
  // Fatal, because the effects mean nothing if the name did not lead to a handler.
  ASSERT_EQ(w.trigger_event(c.event, c.args, &result), pb::Window::Dispatch::Ran);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(w.mle_status->text(), twenty_lines() + c.appended);
  if (c.scrolls) {
    EXPECT_TRUE(w.mle_status->redraw());
    EXPECT_EQ(w.mle_status->first_visible_line(), w.mle_status->line_count() - 8);
  } else {
    EXPECT_FALSE(w.mle_status->redraw());
    // These events append nothing, so the view stays where SetUp's append left it.
    EXPECT_EQ(w.mle_status->first_visible_line(), 0);
  }
  EXPECT_EQ(w.phase_text(), c.phase ? std::string(c.phase) : std::string("X"));
  EXPECT_EQ(w.hpb_progress->position(), c.position < 0 ? 55 : c.position);
  EXPECT_EQ(w.hpb_progress->min_position(), 0);
  EXPECT_EQ(w.hpb_progress->max_position(), 100);
  EXPECT_EQ(w.is_syncerror.str(), c.syncerror);
  // Checked apart from the text, because str() alone would not tell a null from an empty value. A
  // null error message must not turn the collected text into null.
  EXPECT_FALSE(w.is_syncerror.is_null());
}

// The progress rows show that the bar takes the low 16 bits of the first argument and ignores its
// own range: 70000 becomes 4464, -1 becomes 65535, and 250 stays 250 although the maximum is 100.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncSessionProgressEvent,
    ::testing::Values(
        EventCase{"begin_sync", "ue_begin_sync", {"3101", "pub_vorel"},
                  "开始检查同步用户：北城社区\r\n正在准备【上传全部业务数据】……\r\n", true, nullptr, -1,
                  "E"},
        EventCase{"begin_logscan", "ue_begin_logscan", {5}, "开始进行数据扫描……\r\n", true,
                  "正在进行数据扫描……", 0, "E"},
        EventCase{"progress_info", "ue_progress_info", {40, 80}, "", false, nullptr, 40, "E"},
        EventCase{"progress_info_zero", "ue_progress_info", {0, 80}, "", false, nullptr, 0, "E"},
        EventCase{"progress_info_above_range_not_clamped", "ue_progress_info", {250, 100}, "",
                  false, nullptr, 250, "E"},
        EventCase{"progress_info_low_16_bits", "ue_progress_info", {70000, 0}, "", false, nullptr,
                  70000 - 65536, "E"},
        EventCase{"progress_info_negative", "ue_progress_info", {-1, 0}, "", false, nullptr, 65535,
                  "E"},
        EventCase{"end_logscan", "ue_end_logscan", {}, "", false, nullptr, -1, "E"},
        EventCase{"connect_mobilink", "ue_connect_mobilink", {}, "", false, nullptr, 0, "E"},
        EventCase{"begin_upload", "ue_begin_upload", {}, "开始上传数据…… \r\n", true,
                  "开始上传数据……", 0, "E"},
        EventCase{"end_upload", "ue_end_upload", {}, "", false, nullptr, -1, "E"},
        EventCase{"wait_for_upload_ack", "ue_wait_for_upload_ack", {}, "", false, nullptr, -1,
                  "E"},
        EventCase{"upload_ack", "ue_upload_ack", {1}, "", false, "", 0, "E"},
        EventCase{"begin_download", "ue_begin_download", {}, "开始下载……\r\n", true,
                  "从中心数据库下载数据……", 0, "E"},
        EventCase{"end_download", "ue_end_download", {3, 4}, "", false, nullptr, -1, "E"},
        EventCase{"end_sync", "ue_end_sync", {0}, "", false, nullptr, -1, "E"},
        EventCase{"disconnect_mobilink", "ue_disconnect_mobilink", {}, "", false, nullptr, -1, "E"},
        EventCase{"error_msg_collects_and_scrolls", "ue_error_msg", {"SQLCode = -102"}, "", true,
                  nullptr, -1, "ESQLCode = -102"},
        EventCase{"error_msg_null_adds_nothing", "ue_error_msg", {pb::Value()}, "", true, nullptr,
                  -1, "E"},
        EventCase{"warning_msg", "ue_warning_msg", {"careful"}, "", false, nullptr, -1, "E"},
        EventCase{"file_msg", "ue_file_msg", {"文件 a.dat"}, "文件 a.dat\r\n", true, nullptr, -1,
                  "E"},
        EventCase{"display_msg", "ue_display_msg", {"正在连接"}, "正在连接\r\n", true, nullptr, -1,
                  "E"},
        EventCase{"display_msg_null_is_an_empty_line", "ue_display_msg", {pb::Value()}, "\r\n",
                  true, nullptr, -1, "E"}),
    [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });

TEST(SyncSessionProgress, CommunityLineOncePerWindowAndOneLinePerRun) {
  host::gs_commname = "北城社区";
  w_dbsync w;
  const char* labels[] = {"核对计算机系统时间，并进行代码表数据更新检查", "代码表数据更新",
                          "上传全部业务数据"};
  for (const char* label : labels) {
    // The label is changed before each call because ue_begin_sync reads it from the window, not
    // from its arguments.
    w.is_opt.a_mlcontent = label;
    w.ue_begin_sync("3101", "pub");
    w.log("run lines\r\n");
  }
  // The community line stands once although the event ran three times; the label line comes with
  // every run.
  EXPECT_EQ(w.mle_status->text(),
            "开始检查同步用户：北城社区\r\n"
            "正在准备【核对计算机系统时间，并进行代码表数据更新检查】……\r\n"
            "run lines\r\n"
            "正在准备【代码表数据更新】……\r\nrun lines\r\n"
            "正在准备【上传全部业务数据】……\r\nrun lines\r\n");
}

TEST(SyncSessionProgress, CommunityLineSkippedWhenItStandsAnywhereInTheLog) {
  host::gs_commname = "北城社区";
  w_dbsync w;
  // The line is recognised by its opening words in the log text, so one that names somebody else
  // and stands in mid-line also suppresses it.
  w.log("earlier 开始检查同步用户：someone else\r\n");
  w.is_opt.a_mlcontent = "L";
  w.ue_begin_sync("u", "p");
  EXPECT_EQ(w.mle_status->text(), "earlier 开始检查同步用户：someone else\r\n正在准备【L】……\r\n");
}

TEST(SyncSessionProgress, NullCommunityNameAndLabelWriteEmptyTexts) {
  // Joining a null to a text would make the whole line null. The expected log shows that each null
  // counts as empty and the fixed words remain.
  host::gs_commname = pb::null;
  w_dbsync w;
  w.is_opt.a_mlcontent = pb::null;
  w.ue_begin_sync(pb::null, pb::null);
  EXPECT_EQ(w.mle_status->text(), "开始检查同步用户：\r\n正在准备【】……\r\n");
}

TEST(SyncSessionProgress, TwoErrorTextsJoinWithoutSeparatorAndStayOutOfTheLog) {
  w_dbsync w;
  // Starts from a known empty text, so the result is exactly the two messages.
  w.is_syncerror = "";
  w.ue_error_msg("first error.");
  w.ue_error_msg("second error.");
  EXPECT_EQ(w.is_syncerror.str(), "first error.second error.");
  EXPECT_EQ(w.mle_status->text(), "");
  // The error event works the log box even though it writes nothing there.
  EXPECT_TRUE(w.mle_status->redraw());
}

TEST(SyncSessionProgress, LogscanSetsTheRangeAgain) {
  w_dbsync w;
  // A range other than the usual one, so that 0 to 100 afterwards must come from ue_begin_logscan.
  w.hpb_progress->set_range(0, 10);
  w.ue_begin_logscan(0);
  EXPECT_EQ(w.hpb_progress->min_position(), 0);
  EXPECT_EQ(w.hpb_progress->max_position(), 100);
  EXPECT_EQ(w.hpb_progress->position(), 0);
}

TEST(SyncSessionProgress, DownloadTextStaysAfterTheRun) {
  w_dbsync w;
  w.ue_begin_download();
  // None of the three closing events touches the phase line, so the text set by ue_begin_download
  // remains until something else writes there.
  w.ue_end_download(10, 0);
  w.ue_end_sync(0);
  w.ue_disconnect_mobilink();
  EXPECT_EQ(w.phase_text(), "从中心数据库下载数据……");
}

TEST(SyncSessionProgress, EveryProgressEventIsReachableByName) {
  w_dbsync w;
  const std::vector<std::string> names = {
      "ue_begin_sync",       "ue_begin_download",   "ue_end_download",        "ue_begin_upload",
      "ue_begin_logscan",    "ue_end_logscan",      "ue_connect_mobilink",    "ue_disconnect_mobilink",
      "ue_end_sync",         "ue_end_upload",       "ue_progress_info",       "ue_upload_ack",
      "ue_wait_for_upload_ack", "ue_error_msg",     "ue_warning_msg",         "ue_display_msg",
      "ue_file_msg"};
  // The driver finds the events by these texts, so renaming a handler without its registered name
  // would break the link with no compile error; this loop names the one that is missing.
  for (const auto& n : names) EXPECT_TRUE(w.has_event(n)) << n;
  // The counter-check: has_event must also be able to say no, otherwise the loop above would prove
  // nothing.
  EXPECT_FALSE(w.has_event("ue_no_such_event"));
}

}  // namespace
