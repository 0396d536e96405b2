// Module windows: opening, deferred destruction, posted events, events by
// name, timers, the close box, event delivery and the orderly end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTest>
#include <QTimer>
#include <any>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/responder.h"
#include "platform/runtime.h"
#include "platform/window.h"
#include "support/temp_dir.h"

using pb::Window;

namespace {

// A window that logs what happens to it.
class ProbeWindow : public Window {
 public:
  // The log and the flag are borrowed and must outlive the window. The flag may be null; the log
  // may not once events run, because the event methods write to it unchecked.
  ProbeWindow(std::string cls, std::vector<std::string>* log, bool* destroyed = nullptr)
      : Window(std::move(cls)), log_(log), destroyed_(destroyed) {}
  ~ProbeWindow() override {
    if (destroyed_) *destroyed_ = true;
    if (log_) log_->push_back(class_name() + " destroyed");
  }
  // Optional hooks. They are handed the window itself, so a lambda without captures can still act
  // on it.
  std::function<void(ProbeWindow&)> on_open, on_timer;
  // A result of 0 lets the window close and 1 refuses; without a hook the window agrees to close.
  std::function<int()> on_closequery;
  // Set by the first show event and not cleared again, so it also catches a window that was shown
  // briefly and then hidden, which isVisible() would miss.
  bool shown = false;

  void open_event() override {
    // Logged before the hook runs, so whatever the hook logs or closes comes after this entry.
    log_->push_back(class_name() + " open");
    if (on_open) on_open(*this);
  }
  int closequery_event() override { return on_closequery ? on_closequery() : 0; }
  void close_event() override { log_->push_back(class_name() + " close"); }
  void timer_event() override {
    log_->push_back(class_name() + " timer");
    if (on_timer) on_timer(*this);
  }

 protected:
  void showEvent(QShowEvent* e) override {
    shown = true;
    Window::showEvent(e);
  }

 private:
  std::vector<std::string>* log_;
  bool* destroyed_;
};

// Gives the window tests an empty transcript, a log and a watchdog, and puts the process-wide
// runtime state back afterwards.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pb::transcript().clear();
    pb::set_manual_timers(false);
    // A test that goes wrong must fail, never hang in a modal loop.
    watchdog_.setSingleShot(true);
    // The timeout is delivered by an event loop, so it catches a loop that keeps waiting but not
    // code that is busy. The recorded failure alone would not end the loop, hence the abort.
    QObject::connect(&watchdog_, &QTimer::timeout, [] {
      ADD_FAILURE() << "a modal loop did not end";
      std::abort();
    });
    watchdog_.start(20000);
  }
  void TearDown() override {
    watchdog_.stop();
    // Left set, the halting state would make later tests fail: run_event_script refuses to run a
    // script and run_modal throws.
    pb::reset_halting_for_tests();
    // This handler and the next may capture variables of the finished test.
    pb::set_close_processing(nullptr);
    pb::set_runtime_error_handler(nullptr);
    pb::set_manual_timers(false);
    // Delivers what is still queued here, so that it does not arrive in the next test's loop.
    QCoreApplication::processEvents();
  }
  // Reduces the transcript to the kinds of its entries, in order, for tests that do not care about
  // the fields.
  std::vector<std::string> kinds() const {
    std::vector<std::string> k;
    for (const auto& e : pb::transcript().entries()) k.push_back(e.kind);
    return k;
  }

  QTimer watchdog_;
  std::vector<std::string> log_;
};

