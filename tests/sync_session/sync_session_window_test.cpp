// The session window as an object and as the operator sees it, its two
// buttons (a cancel that stops the run, a cancel that fails and closes the
// window only once nothing uses it any more), and the request
// gf_configure_sync.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QRawFont>
#include <QKeyEvent>
#include <QtTest/QTest>
#include <csignal>

#include "host/style.h"
#include "host/uo_button.h"
#include "platform/mobilink/mobilink.h"
#include "session_fixture.h"
#include "sync_session/gf_configure_sync.h"
#include "sync_session/w_dbsync.h"

namespace {

using session_test::Box;
using session_test::SessionFixture;
using session_test::SessionWindowFixture;

std::vector<std::string> child_names(QWidget* w) {
  std::vector<std::string> out;
  for (QObject* o : w->children())
    if (o->isWidgetType()) out.push_back(o->objectName().toStdString());
  return out;
}

TEST(SyncSessionWindow, DefinitionAndControls) {
  w_dbsync w;
  EXPECT_EQ(w.windowTitle().toStdString(), "数据同步状态显示");
  EXPECT_EQ(w.size(), QSize(pb::Window::ux(2514), pb::Window::uy(1576)));
  EXPECT_EQ(w.minimumSize(), w.maximumSize());  // fixed size
  EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(child_names(&w), (std::vector<std::string>{"cb_cancel", "cb_ok", "st_phasebar",
                                                       "hpb_progress", "mle_status", "gb_1"}));
  EXPECT_EQ(w.cb_cancel->picture(), "bmp\\cb_cancel.bmp");
  EXPECT_EQ(w.cb_cancel->toolTip().toStdString(), "取消同步");
  EXPECT_EQ(w.cb_ok->picture(), "bmp\\cb_ok.bmp");
  EXPECT_EQ(w.cb_ok->toolTip().toStdString(), "同步完成后确认关闭窗口");
  EXPECT_EQ(w.phase_text(), "当前状态：");
  EXPECT_EQ(w.st_phasebar->palette().color(QPalette::WindowText), QColor(128, 0, 0));
  EXPECT_EQ(w.gb_1->title().toStdString(), "同步状态信息：");
  EXPECT_TRUE(w.mle_status->isReadOnly());
  EXPECT_EQ(w.mle_status->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(w.mle_status->text(), "");
  EXPECT_EQ(w.hpb_progress->position(), 0);
  EXPECT_EQ(w.hpb_progress->max_position(), 100);
  // Geometry in layout units, top to bottom: log box, bar, phase line, buttons.
  EXPECT_EQ(w.mle_status->geometry(),
            QRect(pb::Window::ux(78), pb::Window::uy(76), pb::Window::ux(2341),
                  pb::Window::uy(1012)));
  EXPECT_LT(w.mle_status->y(), w.hpb_progress->y());
  EXPECT_LT(w.hpb_progress->y(), w.st_phasebar->y());
  EXPECT_LT(w.st_phasebar->y(), w.cb_ok->y());
  EXPECT_LT(w.cb_ok->x(), w.cb_cancel->x());
  // The Chinese faces render in an installed CJK font.
  const QString family = QFontInfo(w.mle_status->font()).family();
  EXPECT_TRUE(family.contains("WenQuanYi") || family.contains(QString::fromUtf8("宋体")))
      << family.toStdString();
  EXPECT_EQ(w.mle_status->font().pointSize(), 10);
}

TEST(SyncSessionWindow, EscapeAndTheWindowManagersCloseDoNothing) {
  w_dbsync w;
  w.show();
  QTest::keyClick(&w, Qt::Key_Escape);
  w.close();
  QApplication::processEvents();
  EXPECT_FALSE(w.is_closed());
  EXPECT_TRUE(w.isVisible());
  w.hide();
}

TEST(SyncSessionWindow, OkButtonClosesAndDiscardsTheDriver) {
  w_dbsync w;
  w.i_uosync = std::make_unique<nvo_sync>();
  w.cb_ok->click();
  EXPECT_TRUE(w.is_closed());
  EXPECT_EQ(w.i_uosync, nullptr);
  EXPECT_EQ(w.invo_web, nullptr);
}

// Whether `img` holds a pixel near `colour` inside `area`.
int pixels_near(const QImage& img, QRect area, QColor colour, int tolerance = 48) {
  int n = 0;
  area = area.intersected(img.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance &&
          std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance)
        ++n;
    }
  return n;
}

TEST_F(SessionWindowFixture, RendersWithItsChineseTexts) {
  const std::string log_text = "开始检查同步用户：梅岭社区\r\n正在准备【上传全部业务数据】……\r\n";
  const std::string phase = "从中心数据库下载数据……";
  w->log(log_text);
  w->set_phase_text(phase);
  w->hpb_progress->set_position(40);
  w->show();
  QApplication::processEvents();
  const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  if (const char* out = std::getenv("VOREL_SCREENSHOT_DIR"))
    shot.save(QString::fromUtf8(out) + "/w_dbsync.png");

  // The fonts in use hold every character of the texts: nothing is drawn
  // as a missing-glyph box.
  for (QWidget* c : std::initializer_list<QWidget*>{w->mle_status, w->st_phasebar}) {
    const QRawFont raw = QRawFont::fromFont(c->font());
    ASSERT_TRUE(raw.isValid()) << c->objectName().toStdString();
    for (QChar ch : QString::fromStdString(log_text + phase + "当前状态：")) {
      if (ch.isSpace()) continue;
      EXPECT_TRUE(raw.supportsCharacter(ch))
          << c->objectName().toStdString() << " lacks " << QString(ch).toStdString();
    }
  }

  // The log box draws its two lines of text at the top, in the window-text
  // colour, and nothing below them.
  const QWidget* view = w->mle_status->viewport();
  const QRect log_area(view->mapTo(w.get(), QPoint(0, 0)), view->size());
  const int line = QFontMetrics(w->mle_status->font()).lineSpacing();
  const QColor text = host::style::color_window_text();
  EXPECT_GT(pixels_near(shot, QRect(log_area.left(), log_area.top(), log_area.width(), line), text), 20)
      << "first line";
  EXPECT_GT(pixels_near(shot, QRect(log_area.left(), log_area.top() + line, log_area.width(), line), text),
            20)
      << "second line";
  EXPECT_EQ(pixels_near(shot, QRect(log_area.left(), log_area.top() + 3 * line, log_area.width(),
                                    log_area.height() - 3 * line),
                        text),
            0)
      << "nothing below the text";

  // The phase line in dark red.
  EXPECT_GT(pixels_near(shot, w->st_phasebar->geometry(), QColor(128, 0, 0)), 20);

  // The bar filled to 40 of 100: its chunk covers the left part only.
  const QRect bar = w->hpb_progress->geometry();
  const QColor chunk = w->hpb_progress->palette().color(QPalette::Highlight);
  const QRect left(bar.left() + 4, bar.top() + 2, bar.width() * 35 / 100, bar.height() - 4);
  const QRect right(bar.left() + bar.width() * 45 / 100, bar.top() + 2, bar.width() * 50 / 100,
                    bar.height() - 4);
  EXPECT_GT(pixels_near(shot, left, chunk, 40), left.width() * left.height() / 2);
  EXPECT_EQ(pixels_near(shot, right, chunk, 40), 0);

  // The two buttons show their pictures at their own size.
  for (host::uo_button* b : {w->cb_ok, w->cb_cancel}) {
    ASSERT_TRUE(b->picture_loaded()) << b->picture();
    EXPECT_TRUE(b->original_size());
    const QImage pic = b->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect r = b->picture_rect().translated(b->pos());
    EXPECT_EQ(r.size(), pic.size());
    EXPECT_EQ(shot.copy(r), pic) << b->picture();
  }
  w->hide();
}

// A driver whose cancel request the runtime reports as failed.
class UnstoppableSync : public nvo_sync {
 public:
  pb::Long pb_cancel_dbmlsync(const pb::String&) override { return 1; }
};

class CancelFixture : public SessionWindowFixture {
 public:
  // Clicks the cancel button when the run's log scan starts.
  void cancel_during_run() {
    w->define_event("ue_begin_logscan", [this](const pb::Args& a) {
      const int32_t r = w->ue_begin_logscan(a.empty() ? 0 : a[0].as_long().value_or(0));
      w->cb_cancel->click();
      return r;
    });
  }
};

TEST_F(CancelFixture, CancelThatStopsTheRunKeepsTheWindowOpen) {
  w->i_uosync = std::make_unique<nvo_sync>();
  w->is_opt.a_pubname = "pub_ts_mobilink";
  cancel_during_run();
  const int16_t rc = w->wf_runsync();
  EXPECT_EQ(rc, -1);
  EXPECT_FALSE(w->is_closed());
  EXPECT_FALSE(w->cb_cancel->isEnabled());
  const std::string log = w->mle_status->text();
  EXPECT_NE(log.find("同步已经被取消！\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("取消同步失败！"), std::string::npos);
  // The stopped run is judged like any other failed run.
  EXPECT_NE(w->is_syncerror.str().find("cancelled"), std::string::npos);
}

TEST_F(CancelFixture, FailedCancelClosesOnlyAfterTheRunHasReturned) {
  w->i_uosync = std::make_unique<UnstoppableSync>();
  w->is_opt.a_pubname = "pub_ts_mobilink";
  cancel_during_run();
  bool closed_during_run = true;
  bool driver_alive_during_run = false;
  w->define_event("ue_begin_upload", [&](const pb::Args&) {
    closed_during_run = w->is_closed();
    driver_alive_during_run = w->i_uosync != nullptr;
    return w->ue_begin_upload();
  });
  const int16_t rc = w->wf_runsync();
  EXPECT_FALSE(closed_during_run);
  EXPECT_TRUE(driver_alive_during_run);
  EXPECT_EQ(rc, 0);  // the run was not stopped and succeeded
  EXPECT_TRUE(w->is_closed());
  EXPECT_EQ(w->i_uosync, nullptr);
  const std::string log = w->mle_status->text();
  EXPECT_NE(log.find("取消同步失败！\r\n"), std::string::npos);
  // The run's outcome lines still follow the failed cancel.
  EXPECT_NE(log.find("完成……\r\n\r\n"), std::string::npos);
}

TEST_F(CancelFixture, FailedCancelDuringTheSessionEndsItAfterTheRunningStep) {
  responder_->accept_any(1);
  w->i_uosync = std::make_unique<UnstoppableSync>();
  cancel_during_run();
  ASSERT_EQ(w->trigger_event("ue_postopen", {}), pb::Window::Dispatch::Ran);
  EXPECT_TRUE(w->is_closed());
  // Only the run under way when the cancel failed was made.
  EXPECT_EQ(syncserver().acknowledged(), 1);
  EXPECT_NE(w->mle_status->text().find("取消同步失败！\r\n"), std::string::npos);
  EXPECT_EQ(w->i_uosync, nullptr);
  EXPECT_EQ(w->invo_web, nullptr);
}

// A driver whose cancel request the runtime reports as done although the
// client goes on and ends its run successfully.
class StoppedTooLateSync : public nvo_sync {
 public:
  pb::Long pb_cancel_dbmlsync(const pb::String&) override { return 0; }
};

TEST_F(CancelFixture, CancelDuringThePreliminaryRunThatStillSucceedsLetsTheSessionGoOn) {
  responder_->accept_any(1);
  w->i_uosync = std::make_unique<StoppedTooLateSync>();
  // Only the first run's log scan clicks: the button is disabled after it.
  int scans = 0;
  w->define_event("ue_begin_logscan", [this, &scans](const pb::Args& a) {
    const int32_t r = w->ue_begin_logscan(a.empty() ? 0 : a[0].as_long().value_or(0));
    if (++scans == 1) w->cb_cancel->click();
    return r;
  });
  std::vector<bool> cancel_enabled_at_run;
  w->define_event("ue_begin_sync", [this, &cancel_enabled_at_run](const pb::Args& a) {
    cancel_enabled_at_run.push_back(w->cb_cancel->isEnabled());
    return w->ue_begin_sync(a.size() > 0 ? a[0].as_string() : pb::String(pb::null),
                            a.size() > 1 ? a[1].as_string() : pb::String(pb::null));
  });
  ASSERT_EQ(w->trigger_event("ue_postopen", {}), pb::Window::Dispatch::Ran);
  const std::string log = w->mle_status->text();
  SCOPED_TRACE(log);
  // The preliminary run returned 0: the clock check, the code tables and
  // the rest of the list followed.
  EXPECT_EQ(syncserver().acknowledged(), 3);
  EXPECT_EQ(cancel_enabled_at_run, (std::vector<bool>{true, false, false}));
  EXPECT_NE(log.find("【代码表数据更新】"), std::string::npos);
  EXPECT_NE(log.find("【上传全部业务数据】\r\n完成。\r\n\r\n"), std::string::npos);
  const size_t cancelled = log.find("同步已经被取消！\r\n");
  ASSERT_NE(cancelled, std::string::npos);
  EXPECT_EQ(log.find("同步已经被取消！", cancelled + 1), std::string::npos);
  EXPECT_EQ(log.find("取消同步失败！"), std::string::npos);
  EXPECT_FALSE(w->is_closed());
  EXPECT_FALSE(w->cb_cancel->isEnabled());
  EXPECT_TRUE(w->cb_ok->isEnabled());
}

// ------------------------------------------------------------ the request

struct DsnCase {
  const char* pubname;  // nullptr: null
  const char* dsn;
};
class SyncSessionRequestDsn : public ::testing::TestWithParam<DsnCase> {};
TEST_P(SyncSessionRequestDsn, ChoosesTheDataSource) {
  const DsnCase& c = GetParam();
  const pb::String list = c.pubname ? pb::String(c.pubname) : pb::String(pb::null);
  const struc_sync_parms s = sync_request_parms(list, "标签");
  EXPECT_EQ(s.a_dsn.str(), c.dsn);
  for (const pb::String* f : {&s.a_mluser, &s.a_mlpass, &s.a_dbuser, &s.a_dbpass}) {
    EXPECT_FALSE(f->is_null());
    EXPECT_EQ(f->str(), "");
  }
  EXPECT_EQ(s.a_mlcontent.str(), "标签");
  EXPECT_EQ(s.a_pubname.is_null(), c.pubname == nullptr);
  EXPECT_EQ(s.a_mltype, 0);
}
INSTANTIATE_TEST_SUITE_P(Table, SyncSessionRequestDsn,
                         ::testing::Values(DsnCase{"pub_ts_mobilink,pub_vorel,pub_vorelvote", "vorel"},
                                           DsnCase{"pub_vorelvote", "vorel"},
                                           DsnCase{"pub_res_mobilink,pub_vorelres", "vorelres"},
                                           DsnCase{"pub_RES_mobilink", "vorel"},
                                           DsnCase{"address", "vorelres"},
                                           DsnCase{"", "vorel"},
                                           DsnCase{nullptr, "vorelres"}));

class RequestFixture : public SessionFixture {};

TEST_F(RequestFixture, NoEndsTheRequestSilently) {
  expect_box("提示", " 确认要【上传全部业务数据】吗？", 2);
  pb::transcript().clear();
  gf_configure_sync("pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据");
  ASSERT_EQ(responder_->seen().size(), 1u);
  const pb::BoxRequest& q = responder_->seen()[0];
  EXPECT_EQ(q.icon, pb::Icon::Question);
  EXPECT_EQ(q.buttons, pb::Buttons::YesNo);
  EXPECT_EQ(q.default_button, 2);  // Enter answers No
  EXPECT_TRUE(operations().empty());
  for (auto& e : pb::transcript().entries()) EXPECT_NE(e.kind, "open");
}

TEST_F(RequestFixture, YesOpensTheSessionWindowWhichRunsItsChecks) {
  expect_box("提示", " 确认要【上传换届选举数据】吗？", 1);
  central().set_required_version(std::nullopt);
  pb::transcript().clear();
  gf_configure_sync("pub_vorelvote", "上传换届选举数据");
  EXPECT_EQ(operations(), std::vector<std::string>{"GetVorelVersion"});
  bool opened = false;
  for (auto& e : pb::transcript().entries())
    opened |= e.kind == "open" && e.fields.at(0).second.as_string() == "w_dbsync";
  EXPECT_TRUE(opened);
}

TEST_F(RequestFixture, NullLabelShowsNothingBetweenTheBrackets) {
  expect_box("提示", " 确认要【】吗？", 2);
  gf_configure_sync("pub_vorelvote", pb::null);
  EXPECT_TRUE(operations().empty());
}

}  // namespace
