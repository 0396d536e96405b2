// The address boxes while the operator edits them (keyboard moves, range
// checks, the save button's state) and the change and save buttons.
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPushButton>

#include "console_fixture.h"

namespace console_test {
namespace {

using console::uo_editmask;
using console::w_halvoryhro;

class ConsoleAddress : public ConsoleFixture {
 public:
  void SetUp() override {
    ConsoleFixture::SetUp();
    w = open_console();
    ASSERT_FALSE(w->is_closed());
    w->cb_modify->click();  // unlock the boxes
  }
  void TearDown() override {
    if (w && !w->is_closed()) w->close_window();
    w.reset();
    ConsoleFixture::TearDown();
  }
  // The operator changes a box and leaves it with Tab (the focus moves on).
  void change_and_leave(uo_editmask* e, const QString& text) {
    type_into(e, text);
    e->complete_change();  // what the focus leaving the box does
  }
  std::string stored_ip() { return text(host::sqlca(), "SELECT CenterIp FROM TS_SysInit").str(); }
  std::string stored_port() {
    return text(host::sqlca(), "SELECT CenterPort FROM TS_SysInit").str();
  }
  bool locked() const {
    for (QWidget* c :
         std::initializer_list<QWidget*>{w->em_1, w->em_2, w->em_3, w->em_4, w->em_5, w->st_7})
      if (c->isEnabled()) return false;
    return !w->cb_save->isEnabled();
  }
  std::unique_ptr<w_halvoryhro> w;
};

// ------------------------------------------------------------- the look

// The address row as drawn: the three dots of the frame stand in the gaps
// between the four boxes, and frame and boxes share one background, so the
// row reads as one dotted address field, unlocked and locked.
TEST_F(ConsoleAddress, TheAddressRowReadsAsOneFieldWithItsThreeDots) {
  w->show();
  QApplication::processEvents();
  const std::vector<uo_editmask*> boxes{w->em_1, w->em_2, w->em_3, w->em_4};
  for (bool unlocked : {true, false}) {
    SCOPED_TRACE(unlocked ? "unlocked" : "locked");
    for (QWidget* c : std::initializer_list<QWidget*>{w->em_1, w->em_2, w->em_3, w->em_4, w->st_7})
      c->setEnabled(unlocked);
    QApplication::processEvents();
    const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* out = std::getenv("VOREL_SCREENSHOT_DIR"))
      shot.save(QString::fromUtf8(out) + (unlocked ? "/console_unlocked.png" : "/console_locked.png"));
    const QRect frame = w->st_7->geometry();
    const QColor box_face = shot.pixelColor(w->em_1->x() + 1, w->em_1->y() + 1);
    EXPECT_EQ(box_face, w->em_1->palette().color(unlocked ? QPalette::Active : QPalette::Disabled,
                                                  QPalette::Base));
    for (size_t i = 0; i + 1 < boxes.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const int from = boxes[i]->geometry().right() + 1;
      const int to = boxes[i + 1]->x() - 1;
      ASSERT_LE(from, to);
      // The frame between two boxes has the boxes' background ...
      EXPECT_EQ(shot.pixelColor((from + to) / 2, frame.top() + 3), box_face);
      // ... and a dot on it, in the gap.
      int ink = 0;
      for (int x = from; x <= to; ++x)
        for (int y = frame.top() + 2; y < frame.bottom() - 1; ++y) {
          const QColor c = shot.pixelColor(x, y);
          if (std::abs(c.red() - box_face.red()) + std::abs(c.green() - box_face.green()) +
                  std::abs(c.blue() - box_face.blue()) >
              120)
            ++ink;
        }
      EXPECT_GT(ink, 0) << "no dot between box " << i + 1 << " and box " << i + 2;
    }
  }
  w->hide();
}

// A port of four digits (the demo's central service listens on one) shows
// whole in the port box; a longer one cannot be shown.
TEST_F(ConsoleAddress, AFourDigitPortShowsWhole) {
  w->show();
  QApplication::processEvents();
  EXPECT_EQ(w->em_5->text().toStdString(), "8080");
  const QFontMetrics fm(w->em_5->font());
  const QRect inside = w->em_5->contentsRect();
  EXPECT_LT(fm.horizontalAdvance(w->em_5->text()), inside.width());
  EXPECT_LE(fm.height(), inside.height());
  w->em_5->setText("43591");
  EXPECT_EQ(w->em_5->text().toStdString(), "4359") << "the mask holds four digits";
  w->hide();
}

// ------------------------------------------------------------- range checks

struct CheckCase {
  const char* name;
  int box;  // 1..5
  QString text;
  bool rejected;
  std::string warning;  // the whole text of the warning
};

TEST_F(ConsoleAddress, RangeChecksOfEachBox) {
  const std::string first = console::kFirstOctetSentence;
  const std::string other = console::kOctetSentence;
  const std::vector<CheckCase> cases = {
      {"first emptied", 1, "", true, first},
      {"first 0", 1, "0", true, "0" + first},
      {"first 1", 1, "1", false, ""},
      {"first 223", 1, "223", false, ""},
      {"first 224", 1, "224", true, "224" + first},
      {"second 255", 2, "255", false, ""},
      {"second 256", 2, "256", true, "256" + other},
      {"second emptied", 2, "", false, ""},
      {"third 0", 3, "0", false, ""},
      {"third 999", 3, "999", true, "999" + other},
      {"fourth 300", 4, "300", true, "300" + other},
      {"port 0", 5, "0", false, ""},
      {"port emptied", 5, "", false, ""},
  };
  uo_editmask* boxes[] = {nullptr, w->em_1, w->em_2, w->em_3, w->em_4, w->em_5};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Start from the opposite state of the save button.
    w->cb_save->setEnabled(c.rejected);
    if (c.rejected) expect_box("警告", c.warning);
    change_and_leave(boxes[c.box], c.text);
    EXPECT_EQ(w->cb_save->isEnabled(), !c.rejected);
    EXPECT_EQ(responder_->pending(), 0u);
    // The text stays as typed.
    EXPECT_EQ(boxes[c.box]->text(), c.text);
  }
}