// The open event posts ue_go, so the close happens inside an event run by the modal loop. The
// window must leave the open list at once, while the object itself lives until its owner lets go
// of it.
TEST_F(WindowTest, WindowClosedInItsOwnEventOutlivesTheEvent) {
  bool destroyed = false;
  auto w = std::make_unique<ProbeWindow>("w_probe", &log_, &destroyed);
  ProbeWindow* p = w.get();
  std::vector<std::string> inner_log;
  p->define_event("ue_go", [&](const pb::Args&) {
    log_.push_back("go");
    EXPECT_EQ(p->close_window(), 1);
    EXPECT_TRUE(p->is_closed());
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(p->close_window(), -1);  // already closed
    // Closing takes the window off the open list immediately, although the object still exists.
    EXPECT_EQ(pb::find_open_window("w_probe"), nullptr);
    // The event goes on with its window: a nested modal window included.
    p->setWindowTitle("still here");
    // The nested window writes to a log of its own, so the expected log below holds the outer
    // window's entries alone.
    ProbeWindow nested("w_nested", &inner_log);
    nested.on_open = [](ProbeWindow& me) { me.close_window(); };
    pb::run_modal(nested);
    EXPECT_FALSE(destroyed);
    log_.push_back(p->class_name() + " after close: " + p->windowTitle().toStdString());
    return 0;
  });
  p->on_open = [](ProbeWindow& me) { me.post_event("ue_go"); };
  pb::run_modal(*p);
  EXPECT_TRUE(p->shown);
  EXPECT_FALSE(destroyed);  // the opener destroys it
  // run_modal works on a reference and takes no ownership, so the window goes only here.
  w.reset();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(log_, (std::vector<std::string>{"w_probe open", "go", "w_probe close",
                                            "w_probe after close: still here",
                                            "w_probe destroyed"}));
}

TEST_F(WindowTest, OpenModalDestroysTheWindowAfterItsLoop) {
  bool destroyed = false;
  // Posts ue_done from the open event instead of closing there, so the window closes in its loop
  // with a value.
  struct Closer : ProbeWindow {
    using ProbeWindow::ProbeWindow;
    void open_event() override {
      ProbeWindow::open_event();
      post_event("ue_done");
    }
  };
  // The window defines its event at creation, as module windows do.
  struct W : Closer {
    W(std::vector<std::string>* log, bool* d) : Closer("w_once", log, d) {
      define_event("ue_done", [this](const pb::Args&) {
        close_with_return(pb::string_parm("answer"));
        return 0;
      });
    }
  };
  // The arguments after the parameter go to W's constructor. The result is a value of its own and
  // stays readable after the window is gone.
  pb::Parm r = pb::open_modal<W>(pb::string_parm("in"), &log_, &destroyed);
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(r.has_value);
  EXPECT_EQ(r.string_parm.str(), "answer");
  // The close entry carries the returned value, while the open entry does not show the parameter
  // passed in.
  EXPECT_EQ(pb::transcript().to_json(), R"([
  {
    "kind": "open",
    "class": "w_once"
  },
  {
    "kind": "close",
    "class": "w_once",
    "value": "answer"
  }
])");
}

// A close in the open event must end run_modal without a single show event, which is why the
// latched flag is checked as well as the present visibility.
TEST_F(WindowTest, WindowClosedInItsOpenEventIsNeverShown) {
  ProbeWindow w("w_refuse", &log_);
  w.on_open = [](ProbeWindow& me) {
    // The parameter is in place before the open event runs.
    EXPECT_EQ(me.parm().string_parm.str(), "p");
    me.close_window();
  };
  pb::Parm r = pb::run_modal(w, pb::string_parm("p"));
  EXPECT_FALSE(w.shown);
  EXPECT_FALSE(w.isVisible());
  // This flag separates a close without a value from one that returns an empty string.
  EXPECT_FALSE(r.has_value);  // closed without a value
  EXPECT_EQ(kinds(), (std::vector<std::string>{"open", "close"}));
  EXPECT_TRUE(pb::open_windows().empty());
}

// Posting only queues. "open ends" is logged after the posts but before "a x", which shows that
// the running script finishes first. The arguments travel with the post.
TEST_F(WindowTest, PostedEventsRunAfterTheScriptInOrder) {
  ProbeWindow w("w_post", &log_);
  w.define_event("ue_a", [&](const pb::Args& a) {
    log_.push_back("a " + a.at(0).as_string().str());
    return 0;
  });
  w.define_event("ue_b", [&](const pb::Args&) {
    log_.push_back("b");
    w.close_window();
    return 0;
  });
  w.on_open = [&](ProbeWindow& me) {
    me.post_event("ue_a", {pb::Value("x")});
    // Must be posted after ue_a, since it closes the window and a closed window's events do not
    // run.
    me.post_event("ue_b");
    me.post_event("ue_missing");  // a window without the event ignores it
    log_.push_back("open ends");
  };
  pb::run_modal(w);
  EXPECT_EQ(log_, (std::vector<std::string>{"w_post open", "open ends", "a x", "b", "w_post close"}));
}

