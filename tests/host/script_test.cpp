/*
 * Runs JSON scripts through host::ScriptRunner against small windows and routines defined here,
 * and checks the error text and the transcript that a run leaves. Steps go on while a modal window
 * or a message box still holds the handler that opened it. The fixture's run() loads and runs a
 * script and hands back the error; summary() turns the transcript into short lines to compare.
 * Halting state, transcript and clock belong to the whole process, so they are reset between runs.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "host/routines.h"
#include "host/script.h"
#include "host/uo_button.h"
#include "host/window_classes.h"
#include "platform/runtime.h"

namespace {

// The inner window: a modal dialog that closes with the text of its box.
class w_inner : public pb::Window {
 public:
  w_inner() : pb::Window("w_inner") {
    sle_name = new QLineEdit(this);
    // Scripts address a control by its object name, so renaming one breaks the steps that use it.
    sle_name->setObjectName("sle_name");
    auto* ok = new host::uo_button(this);
    ok->setObjectName("cb_ok");
    ok->on_clicked([this] {
      if (sle_name->text().isEmpty()) {
        pb::MessageBox("提示", "请输入名称！");
        return;
      }
      close_with_return(pb::string_parm(sle_name->text().toStdString()));
    });
    define_event("ue_ping", [](const pb::Args& a) { return static_cast<int32_t>(a.size()); });
  }
  // The script's timer step needs a timer that has been set; w_outer sets none, and the same step
  // fails there with "has no timer set".
  void open_event() override { timer(8); }
  void timer_event() override { ++ticks; }
  int ticks = 0;
  QLineEdit* sle_name;
};

// The outer window opens the inner one modally and shows its answer.
class w_outer : public pb::Window {
 public:
  w_outer() : pb::Window("w_outer") {
    st_answer = new QLabel(this);
    st_answer->setObjectName("st_answer");
    auto* open = new host::uo_button(this);
    open->setObjectName("cb_open");
    open->on_clicked([this] {
      // The dialog lives on this handler's stack, and run_modal comes back once it has closed. The
      // steps for w_inner therefore run while this click is still in progress, and inner.ticks can
      // be read afterwards.
      w_inner inner;
      pb::Parm r = pb::run_modal(inner);
      st_answer->setText(QString::fromStdString(r.string_parm.str()) + " after " +
                         QString::number(inner.ticks) + " ticks");
    });
    auto* exit = new host::uo_button(this);
    exit->setObjectName("cb_exit");
    exit->on_clicked([this] { close_window(); });
  }
  QLabel* st_answer;
};

// A window whose layout a script reads: a button with a tip, a link placed
// below the window's bottom edge and a hidden label.
class w_layout : public pb::Window {
 public:
  w_layout() : pb::Window("w_layout") {
    // The height of 200 decides what counts as shown: cb_help ends at 150 + 24 = 174 and lies
    // inside, while shl_1 starts at 366 and lies outside although nothing hides it.
    resize(300, 200);
    auto* help = new host::uo_button(this);
    help->setObjectName("cb_help");
    help->setGeometry(40, 150, 61, 24);
    help->setToolTip(QString::fromUtf8("帮助"));
    auto* below = new QLabel(QString::fromUtf8("备份系统业务库"), this);
    below->setObjectName("shl_1");
    below->setGeometry(150, 366, 101, 18);
    auto* hidden = new QLabel(this);
    hidden->setObjectName("st_hidden");
    hidden->hide();
    auto* exit = new host::uo_button(this);
    exit->setObjectName("cb_exit");
    exit->on_clicked([this] { close_window(); });
  }
};

class HostScript : public ::testing::Test {
 protected:
  // Registration is by name and done once for the suite; the factories build a new window when
  // called. w_inner is not registered, because w_outer creates it itself.
  static void SetUpTestSuite() {
    host::register_window_class("w_outer", [] { return std::make_unique<w_outer>(); });
    host::register_window_class("w_layout", [] { return std::make_unique<w_layout>(); });
    // The box's button number becomes the routine's result: 1 for yes, 2 for no. The routine
    // returns after the box has been answered, so the transcript lists the box before the routine.
    host::register_routine("test.question", [](const pb::Args&) {
      return pb::Value(pb::MessageBox("确认", "继续吗？", pb::Icon::Question, pb::Buttons::YesNo, 2));
    });
  }
  void SetUp() override {
    // A run ends with the application halted, so that state is cleared before a new script starts.
    // The transcript is emptied to keep earlier tests' entries out of summary().
    pb::reset_halting_for_tests();
    pb::transcript().clear();
  }
  void TearDown() override {
    pb::reset_halting_for_tests();
    pb::set_clock(nullptr);
    pb::set_manual_timers(false);
  }
  // Runs a script in this process; returns the error ("" when it matched).
  std::string run(const std::string& script) {
    host::ScriptRunner r;
    std::string error;
    // The prefix tells a script refused by load_text from one that failed at a step, so a typing
    // error in a test's script is not taken for a mismatch.
    if (!r.load_text(script, error)) return "load: " + error;
    if (r.run()) return "";
    return r.error();
  }
  // Builds one line per transcript entry: its kind, then the values of the fields listed below, in
  // the order the entry holds them. A box titled 确认 with the text 继续吗？, answered with button 1,
  // reads "box 确认 继续吗？ 1".
  std::vector<std::string> summary() const {
    std::vector<std::string> out;
    for (const auto& e : pb::transcript().entries()) {
      std::string s = e.kind;
      for (const auto& [k, v] : e.fields) {
        if (k == "class" || k == "title" || k == "value" || k == "name" || k == "result" || k == "answer" ||
            k == "text" || k == "now")
          s += " " + (v.is_null() ? std::string("null") : v.as_string().str());
      }
      out.push_back(s);
    }
    return out;
  }
};

TEST_F(HostScript, StepsRunInsideNestedModalWindows) {
  // The first click on cb_ok finds the name empty, so a message box appears and the next step must
  // answer it, inside the nested calls of the cb_open handler, run_modal, the cb_ok handler and
  // MessageBox. The wait_close step precedes the read because w_outer fills st_answer after
  // run_modal has returned.
  std::string error = run(R"([
    {"do": "open", "window": "w_outer"},
    {"do": "click", "window": "w_outer", "control": "cb_open"},
    {"do": "wait_open", "window": "w_inner"},
    {"do": "click", "window": "w_inner", "control": "cb_ok"},
    {"do": "answer", "title": "提示", "text": "请输入名称！"},
    {"do": "set_text", "window": "w_inner", "control": "sle_name", "text": "梅岭"},
    {"do": "timer", "window": "w_inner"},
    {"do": "timer", "window": "w_inner"},
    {"do": "event", "window": "w_inner", "event": "ue_ping", "args": [1, "a"]},
    {"do": "click", "window": "w_inner", "control": "cb_ok"},
    {"do": "wait_close", "window": "w_inner"},
    {"do": "read", "window": "w_outer", "control": "st_answer", "expect": "梅岭 after 2 ticks"},
    {"do": "click", "window": "w_outer", "control": "cb_exit"}
  ])");
  EXPECT_EQ(error, "");
  // Thirteen steps leave eight entries: the click, set_text, timer and wait steps add none of
  // their own. "event 2" is the argument count that ue_ping returned for [1, "a"].
  EXPECT_EQ(summary(), (std::vector<std::string>{
                           "open w_outer", "open w_inner", "box 提示 请输入名称！ 1", "event 2",
                           "close w_inner 梅岭", "read 梅岭 after 2 ticks", "close w_outer", "halt"}));
}

TEST_F(HostScript, ReadsTheLayoutOfAWindow) {
  // Steps that name no window act on the one open window. For shl_1 "visible" gives 1, since it is
  // not hidden, and "shown" gives 0, since it lies below the window's edge.
  std::string error = run(R"([
    {"do": "open", "window": "w_layout"},
    {"do": "read", "control": "cb_help", "property": "tooltip", "expect": "帮助"},
    {"do": "read", "control": "cb_exit", "property": "tooltip", "expect": ""},
    {"do": "read", "control": "cb_help", "property": "geometry", "expect": "40,150,61,24"},
    {"do": "read", "control": "cb_help", "property": "shown", "expect": "1"},
    {"do": "read", "control": "shl_1", "property": "visible", "expect": "1"},
    {"do": "read", "control": "shl_1", "property": "shown", "expect": "0"},
    {"do": "read", "control": "st_hidden", "property": "shown", "expect": "0"},
    {"do": "wait_read", "window": "w_layout", "control": "shl_1", "property": "geometry",
     "expect": "150,366,101,18"},
    {"do": "click", "control": "cb_exit"}
  ])");
  EXPECT_EQ(error, "");
  // An unknown property is a mismatch that names it.
  pb::reset_halting_for_tests();
  error = run(R"([
    {"do": "open", "window": "w_layout"},
    {"do": "read", "control": "cb_help", "property": "colour"}
  ])");
  EXPECT_NE(error.find("unknown property colour"), std::string::npos) << error;
}

TEST_F(HostScript, AnswersByNameAndRoutineResults) {
  // A button can be given as "yes" or by its caption 否, and a box matched by its title or by part
  // of its text. Advancing 10:00:00 by 8 seconds gives the 10:00:08 expected below.
  std::string error = run(R"({"clock": "2024-05-06 10:00:00", "steps": [
    {"do": "call", "routine": "test.question"},
    {"do": "answer", "title": "确认", "button": "yes"},
    {"do": "call", "routine": "test.question"},
    {"do": "answer", "text_contains": "继续", "button": "否"},
    {"do": "advance", "seconds": 8},
    {"do": "note", "text": "done"}
  ]})");
  EXPECT_EQ(error, "");
  EXPECT_EQ(summary(), (std::vector<std::string>{"box 确认 继续吗？ 1", "routine test.question 1",
                                                 "box 确认 继续吗？ 2", "routine test.question 2",
                                                 "clock 2024-05-06 10:00:08", "note done", "halt"}));
}

struct Mismatch {
  const char* name;
  const char* script;
  const char* error;
};

// An unexpected box is laid to the step whose action raised it, even when an answer step follows:
// in the second case the message names step 1, the call. A button that the box lacks is laid to
// the answer step, since the box itself was expected.
TEST_F(HostScript, MismatchesStopTheRunWithAClearMessage) {
  // Waits last 30 or 50 ms so that they run out quickly; the script's own timeout_ms serves a step
  // that sets none. The clock case passes loading, as 3000000000 seconds is below the limit of
  // 3155760000, and fails in the run: about 95 years after 9990 is past 9999.
  const Mismatch cases[] = {
      {"an unexpected box",
       R"([{"do": "call", "routine": "test.question"}])",
       "step 1 (call test.question): unexpected message box: title «确认» text «继续吗？»\n"
       "the script has no more steps"},
      {"a box other than the one expected",
       R"([{"do": "call", "routine": "test.question"}, {"do": "answer", "title": "提示"}])",
       "step 1 (call test.question): unexpected message box: title «确认» text «继续吗？»\n"
       "expected: title «提示» any text\n"
       "the script's next step, step 2 (answer), expects a message box titled «提示»"},
      {"a button the box does not offer",
       R"([{"do": "call", "routine": "test.question"}, {"do": "answer", "button": "ok"}])",
       "step 2 (answer): the message box «确认» / «继续吗？» has no button \"ok\" (it offers YesNo)"},
      {"a control that does not exist",
       R"([{"do": "open", "window": "w_outer"}, {"do": "click", "window": "w_outer", "control": "cb_nothing"}])",
       "step 2 (click w_outer cb_nothing): the window w_outer has no control named cb_nothing"},
      {"a window that is not open",
       R"([{"do": "click", "window": "w_inner", "control": "cb_ok"}])",
       "step 1 (click w_inner cb_ok): no window of class w_inner is open"},
      {"a click behind a modal window",
       R"([{"do": "open", "window": "w_outer"}, {"do": "click", "window": "w_outer", "control": "cb_open"},
           {"do": "click", "window": "w_outer", "control": "cb_exit"}])",
       "step 3 (click w_outer cb_exit): the window w_outer is behind the modal window w_inner"},
      {"a wait that never ends",
       R"({"timeout_ms": 50, "steps": [{"do": "wait_open", "window": "w_inner"}]})",
       "step 1 (wait_open w_inner): the window w_inner did not open within 50 ms"},
      {"a box that never comes",
       R"([{"do": "answer", "title": "提示", "timeout_ms": 30}])",
       "step 1 (answer): expected a message box titled «提示», but none appeared within 30 ms"},
      {"a window that never closes",
       R"([{"do": "open", "window": "w_outer"}, {"do": "wait_close", "window": "w_outer", "timeout_ms": 30}])",
       "step 2 (wait_close w_outer): the window w_outer did not close within 30 ms"},
      {"a control that never shows the value",
       R"([{"do": "open", "window": "w_outer"},
           {"do": "wait_read", "window": "w_outer", "control": "st_answer", "expect": "x", "timeout_ms": 30}])",
       "step 2 (wait_read w_outer st_answer): the control st_answer of w_outer did not show «x» within 30 ms"},
      {"a dialog that never asks",
       R"([{"do": "dialog", "window": "w_login", "timeout_ms": 30}])",
       "step 1 (dialog w_login): expected the dialog w_login, but it did not open within 30 ms"},
      {"a read that differs",
       R"([{"do": "open", "window": "w_outer"}, {"do": "read", "window": "w_outer", "control": "st_answer", "expect": "x"}])",
       "step 2 (read w_outer st_answer): read «», the script expected «x»"},
      {"a timer that is not set",
       R"([{"do": "open", "window": "w_outer"}, {"do": "timer", "window": "w_outer"}])",
       "step 2 (timer w_outer): the window w_outer has no timer set"},
      {"an unknown routine",
       R"([{"do": "call", "routine": "gf_nothing"}])",
       "step 1 (call gf_nothing): no routine named gf_nothing"},
      {"an unknown event",
       R"([{"do": "open", "window": "w_outer"}, {"do": "event", "window": "w_outer", "event": "ue_x"}])",
       "step 2 (event w_outer ue_x): the window w_outer has no event ue_x"},
      {"a clock advanced past the last year it can show",
       R"({"clock": "9990-01-01 00:00:00", "steps": [{"do": "advance", "seconds": 3000000000}]})",
       "step 1 (advance): advancing the clock by 3000000000000 ms would take it outside the years 1 "
       "to 9999"},
  };
  for (const Mismatch& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so without this a script_error left by an earlier case
    // would satisfy the check below.
    pb::transcript().clear();
    EXPECT_EQ(run(c.script), c.error);
    // The run ended the application and recorded why.
    bool recorded = false;
    for (const auto& e : pb::transcript().entries()) recorded = recorded || e.kind == "script_error";
    EXPECT_TRUE(recorded);
    // The click behind a modal window fails while w_inner is open inside w_outer's click handler,
    // so the failing run must end that modal call as well as close the outer window.
    EXPECT_TRUE(pb::open_windows().empty()) << "every window closed";
    pb::reset_halting_for_tests();
  }
}

// These scripts fail before a step runs, so names such as "w" and "r" need not belong to a
// registered window or routine.
TEST_F(HostScript, ScriptsAreCheckedWhenLoaded) {
  struct Case {
    const char* script;
    const char* error;
  };
  // The huge numbers catch a conversion made before the range check: 4294967296000 is 1000 times
  // 2^32, so its low 32 bits are 0, and 18446744073709551615 read as a signed 64-bit number is -1;
  // both would then seem in range. An unknown step, an entry that is no object and a repeated
  // field are reported by step number alone, without the kind in brackets.
  const Case cases[] = {
      {"[{\"do\": \"clik\"}]", "step 1: unknown step \"clik\""},
      {"[{\"do\": \"click\", \"window\": \"w\"}]", "step 1 (click): the field \"control\" is missing"},
      {"[{\"do\": \"click\", \"control\": \"c\", \"windw\": \"w\"}]", "step 1 (click): unknown field \"windw\""},
      {"[{\"do\": \"advance\"}]", "step 1 (advance): give \"ms\" or \"seconds\""},
      {"[{\"do\": \"call\", \"routine\": \"r\", \"args\": 1}]", "step 1 (call): \"args\" must be a list"},
      {"[{\"do\": \"answer\", \"text\": \"a\", \"text_contains\": \"b\"}]",
       "step 1 (answer): give \"text\" or \"text_contains\", not both"},
      {"[1]", "step 1: a step is an object with a \"do\" field"},
      {"{\"clock\": \"soon\", \"steps\": []}", "the script's clock is not a date-time: soon"},
      {"{\"steps\": 3}", "the script must be a list of steps or an object with \"steps\""},
      {"{\"timeout_ms\": 4294967296000, \"steps\": []}",
       "the script's timeout_ms must lie between 0 and 3600000"},
      {"{\"timeout_ms\": -1, \"steps\": []}", "the script's timeout_ms must lie between 0 and 3600000"},
      {"[{\"do\": \"answer\", \"timeout_ms\": 2147483648}]",
       "step 1 (answer): \"timeout_ms\" must lie between 0 and 3600000"},
      {"[{\"do\": \"advance\", \"ms\": 18446744073709551615}]",
       "step 1 (advance): \"ms\" must lie between -3155760000000 and 3155760000000"},
      {"[{\"do\": \"advance\", \"ms\": -9223372036854775808}]",
       "step 1 (advance): \"ms\" must lie between -3155760000000 and 3155760000000"},
      {"[{\"do\": \"advance\", \"seconds\": 1e300}]",
       "step 1 (advance): \"seconds\" must lie between -3155760000 and 3155760000"},
      {"[{\"do\": \"advance\", \"ms\": 1.5}]", "step 1 (advance): \"ms\" must be a whole number"},
      {"[{\"do\": \"wait_close\", \"window\": \"w\", \"timeout_ms\": \"5\"}]",
       "step 1 (wait_close): \"timeout_ms\" must be a whole number"},
      {"[{\"do\": \"advance\", \"seconds\": \"5\"}]", "step 1 (advance): \"seconds\" must be a number"},
      // Every field's type is checked before any field's range.
      {"[{\"do\": \"advance\", \"ms\": 18446744073709551615, \"seconds\": \"5\"}]",
       "step 1 (advance): \"seconds\" must be a number"},
      // The fields' own checks come before the check of the step as a whole.
      {"[{\"do\": \"answer\", \"text\": \"a\", \"text_contains\": \"b\", \"timeout_ms\": -1}]",
       "step 1 (answer): \"timeout_ms\" must lie between 0 and 3600000"},
      // A mistyped or extra key of the script itself.
      {"{\"stepz\": [], \"steps\": []}",
       "the script has an unknown key \"stepz\" (its keys are \"steps\", \"clock\" and "
       "\"timeout_ms\")"},
      {"{\"steps\": [], \"extra\": 1}",
       "the script has an unknown key \"extra\" (its keys are \"steps\", \"clock\" and "
       "\"timeout_ms\")"},
      {"{\"stepz\": [{\"do\": \"note\", \"text\": \"t\"}]}",
       "the script has an unknown key \"stepz\" (its keys are \"steps\", \"clock\" and "
       "\"timeout_ms\")"},
      // A key given twice: JSON would keep the last one silently.
      {"{\"steps\": [{\"do\": \"note\", \"text\": \"a\"}], \"steps\": []}",
       "the script gives the key \"steps\" twice"},
      {"{\"clock\": \"2024-01-01 09:00:00\", \"steps\": [], \"clock\": \"2024-01-02 09:00:00\"}",
       "the script gives the key \"clock\" twice"},
      {"[{\"do\": \"note\", \"text\": \"a\"}, {\"do\": \"read\", \"window\": \"w\", "
       "\"expect\": \"x\", \"expect\": \"y\"}]",
       "step 2: the field \"expect\" is given twice"},
      {"{\"steps\": [{\"do\": \"note\", \"text\": \"a\"}, {\"do\": \"note\", \"text\": \"b\"}, "
       "{\"do\": \"click\", \"do\": \"menu\", \"entry\": \"x\"}]}",
       "step 3: the field \"do\" is given twice"},
      {"[{\"do\": \"call\", \"routine\": \"r\", \"args\": [{\"a\": 1, \"a\": 2}]}]",
       "step 1: the field \"a\" is given twice"},
  };
  for (const Case& c : cases) {
    host::ScriptRunner r;
    std::string error;
    EXPECT_FALSE(r.load_text(c.script, error)) << c.script;
    EXPECT_EQ(error, c.error);
  }
  host::ScriptRunner r;
  std::string error;
  EXPECT_FALSE(r.load_text("[{", error));
  // Searching backwards from position 0 can match at the start alone, so this tests the prefix and
  // leaves open what detail follows it.
  EXPECT_EQ(error.rfind("the script is not valid JSON", 0), 0u) << error;
}

TEST_F(HostScript, TheApplicationEndingEarlyIsAMismatch) {
  // The return type is written out because the body has no return statement: pb::Halt() does not
  // come back, and the type would otherwise be deduced as void.
  host::register_routine("test.halt", [](const pb::Args&) -> pb::Value { pb::Halt(); });
  // The message names the first step that could not run, not the call that ended the application.
  EXPECT_EQ(run(R"([{"do": "call", "routine": "test.halt"}, {"do": "note", "text": "never"}])"),
            "step 2 (note): the application ended before this step");
  // The halt outlasts the run, so it is cleared before the second script.
  pb::reset_halting_for_tests();
  EXPECT_EQ(run(R"([{"do": "call", "routine": "test.halt"}])"), "") << "ending after the last step is fine";
}

}  // namespace