TEST_F(ConsoleAddress, SaveButtonFollowsTheMostRecentCheck) {
  expect_box("警告", "300" + std::string(console::kOctetSentence));
  change_and_leave(w->em_2, "300");
  EXPECT_FALSE(w->cb_save->isEnabled());
  change_and_leave(w->em_3, "10");
  EXPECT_TRUE(w->cb_save->isEnabled()) << "the second box still shows 300";
  EXPECT_EQ(w->em_2->text().toStdString(), "300");
  // After an octet warning any change of the port box enables the button.
  expect_box("警告", "0" + std::string(console::kFirstOctetSentence));
  change_and_leave(w->em_1, "0");
  EXPECT_FALSE(w->cb_save->isEnabled());
  change_and_leave(w->em_5, "99");
  EXPECT_TRUE(w->cb_save->isEnabled());
}

TEST_F(ConsoleAddress, UnchangedBoxIsNotJudged) {
  // The stored first octet would be rejected, but nobody changed it.
  w->em_1->setText("0");
  w->em_1->setFocus();
  w->em_1->complete_change();
  w->em_2->setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(boxes().empty());
  EXPECT_FALSE(w->cb_save->isEnabled());
}

TEST_F(ConsoleAddress, LeavingAChangedBoxByFocusRunsItsCheck) {
  w->em_2->setFocus();
  QApplication::processEvents();
  if (QApplication::focusWidget() != w->em_2) GTEST_SKIP() << "no focus without an active window";
  type_into(w->em_2, "77");
  w->em_3->setFocus(Qt::TabFocusReason);  // the operator presses Tab
  QApplication::processEvents();
  EXPECT_TRUE(w->cb_save->isEnabled());
}