// Three ways for a post to come too late: the window has closed, it has closed and been opened
// again, or it has been destroyed. The flag stands outside the blocks so that it outlives the
// windows.
TEST_F(WindowTest, PostedEventDoesNotRunOnAClosedOrDestroyedWindow) {
  bool ran = false;
  {
    ProbeWindow w("w_closed", &log_);
    w.define_event("ue_late", [&](const pb::Args&) {
      ran = true;
      return 0;
    });
    w.on_open = [](ProbeWindow& me) {
      me.post_event("ue_late");
      me.close_window();
    };
    pb::run_modal(w);
    // The window closed in its open event, so the queue is emptied by hand to give the late event
    // its chance to arrive.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
  }
  {
    // Nor on the next opening of the same window.
    ProbeWindow w("w_again", &log_);
    w.define_event("ue_late", [&](const pb::Args&) {
      ran = true;
      return 0;
    });
    w.define_event("ue_end", [&](const pb::Args&) {
      w.close_window();
      return 0;
    });
    w.on_open = [](ProbeWindow& me) {
      me.post_event("ue_late");
      me.close_window();
    };
    pb::run_modal(w);
    // The second opening ends by its own posted event, which is queued behind the late one. If the
    // window closes, the late one has had its turn.
    w.on_open = [](ProbeWindow& me) { me.post_event("ue_end"); };
    pb::run_modal(w);  // the first opening's ue_late arrives in this loop
    EXPECT_FALSE(ran);
    EXPECT_TRUE(w.is_closed());
  }
  {
    auto w = std::make_unique<ProbeWindow>("w_gone", &log_);
    w->define_event("ue_late", [&](const pb::Args&) {
      ran = true;
      return 0;
    });
    // The window is not opened at all, and the post is still waiting when its target is destroyed.
    w->post_event("ue_late");
    w.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
  }
}

// trigger_event runs an event directly and works on a window that was not opened. Its return value
// tells whether the event ran, was missing or failed; the event's own result comes back through
// the pointer.
TEST_F(WindowTest, EventsByNameTellTheThreeOutcomes) {
  ProbeWindow w("w_relay", &log_);
  w.define_event("ue_add", [](const pb::Args& a) { return a.at(0).as_long().value() + 1; });
  w.define_event("ue_error", [](const pb::Args&) -> int32_t {
    throw pb::RuntimeError(13, "Null object reference");
  });
  // It is called without arguments, so asking for the sixth one fails. That counts as Failed, just
  // like a runtime error thrown outright.
  w.define_event("ue_wrong_args", [](const pb::Args& a) {
    return std::any_cast<int32_t>(std::any(a.at(5).as_string()));
  });
  struct Case {
    const char* event;
    pb::Args args;
    Window::Dispatch expected;
    int32_t result;
  };
  const Case cases[] = {
      {"ue_add", {pb::Value(41)}, Window::Dispatch::Ran, 42},
      {"ue_nosuch", {}, Window::Dispatch::NoSuchEvent, -7},
      {"ue_error", {}, Window::Dispatch::Failed, -7},
      {"ue_wrong_args", {}, Window::Dispatch::Failed, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    // No event here returns -7. Finding it unchanged shows that the result is written only when
    // the event ran: 41 + 1 gives 42 for ue_add, and the other rows keep -7.
    int32_t r = -7;
    EXPECT_EQ(w.trigger_event(c.event, c.args, &r), c.expected);
    EXPECT_EQ(r, c.result);
  }
  EXPECT_TRUE(w.has_event("ue_add"));
  EXPECT_FALSE(w.has_event("ue_nosuch"));
  // A runtime error inside is the caller's to judge: nothing is reported.
  EXPECT_TRUE(pb::transcript().entries().empty());
  // An orderly end passes through.
  w.define_event("ue_halt", [](const pb::Args&) -> int32_t { pb::Halt(); });
  // Must not be turned into Failed, or the caller would carry on after the program was told to
  // end.
  EXPECT_THROW(w.trigger_event("ue_halt", {}), pb::HaltApplication);
}

// Both events are queued before the first one throws. That ue_next still runs and closes the
// window shows that the error ended one script and not the loop.
TEST_F(WindowTest, RuntimeErrorEndsOnlyItsScript) {
  std::vector<std::pair<int, std::string>> reported;
  pb::set_runtime_error_handler(
      [&](const pb::RuntimeError& e) { reported.emplace_back(e.number(), e.text()); });
  ProbeWindow w("w_err", &log_);
  w.define_event("ue_fail", [&](const pb::Args&) -> int32_t {
    log_.push_back("fail starts");
    throw pb::RuntimeError(13, "Null object reference");
  });
  w.define_event("ue_next", [&](const pb::Args&) {
    log_.push_back("next");
    w.close_window();
    return 0;
  });
  w.on_open = [](ProbeWindow& me) {
    me.post_event("ue_fail");
    me.post_event("ue_next");
  };
  pb::run_modal(w);
  EXPECT_EQ(log_, (std::vector<std::string>{"w_err open", "fail starts", "next", "w_err close"}));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, 13);
  EXPECT_EQ(reported[0].second, "Null object reference");

  // The default handler records the error.
  pb::set_runtime_error_handler(nullptr);
  pb::transcript().clear();
  // The result is false for a script cut short by an error and true for one that reached its end.
  EXPECT_FALSE(pb::run_event_script([] { throw pb::RuntimeError(2, "Array boundary exceeded"); }));
  EXPECT_TRUE(pb::run_event_script([] {}));
  ASSERT_EQ(kinds(), (std::vector<std::string>{"runtime_error"}));
  // The entry holds the error number first and its text second.
  EXPECT_EQ(pb::transcript().entries()[0].fields[0].second.as_long().value(), 2);
  EXPECT_EQ(pb::transcript().entries()[0].fields[1].second.as_string().str(),
            "Array boundary exceeded");
}

