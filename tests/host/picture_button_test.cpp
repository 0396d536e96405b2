// The host's picture button as the operator sees it: the picture at its own
// size where the window asks for that, fitted (never cut off) elsewhere, and
// a face that answers the pointer, a press and the keyboard focus. Every
// check reads the pixels that the button draws.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <string>

#include "host/globals.h"
#include "host/uo_button.h"
#include "platform/window.h"
#include "support/pixels.h"
#include "support/temp_dir.h"

namespace {

// A picture with a three-pixel red border, a blue inside and a green
// bar in its upper left quarter, so that its edges and its position show.
QImage test_picture(int width, int height) {
  QImage img(width, height, QImage::Format_RGB32);
  img.fill(QColor(255, 0, 0));
  QPainter p(&img);
  p.fillRect(3, 3, width - 6, height - 6, QColor(0, 0, 255));
  p.fillRect(3, 3, (width - 6) / 2, (height - 6) / 2, QColor(0, 200, 0));
  return img;
}

bool near(QColor a, QColor b, int tolerance = 40) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

class PictureButton : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::fresh_temp_dir(
        std::string("picture-button-") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-");
    std::filesystem::create_directories(dir_ / "bmp");
    saved_apppath_ = host::gs_apppath;
    std::string windows = "Z:" + dir_.string();  // Z: is the root folder
    for (char& c : windows)
      if (c == '/') c = '\\';
    host::gs_apppath = windows;
  }
  void TearDown() override {
    host::gs_apppath = saved_apppath_;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Writes bmp\<name> and returns its Windows-form relative path.
  std::string picture(const std::string& name, int width, int height) {
    test_picture(width, height).save(QString::fromStdString((dir_ / "bmp" / name).string()), "BMP");
    return "bmp\\" + name;
  }
  // A button of the module's size (279 x 96 units) in a shown window.
  host::uo_button* button(const std::string& pic, bool original) {
    auto* b = new host::uo_button(&window_);
    b->setObjectName("cb_probe");
    b->set_picture(pic);
    b->set_original_size(original);
    window_.set_units_geometry(b, 40, 40, 279, 96);
    window_.resize(200, 100);
    window_.show();
    return b;
  }
  static QImage shot(QWidget* w) {
    QApplication::processEvents();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  // Whether `img` shows `pic` unscaled with its top left corner at `at`.
  static bool shows_unscaled(const QImage& img, const QImage& pic, QPoint at) {
    for (int y = 0; y < pic.height(); ++y)
      for (int x = 0; x < pic.width(); ++x) {
        const QPoint p = at + QPoint(x, y);
        if (!img.rect().contains(p)) continue;  // cut off by the button's edge
        if (img.pixel(p) != pic.pixel(x, y)) return false;
      }
    return true;
  }

  pb::Window window_{"w_probe"};
  std::filesystem::path dir_;
  pb::String saved_apppath_;
};

TEST_F(PictureButton, OwnSizeShowsThePictureUnscaledAndCentred) {
  struct Case {
    int width, height;
  };
  // A picture that fits the face, and one larger than the button, which
  // keeps its own size too (the button shows the middle of it).
  for (const Case c : {Case{55, 18}, Case{80, 30}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    host::uo_button* b = button(picture("own.bmp", c.width, c.height), true);
    ASSERT_TRUE(b->picture_loaded());
    const QRect r = b->picture_rect();
    EXPECT_EQ(r.size(), QSize(c.width, c.height));
    EXPECT_EQ(r.center().x(), b->rect().center().x());
    const QImage img = shot(b);
    const QImage pic = test_picture(c.width, c.height);
    EXPECT_TRUE(shows_unscaled(img, pic, r.topLeft()));
    delete b;
  }
}

TEST_F(PictureButton, ElsewhereALargerPictureIsFittedWhole) {
  host::uo_button* b = button(picture("big.bmp", 144, 48), false);
  const QRect r = b->picture_rect();
  ASSERT_FALSE(r.isEmpty());
  EXPECT_TRUE(b->rect().adjusted(2, 2, -2, -2).contains(r)) << "inside the bevel";
  EXPECT_NEAR(double(r.width()) / r.height(), 3.0, 0.2) << "proportions kept";
  const QImage img = shot(b);
  // The red border shows on all four sides: nothing of the picture is cut.
  const QColor red(255, 0, 0);
  EXPECT_TRUE(near(img.pixelColor(r.left(), r.center().y()), red));
  EXPECT_TRUE(near(img.pixelColor(r.right(), r.center().y()), red));
  EXPECT_TRUE(near(img.pixelColor(r.center().x(), r.top()), red));
  EXPECT_TRUE(near(img.pixelColor(r.center().x(), r.bottom()), red));
  // A picture that fits is not blown up.
  host::uo_button* small = button(picture("small.bmp", 40, 14), false);
  EXPECT_EQ(small->picture_rect().size(), QSize(40, 14));
  EXPECT_TRUE(shows_unscaled(shot(small), test_picture(40, 14), small->picture_rect().topLeft()));
}

TEST_F(PictureButton, HoverPressAndFocusChangeWhatIsDrawn) {
  host::uo_button* b = button(picture("face.bmp", 55, 18), true);
  auto* other = new host::uo_button(&window_);
  other->setGeometry(0, 0, 30, 20);
  other->show();
  QApplication::setActiveWindow(&window_);
  other->setFocus();
  QApplication::processEvents();
  ASSERT_FALSE(b->hasFocus());
  const QImage plain = shot(b);
  const QRect r = b->picture_rect();
  ASSERT_TRUE(shows_unscaled(plain, test_picture(55, 18), r.topLeft()));

  // Pointer over the button: a frame in the highlight colour on the bevel.
  b->setAttribute(Qt::WA_UnderMouse, true);
  b->update();
  const QImage hover = shot(b);
  EXPECT_NE(hover, plain);
  EXPECT_TRUE(near(hover.pixelColor(1, b->height() / 2), b->palette().color(QPalette::Highlight),
                   10));
  b->setAttribute(Qt::WA_UnderMouse, false);

  // Pressed: the picture moves by one pixel on a sunken face.
  b->setDown(true);
  const QImage down = shot(b);
  EXPECT_NE(down, plain);
  EXPECT_TRUE(shows_unscaled(down, test_picture(55, 18), r.topLeft() + QPoint(1, 1)));
  b->setDown(false);

  // Keyboard focus: a focus rectangle around the picture; the picture
  // itself stays as it is.
  b->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(b->hasFocus());
  const QImage focused = shot(b);
  EXPECT_NE(focused, plain);
  EXPECT_TRUE(shows_unscaled(focused, test_picture(55, 18), r.topLeft()));
  int changed_around = 0;
  for (int x = r.left() - 2; x <= r.right() + 2; ++x)
    for (int y : {r.top() - 1, r.top() - 2, r.bottom() + 1, r.bottom() + 2})
      if (focused.rect().contains(x, y) && focused.pixel(x, y) != plain.pixel(x, y)) ++changed_around;
  EXPECT_GT(changed_around, r.width()) << "a rectangle drawn around the picture";

  // A disabled button answers nothing.
  b->setEnabled(false);
  b->setAttribute(Qt::WA_UnderMouse, true);
  const QImage disabled_hover = shot(b);
  b->setAttribute(Qt::WA_UnderMouse, false);
  EXPECT_EQ(disabled_hover, shot(b));
}

// The default button's mark (what Enter presses) and the pointer's frame
// read apart: a dark frame two pixels wide along the edge, a
// highlight-coloured one inside it.
TEST_F(PictureButton, TheDefaultMarkDiffersFromThePointersFrame) {
  // The button as it stands on its window, the window's face around it.
  auto in_window = [this](QWidget* w) {
    QApplication::processEvents();
    return window_.grab(w->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  host::uo_button* b = button(picture("face.bmp", 55, 18), true);
  b->setAutoDefault(false);
  b->setDefault(false);  // the dialog made its first button the default
  auto* other = new host::uo_button(&window_);  // has the focus
  other->setAutoDefault(false);
  other->setGeometry(0, 0, 30, 20);
  other->show();
  QApplication::setActiveWindow(&window_);
  other->setFocus();
  const QImage plain = in_window(b);
  const int mid = b->height() / 2;
  ASSERT_FALSE(b->hasFocus());
  b->setDefault(true);
  const QImage marked = in_window(b);
  const QColor mark = marked.pixelColor(1, mid);
  EXPECT_EQ(mark, b->palette().color(QPalette::WindowText));
  EXPECT_EQ(marked.pixelColor(0, mid), mark);
  EXPECT_GE(test_support::contrast_ratio(mark, plain.pixelColor(1, mid)), 3.0)
      << "the default button looks like any other";
  b->setDefault(false);

  b->setAttribute(Qt::WA_UnderMouse, true);
  b->update();
  const QImage hover = in_window(b);
  b->setAttribute(Qt::WA_UnderMouse, false);
  const QColor frame = hover.pixelColor(1, mid);
  EXPECT_TRUE(near(frame, b->palette().color(QPalette::Highlight), 10));
  EXPECT_GE(test_support::contrast_ratio(mark, frame), 3.0) << "the two marks look alike";
}

}  // namespace
