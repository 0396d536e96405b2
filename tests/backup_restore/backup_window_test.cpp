// The backup-and-restore window: its definition, its opening check, the
// default backup folder (shl_7) and the window functions.
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QApplication>
#include <QSignalSpy>
#include <QTabWidget>
#include <QMouseEvent>

#include "backup_window_fixture.h"
#include "support/pixels.h"
#include "host/uo_button.h"
#include "host/w_main.h"
#include "platform/db/engine.h"

using namespace backup_test;

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class BackupWindow : public BackupWindowFixture {};

// Positions and sizes are in layout units; the tests convert them to pixels with ux() across and
// uy() down.
struct ControlRow {
  const char* name;
  const char* text;  // nullptr: no text to check
  int x, y, width, height;
};

// Holds thirteen of the fourteen controls. The line ln_1 is given by its end points instead of a
// size and is checked on its own. The lower four links start at y 1464 or more, beyond the
// window's height of 1404.
const ControlRow kControls[] = {
    {"shl_7", "更改默认数据备份路径", 1522, 172, 562, 48},
    {"mle_1", nullptr, 709, 604, 1362, 304},
    {"shl_6", "恢复系统数据库", 1463, 400, 398, 72},
    {"shl_5", "备份系统数据库", 837, 400, 407, 72},
    {"st_message", nullptr, 713, 44, 1385, 88},
    {"cb_close", nullptr, 1486, 972, 279, 96},
    {"cb_help", nullptr, 1111, 972, 279, 96},
    {"p_backup", nullptr, 0, 0, 686, 1120},
    {"shl_4", "恢复系统资料库", 1632, 1476, 398, 72},
    {"shl_3", "恢复系统业务库", 1170, 1472, 398, 72},
    {"shl_2", "备份系统资料库", 165, 1472, 462, 72},
    {"shl_1", "备份系统业务库", 686, 1464, 462, 72},
    {"gb_1", "备份恢复数据库", 709, 264, 1371, 300},
};

const char* kWarning =
    "提示：恢复数据库时要慎重，一定要恢复上次同步成功后最近一次的备份。备份的数据库文件为两个文件，"
    "两个文件名除前四个字母不同外，其他都相同。如果要移动备份文件，一定要将两个文件放在同一目录下。"
    "恢复系统数据库时，一定要保证所要恢复的数据库文件在相同的目录下，选择其中一个备份文件即可。";

// Compared as a whole by the responder, so the text here must match the window's message to the
// character.
const char* kRefusal = "当前系统为网络中的客户端，不能做备份与恢复，只有服务器才能做备份与恢复！";

}  // namespace