// A halt in the inner window has to pass through two modal loops and the outer script that waits
// between them. The close processing comes first, then the inner window closes, then the outer
// one, and run_modal throws to the caller.
TEST_F(WindowTest, OrderlyEndUnwindsTheCallerOfANestedWindow) {
  int close_processing = 0;
  pb::set_close_processing([&] {
    ++close_processing;
    log_.push_back("close processing");
    EXPECT_EQ(pb::open_windows().size(), 2u);  // it runs before the windows close
  });
  // Both windows live outside the event lambdas, so their state can still be checked after the
  // exception has unwound them.
  ProbeWindow outer("w_outer", &log_);
  ProbeWindow inner("w_inner", &log_);
  inner.define_event("ue_halt", [&](const pb::Args&) -> int32_t {
    log_.push_back("halt");
    pb::Halt();
  });
  inner.on_open = [](ProbeWindow& me) { me.post_event("ue_halt"); };
  outer.define_event("ue_start", [&](const pb::Args&) {
    // The inner window exists already but is not open, so it is not listed.
    EXPECT_EQ(pb::open_windows(), (std::vector<Window*>{&outer}));
    pb::run_modal(inner);
    log_.push_back("after the inner window (must not run)");
    return 0;
  });
  outer.on_open = [](ProbeWindow& me) { me.post_event("ue_start"); };
  bool reached = false;
  EXPECT_THROW(
      {
        pb::run_modal(outer);
        reached = true;
      },
      pb::HaltApplication);
  EXPECT_FALSE(reached);
  EXPECT_EQ(log_, (std::vector<std::string>{"w_outer open", "w_inner open", "halt",
                                            "close processing", "w_inner close",
                                            "w_outer close"}));
  EXPECT_TRUE(outer.is_closed());
  EXPECT_TRUE(inner.is_closed());
  EXPECT_TRUE(pb::open_windows().empty());
  EXPECT_TRUE(pb::halting());
  // Once ending, nothing starts any more and the close processing stays done.
  EXPECT_FALSE(pb::run_event_script([&] { log_.push_back("must not run"); }));
  // A second Halt still throws, but it neither repeats the close processing nor adds another halt
  // entry.
  EXPECT_THROW(pb::Halt(), pb::HaltApplication);
  EXPECT_THROW(pb::run_modal(outer), pb::HaltApplication);
  EXPECT_EQ(close_processing, 1);
  const auto k = kinds();
  EXPECT_EQ(std::count(k.begin(), k.end(), "halt"), 1);
}