// ------------------------------------------------------------- keyboard moves

TEST_F(ConsoleAddress, ForwardMovesSelectTheNextOctet) {
  struct Move {
    const char* name;
    uo_editmask* from;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    uo_editmask* to;
  };
  const std::vector<Move> moves = {
      {"Enter in the first", w->em_1, Qt::Key_Return, Qt::NoModifier, w->em_2},
      {"period in the first", w->em_1, Qt::Key_Period, Qt::NoModifier, w->em_2},
      {"Shift and period in the first", w->em_1, Qt::Key_Greater, Qt::ShiftModifier, w->em_2},
      {"period in the second", w->em_2, Qt::Key_Period, Qt::NoModifier, w->em_3},
      {"Enter in the third", w->em_3, Qt::Key_Enter, Qt::KeypadModifier, w->em_4},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.name);
    m.from->setFocus();
    m.to->deselect();
    const QString before = m.from->text();
    press(m.from, m.key, m.mods, m.key == Qt::Key_Period ? "." : (m.key == Qt::Key_Greater ? ">" : ""));
    EXPECT_EQ(w->focusWidget(), m.to);
    EXPECT_EQ(m.to->selectionStart(), 0);
    EXPECT_EQ(m.to->selectedText(), m.to->text()) << "the whole octet is selected";
    EXPECT_EQ(m.from->text(), before) << "the key entered nothing";
  }
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ConsoleAddress, KeysWithoutARuleDoNothing) {
  // The keypad's decimal moves nothing; neither does the period in the
  // fourth box or Backspace in the empty first box.
  w->em_1->setFocus();
  press(w->em_1, Qt::Key_Period, Qt::KeypadModifier, ".");
  EXPECT_EQ(w->focusWidget(), w->em_1);
  w->em_4->setFocus();
  const QString fourth = w->em_4->text();
  press(w->em_4, Qt::Key_Period, Qt::NoModifier, ".");
  EXPECT_EQ(w->focusWidget(), w->em_4);
  EXPECT_EQ(w->em_4->text(), fourth);
  w->em_1->setText("");
  w->em_1->setFocus();
  press(w->em_1, Qt::Key_Backspace);
  EXPECT_EQ(w->focusWidget(), w->em_1);
  // The port box has no moves: Enter leaves the focus where it is.
  w->em_5->setFocus();
  press(w->em_5, Qt::Key_Return);
  EXPECT_EQ(w->focusWidget(), w->em_5);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ConsoleAddress, BackspaceMovesBackOnlyFromAnEmptyBox) {
  w->em_2->setText("168");
  w->em_3->setText("5");
  w->em_3->setFocus();
  w->em_3->end(false);
  press(w->em_3, Qt::Key_Backspace, Qt::NoModifier, "\b");
  EXPECT_EQ(w->em_3->text().toStdString(), "");
  EXPECT_EQ(w->focusWidget(), w->em_3) << "the first Backspace deletes the digit";
  press(w->em_3, Qt::Key_Backspace, Qt::NoModifier, "\b");
  EXPECT_EQ(w->focusWidget(), w->em_2);
  EXPECT_EQ(w->em_2->text().toStdString(), "168");
  EXPECT_FALSE(w->em_2->hasSelectedText());
  // The emptied third box was changed: its check ran as the focus left.
  EXPECT_TRUE(w->cb_save->isEnabled());
  // And on back to the first.
  w->em_2->setText("");
  w->em_1->selectAll();
  press(w->em_2, Qt::Key_Backspace, Qt::NoModifier, "\b");
  EXPECT_EQ(w->focusWidget(), w->em_1);
  EXPECT_FALSE(w->em_1->hasSelectedText());
  // And from the fourth to the third.
  w->em_4->setText("");
  w->em_4->setFocus();
  press(w->em_4, Qt::Key_Backspace, Qt::NoModifier, "\b");
  EXPECT_EQ(w->focusWidget(), w->em_3);
}

