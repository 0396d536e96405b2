// The network-condition survey form: its definitions, opening, edit rules,
// save, restore and close.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>

#include "console/dw_control.h"
#include "console/dw_definitions.h"
#include "console/w_netcondition.h"
#include "console_fixture.h"
#include "host/datawindow.h"
#include "host/uo_button.h"

namespace console_test {
namespace {

using console::DataWindowControl;
using console::w_netcondition;

// A plain TEST without the fixture: it reads the definition tables alone, so a wrong name, tag or
// text shows up here apart from any behaviour of the form.
TEST(ConsoleSurveyDefinitions, FormAndListDefinitions) {
  const auto& d = console::d_netcondition();
  // Fatal on purpose: the loop below and the indexed checks after it read columns 0 to 3, and a
  // shorter list would be read past its end.
  ASSERT_EQ(d.columns.size(), 4u);
  const std::vector<std::string> names = {"commno", "nettype", "wholemonth", "monthhour"};
  const std::vector<std::string> tags = {"2", "1", "", ""};
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(d.columns[i].name, names[i]);
    auto it = d.columns[i].properties.find("tag");
    // A column may carry no tag property at all; that counts the same as an empty tag.
    EXPECT_EQ(it == d.columns[i].properties.end() ? "" : it->second, tags[i]) << names[i];
  }
  // Every row of the table: no argument, no filter, no order.
  EXPECT_EQ(d.retrieve.find("WHERE"), std::string::npos);
  EXPECT_EQ(d.retrieve.find("ORDER"), std::string::npos);
  EXPECT_NE(d.retrieve.find("FROM ts_netcondition"), std::string::npos);
  EXPECT_EQ(d.update_table, "ts_netcondition");
  EXPECT_EQ(d.key_columns, std::vector<std::string>{"commno"});
  // wholemonth is left out of the written columns. The choice survives a save through the hours:
  // 40 stored hours read back as "1", 0 hours as "0".
  EXPECT_EQ(d.updatable_columns, (std::vector<std::string>{"nettype", "monthhour"}));
  EXPECT_EQ(d.columns[1].dddw_name, "dddw_netstatus");
  EXPECT_EQ(d.columns[2].code_table,
            (std::vector<std::pair<std::string, std::string>>{{"不限时或按时计费", "0"},
                                                              {"限时包月", "1"}}));
  EXPECT_EQ(d.columns[3].mask_digits, 2);
  EXPECT_EQ(d.detail_height, 456);
  EXPECT_EQ(d.font_points, 9);
  EXPECT_EQ(d.font_charset, 134);
  ASSERT_EQ(d.texts.size(), 3u);
  EXPECT_EQ(d.texts[0].text, "上网方式:");
  EXPECT_EQ(d.texts[1].text, "计费方式:");
  EXPECT_EQ(d.texts[2].text, "（小时/月）");