// Nothing here calls quit on the loop. The halt raised inside it must end it, and exec_local_loop
// must then leave the script instead of returning to it.
TEST_F(WindowTest, OrderlyEndLeavesALocalLoop) {
  ProbeWindow w("w_loop", &log_);
  w.define_event("ue_wait", [&](const pb::Args&) {
    QEventLoop loop;
    // The timer fires once the local loop runs, so the halt comes from a script nested in that
    // loop.
    QTimer::singleShot(0, &loop, [&] { pb::run_event_script([] { pb::Halt(); }); });
    pb::exec_local_loop(loop);
    log_.push_back("after the loop (must not run)");
    return 0;
  });
  w.on_open = [](ProbeWindow& me) { me.post_event("ue_wait"); };
  EXPECT_THROW(pb::run_modal(w), pb::HaltApplication);
  EXPECT_EQ(log_, (std::vector<std::string>{"w_loop open", "w_loop close"}));
}

// Here the exception is thrown without Halt having prepared anything. The runtime must still mark
// the program as halting, run the close processing once and close the window.
TEST_F(WindowTest, HaltApplicationThrownWithoutHaltEndsTheSameWay) {
  int close_processing = 0;
  pb::set_close_processing([&] { ++close_processing; });
  ProbeWindow w("w_raw", &log_);
  w.define_event("ue_throw", [&](const pb::Args&) -> int32_t { throw pb::HaltApplication{}; });
  w.on_open = [](ProbeWindow& me) { me.post_event("ue_throw"); };
  EXPECT_THROW(pb::run_modal(w), pb::HaltApplication);
  EXPECT_TRUE(pb::halting());
  EXPECT_TRUE(w.is_closed());
  EXPECT_EQ(close_processing, 1);
}

TEST_F(WindowTest, CloseQueryMayRefuse) {
  ProbeWindow w("w_query", &log_);
  int asked = 0;
  // The first question is answered with 1, a refusal, and later ones with 0.
  w.on_closequery = [&] { return ++asked == 1 ? 1 : 0; };
  w.define_event("ue_try", [&](const pb::Args&) {
    // A refused close returns -1 and drops its value, so the caller receives "second".
    EXPECT_EQ(w.close_with_return(pb::string_parm("first")), -1);
    EXPECT_FALSE(w.is_closed());
    EXPECT_EQ(w.close_with_return(pb::string_parm("second")), 1);
    return 0;
  });
  w.on_open = [](ProbeWindow& me) { me.post_event("ue_try"); };
  EXPECT_EQ(pb::run_modal(w).string_parm.str(), "second");
  EXPECT_EQ(asked, 2);
}

TEST_F(WindowTest, ManualTimersTickOnlyWhenFired) {
  // Set before a timer is started. From here on a tick comes from fire_timer, which reports
  // whether there was a timer to fire.
  pb::set_manual_timers(true);
  ProbeWindow w("w_timer", &log_);
  int ticks = 0;
  w.on_timer = [&](ProbeWindow&) { ++ticks; };
  w.define_event("ue_check", [&](const pb::Args&) {
    EXPECT_FALSE(w.fire_timer());  // no timer set
    w.timer(1);
    EXPECT_EQ(w.timer_interval(), 1.0);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 0);  // nothing ticks by itself
    EXPECT_TRUE(w.fire_timer());
    EXPECT_TRUE(w.fire_timer());
    // An interval of 0 stops the timer.
    w.timer(0);
    EXPECT_FALSE(w.fire_timer());
    // Started again so that the close has a running timer to end.
    w.timer(2);
    w.close_window();
    EXPECT_FALSE(w.fire_timer());  // a closed window has no timer
    return 0;
  });
  w.on_open = [](ProbeWindow& me) { me.post_event("ue_check"); };
  pb::run_modal(w);
  // The two successful calls of fire_timer account for both ticks.
  EXPECT_EQ(ticks, 2);
}