TEST_F(ConsoleAddress, ChangedBoxLeftByAMoveIsCheckedBeforeTheSelection) {
  type_into(w->em_1, "224");
  expect_box("警告", "224" + std::string(console::kFirstOctetSentence));
  press(w->em_1, Qt::Key_Period, Qt::NoModifier, ".");
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_FALSE(w->cb_save->isEnabled());
  EXPECT_EQ(w->focusWidget(), w->em_2);
  EXPECT_EQ(w->em_2->selectedText().toStdString(), "168");
}

TEST_F(ConsoleAddress, EnterInTheFourthBoxGoesToTheSaveButton) {
  type_into(w->em_4, "20");
  press(w->em_4, Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_TRUE(w->cb_save->isEnabled()) << "the fourth box's check ran as the focus left";
  EXPECT_EQ(w->focusWidget(), w->cb_save);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ConsoleAddress, EnterInAChangedPortBoxChecksAndStays) {
  type_into(w->em_5, "81");
  press(w->em_5, Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_TRUE(w->cb_save->isEnabled());
  EXPECT_EQ(w->focusWidget(), w->em_5);
  EXPECT_FALSE(w->is_closed()) << "Enter presses no button of the window";
}

TEST_F(ConsoleAddress, MasksTakeDigitsOnly) {
  w->em_1->setFocus();
  w->em_1->selectAll();
  press(w->em_1, Qt::Key_A, Qt::NoModifier, "a");
  press(w->em_1, Qt::Key_1, Qt::NoModifier, "1");
  press(w->em_1, Qt::Key_2, Qt::NoModifier, "2");
  press(w->em_1, Qt::Key_3, Qt::NoModifier, "3");
  press(w->em_1, Qt::Key_4, Qt::NoModifier, "4");
  EXPECT_EQ(w->em_1->text().toStdString(), "123");
  w->em_5->setFocus();
  w->em_5->selectAll();
  w->em_5->insert("123456");
  EXPECT_EQ(w->em_5->text().toStdString(), "1234");
}

// ------------------------------------------------------------- change and save

TEST_F(ConsoleAddress, ChangeButtonUnlocksWithoutEnablingSave) {
  for (QWidget* c :
       std::initializer_list<QWidget*>{w->em_1, w->em_2, w->em_3, w->em_4, w->em_5, w->st_7})
    EXPECT_TRUE(c->isEnabled());
  EXPECT_FALSE(w->cb_save->isEnabled());
  EXPECT_EQ(w->focusWidget(), w->em_1);
  EXPECT_FALSE(w->em_1->hasSelectedText());
  // Again: the boxes stay unlocked and the focus returns to the first.
  w->em_3->setFocus();
  w->cb_modify->click();
  EXPECT_EQ(w->focusWidget(), w->em_1);
  EXPECT_FALSE(w->cb_save->isEnabled());
}

TEST_F(ConsoleAddress, OldValueTypedBackIsNoChange) {
  change_and_leave(w->em_4, "10");  // as stored
  ASSERT_TRUE(w->cb_save->isEnabled());
  expect_box("提示", console::kNoChangeText);
  w->cb_save->click();
  EXPECT_EQ(stored_ip(), "192.168.1.10");
  EXPECT_TRUE(w->em_1->isEnabled()) << "the boxes stay unlocked";
  EXPECT_TRUE(w->cb_save->isEnabled());
}

TEST_F(ConsoleAddress, ChangedPortStoresBothAndLocks) {
  change_and_leave(w->em_5, "9090");
  expect_box("系统提示", console::kStoredText);
  w->cb_save->click();
  EXPECT_EQ(stored_ip(), "192.168.1.10");
  EXPECT_EQ(stored_port(), "9090");
  EXPECT_EQ(host::gs_centerip.str(), "192.168.1.10");
  EXPECT_EQ(host::gs_centerport.str(), "9090");
  EXPECT_TRUE(locked());
  EXPECT_TRUE(w->cb_modify->isEnabled());
  // Committed: another connection sees it.
  pb::Transaction other;
  connect(other, "vorel");
  EXPECT_EQ(text(other, "SELECT CenterPort FROM TS_SysInit").str(), "9090");
  EXPECT_FALSE(host::sqlca().AutoCommit());

  // A second change and save behaves like the first.
  w->cb_modify->click();
  EXPECT_FALSE(w->cb_save->isEnabled());
  change_and_leave(w->em_1, "10");
  expect_box("系统提示", console::kStoredText);
  w->cb_save->click();
  EXPECT_EQ(stored_ip(), "10.168.1.10");
  EXPECT_EQ(host::gs_centerip.str(), "10.168.1.10");
  EXPECT_TRUE(locked());
}

TEST_F(ConsoleAddress, EveryRowOfTheTableGetsTheAddress) {
  exec(host::sqlca(), "INSERT INTO TS_SysInit (CommNo, CenterIp, CenterPort) VALUES ('9', 'x', 'y')");
  change_and_leave(w->em_2, "0");
  expect_box("系统提示", console::kStoredText);
  w->cb_save->click();
  EXPECT_EQ(count(host::sqlca(),
                  "SELECT count(*) FROM TS_SysInit WHERE CenterIp = '192.0.1.10' AND "
                  "CenterPort = '8080'"),
            2);
}

TEST_F(ConsoleAddress, EmptyBoxGivesAnEmptyPart) {
  change_and_leave(w->em_3, "");
  ASSERT_TRUE(w->cb_save->isEnabled());
  expect_box("系统提示", console::kStoredText);
  w->cb_save->click();
  EXPECT_EQ(stored_ip(), "192.168..10");
}

TEST_F(ConsoleAddress, NullSettingsAlwaysWrite) {
  // The boxes show what is stored, but a null setting never counts as equal.
  host::gs_centerport = pb::null;
  change_and_leave(w->em_4, "10");
  expect_box("系统提示", console::kStoredText);
  w->cb_save->click();
  EXPECT_EQ(stored_port(), "8080");
  EXPECT_EQ(host::gs_centerport.str(), "8080");
}

struct FailureCase {
  const char* name;
  std::string statement;  // what makes the update fail
};

TEST_F(ConsoleAddress, FailedStoreRollsBackAndKeepsTheSettings) {
  const std::vector<FailureCase> cases = {
      {"no row touched (positive code)", "DELETE FROM TS_SysInit"},
      {"the statement fails (negative code)",
       "CREATE TRIGGER refuse_update BEFORE UPDATE ON TS_SysInit "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    exec(host::sqlca(), c.statement);
    change_and_leave(w->em_5, "7070");
    expect_box("系统提示", console::kStoreFailedText);
    w->cb_save->click();
    EXPECT_EQ(responder_->pending(), 0u);
    EXPECT_EQ(host::gs_centerport.str(), "8080");
    EXPECT_TRUE(w->em_5->isEnabled());
    EXPECT_TRUE(w->st_7->isEnabled());
    EXPECT_TRUE(w->cb_save->isEnabled());
    EXPECT_FALSE(host::sqlca().AutoCommit());
  }
}

TEST_F(ConsoleAddress, PendingRejectedEntryStopsThePress) {
  change_and_leave(w->em_5, "1");
  ASSERT_TRUE(w->cb_save->isEnabled());
  type_into(w->em_2, "999");
  // The press takes the focus from the box: its check runs first and
  // disables the button, so the press stores nothing.
  expect_box("警告", "999" + std::string(console::kOctetSentence));
  w->cb_save->click();
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(stored_port(), "8080");
  EXPECT_FALSE(w->cb_save->isEnabled());
}

}  // namespace
}  // namespace console_test