  const auto& l = console::dddw_netstatus();
  EXPECT_EQ(l.retrieve, "SELECT ts_nettype.nettype, ts_nettype.netstatus FROM ts_nettype");
  EXPECT_EQ(l.update_table, "ts_nettype");
  // The colour is one integer, red + 256 * green + 65536 * blue; 235, 245, 245 gives 16119275.
  EXPECT_EQ(l.row_background, 235 + 256 * 245 + 65536 * 245);
  // Compares addresses, not contents: the lookup by name has to hand out the same object as the
  // accessor. An unknown name gives a null pointer.
  EXPECT_EQ(console::find_definition("dddw_netstatus"), &l);
  EXPECT_EQ(console::find_definition("d_other"), nullptr);
}

// Drives the form through its widgets, as an operator would, and logs the itemchanged events on
// the way. Tests then compare three places: the widget, the form's own value (item) and the table
// (stored).
class ConsoleSurvey : public ConsoleFixture {
 public:
  // The form is closed and destroyed before the base fixture is torn down. Many tests have closed
  // it already, and a test that stopped early may have none, hence both conditions.
  void TearDown() override {
    if (form && !form->is_closed()) form->close_window();
    form.reset();
    ConsoleFixture::TearDown();
  }
  // May be called again within a test: the new form replaces the previous one and the log starts
  // empty. The handler is wrapped before the form runs, so an event raised while opening would be
  // logged too.
  void open_form() {
    form = std::make_unique<w_netcondition>();
    changes.clear();
    // Keeps a copy of the form's own handler. Calling form->dw_1->itemchanged from inside the
    // wrapper would call the wrapper again without end. The handler's result is passed back, so
    // logging does not alter what the control does with the entry.
    auto rules = form->dw_1->itemchanged;
    form->dw_1->itemchanged = [this, rules](long row, const std::string& col,
                                            const pb::String& data) {
      changes.push_back(col + "=" + data.str());
      return rules(row, col, data);
    };
    pb::run_modeless(*form);
    ASSERT_FALSE(form->is_closed());
  }
  DataWindowControl& dw() { return *form->dw_1; }
  // The operator picks an access type from the list by its shown text.
  void pick_type(const std::string& shown) {
    QComboBox* list = dw().list("nettype");
    const int index = list->findText(QString::fromStdString(shown));
    // A fatal assertion in a helper leaves the helper, not the test. Here it keeps an index of -1,
    // the result for an unknown text, from being selected.
    ASSERT_GE(index, 0) << shown;
    list->setCurrentIndex(index);
    // Qt sends activated for a user's choice but not for setCurrentIndex, so the signal is raised
    // by hand.
    emit list->activated(index);
  }
  // The operator clicks a billing option (0 or 1).
  void pick_billing(int option) { dw().option("wholemonth", option)->click(); }
  // Selecting the text first makes the insertion replace it, and an empty string clears the field.
  // insert() is subject to the field's validator, which setText() would bypass. The Return key
  // completes the entry.
  void type_hours(const QString& hours) {
    QLineEdit* e = dw().edit("monthhour");
    e->setFocus();
    e->selectAll();
    e->insert(hours);
    press(e, Qt::Key_Return);
  }
  // The value held by the form, which differs from the table between an edit and its save. Rows
  // count from 1.
  std::string item(const std::string& col, long row = 1) {
    return dw().GetItemString(row, col).str();
  }
  std::string describe(const std::string& p) { return dw().Describe(p); }
  // Reads over the business connection itself, so it would also see a write not yet committed.
  // Tests that must prove a commit open a second connection instead.
  std::string stored(const std::string& col, const std::string& commno = kCommno) {
    return text(host::sqlca(), "SELECT " + col + " FROM ts_netcondition WHERE commno = ?",
                {pb::Value(commno)})
        .str();
  }
  std::unique_ptr<w_netcondition> form;
  // Entries in the form "column=value", in the order raised since the last open_form.
  std::vector<std::string> changes;
};

TEST_F(ConsoleSurvey, WindowAndControls) {
  open_form();
  EXPECT_EQ(form->windowTitle().toStdString(), "网络状况调查");
  EXPECT_TRUE(form->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(form->size(), QSize(pb::Window::ux(1582), pb::Window::uy(792)));
  struct B {
    host::uo_button* b;
    const char* picture;
    const char* tip;
    int x;
    bool own_size;
  };
  for (const B& b : {B{form->cb_exit, "bmp\\cb_exit.bmp", "关闭窗口(Esc)", 1170, false},
                     B{form->cb_roll, "bmp\\cb_roll.bmp", "还原数据(Ctrl+U)", 777, false},
                     B{form->cb_save, "bmp\\cb_save.bmp", "保存数据(Ctrl+S)", 384, true}}) {
    EXPECT_EQ(b.b->picture(), b.picture);
    // The installation's picture, whole on the button's face; the save
    // button's at its own size.
    EXPECT_TRUE(b.b->picture_loaded());
    EXPECT_EQ(b.b->original_size(), b.own_size) << b.picture;
    // Equal sizes mean that the whole pixmap is drawn, neither cut nor scaled to a different size.
    EXPECT_EQ(b.b->picture_rect().size(), b.b->pixmap().size()) << b.picture;
    // The face shrunk by two pixels on each side must still hold the picture, which keeps it clear
    // of the button's edge.
    EXPECT_TRUE(b.b->rect().adjusted(2, 2, -2, -2).contains(b.b->picture_rect())) << b.picture;
    EXPECT_EQ(b.b->toolTip().toStdString(), b.tip);
    EXPECT_EQ(b.b->geometry(), QRect(pb::Window::ux(b.x), pb::Window::uy(572),
                                     pb::Window::ux(279), pb::Window::uy(96)));
  }
  EXPECT_EQ(form->dw_1->geometry(), QRect(pb::Window::ux(37), pb::Window::uy(44),
                                          pb::Window::ux(1504), pb::Window::uy(488)));
}

TEST_F(ConsoleSurvey, OpeningShowsTheRecord) {
  open_form();
  EXPECT_EQ(dw().RowCount(), 1);
  EXPECT_EQ(item("commno"), kCommno);
  EXPECT_EQ(dw().list("nettype")->currentText().toStdString(), "ADSL宽带");
  // The list in code order with its texts.
  const auto entries = dw().list_entries("nettype");
  // front() and back() below are undefined on an empty list, so the size check has to be fatal.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries.front(), (std::pair<std::string, std::string>{"0", "未接入互联网"}));
  EXPECT_EQ(entries.back().first, "4");
  // Stored without hours: billed without a limit.
  EXPECT_EQ(item("wholemonth"), "0");
  EXPECT_TRUE(dw().option("wholemonth", 0)->isChecked());
  EXPECT_FALSE(dw().option("wholemonth", 1)->isChecked());
  EXPECT_EQ(dw().edit("monthhour")->text().toStdString(), "0");
  // The host's helpers: colours by kind, the cursor in the first field.
  EXPECT_EQ(describe("commno.background.color"), std::to_string(host::kReadOnlyColor));
  EXPECT_EQ(describe("nettype.background.color"), std::to_string(host::kEnterableColor));
  EXPECT_EQ(dw().GetColumnName(), "nettype");
  // Every visible field enterable, with the definition's tags.
  EXPECT_TRUE(dw().field("commno")->isHidden());
  for (const char* c : {"nettype", "wholemonth", "monthhour"}) {
    EXPECT_TRUE(dw().field(c)->isEnabled()) << c;
    EXPECT_FALSE(dw().field(c)->isHidden()) << c;
  }
  EXPECT_EQ(describe("commno.tag"), "2");
  EXPECT_EQ(describe("nettype.tag"), "1");
  EXPECT_EQ(describe("wholemonth.tag"), "");
  EXPECT_EQ(describe("monthhour.tag"), "");
  EXPECT_FALSE(dw().text_object("nettype_t")->isHidden());
  // Tab order: access type, hours, billing.
  form->activateWindow();
  // Activation arrives as an event; it is handled before the focus is placed and Tab is pressed.
  QApplication::processEvents();
  dw().list("nettype")->setFocus(Qt::OtherFocusReason);
  press(dw().list("nettype"), Qt::Key_Tab);
  EXPECT_EQ(form->focusWidget(), dw().edit("monthhour"));
  press(dw().edit("monthhour"), Qt::Key_Tab);
  EXPECT_EQ(form->focusWidget(), dw().option("wholemonth", 0));
  EXPECT_TRUE(changes.empty()) << "reading raises no itemchanged";
}

// One step of the operator and the state of the billing fields after it.
struct RuleStep {
  const char* name;
  std::function<void(ConsoleSurvey&)> act;
  // For protect, "1" means locked and "0" open. A tag of "1" makes the field required at the save,
  // an empty one leaves it optional.
  std::string wholemonth_protect, wholemonth_tag, monthhour_protect, monthhour_tag;
  std::string wholemonth, monthhour;
  // The column whose background the hours field must share: commno stands for the read-only
  // colour, nettype for the enterable one.
  std::string monthhour_color_of;  // "commno" or "nettype"
};

TEST_F(ConsoleSurvey, EditRules) {
  open_form();
  // The steps build on each other and cannot be reordered. After "hours typed" the record holds 1
  // and 30; choosing no access resets both to 0 and locks both fields. Another access type then
  // reopens billing and makes it required, but the hours stay locked until the package is chosen
  // again.
  const std::vector<RuleStep> steps = {
      {"hours package chosen", [](ConsoleSurvey& t) { t.pick_billing(1); }, "0", "", "0", "1",
       "1", "0", "nettype"},
      {"hours typed", [](ConsoleSurvey& t) { t.type_hours("30"); }, "0", "", "0", "1", "1", "30",
       "nettype"},
      {"no internet access", [](ConsoleSurvey& t) { t.pick_type("未接入互联网"); }, "1", "", "1",
       "", "0", "0", "commno"},
      {"another access type", [](ConsoleSurvey& t) { t.pick_type("光纤专线"); }, "0", "1", "1",
       "", "0", "0", "commno"},
      {"hours package again", [](ConsoleSurvey& t) { t.pick_billing(1); }, "0", "1", "0", "1",
       "1", "0", "nettype"},
      {"no limit", [](ConsoleSurvey& t) { t.pick_billing(0); }, "0", "1", "1", "", "0", "0",
       "commno"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.act(*this);
    EXPECT_EQ(describe("wholemonth.protect"), s.wholemonth_protect);
    EXPECT_EQ(describe("wholemonth.tag"), s.wholemonth_tag);
    EXPECT_EQ(describe("monthhour.protect"), s.monthhour_protect);
    EXPECT_EQ(describe("monthhour.tag"), s.monthhour_tag);
    EXPECT_EQ(item("wholemonth"), s.wholemonth);
    EXPECT_EQ(item("monthhour"), s.monthhour);
    EXPECT_EQ(describe("monthhour.background.color"),
              describe(s.monthhour_color_of + ".background.color"));
    // The protect property and the widget must agree: a locked column has a disabled field.
    EXPECT_EQ(dw().field("wholemonth")->isEnabled(), s.wholemonth_protect == "0");
    EXPECT_EQ(dw().field("monthhour")->isEnabled(), s.monthhour_protect == "0");
  }
  // Only the operator's changes raised itemchanged, never the rules' writes.
  EXPECT_EQ(changes, (std::vector<std::string>{"wholemonth=1", "monthhour=30", "nettype=0",
                                               "nettype=2", "wholemonth=1", "wholemonth=0"}));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ConsoleSurvey, LockedFieldsTakeNoInput) {
  open_form();
  pick_type("未接入互联网");
  pick_billing(1);  // disabled: the click does nothing
  EXPECT_EQ(item("wholemonth"), "0");
  // An entry offered to the control directly is refused as well, so the lock does not depend on
  // the disabled widget alone.
  EXPECT_FALSE(dw().choose("monthhour", "5"));
  EXPECT_EQ(changes, std::vector<std::string>{"nettype=0"});
}

TEST_F(ConsoleSurvey, HoursTakeAtMostTwoDigits) {
  open_form();
  pick_billing(1);
  type_hours("123");
  EXPECT_EQ(item("monthhour"), "12");
  type_hours("7x");  // not digits only: the mask refuses it
  // The text is refused as a whole and the old value returns; had the digit been kept, the item
  // would now be 7.
  EXPECT_EQ(item("monthhour"), "12");
  type_hours("7");
  EXPECT_EQ(item("monthhour"), "7");
}

TEST_F(ConsoleSurvey, SaveWithoutChangeCommitsAndCloses) {
  open_form();
  // A write of the business connection still open: the save's commit ends
  // the transaction, also when the form itself writes nothing.
  host::sqlca().Execute("UPDATE TS_SysInit SET CommName = 'committed by the save'");
  ASSERT_EQ(host::sqlca().SQLCode, 0) << host::sqlca().SQLErrText;
  form->cb_save->click();
  EXPECT_TRUE(form->is_closed());
  EXPECT_EQ(stored("nettype"), "1");
  EXPECT_TRUE(boxes().empty());
  // Undoes whatever the save left open. Without the commit, the name would be back to its old
  // value when the second connection reads it.
  host::sqlca().Rollback();
  pb::Transaction other;
  connect(other, "vorel");
  EXPECT_EQ(text(other, "SELECT CommName FROM TS_SysInit").str(), "committed by the save");
}

TEST_F(ConsoleSurvey, SavedRecordReadsBackAsSaved) {
  open_form();
  pick_type("光纤专线");
  pick_billing(1);
  type_hours("40");
  form->cb_save->click();
  ASSERT_TRUE(form->is_closed());
  // Committed: another connection sees it.
  pb::Transaction other;
  connect(other, "vorel");
  EXPECT_EQ(text(other, "SELECT nettype FROM ts_netcondition").str(), "2");
  EXPECT_EQ(text(other, "SELECT monthhour FROM ts_netcondition").str(), "40");
  // The form opens on the choice it was saved with.
  open_form();
  // The billing choice itself was not written; it comes back as 1 because 40 hours are stored.
  EXPECT_EQ(item("wholemonth"), "1");
  EXPECT_TRUE(dw().option("wholemonth", 1)->isChecked());
  EXPECT_EQ(dw().list("nettype")->currentText().toStdString(), "光纤专线");
  // And back to no limit: 0 hours, read back as no limit.
  pick_billing(0);
  form->cb_save->click();
  ASSERT_TRUE(form->is_closed());
  EXPECT_EQ(stored("monthhour"), "0");
  open_form();
  EXPECT_EQ(item("wholemonth"), "0");
}

TEST_F(ConsoleSurvey, PendingEntryIsTakenInBySave) {
  open_form();
  pick_billing(1);
  QLineEdit* e = dw().edit("monthhour");
  e->setFocus();
  e->selectAll();
  e->insert("15");  // not yet completed
  // click() from code does not move the focus, so the edit box has not completed its entry by
  // losing it. The save has to take in the 15 itself before it writes.
  form->cb_save->click();
  ASSERT_TRUE(form->is_closed());
  EXPECT_EQ(stored("monthhour"), "15");
  // The late entry went through itemchanged like a completed one, so the edit rules saw it.
  EXPECT_EQ(changes.back(), "monthhour=15");
}

TEST_F(ConsoleSurvey, RequiredFieldStopsTheSave) {
  open_form();
  pick_billing(1);  // the hours become required
  type_hours("");
  // The answer is queued before the click that brings up the box. The message starts with the text
  // shown beside the hours field, the third text of the definition.
  expect_box("提示", "（小时/月）不能为空！");
  form->cb_save->click();
  // Nothing left in the queue proves that the expected box was really shown.
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_FALSE(form->is_closed());
  EXPECT_EQ(stored("monthhour"), "0") << "nothing written";
  EXPECT_EQ(dw().GetColumnName(), "monthhour");
}

TEST_F(ConsoleSurvey, FailedUpdateRollsBackAndKeepsTheEntries) {
  // Two records; the second refuses its update after the first was written.
  exec(host::sqlca(), "INSERT INTO ts_netcondition VALUES ('3202', '1', 0)");
  // In SQLite, RAISE(ABORT) undoes the failing statement but leaves the transaction open with the
  // first record's update in it. Taking that update back is therefore up to the form's own
  // rollback.
  exec(host::sqlca(),
       "CREATE TRIGGER refuse_3202 BEFORE UPDATE ON ts_netcondition WHEN old.commno = '3202' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  open_form();
  ASSERT_EQ(dw().RowCount(), 2);
  pick_type("电话拨号");
  // Picks go to the current row, so the form has to stand on row 2 before the second one. A result
  // of 1 means that the scroll succeeded.
  ASSERT_EQ(dw().ScrollToRow(2), 1);
  pick_type("无线上网");
  expect_box("警告信息", console::kSaveFailedText);
  form->cb_save->click();
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_FALSE(form->is_closed());
  EXPECT_EQ(stored("nettype"), "1") << "the first record's write was rolled back";
  // The inserted record is still there, so the rollback reached back to the save's own writes and
  // not to the test's preparation.
  EXPECT_EQ(stored("nettype", "3202"), "1");
  EXPECT_EQ(item("nettype", 1), "3");
  EXPECT_EQ(item("nettype", 2), "4");
  // Both rows still count as modified after the failure. That is what lets the second click below
  // write them again without any new entry.
  EXPECT_EQ(dw().ModifiedCount(), 2);
  // Corrected (the refusal removed), the same entries save.
  exec(host::sqlca(), "DROP TRIGGER refuse_3202");
  form->cb_save->click();
  EXPECT_TRUE(form->is_closed());
  EXPECT_EQ(stored("nettype"), "3");
  EXPECT_EQ(stored("nettype", "3202"), "4");
}

TEST_F(ConsoleSurvey, RecordGoneSinceReadingFailsTheSave) {
  open_form();
  exec(host::sqlca(), "DELETE FROM ts_netcondition");
  pick_type("光纤专线");
  // An UPDATE that matches no row is not an SQL error. The save has to notice that nothing was
  // updated and report it as a failure.
  expect_box("警告信息", console::kSaveFailedText);
  form->cb_save->click();
  EXPECT_FALSE(form->is_closed());
  EXPECT_EQ(item("nettype"), "2");
}

TEST_F(ConsoleSurvey, RestoreBringsBackStoredValuesButKeepsLocks) {
  open_form();
  pick_type("未接入互联网");
  ASSERT_EQ(describe("monthhour.protect"), "1");
  // Restoring puts the values back without applying the edit rules: the access type is 1 again,
  // yet both billing fields keep the locks set by the choice of 0.
  form->cb_roll->click();
  EXPECT_EQ(item("nettype"), "1");
  EXPECT_EQ(dw().list("nettype")->currentText().toStdString(), "ADSL宽带");
  EXPECT_EQ(dw().ModifiedCount(), 0);
  EXPECT_EQ(describe("monthhour.protect"), "1");
  EXPECT_EQ(describe("wholemonth.protect"), "1");
  EXPECT_EQ(describe("monthhour.background.color"), describe("commno.background.color"));
  // Tags set by the rules stay too: the definition's own tags ("") are not
  // put back.
  pick_type("光纤专线");
  pick_billing(1);
  ASSERT_EQ(describe("wholemonth.tag"), "1");
  ASSERT_EQ(describe("monthhour.tag"), "1");
  form->cb_roll->click();
  EXPECT_EQ(item("nettype"), "1");
  // Billing is back at 0, but the hours stay open and required as the package choice left them, a
  // combination that picking 0 by hand would not give.
  EXPECT_EQ(item("wholemonth"), "0");
  EXPECT_EQ(describe("wholemonth.tag"), "1");
  EXPECT_EQ(describe("monthhour.tag"), "1");
  EXPECT_EQ(describe("monthhour.protect"), "0");
  EXPECT_EQ(describe("monthhour.background.color"), describe("nettype.background.color"));
  EXPECT_TRUE(boxes().empty()) << "dropped without a question";
}

// The locks come from a change, not from the stored value: a record read with type 0 opens with
// both billing fields enabled.
TEST_F(ConsoleSurvey, StoredNoAccessOpensEnterable) {
  exec(host::sqlca(), "UPDATE ts_netcondition SET nettype = '0'");
  open_form();
  EXPECT_TRUE(dw().field("wholemonth")->isEnabled());
  EXPECT_TRUE(dw().field("monthhour")->isEnabled());
  pick_type("未接入互联网");  // the same value again: no change
  EXPECT_TRUE(changes.empty());
  // Moving away first makes the next pick of no access a real change, which runs the rules and
  // locks the hours.
  pick_type("ADSL宽带");
  pick_type("未接入互联网");
  EXPECT_FALSE(dw().field("monthhour")->isEnabled());
}

TEST_F(ConsoleSurvey, EmptyTableShowsNothingAndSavesNothing) {
  exec(host::sqlca(), "DELETE FROM ts_netcondition");
  open_form();
  EXPECT_EQ(dw().RowCount(), 0);
  for (const char* t : {"nettype_t", "wholemonth_t", "monthhour_t"})
    EXPECT_TRUE(dw().text_object(t)->isHidden()) << t;
  for (const char* c : {"nettype", "wholemonth", "monthhour"})
    EXPECT_TRUE(dw().field(c)->isHidden()) << c;
  // No box is expected here: with no row there is no required field to miss, and the save closes
  // the form as a success.
  form->cb_save->click();
  EXPECT_TRUE(form->is_closed());
  EXPECT_EQ(count(host::sqlca(), "SELECT count(*) FROM ts_netcondition"), 0);
}

TEST_F(ConsoleSurvey, RulesWriteIntoTheRecordBeingEdited) {
  // Different hours in the two records show which one the rules write to: the second goes from 10
  // to 0, while a write to the wrong row would turn the 20 into 0.
  exec(host::sqlca(), "UPDATE ts_netcondition SET monthhour = 20");
  exec(host::sqlca(), "INSERT INTO ts_netcondition VALUES ('3202', '1', 10)");
  open_form();
  ASSERT_EQ(dw().RowCount(), 2);
  EXPECT_FALSE(dw().scroll_bar()->isHidden()) << "the rows can be scrolled";
  ASSERT_EQ(dw().ScrollToRow(2), 1);
  pick_type("未接入互联网");
  EXPECT_EQ(item("monthhour", 2), "0");
  EXPECT_EQ(item("wholemonth", 2), "0");
  EXPECT_EQ(item("monthhour", 1), "20") << "the first record keeps its hours";
  form->cb_save->click();
  ASSERT_TRUE(form->is_closed());
  EXPECT_EQ(stored("monthhour"), "20");
  EXPECT_EQ(stored("monthhour", "3202"), "0");
  EXPECT_EQ(stored("nettype", "3202"), "0");
}

TEST_F(ConsoleSurvey, CloseDropsUnsavedEntries) {
  // Both ways of closing start from the same stored record, since the first round must leave the
  // table unchanged.
  for (int how = 0; how < 2; ++how) {
    open_form();
    pick_type("光纤专线");
    if (how == 0)
      form->cb_exit->click();
    else
      form->close();  // the title bar's close box
    // Lets events queued by the closing run before the state is checked.
    QApplication::processEvents();
    EXPECT_TRUE(form->is_closed());
    EXPECT_EQ(stored("nettype"), "1");
  }
  EXPECT_TRUE(boxes().empty());
}

}  // namespace
}  // namespace console_test