TEST_F(WindowTest, RealTimersTickInTheLoop) {
  ProbeWindow w("w_realtimer", &log_);
  int ticks = 0;
  w.on_timer = [&](ProbeWindow& me) {
    // Closing from inside the timer event must also stop the timer: a further tick would raise the
    // count above 3.
    if (++ticks == 3) me.close_window();
  };
  w.on_open = [](ProbeWindow& me) { me.timer(0.001); };
  pb::run_modal(w);
  EXPECT_EQ(ticks, 3);
}

TEST_F(WindowTest, CloseBoxAndEscapeCanBeSwitchedOff) {
  ProbeWindow w("w_box", &log_);
  w.define_event("ue_try", [&](const pb::Args&) {
    // Switches off both ways out, the title bar's close and the Escape key. With them on again,
    // Escape alone closes the window.
    w.set_close_box(false);
    w.close();  // the title bar's close
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.is_closed());
    w.set_close_box(true);
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_TRUE(w.is_closed());
    return 0;
  });
  w.on_open = [](ProbeWindow& me) { me.post_event("ue_try"); };
  pb::run_modal(w);
  EXPECT_TRUE(w.is_closed());

  // The first window was closed by Escape, so the title bar's close needs a window of its own.
  ProbeWindow v("w_box2", &log_);
  v.define_event("ue_try", [&](const pb::Args&) {
    v.close();
    return 0;
  });
  v.on_open = [](ProbeWindow& me) { me.post_event("ue_try"); };
  pb::run_modal(v);
  EXPECT_TRUE(v.is_closed());
}

// Handlers connected through the runtime run as event scripts: an error is reported and ends that
// one handler, and nothing runs once the window is closed.
TEST_F(WindowTest, ClickedHandlersRunAsEventScripts) {
  std::vector<std::string> reported;
  pb::set_runtime_error_handler([&](const pb::RuntimeError& e) { reported.push_back(e.text()); });
  ProbeWindow w("w_click", &log_);
  auto* button = new QPushButton("确定", &w);
  // The object name is what control() searches for below.
  button->setObjectName("cb_ok");
  int clicks = 0;
  pb::connect_clicked(button, [&] {
    ++clicks;
    // The first click fails and is reported, the second closes the window, and the third must not
    // be counted.
    if (clicks == 1) throw pb::RuntimeError(1, "first click fails");
    if (clicks == 2) w.close_window();
  });
  auto* edit = new QLineEdit(&w);
  std::vector<std::string> texts;
  pb::connect_event(edit, &QLineEdit::textChanged, [&] { texts.push_back(edit->text().toStdString()); });
  w.define_event("ue_click", [&](const pb::Args&) {
    edit->setText("192.168.0.1");
    QPushButton* b = w.control<QPushButton>("cb_ok");
    EXPECT_EQ(b, button);
    QTest::mouseClick(b, Qt::LeftButton);
    b->click();
    b->click();  // the window is closed: no more clicks run
    return 0;
  });
  w.on_open = [](ProbeWindow& me) { me.post_event("ue_click"); };
  pb::run_modal(w);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(reported, (std::vector<std::string>{"first click fails"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"192.168.0.1"}));
  // The edit still exists as a child of the window and its text does change, but the connected
  // handler is skipped.
  edit->setText("after close");  // a closed window's handlers run no more
  EXPECT_EQ(texts.size(), 1u);
}

TEST_F(WindowTest, ModelessWindowOpensAtOnce) {
  ProbeWindow w("w_mesg", &log_);
  // Returns with the window open and shown, without waiting for it to close.
  pb::run_modeless(w, pb::string_parm("正在备份数据"));
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.shown);
  EXPECT_EQ(w.parm().string_parm.str(), "正在备份数据");
  EXPECT_EQ(pb::find_open_window("w_mesg"), &w);
  EXPECT_TRUE(pb::IsValid(QPointer<Window>(&w)));
  EXPECT_EQ(w.close_window(), 1);
  EXPECT_FALSE(w.isVisible());
  // Valid means open here, not merely alive: the object still exists and the pointer to it is not
  // null.
  EXPECT_FALSE(pb::IsValid(QPointer<Window>(&w)));
  EXPECT_EQ(pb::find_open_window("w_mesg"), nullptr);
}

