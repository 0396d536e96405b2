// The please-wait box and gf_showmsg.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QtTest/QTest>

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
