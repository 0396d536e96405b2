// The please-wait box and gf_showmsg.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <memory>
#include <thread>

#include "platform/soap/soap.h"

#include "support/pixels.h"
#include "sync_session/w_msg.h"

namespace {

class SyncSessionPleaseWait : public ::testing::Test {
 protected:
  void TearDown() override { sync_session::close_w_msg(); }
};

TEST_F(SyncSessionPleaseWait, OpensAtOnceWithItsFixedLineAndAnEmptyProgressLine) {
  EXPECT_FALSE(sync_session::w_msg_is_open());
  sync_session::open_w_msg();
  ASSERT_TRUE(sync_session::w_msg_is_open());
  w_msg* box = sync_session::w_msg.data();
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->progress_text(), "");
  EXPECT_EQ(box->st_mesg->text().toStdString(), "正在处理，请稍候．．．");
  EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(box->isModal());
  EXPECT_EQ(box->size(), QSize(pb::Window::ux(2130), pb::Window::uy(312)));
  // Controls in creation order.
  const QObjectList& kids = box->children();
  std::vector<std::string> names;
  for (QObject* o : kids)
    if (o->isWidgetType()) names.push_back(o->objectName().toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"st_1", "p_1", "st_mesg"}));
  // Red progress line; the fixed line above it.
  EXPECT_EQ(box->st_1->palette().color(QPalette::Disabled, QPalette::WindowText),
            QColor(255, 0, 0));
  EXPECT_LT(box->st_mesg->y(), box->st_1->y());
}

// The box is disabled, yet its picture is drawn in its own colours, not in
// the greyed form of a disabled control.
TEST_F(SyncSessionPleaseWait, ThePictureIsDrawnInItsOwnColours) {
  sync_session::open_w_msg();
  w_msg* box = sync_session::w_msg.data();
  ASSERT_FALSE(box->isEnabled());
  QPixmap red(24, 24);
  red.fill(QColor(200, 30, 30));
  box->p_1->setPixmap(red);
  box->p_1->resize(red.size());
  const QImage drawn = box->grab().toImage();
  const QPoint inside = box->p_1->geometry().topLeft() + QPoint(12, 12);
  EXPECT_EQ(drawn.pixelColor(inside), QColor(200, 30, 30));
}

// Without a title bar the box reads as a box by its thin frame, which the
// picture at its top edge leaves whole; its fixed line keeps its contrast.
TEST_F(SyncSessionPleaseWait, AThinFrameAndReadableTexts) {
  sync_session::open_w_msg();
  w_msg* box = sync_session::w_msg.data();
  QPixmap picture(40, 40);
  picture.fill(QColor(200, 30, 30));
  box->p_1->setPixmap(picture);
  box->p_1->resize(picture.size());
  gf_showmsg("Tollan版本校验......");
  const QImage drawn = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const std::optional<QColor> frame = test_support::frame_color(drawn);
  ASSERT_TRUE(frame.has_value()) << "no frame along the edges";
  EXPECT_GE(test_support::contrast_ratio(*frame, test_support::most_frequent_color(drawn)), 3.0);
  EXPECT_EQ(drawn.pixelColor(box->p_1->geometry().topLeft() + QPoint(10, 10)), QColor(200, 30, 30));
  // The fixed line in the window-text colour (the progress line is red, as
  // the box has always shown it).
  EXPECT_GE(test_support::text_contrast(drawn, box->st_mesg->geometry()).ratio, 4.5);
}

TEST_F(SyncSessionPleaseWait, ShowmsgReplacesTheLine) {
  sync_session::open_w_msg();
  gf_showmsg("Tollan版本校验......");
  gf_showmsg("获取同步服务器地址......");
  EXPECT_EQ(sync_session::w_msg->progress_text(), "获取同步服务器地址......");
  gf_showmsg("");
  EXPECT_EQ(sync_session::w_msg->progress_text(), "");
  EXPECT_EQ(sync_session::w_msg->st_mesg->text().toStdString(), "正在处理，请稍候．．．");
  gf_showmsg(pb::null);
  EXPECT_EQ(sync_session::w_msg->progress_text(), "");
}

