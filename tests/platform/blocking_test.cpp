// Blocking calls: the windows on screen are painted before the work starts
// and keep repainting while it runs, the operator's input given meanwhile is
// dropped, the module's timers and posted events wait until it has returned,
// and the call keeps its result and its exceptions; the work that reaches a
// window, a box or the transcript ends the process instead of racing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest/QTest>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <functional>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/blocking.h"
#include "platform/responder.h"
#include "platform/runtime.h"
#include "platform/window.h"

namespace {

using namespace std::chrono_literals;

// A window with a timer, a posted event and a label, recording what reaches
// it.
class Probe : public pb::Window {
 public:
  Probe() : pb::Window("w_probe") {
    label = new QLabel(QString::fromUtf8("正在处理，请稍候．．．"), this);
    label->setGeometry(10, 10, 260, 30);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(p);
    resize(280, 60);
    define_event("ue_posted", [this](const pb::Args&) {
      ++posted;
      return 0;
    });
  }
  void timer_event() override { ++ticks; }
  void close_event() override { ++closes; }
  QLabel* label;
  int ticks = 0, posted = 0, closes = 0;
};

// What the screen shows where `w` stands (the window system's pixels, not
// the widget's own rendering).
QImage on_screen(QWidget* w) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  return screen->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
}

int red_pixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++n;
    }
  return n;
}

// Waits on the worker thread until `flag` is set or the time is up.
void wait_for(const std::atomic<bool>& flag) {
  for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(10ms);
}

class BlockingCall : public ::testing::Test {
 protected:
  void SetUp() override {
    pb::set_manual_timers(false);
    pb::reset_halting_for_tests();
  }
  void TearDown() override { QCoreApplication::processEvents(); }
};

TEST_F(BlockingCall, PaintsTheWindowsAndKeepsRepaintingWhileTheWorkRuns) {
  Probe w;
  pb::run_modeless(w);
  // The text changes just before the call, without a return to the event
  // loop: the screen must show the new text while the call waits.
  w.label->setText(QString::fromUtf8("正在检查版本"));
  std::atomic<bool> seen{false};
  int red_during = -1;
  QImage widget_during, screen_during;
  QTimer probe;  // the test's own timer, not one of the module
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (seen) return;
    screen_during = on_screen(&w);
    widget_during = w.grab().toImage();
    red_during = red_pixels(screen_during);
    seen = true;
  });
  probe.start(20);
  pb::run_blocking_call([&] { wait_for(seen); });
  probe.stop();
  ASSERT_TRUE(seen) << "no event was processed while the call waited";
  EXPECT_GT(red_during, 20) << "the screen did not show the window's red text during the call";
  // What the screen shows is what the window draws.
  EXPECT_EQ(screen_during.size(), widget_during.size());
  EXPECT_TRUE(screen_during.convertToFormat(QImage::Format_RGB32) ==
              widget_during.convertToFormat(QImage::Format_RGB32));
  w.close_window();
}

TEST_F(BlockingCall, HoldsBackTimersAndPostedEventsUntilItReturns) {
  Probe w;
  pb::run_modeless(w);
  w.timer(0.01);
  w.post_event("ue_posted");
  std::atomic<bool> loop_ran{false};
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { loop_ran = true; });
  probe.start(50);
  int ticks_in_call = -1, posted_in_call = -1;
  pb::run_blocking_call([&] {
    wait_for(loop_ran);
    std::this_thread::sleep_for(100ms);  // several timer periods
  });
  ticks_in_call = w.ticks;
  posted_in_call = w.posted;
  probe.stop();
  ASSERT_TRUE(loop_ran);
  EXPECT_EQ(ticks_in_call, 0);
  EXPECT_EQ(posted_in_call, 0);
  EXPECT_EQ(w.closes, 0);
  EXPECT_FALSE(w.is_closed());
  // Once the call has returned, what was held back arrives: one tick for
  // all that came due, and the posted event.
  for (int i = 0; i < 100 && (w.ticks == 0 || w.posted == 0); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(w.ticks, 1);
  EXPECT_EQ(w.posted, 1);
  w.timer(0);
  w.close_window();
}

// A window with the kinds of input an operator gives: a button, a line
// edit, a menu bar with a menu and a shortcut, and the close box.
class InputProbe : public pb::Window {
 public:
  InputProbe() : pb::Window("w_input_probe") {
    resize(400, 200);
    auto* bar = new QMenuBar(this);
    bar->setGeometry(0, 0, 400, 24);
    menu = bar->addMenu(QString::fromUtf8("系统"));
    QAction* entry = menu->addAction(QString::fromUtf8("重新登录"));
    QObject::connect(entry, &QAction::triggered, [this] { ++menu_entries; });
    shortcut = new QAction(this);
    shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    addAction(shortcut);
    QObject::connect(shortcut, &QAction::triggered, [this] { ++shortcuts; });
    button = new QPushButton(QString::fromUtf8("确定"), this);
    button->setGeometry(20, 60, 100, 30);
    pb::connect_clicked(button, [this] { ++clicks; });
    edit = new QLineEdit(this);
    edit->setGeometry(20, 120, 200, 30);
    menu_title = bar->actionGeometry(menu->menuAction()).center();
  }
  void close_event() override { ++closes; }
  QMenu* menu;
  QAction* shortcut;
  QPushButton* button;
  QLineEdit* edit;
  QPoint menu_title;
  int clicks = 0, closes = 0, menu_entries = 0, shortcuts = 0;
};

