/*
 * Drives the host program's windows, buttons and data-window helpers inside a live Qt application.
 * A test queues each message box it expects with the scripted responder, and a pending count of 0
 * afterwards shows that the box came up. Opening, closing and log entries collect in the
 * transcript, which tests compare in order. A modal window blocks its caller, so its steps are
 * queued on a zero timer before run_modal. Responder, transcript, handlers and the dialog hook are
 * shared by the whole process: the fixture resets the first two, and tests that install the others
 * remove them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "host/datawindow.h"
#include "host/globals.h"
#include "host/host_runtime.h"
#include "host/log_boxes.h"
#include "host/uo_button.h"
#include "host/w_login.h"
#include "host/w_main.h"
#include "host/w_mesg.h"
#include "host/w_response.h"
#include "host/window_classes.h"
#include "platform/responder.h"
#include "platform/runtime.h"
#include "support/pixels.h"

namespace {

// Every test answers its boxes from a scripted responder and starts with a
// live application and an empty transcript.
class HostWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    pb::reset_halting_for_tests();
    pb::transcript().clear();
    responder_ = std::make_shared<pb::ScriptedResponder>();
    // ADD_FAILURE marks the test failed without leaving it, so a responder failure still lets the
    // windows close in the usual way.
    responder_->set_failure_handler([](const pb::BoxRequest&, const std::string& m) { ADD_FAILURE() << m; });
    old_ = pb::set_box_responder(responder_);
  }
  void TearDown() override {
    // A box left open by a test that stopped early would otherwise still be there for the next
    // one.
    if (host::w_mesg_is_open()) host::close_w_mesg();
    // Qt destroys objects passed to deleteLater only when this event is delivered. With no event
    // loop running it has to be sent by hand, here while the scripted responder is still in place.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pb::set_box_responder(old_);
    pb::reset_halting_for_tests();
  }
  // Reduces the transcript to one string per entry, in order: the kind followed by its class, as
  // in "open w_mesg". An entry without a class field gives the kind alone, as "log" does.
  std::vector<std::string> kinds_and_classes() const {
    std::vector<std::string> out;
    for (const auto& e : pb::transcript().entries()) {
      std::string s = e.kind;
      for (const auto& [k, v] : e.fields)
        if (k == "class") s += " " + v.as_string().str();
      out.push_back(s);
    }
    return out;
  }
  std::shared_ptr<pb::ScriptedResponder> responder_;
  std::shared_ptr<pb::BoxResponder> old_;
};

// A descendant that notes, when its own clicked script runs, what the
// ancestor had done by then.
class probe_button : public host::uo_button {
 public:
  using host::uo_button::uo_button;
  std::vector<std::string> seen;

 protected:
  // The count shows the order: on the first click it is 1 if the ancestor's script has already run
  // and would be 0 if this one came first.
  void clicked_event() override {
    seen.push_back("descendant after " + std::to_string(ancestor_clicks()) + " ancestor click(s)" +
                   (hasFocus() ? ", focused" : ""));
  }
};

TEST_F(HostWindows, ButtonAncestorRunsBeforeTheDescendant) {
  pb::Window w("w_probe");
  auto* edit = new QPlainTextEdit(&w);
  auto* b = new probe_button(&w);
  b->setObjectName("cb_probe");
  w.show();
  // A widget has the focus only while its window is active, so without this the ", focused" part
  // could not appear.
  QApplication::setActiveWindow(&w);
  // The focus starts elsewhere, and Qt's click() does not move it. The button being focused in its
  // script is therefore the work of the ancestor's processing.
  edit->setFocus();
  b->click();
  b->click();
  ASSERT_EQ(b->seen.size(), 2u);
  EXPECT_EQ(b->seen[0], "descendant after 1 ancestor click(s), focused");
  EXPECT_EQ(b->seen[1], "descendant after 2 ancestor click(s), focused");
}

TEST_F(HostWindows, ButtonHandlerAndEnabling) {
  pb::Window w("w_probe");
  auto* b = new host::uo_button(&w);
  std::vector<int> order;
  // Stores the ancestor's count as it stands when the handler runs, which shows both that the
  // handler ran and that the ancestor went first.
  b->on_clicked([&] { order.push_back(b->ancestor_clicks()); });
  b->click();
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_EQ(b->uf_setenabled(false), 1);
  b->click();  // a disabled button does not react
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_EQ(b->uf_setenabled(true), 1);
  b->click();
  // The second entry is 2, not 3, so the click on the disabled button was not counted by the
  // ancestor either.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(HostWindows, ButtonErrorEndsOnlyItsScript) {
  // The installed handler turns an uncaught RuntimeError into the error box expected below, built
  // from its number 7 and its text. The exception does not come out of click().
  host::install_host_handlers();
  responder_->expect("错误", "系统运行时发生错误！\r\n错误号：7\r\n错误信息：bad value");
  pb::Window w("w_probe");
  auto* b = new host::uo_button(&w);
  b->on_clicked([] { throw pb::RuntimeError(7, "bad value"); });
  b->click();
  EXPECT_EQ(responder_->pending(), 0u);
  // The ancestor had counted the click before the handler threw, and the error does not undo that.
  EXPECT_EQ(b->ancestor_clicks(), 1);
  pb::set_runtime_error_handler(nullptr);
}

TEST_F(HostWindows, ButtonWithoutItsPictureShowsItsTip) {
  pb::Window w("w_probe");
  auto* b = new host::uo_button(&w);
  b->set_tip("取消同步");
  // Loading fails, so the tip becomes the button's text, but the picture name is still kept and
  // returned as given.
  b->set_picture("bmp\\no_such_picture.bmp");
  EXPECT_FALSE(b->picture_loaded());
  EXPECT_EQ(b->text().toStdString(), "取消同步");
  EXPECT_EQ(b->picture(), "bmp\\no_such_picture.bmp");
  b->set_tab_order(30);
  EXPECT_EQ(b->tab_order(), 30);
}

TEST_F(HostWindows, PleaseWaitBoxIsOpenUntilClosed) {
  EXPECT_FALSE(host::w_mesg_is_open());
  EXPECT_EQ(host::open_w_mesg("正在备份数据"), 1);  // returns at once
  ASSERT_TRUE(host::w_mesg_is_open());
  // Kept to compare with the window after the second open, which must change the text of this box
  // and not create another.
  host::w_mesg* box = host::w_mesg_window();
  EXPECT_EQ(box->st_msg->text().toStdString(), "正在备份数据");
  EXPECT_TRUE(box->isVisible()) << "painted before the long work starts";
  EXPECT_FALSE(box->isEnabled()) << "a pop-up that takes no input";
  EXPECT_EQ(host::open_w_mesg("正在恢复数据"), 1);
  EXPECT_EQ(host::w_mesg_window(), box) << "there is at most one box";
  EXPECT_EQ(box->st_msg->text().toStdString(), "正在恢复数据");
  EXPECT_EQ(host::close_w_mesg(), 1);
  EXPECT_FALSE(host::w_mesg_is_open());
  EXPECT_EQ(host::close_w_mesg(), -1);
  // The closed box is destroyed by a deferred deletion, so the pointer is checked for null only
  // after those events have been sent.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(host::w_mesg_window(), nullptr);
  // Two opens leave a single "open" entry, because the second only changed the text. The failed
  // second close adds nothing.
  EXPECT_EQ(kinds_and_classes(), (std::vector<std::string>{"open w_mesg", "close w_mesg"}));
}

// The box is disabled, yet its text reads in its own colours, inside a
// thin frame, and it stays above the window that opened it only.
TEST_F(HostWindows, PleaseWaitBoxReadsAsABoxOverItsWindow) {
  pb::Window opener("w_opener");
  opener.resize(600, 400);
  // The opener has to be on screen before the box, which attaches itself to it. run_modeless
  // returns without waiting for the window to close.
  pb::run_modeless(opener);
  // The second pass builds a new box after the first was destroyed, so the look and the link to
  // the opener must be set up each time.
  for (const char* text : {"正在备份数据", "正在恢复数据"}) {
    SCOPED_TRACE(text);
    host::open_w_mesg(text);
    host::w_mesg* box = host::w_mesg_window();
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->isEnabled());
    // Converting to one fixed pixel format lets the helpers compare colours whatever format the
    // grab produced.
    const QImage drawn = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const test_support::TextContrast t =
        test_support::text_contrast(drawn, box->st_msg->geometry());
    // Qt normally greys the text of a disabled widget, so this ratio guards the colours the box
    // sets for itself.
    EXPECT_GE(t.ratio, 4.5) << "text " << t.text.name().toStdString() << " on "
                            << t.background.name().toStdString();
    // Every pixel of the outermost rows and columns is the frame's, which
    // stands out from the box's face.
    const std::optional<QColor> frame = test_support::frame_color(drawn);
    ASSERT_TRUE(frame.has_value()) << "no frame along the edges";
    EXPECT_GE(test_support::contrast_ratio(*frame, t.background), 3.0)
        << frame->name().toStdString() << " on " << t.background.name().toStdString();
    EXPECT_FALSE(box->windowFlags() & Qt::WindowStaysOnTopHint) << "above every program";
    // A widget has no window handle until its native window exists, so this is asserted before the
    // handle is used.
    ASSERT_NE(box->windowHandle(), nullptr);
    // The transient parent ties the box to its opener, which keeps it above that window without
    // the stay-on-top flag.
    EXPECT_EQ(box->windowHandle()->transientParent(), opener.windowHandle());
    host::close_w_mesg();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  opener.close_window();
}

TEST_F(HostWindows, PleaseWaitBoxClosesWithTheApplication) {
  host::install_host_handlers();
  host::open_w_mesg("正在恢复数据");
  host::end_application();
  EXPECT_FALSE(host::w_mesg_is_open());
  // install_host_handlers sets process-wide handlers, and these are cleared so that later tests do
  // not run with them.
  pb::set_close_processing(nullptr);
  pb::set_runtime_error_handler(nullptr);
}

class w_probe_response : public host::w_response {
 public:
  // The base constructor finishes before this body starts, so an empty list here means the
  // ancestor added no controls of its own.
  explicit w_probe_response(std::vector<std::string>* trace) : w_response("w_probe_response"), trace_(trace) {
    trace_->push_back(control_list().empty() ? "ancestor created, no controls" : "?");
    st_1 = new QLabel("x", this);
    append_control(st_1);
    set_response_size(2194, 1404);
  }
  ~w_probe_response() override {
    // Called at the start because the base destructor runs only after this body. The trace can
    // then record that the ancestor's processing ran and emptied the list.
    response_destroy();
    trace_->push_back(destroyed_processing_ran() && control_list().empty() ? "ancestor destroyed first"
                                                                           : "?");
  }
  QLabel* st_1;

 private:
  // Points to the test's vector, which must outlive the window because the destructor still writes
  // to it.
  std::vector<std::string>* trace_;
};

TEST_F(HostWindows, ResponseWindowIsAFixedSizeDialog) {
  std::vector<std::string> trace;
  {
    // The inner block destroys the window before the trace is compared, so the destructor's entry
    // is in it.
    w_probe_response w(&trace);
    EXPECT_EQ(w.control_list().size(), 1u);
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "fixed size";
    // The size is given in the window's own units, and ux converts the width to pixels.
    EXPECT_EQ(w.width(), pb::Window::ux(2194));
    EXPECT_TRUE(w.isModal());
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  }
  EXPECT_EQ(trace, (std::vector<std::string>{"ancestor created, no controls", "ancestor destroyed first"}));
}

TEST_F(HostWindows, LoginAnsweredByTheDialogHook) {
  // The hook answers for w_login alone, and an empty optional leaves other dialogs unanswered. An
  // answered dialog still leaves its open and close entries in the transcript.
  host::set_dialog_answerer([](const std::string& name) -> std::optional<pb::Parm> {
    if (name == "w_login") return pb::string_parm("0");
    return std::nullopt;
  });
  EXPECT_EQ(host::open_w_login().str(), "0");
  host::set_dialog_answerer(nullptr);
  EXPECT_EQ(kinds_and_classes(), (std::vector<std::string>{"open w_login", "close w_login"}));
}

TEST_F(HostWindows, LoginNeedsAUserNumber) {
  host::w_login w;
  responder_->expect("提示", "请输入用户编号！");
  // Runs once the modal loop below starts. Naming the window as context drops the call if the
  // window is destroyed first.
  QTimer::singleShot(0, &w, [&] {
    // Three spaces count as no number at all, so the entry is trimmed before it is tested.
    w.sle_userno->setText("   ");
    w.cb_ok->click();  // refused: the box, and the window stays
    EXPECT_FALSE(w.is_closed());
    w.sle_userno->setText("0002");
    w.sle_password->setText("secret");
    // This click is accepted and closes the window, which ends run_modal and gives the result "1".
    w.cb_ok->click();
  });
  pb::Parm r = pb::run_modal(w);
  EXPECT_EQ(r.string_parm.str(), "1");
  EXPECT_EQ(host::gs_userno.str(), "0002");
  // The window is a local object, so its fields can still be read after it has closed.
  EXPECT_TRUE(w.sle_password->text().isEmpty()) << "the password is not kept";
  EXPECT_EQ(responder_->pending(), 0u);
}

TEST_F(HostWindows, MainFrameTitleToolbarAndSheets) {
  host::w_main m;
  pb::run_modeless(m);
  ASSERT_EQ(host::main_window(), &m);
  m.set_title("Kestrin(梅岭区_梅岭街道_梅岭社区, 编号3201)");
  EXPECT_EQ(m.title().str(), "Kestrin(梅岭区_梅岭街道_梅岭社区, 编号3201)");
  EXPECT_EQ(m.windowTitle().toStdString(), m.title().str());

  ASSERT_NE(host::w_tabsheet(), nullptr) << "the standing sheet opens with the frame";
  EXPECT_EQ(m.getactivesheet(), host::w_tabsheet());
  // With only the standing sheet open there is nothing for the close item to do. It becomes
  // enabled once the report opens.
  EXPECT_FALSE(m.dw_tool->is_enabled("p_close"));

  pb::Window* report = m.open_report("月报");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(m.getactivesheet()->class_name(), "w_mainreport");
  EXPECT_TRUE(m.dw_tool->is_enabled("p_preview"));
  EXPECT_TRUE(m.dw_tool->is_enabled("p_close"));
  EXPECT_EQ(m.dw_tool->uf_setenabled("p_preview", false), 1);
  EXPECT_EQ(m.dw_tool->uf_setenabled("p_close", false), 1);
  EXPECT_FALSE(m.dw_tool->is_enabled("p_close"));
  // An unknown item name gives -1, where a known one gives 1.
  EXPECT_EQ(m.dw_tool->uf_setenabled("p_nothing", false), -1);

  // What the backup window's wf_close_window does with them.
  host::w_tabsheet()->close_window();
  // Closing the standing sheet clears its global pointer while the report stays as the active
  // sheet. Closing that too leaves no active sheet and no tabs.
  EXPECT_EQ(host::w_tabsheet(), nullptr);
  ASSERT_NE(m.getactivesheet(), nullptr);
  m.getactivesheet()->close_window();
  EXPECT_EQ(m.getactivesheet(), nullptr);
  EXPECT_EQ(m.tab_sheets->count(), 0);

  m.close_window();
  // The frame object still exists here, so it is closing, not destruction, that clears the
  // pointer.
  EXPECT_EQ(host::main_window(), nullptr);
}

TEST_F(HostWindows, MainTitleFromTheSettings) {
  host::gs_district = "梅岭区";
  host::gs_street = "梅岭街道";
  host::gs_commname = "梅岭社区";
  host::gs_commno = "3201";
  EXPECT_EQ(host::main_title_from_settings().str(), "Kestrin社区管理信息系统(梅岭区_梅岭街道_梅岭社区, 编号3201)");
  // Only the district becomes null. Its place in the title is empty but the underscore after it
  // remains.
  host::gs_district = pb::null;
  EXPECT_EQ(host::main_title_from_settings().str(), "Kestrin社区管理信息系统(_梅岭街道_梅岭社区, 编号3201)")
      << "a null setting shows as empty, never as a missing title";
}

// A window whose log box is written while it runs.
class w_logger : public pb::Window {
 public:
  explicit w_logger(bool refuse) : pb::Window("w_logger"), refuse_(refuse) {
    mle_status = new QPlainTextEdit(this);
    mle_status->setObjectName("mle_status");
    host::register_log_box(this, mle_status);
  }
  // The text is added during opening. When refusing, the window also closes from here, before
  // run_modal would show it.
  void open_event() override {
    mle_status->appendPlainText("第一行");
    if (refuse_) {
      mle_status->appendPlainText("拒绝");
      close_window();
    }
  }
  QPlainTextEdit* mle_status;

 private:
  bool refuse_;
};

// Gives the entry's text field, or "?" when it has none, which then fails the caller's comparison
// visibly.
std::string log_text(const pb::TranscriptEntry& e) {
  for (const auto& [k, v] : e.fields)
    if (k == "text") return v.as_string().str();
  return "?";
}

TEST_F(HostWindows, LogBoxFinalTextIsRecordedWhenItsWindowCloses) {
  {
    w_logger w(false);
    QTimer::singleShot(0, &w, [&] {
      w.mle_status->appendPlainText("最后一行");
      w.close_window();
    });
    pb::run_modal(w);
  }
  {
    w_logger refused(true);  // closes in its open event: never shown
    pb::run_modal(refused);
  }
  auto k = kinds_and_classes();
  // Each window's log entry follows its close entry, so the recorded text includes lines added
  // just before closing. The log entries are therefore at indexes 2 and 5.
  ASSERT_EQ(k, (std::vector<std::string>{"open w_logger", "close w_logger", "log", "open w_logger",
                                         "close w_logger", "log"}));
  EXPECT_EQ(log_text(pb::transcript().entries()[2]), "第一行\n最后一行");
  EXPECT_EQ(log_text(pb::transcript().entries()[5]), "第一行\n拒绝");
}

TEST_F(HostWindows, DataWindowHelpersForTheSurveyForm) {
  host::SimpleDataWindow dw;
  // The columns are added out of tab order on purpose: by tabsequence nettype comes first with 10
  // and the hidden commno last with 40. A tag of "1" makes gf_columnverify demand a value.
  dw.add_column("commno", {{"tag", "2"}, {"visible", "0"}, {"tabsequence", "40"}});
  dw.add_column("nettype", {{"tag", "1"}, {"tabsequence", "10"}});
  dw.add_column("wholemonth", {{"tag", ""}, {"tabsequence", "30"}});
  dw.add_column("monthhour", {{"tag", ""}, {"tabsequence", "20"}});
  // The label named after the column with _t supplies the name in the message, without its colon.
  // The monthhour column has no such label, so its own name is shown.
  dw.add_text("nettype_t", "上网方式:");
  long row = dw.insert_row();
  dw.set_item(row, "commno", "3201");

  EXPECT_EQ(host::gf_dwcolorinit(dw), 1);
  // Asked for as CommNo although added as commno, so column names are matched without regard to
  // case.
  EXPECT_EQ(dw.Describe("CommNo.background.color"), std::to_string(host::kReadOnlyColor));
  EXPECT_EQ(dw.Describe("nettype.background.color"), std::to_string(host::kEnterableColor));
  EXPECT_NE(dw.Describe("CommNo.background.color"), dw.Describe("nettype.background.color"));

  EXPECT_EQ(host::gf_setfirstcolumn(dw), 1);
  EXPECT_EQ(dw.GetColumnName(), "nettype") << "the first enterable column in tab order";
  EXPECT_TRUE(dw.has_focus());

  responder_->expect("提示", "上网方式不能为空！");
  // The result is 1 when a required field is empty, after showing the box, and 0 when nothing is
  // missing.
  EXPECT_EQ(host::gf_columnverify(dw), 1);
  EXPECT_EQ(responder_->pending(), 0u);

  // No item has been stored for nettype yet, so the check must take account of the text being
  // typed in the current column.
  dw.set_pending_text("1");  // still being typed in the current field
  EXPECT_EQ(host::gf_columnverify(dw), 0);
  dw.SetColumn("monthhour");
  dw.set_item(row, "nettype", "1");
  EXPECT_EQ(host::gf_columnverify(dw), 0);
  // Modify returns an empty string on success. Giving monthhour the tag "1" turns the same empty
  // field into a required one.
  EXPECT_EQ(dw.Modify("monthhour.tag='1'"), "");
  responder_->expect("提示", "monthhour不能为空！");
  EXPECT_EQ(host::gf_columnverify(dw), 1);
  EXPECT_EQ(dw.Modify("monthhour.protect='1'"), "");
  EXPECT_EQ(host::gf_columnverify(dw), 0) << "a locked field is not checked";
}

}  // namespace
