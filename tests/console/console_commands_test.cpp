// The console's start, help, close and survey buttons.
#include "console/w_netcondition.h"
#include "console_fixture.h"
#include "host/uo_button.h"
#include "platform/soap/soap.h"
#include "support/network.h"

namespace console_test {
namespace {

using test_support::closed_port;

// Presses the console's buttons inside the test process and checks what follows through the boxes
// shown, the transcript and the list of open windows. The start button has to ask this question
// before a session window opens. Tests that meet a modal window arm a timer callback first,
// because the call that opens the window does not return until it is closed. The other tests drive
// a console opened without blocking and close it themselves at the end.
const char* kConfirmation = " 确认要【上传全部业务数据】吗？";

class ConsoleCommands : public ConsoleFixture {
 public:
  // Adds one for each transcript entry of that window class. The fixture clears the transcript in
  // SetUp, so the count covers the current test alone.
  int opened(const std::string& cls) {
    int n = 0;
    for (const auto& e : entries("open")) n += field(e, "class") == cls;
    return n;
  }
};

TEST_F(ConsoleCommands, StartAnsweredNoOpensNoSession) {
  auto w = open_console();
  ASSERT_FALSE(w->is_closed());
  for (int press = 0; press < 2; ++press) {
    // Answer 2 is the No button, and the second pass shows that a refusal does not stop the
    // question from coming again.
    expect_box("提示", kConfirmation, 2);
    w->p_halvoryro->click();
    EXPECT_EQ(responder_->pending(), 0u);
  }
  // The question: yes/no, no preselected.
  ASSERT_EQ(responder_->seen().size(), 2u);
  EXPECT_EQ(responder_->seen()[0].buttons, pb::Buttons::YesNo);
  EXPECT_EQ(responder_->seen()[0].default_button, 2);
  EXPECT_EQ(opened("w_dbsync"), 0);
  EXPECT_FALSE(w->is_closed());
  EXPECT_EQ(w->p_halvoryro->ancestor_clicks(), 2) << "the ancestor's handling ran first";
  w->close_window();
}

TEST_F(ConsoleCommands, StartAnsweredYesRunsTheSessionOverTheConsole) {
  // The central service is not reachable: the session window opens, reports
  // and closes; the console is back unchanged.
  pb::SoapSettings s;
  // Short limits keep the failing connection from holding up the test. The settings outlive this
  // console, so they are reset after the press.
  s.connect_timeout_ms = 500;
  s.total_timeout_ms = 1000;
  s.wsdl_timeout_ms = 500;
  pb::set_soap_settings(s);
  exec(host::sqlca(), "UPDATE TS_SysInit SET CenterIp = '127.0.0.1', CenterPort = ?",
       {pb::Value(std::to_string(closed_port()))});
  auto w = open_console();
  ASSERT_FALSE(w->is_closed());
  const std::string port = w->em_5->text().toStdString();
  // Boxes edited but not saved do not reach the session.
  w->cb_modify->click();
  type_into(w->em_1, "10");
  const pb::String ip_before = host::gs_centerip;
  // The confirmation is expected by its exact text; accept_any then answers the session's own
  // boxes with 1.
  expect_box("提示", kConfirmation, 1);
  responder_->accept_any(1);  // whatever the session itself reports
  w->p_halvoryro->click();
  // Makes the responder strict again, so the second press below must match its expected box.
  responder_->accept_any(std::nullopt);
  pb::reset_soap_settings();
  EXPECT_EQ(opened("w_dbsync"), 1);
  EXPECT_EQ(pb::find_open_window("w_dbsync"), nullptr);
  EXPECT_FALSE(w->is_closed());
  EXPECT_EQ(host::gs_centerip.str(), ip_before.str());
  EXPECT_EQ(w->em_5->text().toStdString(), port);
  // The unsaved 10 stays in the box while gs_centerip keeps its old value.
  EXPECT_EQ(w->em_1->text().toStdString(), "10");
  // A second press asks again.
  expect_box("提示", kConfirmation, 2);
  w->p_halvoryro->click();
  EXPECT_EQ(responder_->pending(), 0u);
  w->close_window();
}

TEST_F(ConsoleCommands, HelpOpensTheKeywordEveryTime) {
  auto w = open_console();
  ASSERT_FALSE(w->is_closed());
  w->cb_help->click();
  w->cb_help->click();
  // The fixture's help opener opens nothing, so the requests are read from the transcript.
  const auto help = entries("help");
  ASSERT_EQ(help.size(), 2u);
  for (const auto& h : help) {
    EXPECT_EQ(field(h, "file"), "Kestrin.chm");
    EXPECT_EQ(field(h, "command"), "keyword");
    EXPECT_EQ(field(h, "keyword"), "数据上传");
  }
  EXPECT_FALSE(w->is_closed());
  EXPECT_TRUE(boxes().empty());
  w->close_window();
}

TEST_F(ConsoleCommands, CloseButtonClosesTheModalConsole) {
  // Opened as the host opens it: the call returns once the close button
  // has been pressed.
  bool pressed = false;
  // Armed before open_modal, which blocks; the timer fires from the modal window's event loop and
  // presses the button there.
  when([] { return pb::find_open_window("w_halvoryhro") != nullptr; }, [&] {
    auto* w = dynamic_cast<console::w_halvoryhro*>(pb::find_open_window("w_halvoryhro"));
    pressed = true;
    w->p_close->click();
  });
  pb::open_modal<console::w_halvoryhro>(pb::Parm{});
  EXPECT_TRUE(pressed);
  EXPECT_EQ(pb::find_open_window("w_halvoryhro"), nullptr);
}

TEST_F(ConsoleCommands, EscapeAndTheTitleBarDoNotCloseTheConsole) {
  auto w = open_console();
  ASSERT_FALSE(w->is_closed());
  press(w.get(), Qt::Key_Escape);
  w->close();  // what the title bar's close would ask
  // Lets a close that was only queued take effect before the check.
  QApplication::processEvents();
  EXPECT_FALSE(w->is_closed());
  w->close_window();
}

TEST_F(ConsoleCommands, SurveyButtonOpensTheFormModally) {
  auto w = open_console();
  ASSERT_FALSE(w->is_closed());
  bool seen = false;
  when([] { return pb::find_open_window("w_netcondition") != nullptr; }, [&] {
    auto* f = dynamic_cast<console::w_netcondition*>(pb::find_open_window("w_netcondition"));
    // The title is compared here because the form is gone once the click below returns.
    seen = f->windowTitle().toStdString() == "网络状况调查";
    // Ends the modal form; without it the click on the survey button would not return.
    f->cb_exit->click();
  });
  w->cb_netcondition->click();
  EXPECT_TRUE(seen);
  EXPECT_EQ(pb::find_open_window("w_netcondition"), nullptr);
  EXPECT_FALSE(w->is_closed());
  EXPECT_EQ(w->cb_netcondition->ancestor_clicks(), 1);
  w->close_window();
}

}  // namespace
}  // namespace console_test