TEST_F(SyncSessionPleaseWait, ReopenedBoxShowsAnEmptyLine) {
  sync_session::open_w_msg();
  gf_showmsg("刷新同步服务器地址......");
  sync_session::close_w_msg();
  EXPECT_FALSE(sync_session::w_msg_is_open());
  EXPECT_TRUE(sync_session::w_msg.isNull());
  sync_session::open_w_msg();
  EXPECT_EQ(sync_session::w_msg->progress_text(), "");
}

TEST_F(SyncSessionPleaseWait, ShowmsgWithoutABoxDoesNothing) {
  gf_showmsg("nobody reads this");
  EXPECT_FALSE(sync_session::w_msg_is_open());
  sync_session::close_w_msg();  // closing no box is harmless too
}

TEST_F(SyncSessionPleaseWait, AtMostOneBox) {
  sync_session::open_w_msg();
  w_msg* first = sync_session::w_msg.data();
  sync_session::open_w_msg();
  EXPECT_EQ(sync_session::w_msg.data(), first);
}

TEST_F(SyncSessionPleaseWait, TakesNoInput) {
  sync_session::open_w_msg();
  w_msg* box = sync_session::w_msg.data();
  EXPECT_FALSE(box->isEnabled());
  QTest::keyClick(box, Qt::Key_Escape);
  QTest::mouseClick(box, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(sync_session::w_msg_is_open());
}

}  // namespace

// While a central-service call waits for its answer, the screen shows the
// box as it draws itself, progress line included, and the box stands over
// the window that was on screen when it opened.
TEST(SyncSessionPleaseWaitDuringACall, IsOnScreenWhileTheServiceIsSlowToAnswer) {
  pb::Window opener("w_opener");
  opener.resize(400, 300);
  pb::run_modeless(opener);

  std::atomic<bool> release{false};
  httplib::Server slow;
  slow.Get("/.*", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.status = 404;
  });
  // One request per connection: the stop below need not wait for a kept one.
  slow.set_keep_alive_max_count(1);
  const int port = slow.bind_to_any_port("127.0.0.1");
  std::thread server([&] { slow.listen_after_bind(); });

  sync_session::open_w_msg();
  w_msg* box = sync_session::w_msg.data();
  ASSERT_NE(box->windowHandle(), nullptr);
  EXPECT_EQ(box->windowHandle()->transientParent(), opener.windowHandle());
  gf_showmsg("Tollan版本校验......");

  QImage screen_during, box_during;
  QTimer probe;  // the test's own timer runs inside the call's local loop
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (release) return;
    const QPoint at = box->mapToGlobal(QPoint(0, 0));
    screen_during = QGuiApplication::primaryScreen()
                        ->grabWindow(0, at.x(), at.y(), box->width(), box->height())
                        .toImage()
                        .convertToFormat(QImage::Format_RGB32);
    box_during = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    release = true;
  });
  probe.start(50);
  std::unique_ptr<pb::syncservicessoap> proxy;
  pb::soapconnection conn;
  const int32_t rc = conn.CreateInstance(proxy, "SyncServicessoap",
                                         "http://127.0.0.1:" + std::to_string(port) + "/s?wsdl");
  probe.stop();
  slow.stop();
  server.join();
  EXPECT_EQ(rc, pb::soapconnection::kUnreachable);
  ASSERT_FALSE(screen_during.isNull()) << "nothing ran while the call waited";
  EXPECT_EQ(screen_during.size(), box_during.size());
  EXPECT_TRUE(screen_during == box_during) << "the screen did not show the box as it draws itself";
  // The red progress line is among what the screen showed.
  int red = 0;
  for (int y = 0; y < screen_during.height(); ++y)
    for (int x = 0; x < screen_during.width(); ++x) {
      const QColor c = screen_during.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++red;
    }
  EXPECT_GT(red, 20);
  sync_session::close_w_msg();
  opener.close_window();
}