// The operator's input as the window system delivers it: the button
// clicked, digits typed into the edit, the shortcut, the menu opened from
// its title and the close box.
void give_input(InputProbe& w) {
  QWindow* win = w.windowHandle();
  QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier, w.button->geometry().center());
  for (char c : {'1', '2', '3'}) QTest::keyClick(win, c);  // the edit has the focus
  QTest::keyClick(win, Qt::Key_O, Qt::ControlModifier);
  QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier, w.menu_title);
  win->close();
}

void settle() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(5ms);
  }
}

TEST_F(BlockingCall, DropsClicksKeysMenusAndTheCloseBoxGivenDuringIt) {
  InputProbe w;
  pb::run_modeless(w);
  w.activateWindow();
  QApplication::setActiveWindow(&w);
  w.edit->setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

  std::atomic<bool> given{false};
  QTimer probe;  // the test's own timer runs inside the call's local loop
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (given) return;
    give_input(w);
    given = true;
  });
  probe.start(20);
  pb::run_blocking_call([&] {
    wait_for(given);
    std::this_thread::sleep_for(50ms);
  });
  probe.stop();
  ASSERT_TRUE(given);
  settle();  // nothing of it arrives after the call either
  EXPECT_EQ(w.clicks, 0);
  EXPECT_EQ(w.edit->text(), QString());
  EXPECT_EQ(w.shortcuts, 0);
  EXPECT_FALSE(w.menu->isVisible()) << "the menu opened";
  EXPECT_EQ(w.closes, 0);
  EXPECT_FALSE(w.is_closed());

  // The same input without a call in progress has its effects.
  w.edit->setFocus();
  QWindow* win = w.windowHandle();
  QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier, w.button->geometry().center());
  w.edit->setFocus();
  for (char c : {'1', '2', '3'}) QTest::keyClick(win, c);
  QTest::keyClick(win, Qt::Key_O, Qt::ControlModifier);
  settle();
  EXPECT_EQ(w.clicks, 1);
  EXPECT_EQ(w.edit->text(), QString("123"));
  EXPECT_EQ(w.shortcuts, 1);
  QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier, w.menu_title);
  settle();
  EXPECT_TRUE(w.menu->isVisible()) << "the menu title did not open its menu";
  w.menu->hide();
  win->close();
  settle();
  EXPECT_EQ(w.closes, 1);
}

TEST_F(BlockingCall, KeepsItsResultAndItsExceptionForTheCaller) {
  std::thread::id worker;
  const int r = pb::blocking([&] {
    worker = std::this_thread::get_id();
    return 42;
  });
  EXPECT_EQ(r, 42);
  EXPECT_NE(worker, std::this_thread::get_id()) << "the work ran on the interface thread";
  EXPECT_THROW(pb::blocking([]() -> int { throw std::runtime_error("failed"); }),
               std::runtime_error);
  EXPECT_FALSE(pb::in_blocking_call());
}

TEST_F(BlockingCall, APauseIsABlockingCall) {
  Probe w;
  pb::run_modeless(w);
  w.timer(0.01);
  pb::Sleep(0.2);
  EXPECT_EQ(w.ticks, 0) << "a window timer fired inside the pause";
  w.timer(0);
  w.close_window();
}

// What belongs to the interface thread, reached from the work of a blocking
// call: each ends the process with a message that names what was used.
TEST_F(BlockingCall, WorkThatReachesAWindowABoxOrTheTranscriptEndsTheProcess) {
  Probe w;
  pb::run_modeless(w);
  auto responder = std::make_shared<pb::ScriptedResponder>();
  responder->accept_any(1);
  auto previous = pb::set_box_responder(responder);
  const pb::BoxRequest box{"备份", "备份完成。", pb::Icon::Information, pb::Buttons::OK, 1};
  struct Case {
    const char* name;
    std::function<void()> work;
    const char* message;
  };
  const Case cases[] = {
      {"a message box", [] { pb::MessageBox("备份", "备份完成。"); }, "a message box"},
      {"the responder", [&] { responder->answer(box); }, "the box responder"},
      {"the transcript", [] { pb::transcript().record("note", {{"text", "x"}}); }, "the transcript"},
      {"a window's event", [&] { w.trigger_event("ue_posted", {}); }, "a window event"},
      {"a posted event", [&] { w.post_event("ue_posted"); }, "a window event"},
      {"closing a window", [&] { w.close_window(); }, "the closing of a window"},
      {"a window timer", [&] { w.fire_timer(); }, "a window timer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(pb::run_blocking_call(c.work),
                 std::string("fatal: ") + c.message + " used off the interface thread");
  }
  // On the interface thread the same uses go on.
  EXPECT_EQ(pb::MessageBox("备份", "备份完成。"), 1);
  EXPECT_EQ(w.trigger_event("ue_posted", {}), pb::Window::Dispatch::Ran);
  EXPECT_EQ(w.posted, 1);
  pb::set_box_responder(previous);
  w.close_window();
}

}  // namespace
