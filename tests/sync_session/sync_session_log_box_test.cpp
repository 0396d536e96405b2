// The session log's rules: append only, CR LF line ends, the line count of
// the edit control, and ue_scroll_mle bringing the last eight lines into
// view from where the view stands.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTextBlock>
#include <QtTest/QTest>
#include <string>

#include "host/globals.h"
#include "sync_session/w_dbsync.h"

namespace {

std::string lines(int n, const char* stem = "line") {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(stem) + std::to_string(i) + "\r\n";
  return s;
}

struct ScrollCase {
  const char* name;
  std::string text;    // appended before the first trigger
  int triggers;        // ue_scroll_mle calls without an append between
  int64_t count;       // the box's line count
  int64_t first_line;  // the first visible line afterwards
};

class SyncSessionLogScroll : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(SyncSessionLogScroll, FollowsTheRule) {
  const ScrollCase& c = GetParam();
  w_dbsync w;
  w.show();
  w.mle_status->set_redraw(false);
  w.mle_status->append(c.text);
  for (int i = 0; i < c.triggers; ++i) w.ue_scroll_mle();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.mle_status->line_count(), c.count);
  EXPECT_EQ(w.mle_status->first_visible_line(), c.first_line);
  // What the widget draws at the top of the box.
  EXPECT_EQ(w.mle_status->line_at_top(), c.first_line);
  // The redraw is switched on whether or not the view moved.
  EXPECT_EQ(w.mle_status->redraw(), c.triggers > 0);
  EXPECT_EQ(w.mle_status->text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyncSessionLogScroll,
    ::testing::Values(
        ScrollCase{"empty", "", 1, 1, 0},
        ScrollCase{"seven_lines_count_eight", lines(7), 1, 8, 0},
        ScrollCase{"eight_lines_without_final_line_end", lines(7) + "last", 1, 8, 0},
        ScrollCase{"eight_lines_count_nine", lines(8), 1, 9, 1},
        ScrollCase{"nine_lines", lines(9), 1, 10, 2},
        ScrollCase{"second_trigger_scrolls_again", lines(8), 2, 9, 2},
        ScrollCase{"twelve_lines_twice", lines(12), 2, 13, 10},
        ScrollCase{"stops_when_the_last_line_is_at_the_top", lines(12), 5, 13, 12},
        ScrollCase{"no_trigger_no_scroll", lines(30), 0, 31, 0},
        ScrollCase{"thousands_of_lines", lines(5000), 1, 5001, 4993},
        ScrollCase{"lone_line_feed_is_no_line_end", "a\nb\nc\r\n", 1, 2, 0}),
    [](const ::testing::TestParamInfo<ScrollCase>& i) { return std::string(i.param.name); });

TEST(SyncSessionLogBox, AppendBringsTheViewBackToTheFirstLine) {
  w_dbsync w;
  w.mle_status->append(lines(20));
  w.ue_scroll_mle();
  EXPECT_EQ(w.mle_status->first_visible_line(), 13);
  w.mle_status->append("one more\r\n");
  EXPECT_EQ(w.mle_status->first_visible_line(), 0);
  w.ue_scroll_mle();
  EXPECT_EQ(w.mle_status->first_visible_line(), 14);
  // Even an empty append replaces the text and so resets the view.
  w.mle_status->append("");
  EXPECT_EQ(w.mle_status->first_visible_line(), 0);
}

// After the rule has fired the box shows the last eight lines at its top:
// the last seven lines of text and the empty line after the final line end,
// with the empty box below them, also when the window is resized.
TEST(SyncSessionLogBox, ShowsTheLastEightLinesAtTheTopOfTheBox) {
  w_dbsync w;
  w.show();
  for (int i = 0; i < 40; ++i) w.log_scrolled("同步行" + std::to_string(i) + "\r\n");
  QCoreApplication::processEvents();
  log_box* box = w.mle_status;
  ASSERT_EQ(box->line_count(), 41);
  EXPECT_EQ(box->line_at_top(), 33);
  const QTextBlock top = box->cursorForPosition(QPoint(5, 1)).block();
  EXPECT_EQ(top.text().toStdString(), "同步行33");
  // The empty last line is drawn, and below it the box is empty.
  const int line_height = box->fontMetrics().lineSpacing();
  EXPECT_EQ(box->cursorForPosition(QPoint(5, 7 * line_height + line_height / 2)).blockNumber(), 40);
  EXPECT_LT(8 * line_height, box->viewport()->height()) << "the box shows fewer than eight lines";
  w.resize(w.width(), w.height() + 40);
  QCoreApplication::processEvents();
  EXPECT_EQ(box->line_at_top(), 33);
}

// The operator's keys: Ctrl+End shows the end of the log at the bottom of
// the box, Ctrl+Home its first line.
TEST(SyncSessionLogBox, CtrlEndShowsTheEndAndCtrlHomeTheStart) {
  w_dbsync w;
  w.show();
  log_box* box = w.mle_status;
  for (int i = 0; i < 60; ++i) box->append("同步行" + std::to_string(i) + "\r\n");
  QCoreApplication::processEvents();
  ASSERT_EQ(box->line_at_top(), 0);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
  QCoreApplication::processEvents();
  const int line_height = box->fontMetrics().lineSpacing();
  const int bottom = box->viewport()->height() - line_height / 2;
  EXPECT_EQ(box->cursorForPosition(QPoint(5, bottom)).blockNumber(), 60)
      << "the end of the log is not at the bottom of the box";
  EXPECT_GT(box->line_at_top(), 0);
  EXPECT_EQ(box->first_visible_line(), box->line_at_top());
  QTest::keyClick(box, Qt::Key_Home, Qt::ControlModifier);
  QCoreApplication::processEvents();
  EXPECT_EQ(box->line_at_top(), 0);
  EXPECT_EQ(box->first_visible_line(), 0);
  EXPECT_EQ(box->cursorForPosition(QPoint(5, 1)).block().text().toStdString(), "同步行0");
}

TEST(SyncSessionLogBox, OnlyAppendsAndKeepsLineEndsExactly) {
  w_dbsync w;
  w.log("first\r\n");
  w.log("");
  w.log("second\r");  // a CR LF split over two appends still ends one line
  w.log("\nthird");
  EXPECT_EQ(w.mle_status->text(), "first\r\nsecond\r\nthird");
  EXPECT_EQ(w.mle_status->line_count(), 3);
  // The widget shows one line per CR LF.
  EXPECT_EQ(w.mle_status->toPlainText().toStdString(), "first\nsecond\nthird");
}

TEST(SyncSessionLogBox, NullTextIsWrittenAsEmptyAndNeverEmptiesTheLog) {
  w_dbsync w;
  w.log("kept\r\n");
  w.log(pb::String(pb::null));
  w.log_scrolled(pb::String(pb::null));
  EXPECT_EQ(w.mle_status->text(), "kept\r\n");
}

TEST(SyncSessionLogBox, ThousandsOfAppendsKeepEveryLineAndTheCount) {
  w_dbsync w;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "同步行" + std::to_string(i) + "\r\n";
    w.log_scrolled(line);
    expected += line;
  }
  EXPECT_EQ(w.mle_status->text(), expected);
  EXPECT_EQ(w.mle_status->line_count(), 3001);
  EXPECT_EQ(w.mle_status->first_visible_line(), 2993);
  EXPECT_EQ(w.mle_status->document()->blockCount(), 3001);
}

}  // namespace