TEST_F(BackupWindow, DefinitionTitleSizeAndTheFourteenControlsInCreationOrder) {
  // The window is built but its open event is not run, which is why st_message is still empty
  // further down.
  w_dbbackup w;
  EXPECT_EQ(w.class_name(), "w_dbbackup");
  EXPECT_EQ(w.windowTitle().toStdString(), "备份与恢复");
  EXPECT_EQ(w.size(), QSize(pb::Window::ux(2194), pb::Window::uy(1404)));
  EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "the window keeps its size";
  EXPECT_EQ(w.palette().color(QPalette::Window), pb::color_from_long(15793151));
  EXPECT_EQ(w.is_oldversion, pb::String(""));

  const std::vector<std::string> order = {"shl_7",    "mle_1", "shl_6", "shl_5", "st_message",
                                          "cb_close", "cb_help", "p_backup", "shl_4", "shl_3",
                                          "shl_2",    "shl_1", "gb_1",  "ln_1"};
  std::vector<std::string> listed;
  for (const auto& c : w.control_list()) listed.push_back(c->objectName().toStdString());
  // The whole list is compared, so an added, missing or moved control fails here.
  EXPECT_EQ(listed, order);

  for (const ControlRow& row : kControls) {
    SCOPED_TRACE(row.name);
    QWidget* c = w.control(row.name);
    ASSERT_NE(c, nullptr);
    // Width and height are converted on their own, not as the difference of two converted edges.
    // For the line below it is the other way round: its width is ux(2130) - ux(681), which
    // rounding can make differ from ux(1449).
    EXPECT_EQ(c->geometry(), QRect(pb::Window::ux(row.x), pb::Window::uy(row.y),
                                   pb::Window::ux(row.width), pb::Window::uy(row.height)));
    EXPECT_TRUE(c->isEnabled());
    // The window has not been shown, so isVisible() would be false for its controls. isHidden()
    // tells whether a control was hidden itself.
    EXPECT_FALSE(c->isHidden());
    if (row.text) {
      // Links and labels carry their text in text(), the group box in title(), so the check
      // follows the control's kind.
      if (auto* l = qobject_cast<QLabel*>(c)) {
        EXPECT_EQ(l->text().toStdString(), row.text);
      }
      if (auto* g = qobject_cast<QGroupBox*>(c)) {
        EXPECT_EQ(g->title().toStdString(), row.text);
      }
    }
  }
  EXPECT_EQ(w.mle_1->toPlainText().toStdString(), kWarning);
  EXPECT_TRUE(w.mle_1->isReadOnly());
  EXPECT_EQ(w.mle_1->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(w.st_message->text().toStdString(), "");
  EXPECT_EQ(w.st_message->palette().color(QPalette::WindowText), pb::color_from_long(128));
  EXPECT_EQ(w.cb_close->picture(), "bmp\\cb_close.bmp");
  EXPECT_EQ(w.cb_help->picture(), "bmp\\cb_help.bmp");
  EXPECT_TRUE(w.cb_close->picture_loaded()) << "the installation holds the picture";
  // Both buttons show their pictures at their own size, whole.
  for (host::uo_button* b : {w.cb_close, w.cb_help}) {
    // The picture is drawn unscaled, so its rectangle must have the pixmap's size and still fit
    // inside the button; a button that is too small would cut it off.
    EXPECT_TRUE(b->original_size());
    EXPECT_EQ(b->picture_rect().size(), b->pixmap().size());
    EXPECT_TRUE(b->rect().contains(b->picture_rect()));
  }
  EXPECT_FALSE(w.p_backup->pixmap().isNull()) << "bmp\\dbbackup.jpg";

  // The line: from (681, 940) to (2130, 940), thickness 4 in layout units,
  // which the unit mapping makes one pixel, as for the queue window's lines.
  EXPECT_EQ(w.ln_1->geometry().left(), pb::Window::ux(681));
  EXPECT_EQ(w.ln_1->geometry().width(), pb::Window::ux(2130) - pb::Window::ux(681));
  EXPECT_EQ(w.ln_1->geometry().height(), pb::Window::uy(4));
  EXPECT_EQ(w.ln_1->geometry().height(), 1);
}

TEST_F(BackupWindow, LinksAreUnderlinedMouseOnlyAndTheLowerFourLieOutsideTheWindow) {
  w_dbbackup w;
  for (auto* l : {w.shl_1, w.shl_2, w.shl_3, w.shl_4, w.shl_5, w.shl_6, w.shl_7}) {
    SCOPED_TRACE(l->objectName().toStdString());
    EXPECT_TRUE(l->font().underline());
    EXPECT_EQ(l->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(l->cursor().shape(), Qt::PointingHandCursor);
  }
  // Child geometry is relative to the window, so the area starts at (0, 0). The lower links must
  // not even touch it, while the upper three must lie in it completely.
  const QRect inner(QPoint(0, 0), w.size());
  for (auto* l : {w.shl_1, w.shl_2, w.shl_3, w.shl_4})
    EXPECT_FALSE(inner.intersects(l->geometry())) << l->objectName().toStdString();
  for (auto* l : {w.shl_5, w.shl_6, w.shl_7})
    EXPECT_TRUE(inner.contains(l->geometry())) << l->objectName().toStdString();
  // Each link the operator reaches shows its underline: a row of the
  // link's colour under its whole text.
  w.show();
  for (auto* l : {w.shl_5, w.shl_6, w.shl_7}) {
    SCOPED_TRACE(l->objectName().toStdString());
    const QImage drawn = l->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The most frequent colour of the drawn link is taken as its background, so the test needs no
    // fixed colour.
    const QColor background = test_support::most_frequent_color(drawn);
    const int text_width = l->fontMetrics().horizontalAdvance(l->text());
    int longest = 0;
    // Searches the lower half, where an underline runs, and keeps the row with the most pixels
    // that stand out from the background at a contrast of 3 or more.
    for (int y = drawn.height() / 2; y < drawn.height(); ++y) {
      int marked = 0;
      for (int x = 0; x < drawn.width(); ++x)
        if (test_support::contrast_ratio(drawn.pixelColor(x, y), background) >= 3.0) ++marked;
      longest = std::max(longest, marked);
    }
    // A row of letters has gaps, while an underline runs through. For a text 100 pixels wide the
    // best row needs 90 marked pixels; the missing tenth allows for the edges.
    EXPECT_GE(longest, text_width * 9 / 10) << "no underline under the text";
  }
  // The group box frames shl_5 and shl_6 and does not take their clicks.
  const QPoint in_link = w.shl_6->geometry().center();
  // childAt() gives the topmost child at a point. If the group box lay above the links, it would
  // be returned here and would get the clicks.
  EXPECT_EQ(w.childAt(in_link), w.shl_6);
  EXPECT_EQ(w.childAt(w.shl_5->geometry().center()), w.shl_5);
}

namespace {
// Sends a press and a release to the middle of the widget. sendEvent() delivers at once, so a test
// can check the result on the next line without running the event loop.
void send_click(QWidget* w, Qt::MouseButton button) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  // On release the button is named as the cause but no longer counted as held, hence NoButton in
  // the state.
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}
}  // namespace

TEST_F(BackupWindow, ALinkClickedWithTheMouseEmitsClicked) {
  w_dbbackup w;
  choose_folder(std::nullopt, 0);  // the click runs shl_7's event: its dialog is cancelled
  QSignalSpy spy(w.shl_7, &backup_restore::StaticHyperLink::clicked);
  send_click(w.shl_7, Qt::LeftButton);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(folder_requests_.size(), 1u) << "the click reached shl_7's event";
  // The counts stay at 1 from the left click, so the right one neither emits the signal nor opens
  // the dialog.
  send_click(w.shl_7, Qt::RightButton);
  EXPECT_EQ(spy.count(), 1) << "only the left button clicks";
  EXPECT_EQ(folder_requests_.size(), 1u);
}

// ------------------------------------------------------------ open event

struct StatusCase {
  const char* name;
  std::optional<std::string> setting;  // nullopt: null; "{bak}" the DBBak folder
  const char* expected;                // "{setting}": the prefix and the setting
};

TEST_F(BackupWindow, StatusLineShowsTheDefaultFolderOrThatItIsInvalid) {
  // A path that exists but is a file, for the case that existence alone must not be enough.
  write_file(apppath() + "\\afile.txt", "x");
  const StatusCase cases[] = {
      {"existing folder without final backslash", apppath() + "\\DBBak", "{setting}"},
      {"existing folder with final backslash", apppath() + "\\DBBak\\", "{setting}"},
      {"empty", std::string(""), "提示：默认数据备份路径无效，请及时修改。"},
      {"null", std::nullopt, "提示：默认数据备份路径无效，请及时修改。"},
      {"missing folder", apppath() + "\\nofolder", "提示：默认数据备份路径无效，请及时修改。"},
      {"a file", apppath() + "\\afile.txt", "提示：默认数据备份路径无效，请及时修改。"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the window opens, because the open event reads the setting to build the status
    // line.
    host::gs_dbbakpath = c.setting ? pb::String(*c.setting) : pb::String(pb::null);
    w_dbbackup w;
    w.open_event();
    EXPECT_FALSE(w.is_closed()) << "the window opens in either case";
    // The setting is shown as it is: the folder without a final backslash appears without one,
    // since only a change through shl_7 adds it.
    const std::string expected =
        std::string(c.expected) == "{setting}" ? "默认数据备份路径为：" + *c.setting : c.expected;
    EXPECT_EQ(w.st_message->text().toStdString(), expected);
  }
  EXPECT_TRUE(boxes().empty());
}

struct RoleCase {
  const char* name;
  std::optional<std::string> vorel_net, vrres_net;  // nullopt: the value is missing
  bool refused;
};

// The cases show how the role is compared: " 2 " is refused, so blanks around the value do not
// count, but "02" is let through, so it is compared as text and not as a number. A missing value
// counts as no client.
TEST_F(BackupWindow, ANetworkClientOfEitherDatabaseIsRefusedWithOneMessage) {
  const RoleCase cases[] = {
      {"VorelNet 2 with blanks, VrresNet empty", " 2 ", "", true},
      {"VrresNet 2, VorelNet 1", "1", "2", true},
      {"both 2", "2", "2", true},
      {"both missing", std::nullopt, std::nullopt, false},
      {"both 1", "1", "1", false},
      {"both 0", "0", "0", false},
      {"02 is not 2", "02", "02", false},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_role("VorelNet", c.vorel_net);
    set_role("VrresNet", c.vrres_net);
    if (c.refused) expect_box("提示", kRefusal);
    // The responder keeps its list over the whole loop, so the number of new boxes is measured
    // from here.
    const size_t seen = responder_->seen().size();
    w_dbbackup w;
    if (c.refused) {
      // The refused window goes through the modal run to prove that it returns and shows nothing.
      // An accepted window would stay open there, so the other branch calls the open event
      // directly.
      pb::run_modal(w);  // returns at once: the open event closed the window
      EXPECT_EQ(responder_->seen().size(), seen + 1) << "one message";
      EXPECT_TRUE(w.is_closed());
      EXPECT_FALSE(w.isVisible()) << "a refused window is never shown";
    } else {
      w.open_event();
      EXPECT_FALSE(w.is_closed());
      EXPECT_EQ(responder_->seen().size(), seen);
    }
    // No expected box may be left over, or it could answer for the next case.
    EXPECT_EQ(responder_->pending(), 0u);
  }
}

// ------------------------------------------------------------ shl_7

namespace {
// Reads the setting from the table and not from the global, so a test can compare the two. The
// result stays null if the row is missing.
pb::String stored_folder() {
  pb::String v = pb::null;
  host::sqlca().SelectInto("SELECT ParmValue FROM TS_GlobalParm WHERE ParmId = 4", {}, {&v});
  return v;
}
}  // namespace

TEST_F(BackupWindow, ChangingTheDefaultFolderStoresItWithOneFinalBackslash) {
  struct Case {
    const char* chosen;
    const char* stored;
  } cases[] = {{"D:\\bak", "D:\\bak\\"},
               {"D:\\", "D:\\"},
               {"D:\\bak\\", "D:\\bak\\"},
               // Blanks count only for the test of the last character; the
               // path itself keeps them.
               {"D:\\bak ", "D:\\bak \\"},
               {"D:\\bak\\ ", "D:\\bak\\ "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    w_dbbackup w;
    w.open_event();
    // The dialog is replaced anew in each round, before the link's event asks it for a folder.
    choose_folder(std::string(c.chosen));
    w.shl_7_clicked();
    EXPECT_EQ(host::gs_dbbakpath, pb::String(c.stored));
    EXPECT_EQ(stored_folder(), pb::String(c.stored));
    EXPECT_EQ(w.st_message->text().toStdString(), std::string("默认数据备份路径为：") + c.stored);
    // A transaction still open here would mean that the change could be lost on a rollback,
    // although the same connection already reads it.
    EXPECT_FALSE(host::sqlca().connection()->in_transaction()) << "committed";
  }
  // The requests of the five rounds are collected; the first one stands for the others.
  ASSERT_FALSE(folder_requests_.empty());
  EXPECT_EQ(folder_requests_[0].title, pb::String("请选择默认数据备份路径："));
  EXPECT_EQ(folder_requests_[0].folder, pb::String("")) << "an empty folder text";
  EXPECT_TRUE(boxes().empty());
}

TEST_F(BackupWindow, ACancelledOrFailedFolderDialogChangesNothing) {
  for (int result : {0, -1}) {
    SCOPED_TRACE(result);
    const pb::String before = host::gs_dbbakpath;
    const pb::String stored = stored_folder();
    w_dbbackup w;
    w.open_event();
    const QString status = w.st_message->text();
    // The dialog returns a folder even with results 0 and -1, so the test fails if the window
    // looks at the path and not at the result.
    choose_folder(std::string("D:\\other"), result);
    w.shl_7_clicked();
    EXPECT_EQ(host::gs_dbbakpath, before);
    EXPECT_EQ(stored_folder(), stored);
    EXPECT_EQ(w.st_message->text(), status);
  }
  EXPECT_TRUE(boxes().empty());
}

TEST_F(BackupWindow, WithoutAStoredRowTheSettingAndStatusChangeAndTheTableDoesNot) {
  // With the row gone there is nothing to update. The window must neither insert a row nor report
  // an error, yet the setting still holds for the running program.
  exec(host::sqlca(), "DELETE FROM TS_GlobalParm WHERE ParmId = 4");
  w_dbbackup w;
  w.open_event();
  choose_folder(std::string("D:\\bak"));
  w.shl_7_clicked();
  EXPECT_EQ(host::gs_dbbakpath, pb::String("D:\\bak\\"));
  EXPECT_EQ(w.st_message->text().toStdString(), "默认数据备份路径为：D:\\bak\\");
  EXPECT_EQ(count(host::sqlca(), "SELECT count(*) FROM TS_GlobalParm WHERE ParmId = 4"), 0);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(BackupWindow, AFolderWithQuotesIsStoredAsChosen) {
  // The folder travels as a bound value, never inside the statement.
  w_dbbackup w;
  // The quote would end a text literal if the folder were put into the statement. The stored text
  // must come back unchanged, with the final backslash after the two dashes.
  choose_folder(std::string("D:\\it's; DROP TABLE TS_GlobalParm --"));
  w.shl_7_clicked();
  EXPECT_EQ(stored_folder(), pb::String("D:\\it's; DROP TABLE TS_GlobalParm --\\"));
}

TEST_F(BackupWindow, TheWarningShowsItsWholeTextWithoutScrolling) {
  w_dbbackup w;
  w.show();
  // Lets pending layout and resize events run, so the scroll bar and cursor positions below are
  // final.
  QApplication::processEvents();
  QPlainTextEdit* mle = w.mle_1;
  // The font may be between 6 and 9 points; the text has to fit within that range.
  EXPECT_LE(mle->font().pointSizeF(), 9.0);
  EXPECT_GE(mle->font().pointSizeF(), 6.0);
  EXPECT_EQ(mle->verticalScrollBar()->maximum(), 0) << "nothing to scroll";
  EXPECT_FALSE(mle->verticalScrollBar()->isVisible());
  // Every laid-out line of the text lies inside the box.
  const QTextLayout* layout = mle->document()->firstBlock().layout();
  // The warning has no line break of its own, so the first block holds the whole text and its line
  // count shows how it was wrapped. A single line would mean that it was not.
  ASSERT_GT(layout->lineCount(), 1);
  QTextCursor start(mle->document());
  QTextCursor end(mle->document());
  end.movePosition(QTextCursor::End);
  // cursorRect() gives viewport coordinates, so the first and last positions can be compared with
  // the viewport's own height.
  const QRect first = mle->cursorRect(start);
  const QRect last = mle->cursorRect(end);
  EXPECT_GE(first.top(), 0);
  EXPECT_LE(last.bottom(), mle->viewport()->height()) << layout->lineCount() << " lines";
  // And the last line is drawn: dark red text in its band.
  const QImage img = mle->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Counts pixels in the band of the last line that are darker than 200 in red and 120 in green
  // and blue, which a light background does not reach. The loop bounds keep the band inside the
  // image.
  int ink = 0;
  for (int y = std::max(0, last.top()); y <= std::min(img.height() - 1, last.bottom()); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.red() < 200 && c.green() < 120 && c.blue() < 120) ++ink;
    }
  EXPECT_GT(ink, 20) << "the text's last line is on the screen";
  w.hide();
}

// ------------------------------------------------------------ window functions

TEST_F(BackupWindow, CloseWindowWithoutTheMainFrameTouchesNothing) {
  // A frame that is not open, whose standing sheet and a report sheet are
  // open, with both toolbar buttons enabled.
  host::w_main m;
  pb::Window* tab = m.open_tabsheet();
  pb::Window* report = m.open_report("月报");
  // The frame is built but not run, so the host has no main window although its sheets exist. That
  // is the condition under which wf_close_window() must do nothing.
  ASSERT_EQ(host::main_window(), nullptr);
  ASSERT_EQ(host::w_tabsheet(), tab);
  ASSERT_EQ(m.getactivesheet(), report);
  // Enabled by hand, so that a call which disabled them would be noticed.
  m.dw_tool->uf_setenabled("p_preview", true);
  m.dw_tool->uf_setenabled("p_close", true);
  // Cleared after the sheets are opened, so an entry found later comes from wf_close_window().
  pb::transcript().clear();

  w_dbbackup w;
  w.wf_close_window();
  EXPECT_EQ(host::w_tabsheet(), tab) << "the standing sheet stays open";
  EXPECT_FALSE(tab->is_closed());
  EXPECT_FALSE(report->is_closed()) << "the active report stays open";
  EXPECT_TRUE(m.dw_tool->is_enabled("p_preview"));
  EXPECT_TRUE(m.dw_tool->is_enabled("p_close"));
  EXPECT_TRUE(pb::transcript().entries().empty()) << "nothing closed, nothing shown";
  EXPECT_TRUE(boxes().empty());
}

TEST_F(BackupWindow, CloseWindowClosesTheTabSheetAndTheActiveReportAndDisablesTwoButtons) {
  host::w_main m;
  // Running the frame makes it the host's main window and opens the standing sheet, the opposite
  // of the test before.
  pb::run_modeless(m);
  ASSERT_NE(host::w_tabsheet(), nullptr);
  pb::Window* first = m.open_report("月报一");
  // The sheet opened last becomes the active one, so the second report is to be closed and the
  // first is to stay.
  pb::Window* second = m.open_report("月报二");
  ASSERT_EQ(m.getactivesheet(), second);
  ASSERT_TRUE(m.dw_tool->is_enabled("p_preview"));

  w_dbbackup w;
  w.wf_close_window();
  EXPECT_EQ(host::w_tabsheet(), nullptr);
  EXPECT_TRUE(second->is_closed()) << "the active report sheet";
  EXPECT_FALSE(first->is_closed()) << "only the active one";
  EXPECT_FALSE(m.dw_tool->is_enabled("p_preview"));
  EXPECT_FALSE(m.dw_tool->is_enabled("p_close"));
  // The frame is a local object, so it is closed here before it goes out of scope.
  m.close_window();
}

TEST_F(BackupWindow, CloseWindowClosesTheReportThatBecomesActiveAfterTheTabSheet) {
  host::w_main m;
  pb::run_modeless(m);
  pb::Window* report = m.open_report("月报");
  // The standing sheet in front, the report behind it.
  m.tab_sheets->setCurrentWidget(host::w_tabsheet());
  ASSERT_EQ(m.getactivesheet(), host::w_tabsheet());
  w_dbbackup w;
  // The active sheet has to be looked up after the standing sheet is closed. Looked up before, it
  // would be the standing sheet itself, and the report behind it would stay open.
  w.wf_close_window();
  EXPECT_EQ(host::w_tabsheet(), nullptr);
  EXPECT_TRUE(report->is_closed());
  m.close_window();
}

TEST_F(BackupWindow, CloseWindowLeavesAnActiveSheetOfAnotherClassOpen) {
  // A sheet of a class derived from w_mainreport carries its own class name.
  host::w_main m;
  pb::run_modeless(m);
  pb::Window* report = m.open_report("月报");
  // The class name is compared as a whole: "w_mainreport_month" starts with "w_mainreport" but is
  // not equal to it, so this sheet stays. The report behind it stays as well, because only the
  // active sheet is looked at.
  pb::Window* derived = m.open_sheet(std::make_unique<pb::Window>("w_mainreport_month"));
  ASSERT_EQ(m.getactivesheet(), derived);
  w_dbbackup w;
  w.wf_close_window();
  EXPECT_EQ(host::w_tabsheet(), nullptr);
  EXPECT_FALSE(derived->is_closed());
  EXPECT_FALSE(report->is_closed()) << "not the active sheet";
  // The two buttons are disabled even though no report was closed.
  EXPECT_FALSE(m.dw_tool->is_enabled("p_preview"));
  EXPECT_FALSE(m.dw_tool->is_enabled("p_close"));
  m.close_window();
}

TEST_F(BackupWindow, FilePropertiesResetsAnExistingFileToTheArchiveAttribute) {
  w_dbbackup w;
  const std::string file = apppath() + "\\backup\\vorel.db";
  write_file(file, "x");
  ASSERT_TRUE(pb::SetFileAttributes(pb::String(file), pb::kReadOnly | pb::kHidden));
  // Shows that the attributes take effect, so the delete that succeeds further down is due to
  // wf_file_properties().
  EXPECT_FALSE(pb::FileDelete(pb::String(file))) << "read-only protects it";
  EXPECT_TRUE(w.wf_file_properties(pb::String(file)));
  // The value must equal the archive attribute exactly, so both read-only and hidden are gone.
  EXPECT_EQ(pb::GetFileAttributes(pb::String(file)), unsigned{pb::kArchive});
  EXPECT_TRUE(pb::FileDelete(pb::String(file)));

  // The file was deleted just before, so the same path now serves as the missing one.
  EXPECT_FALSE(w.wf_file_properties(pb::String(file))) << "missing";
  EXPECT_FALSE(w.wf_file_properties(pb::String(""))) << "empty";
  EXPECT_FALSE(w.wf_file_properties(pb::String(pb::null))) << "null";
  // The folder exists, since write_file() created it, so the refusal comes from its being a
  // folder.
  EXPECT_FALSE(w.wf_file_properties(pb::String(apppath() + "\\backup"))) << "a folder";
}

TEST_F(BackupWindow, RunCommandStartsTheCommandAndPausesEightSeconds) {
  w_dbbackup w;
  w.wf_runcommand("net stop \"Adaptive Server Anywhere - vorel\"");
  // The quotes of the command line are not part of the service name that arrives.
  EXPECT_EQ(service_commands(), std::vector<std::string>{"stop:Adaptive Server Anywhere - vorel"});
  // The pause runs on the fake clock, which adds up the seconds instead of waiting, so the second
  // command brings the total to 8 + 8 = 16.
  EXPECT_DOUBLE_EQ(clock_->slept_seconds, 8);
  w.wf_runcommand("no-such-program-anywhere --flag");
  EXPECT_DOUBLE_EQ(clock_->slept_seconds, 16) << "the pause lasts whether or not it started";
  EXPECT_TRUE(boxes().empty());
}