TEST(WindowLayout, UnitsAndColours) {
  struct Case {
    int units;
    int x, y;
  };
  // The rows fit x = units * 7 / 32 and y = units / 4, rounded to the nearest pixel with halves
  // going up. For 2194 that is 479.94, so 480, and 548.5, so 549; 2 units give 0.44 and 0.5, so 0
  // and 1.
  const Case cases[] = {{0, 0, 0},      {32, 7, 8},       {2194, 480, 549},
                        {1404, 307, 351}, {279, 61, 70},  {96, 21, 24},
                        {2, 0, 1},      {3, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    EXPECT_EQ(Window::ux(c.units), c.x);
    EXPECT_EQ(Window::uy(c.units), c.y);
  }
  // Red is the lowest byte, then green, then blue: 240 * 65536 + 251 * 256 + 255 = 15793151.
  EXPECT_EQ(pb::color_from_long(15793151), QColor(255, 251, 240));
  EXPECT_EQ(pb::color_from_long(255), QColor(255, 0, 0));
  EXPECT_EQ(pb::color_from_long(65536 * 128), QColor(0, 0, 128));
  const QFont f = pb::make_font("宋体", 9, false, true);
  EXPECT_EQ(f.family(), QString("宋体"));
  EXPECT_EQ(f.pointSize(), 9);
  EXPECT_TRUE(f.underline());
  EXPECT_FALSE(f.bold());
  // A substitute is registered for the family, so Chinese text has a font to fall back on where
  // this one is not installed.
  EXPECT_TRUE(QFont::substitutes("宋体").contains("WenQuanYi Zen Hei", Qt::CaseInsensitive));
  Window w("w_geom");
  auto* child = new QWidget(&w);
  w.set_units_geometry(child, 837, 400, 407, 72);
  // Position and size are converted one by one: 837 * 7 / 32 = 183.09, 400 / 4 = 100, 407 * 7 / 32
  // = 89.03 and 72 / 4 = 18.
  EXPECT_EQ(child->geometry(), QRect(183, 100, 89, 18));
  w.set_units_size(2194, 1404);
  EXPECT_EQ(w.size(), QSize(480, 351));
}

TEST(HelpAndPointer, HelpIsRecordedAndPointerSetBack) {
  pb::transcript().clear();
  const test_support::TempDir drive_dir("help_drive_");
  const std::filesystem::path& drive = drive_dir.path();
  std::filesystem::create_directories(drive / "vorel");
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is asked for.
  std::ofstream(drive / "vorel" / "Kestrin.chm") << "help";
  pb::map_drive('c', drive);
  EXPECT_EQ(pb::ShowHelp("c:\\vorel\\Kestrin.chm"), 1);
  EXPECT_EQ(pb::ShowHelp(pb::null), -1);
  // A help file that is not there cannot be opened.
  EXPECT_EQ(pb::ShowHelp("c:\\vorel\\missing.chm"), -1);
  pb::reset_file_state();
  // Three calls leave two entries. The second field tells success, 1, from failure, 0, and the
  // path is kept as the caller wrote it, not as the mapped file.
  ASSERT_EQ(pb::transcript().entries().size(), 2u);
  EXPECT_EQ(pb::transcript().entries()[0].kind, "help");
  EXPECT_EQ(pb::transcript().entries()[0].fields[0].second.as_string().str(),
            "c:\\vorel\\Kestrin.chm");
  EXPECT_EQ(pb::transcript().entries()[0].fields[1].second.as_string().str(), "1");
  EXPECT_EQ(pb::transcript().entries()[1].fields[1].second.as_string().str(), "0");
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
  {
    // The hourglass lasts as long as this scope. Its end must restore both the runtime's pointer
    // and Qt's override cursor; a null override means that none was left behind.
    pb::ScopedHourGlass busy;
    EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::HourGlass);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(pb::GetEnvironment().os_type, "Linux");
}

}  // namespace
