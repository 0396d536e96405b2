// Message boxes answered by the scripted responder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <algorithm>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "platform/responder.h"
#include "platform/runtime.h"

using pb::Buttons;
using pb::Icon;

namespace {

class ResponderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    responder_ = std::make_shared<pb::ScriptedResponder>();
    responder_->set_failure_handler([this](const pb::BoxRequest&, const std::string& m) {
      failures_.push_back(m);
    });
    old_ = pb::set_box_responder(responder_);
    pb::transcript().clear();
  }
  void TearDown() override { pb::set_box_responder(old_); }

  std::shared_ptr<pb::ScriptedResponder> responder_;
  std::shared_ptr<pb::BoxResponder> old_;
  std::vector<std::string> failures_;
};

TEST_F(ResponderTest, AnswersExpectedBoxesInOrderAndRecordsThem) {
  responder_->expect("信息提示", "数据恢复成功,重新启动应用程序!", 1);
  pb::BoxExpectation question;
  question.title = "提示";
  question.text = "继续吗?";
  question.text_contains = true;
  question.answer = 2;
  responder_->expect(question);
  EXPECT_EQ(pb::MessageBox("信息提示", "数据恢复成功,重新启动应用程序!"), 1);
  EXPECT_EQ(pb::MessageBox("提示", "数据库恢复后，数据库中的数据将恢复到数据库备份时间的状态，继续吗?\r\n第二行",
                           Icon::Question, Buttons::YesNo, 2),
            2);
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ(responder_->seen().size(), 2u);
  EXPECT_EQ(pb::transcript().to_json(), R"([
  {
    "kind": "box",
    "title": "信息提示",
    "text": "数据恢复成功,重新启动应用程序!",
    "icon": "Information",
    "buttons": "OK",
    "default": 1,
    "answer": 1
  },
  {
    "kind": "box",
    "title": "提示",
    "text": "数据库恢复后，数据库中的数据将恢复到数据库备份时间的状态，继续吗?\r\n第二行",
    "icon": "Question",
    "buttons": "YesNo",
    "default": 2,
    "answer": 2
  }
])");
}

TEST_F(ResponderTest, UnexpectedBoxFailsWithItsTitleAndText) {
  EXPECT_EQ(pb::MessageBox("提示", "hello", Icon::Question, Buttons::YesNo, 2), 2);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0], "unexpected message box: title «提示» text «hello»");

  responder_->expect("错误", "x", 1);
  pb::MessageBox("提示", "other");
  ASSERT_EQ(failures_.size(), 2u);
  EXPECT_EQ(failures_[1],
            "unexpected message box: title «提示» text «other»\nexpected: title «错误» text «x»");
  EXPECT_EQ(responder_->pending(), 1u);  // the expectation still waits

  // The awaited box then takes its expectation.
  EXPECT_EQ(pb::MessageBox("错误", "x", Icon::StopSign, Buttons::OK), 1);
  EXPECT_EQ(failures_.size(), 2u);
  EXPECT_EQ(responder_->pending(), 0u);
}

TEST_F(ResponderTest, OutOfRangeScriptedAnswerIsReported) {
  responder_->expect("确认", "删除吗?", 3);
  EXPECT_EQ(pb::MessageBox("确认", "删除吗?", Icon::Question, Buttons::YesNo, 2), 2);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_NE(failures_[0].find("scripted answer 3 is not a button of YesNo"), std::string::npos);
}

TEST_F(ResponderTest, AcceptAnyAnswersEveryBoxAndStillRecords) {
  responder_->accept_any(2);
  EXPECT_EQ(pb::MessageBox("a", "b", Icon::Question, Buttons::YesNo), 2);
  EXPECT_EQ(pb::MessageBox("c", "d"), 1);  // 2 is no button of an OK box
  responder_->expect_any(3);
  EXPECT_EQ(pb::MessageBox("e", "f", Icon::Exclamation, Buttons::YesNoCancel), 3);
  EXPECT_TRUE(failures_.empty());
  ASSERT_EQ(pb::transcript().entries().size(), 3u);
  responder_->accept_any(std::nullopt);
  pb::MessageBox("g", "h");
  EXPECT_EQ(failures_.size(), 1u);
}

TEST_F(ResponderTest, NullTextsShowAsEmptyAndDefaultIsClamped) {
  responder_->expect("", "", 1);
  EXPECT_EQ(pb::MessageBox(pb::null, pb::null, Icon::Information, Buttons::OKCancel, 7), 1);
  EXPECT_TRUE(failures_.empty());
  const auto& e = pb::transcript().entries().back();
  EXPECT_EQ(e.fields[0].second.as_string().str(), "");
  EXPECT_EQ(e.fields[5].first, "answer");
  EXPECT_EQ(e.fields[4].second.as_long().value(), 1);  // default clamped to a real button
}

TEST(ResponderDeathTest, UnexpectedBoxEndsTheRunAtOnce) {
  EXPECT_EXIT(
      {
        pb::set_box_responder(std::make_shared<pb::ScriptedResponder>());
        pb::MessageBox("提示", "hello");
        std::_Exit(0);  // never reached
      },
      ::testing::ExitedWithCode(3), "unexpected message box: title «提示» text «hello»");
}

// What the operator sees: the box found while it is open, then a button
// pressed the way the operator would.
struct SeenBox {
  QString title, text;
  Qt::TextFormat format = Qt::AutoText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList captions;
  QString default_caption;
};

TEST(QtBoxResponderTest, ShowsPlainTextWithChineseCaptionsAndDefault) {
  auto old = pb::set_box_responder(std::make_shared<pb::QtBoxResponder>());
  struct Case {
    Buttons buttons;
    QStringList captions;
    int default_button;
    int press;
  };
  const Case cases[] = {
      {Buttons::OK, {"确定"}, 1, 1},
      {Buttons::OKCancel, {"确定", "取消"}, 1, 2},
      {Buttons::YesNo, {"是", "否"}, 2, 1},
      {Buttons::YesNoCancel, {"是", "否", "取消"}, 3, 3},
      {Buttons::RetryCancel, {"重试", "取消"}, 1, 1},
      {Buttons::AbortRetryIgnore, {"放弃", "重试", "忽略"}, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(pb::buttons_name(c.buttons));
    auto seen = std::make_shared<SeenBox>();
    const QString press_caption = c.captions.at(c.press - 1);
    QTimer::singleShot(0, [seen, press_caption] {
      QMessageBox* mb = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible()) mb = m;
      }
      ASSERT_NE(mb, nullptr);
      seen->title = mb->windowTitle();
      seen->text = mb->text();
      seen->format = mb->textFormat();
      seen->icon = mb->icon();
      for (auto* b : mb->buttons()) seen->captions.push_back(b->text());
      if (mb->defaultButton()) seen->default_caption = mb->defaultButton()->text();
      for (auto* b : mb->buttons()) {
        if (b->text() == press_caption) b->click();
      }
    });
    const int answer = pb::MessageBox("提示", "<b>不是</b>富文本", Icon::Question, c.buttons,
                                      c.default_button);
    EXPECT_EQ(answer, c.press);
    EXPECT_EQ(seen->title, QString("提示"));
    EXPECT_EQ(seen->text, QString("<b>不是</b>富文本"));
    EXPECT_EQ(seen->format, Qt::PlainText);
    EXPECT_EQ(seen->icon, QMessageBox::Question);
    QStringList expected = c.captions;
    expected.sort();
    seen->captions.sort();
    EXPECT_EQ(seen->captions, expected);
    EXPECT_EQ(seen->default_caption, c.captions.at(c.default_button - 1));
  }
  pb::set_box_responder(old);
}

// What a shown box's text label holds and how it lays it out.
struct LaidOutBox {
  QString title;
  QStringList lines;       // the label's lines
  double widest = 0;       // the widest line in the label's font
  int label_width = 0;     // the width the label has for its text
  int label_height = 0;    // the height the label needs at that width
  int unbroken_height = 0; // the height it needs when nothing is wrapped
  int box_width = 0;        // the box's own width
  int screen_width = 0;     // the available width of its screen
};

LaidOutBox show_box(const std::string& title, const std::string& text) {
  auto old = pb::set_box_responder(std::make_shared<pb::QtBoxResponder>());
  LaidOutBox seen;
  QTimer::singleShot(0, [&seen] {
    QMessageBox* mb = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible()) mb = m;
    ASSERT_NE(mb, nullptr);
    QApplication::processEvents();
    auto* label = mb->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    seen.title = mb->windowTitle();
    seen.lines = label->text().split('\n');
    const QFontMetricsF fm(label->font());
    for (const QString& l : seen.lines) seen.widest = std::max(seen.widest, fm.horizontalAdvance(l));
    seen.label_width = label->contentsRect().width() - 2 * label->margin();
    seen.label_height = label->heightForWidth(label->width());
    seen.unbroken_height = label->heightForWidth(100000);
    seen.box_width = mb->width();
    seen.screen_width = mb->screen()->availableGeometry().width();
    if (const char* out = std::getenv("VOREL_SCREENSHOT_DIR"))
      mb->grab().save(QString::fromUtf8(out) + "/box.png");
    mb->buttons().front()->click();
  });
  pb::MessageBox(title, text);
  pb::set_box_responder(old);
  return seen;
}

bool starts_with_any(const QString& line, const QString& chars) {
  return !line.isEmpty() && chars.contains(line.front());
}

TEST(QtBoxResponderTest, LongTextsBreakWhereAReaderExpectsAndNowhereElse) {
  const std::string backup =
      "同步完全成功，数据库进行了自动备份：\r\n业务库数据备份文件为：C:\\Kestrin\\DBBak\\mbak_3201_"
      "2026122601同步后.1\r\n资料库数据备份文件为：C:\\Kestrin\\DBBak\\rbak_3201_2026122601同步后."
      "1\r\n\r\n请保存好所备份的数据文件。\r\n如果需要移动备份的数据文件，请将以上两个数据文件移动后放在"
      "同一目录下保存。";
  const std::string offset =
      "本地数据库与同步服务器的同步偏移日志不一致，不允许同步，\r\n请确认本地数据库为最后一次同步数据库。。。";
  const std::string definition =
      "当前数据库中没有数据同步定义！请与市社区服务中心联系，下载数据迁移工具处理后再进行数据同步。";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> whole;  // pieces that must stand on one line
  };
  const Case cases[] = {
      {"backup", backup,
       {"C:\\Kestrin\\DBBak\\mbak_3201_2026122601同步后.1",
        "C:\\Kestrin\\DBBak\\rbak_3201_2026122601同步后.1", "请保存好所备份的数据文件。"}},
      {"offset", offset, {"请确认本地数据库为最后一次同步数据库。。。"}},
      {"definition", definition, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LaidOutBox box = show_box("信息提示", c.text);
    // Nothing lost: the lines are the text with its own line ends, broken
    // only in more places.
    QString joined = box.lines.join("");
    QString original = QString::fromStdString(c.text);
    original.remove("\r\n");
    EXPECT_EQ(joined, original);
    // The label is wide enough for its widest line, so it breaks nothing
    // further: it needs no more height than its lines unwrapped.
    EXPECT_LE(box.widest, box.label_width + 0.5);
    EXPECT_EQ(box.label_height, box.unbroken_height)
        << box.lines.join("|").toStdString() << " widest " << box.widest << " in "
        << box.label_width;
    for (const QString& line : box.lines) {
      EXPECT_FALSE(starts_with_any(line, "，。、；：！？）】.,"))
          << "a line begins with punctuation: " << line.toStdString();
      EXPECT_FALSE(line.endsWith(QString::fromUtf8("【"))) << line.toStdString();
    }
    for (const std::string& piece : c.whole) {
      const QString p = QString::fromStdString(piece);
      EXPECT_TRUE(std::any_of(box.lines.begin(), box.lines.end(),
                              [&](const QString& l) { return l.contains(p); }))
          << piece << " is split";
    }
  }
}

// A path wider than a line: the box grows to about two thirds of the
// screen first; then the path is broken only between its parts, and the
// words before it stay with it.
TEST(QtBoxResponderTest, AWidePathWidensTheBoxThenBreaksBetweenItsParts) {
  const std::string path =
      "C:\\Kestrin\\DBBak\\backup_copies_moved_from_the_old_computer_to_the_new_computer\\"
      "mbak_3201_2026122601同步后.1";
  const std::string text = "数据文件所在目录中找不到系统业务库备份文件！\r\n请确认文件【" + path + "】存在！";
  const LaidOutBox box = show_box("提示", text);
  EXPECT_LE(box.box_width, box.screen_width * 2 / 3 + 1);
  EXPECT_GE(box.box_width, box.screen_width * 3 / 5) << "the box did not grow before breaking";
  EXPECT_EQ(box.label_height, box.unbroken_height) << box.lines.join("|").toStdString();
  ASSERT_GE(box.lines.size(), 3);
  EXPECT_EQ(box.lines[0], QString::fromUtf8("数据文件所在目录中找不到系统业务库备份文件！"));
  EXPECT_TRUE(box.lines[1].startsWith(QString::fromUtf8("请确认文件【C:\\"))) << box.lines[1].toStdString();
  for (int i = 1; i + 1 < box.lines.size(); ++i) {
    const QChar last = box.lines[i].back();
    EXPECT_TRUE(last == '\\' || last == '_' || last == '.') << "broken inside a name: "
                                                          << box.lines[i].toStdString();
  }
  EXPECT_TRUE(box.lines.back().endsWith(QString::fromUtf8("】存在！")));
  QString joined = box.lines.join("");
  EXPECT_EQ(joined, QString::fromStdString(text).remove("\r\n"));
}

TEST(QtBoxResponderTest, AnEmptyTitleShowsEmptyNotTheProgramsName) {
  const LaidOutBox box = show_box("", "本地数据库与同步服务器的同步偏移日志不一致，不允许同步，");
  // An empty window title is replaced by the program's name on the screen;
  // a blank one shows as an empty title bar.
  EXPECT_FALSE(box.title.isEmpty());
  EXPECT_TRUE(box.title.trimmed().isEmpty());
  EXPECT_EQ(show_box("提示", "好").title, QString::fromUtf8("提示"));
}

TEST(BoxLines, BreakRules) {
  QFont font("WenQuanYi Zen Hei");
  font.setPixelSize(12);
  const QFontMetricsF fm(font);
  const double han = fm.horizontalAdvance(QString::fromUtf8("中"));
  struct Case {
    const char* text;
    double width_in_han;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // Fits: unchanged; own line ends kept, an empty line too.
      {"一二三\r\n\r\n四五", 5, {"一二三", "", "四五"}},
      // No line begins with the comma: the character before it goes along.
      {"一二三四五，六七八", 5, {"一二三四", "五，六七八"}},
      // A file name after a colon goes to the next line whole.
      {"备份文件为：C:\\a\\mbak_01同步后.1", 14, {"备份文件为：", "C:\\a\\mbak_01同步后.1"}},
      // A break just after punctuation is preferred when the line is full
      // enough.
      {"一二三四五六七，八九十一二三四五", 10, {"一二三四五六七，", "八九十一二三四五"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pb::box_lines(c.text, fm, c.width_in_han * han + 0.5), c.lines);
  }
  // A path wider than the line on its own breaks only after "\", "_" or
  // ".", and starts on the line of the words before it.
  {
    const auto lines = pb::box_lines("请确认文件【C:\\Kestrin\\to_the_new_computer\\mbak_3201_01.1】存在！", fm,
                                     12 * han);
    ASSERT_GT(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("请确认文件【C:", 0), 0u) << lines[0];
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_LE(fm.horizontalAdvance(QString::fromStdString(lines[i])), 12 * han + 0.5) << lines[i];
      const char last = lines[i].back();
      EXPECT_TRUE(last == '\\' || last == '_' || last == '.') << lines[i];
    }
  }
  // A run with no such place that fits is broken inside it, never before
  // its ".1".
  const auto lines = pb::box_lines("mbak_3201_2026122601同步后.1", fm, 8 * han);
  ASSERT_GT(lines.size(), 1u);
  for (const std::string& l : lines) {
    EXPECT_LE(fm.horizontalAdvance(QString::fromStdString(l)), 8 * han + 0.5) << l;
    EXPECT_NE(l.front(), '.') << l;
  }
}

TEST(ButtonSets, NamesAndCounts) {
  struct Case {
    Buttons b;
    const char* name;
    int count;
  };
  const Case cases[] = {{Buttons::OK, "OK", 1},
                        {Buttons::OKCancel, "OKCancel", 2},
                        {Buttons::YesNo, "YesNo", 2},
                        {Buttons::YesNoCancel, "YesNoCancel", 3},
                        {Buttons::RetryCancel, "RetryCancel", 2},
                        {Buttons::AbortRetryIgnore, "AbortRetryIgnore", 3}};
  for (const auto& c : cases) {
    EXPECT_STREQ(pb::buttons_name(c.b), c.name);
    EXPECT_EQ(pb::button_count(c.b), c.count);
  }
  EXPECT_STREQ(pb::icon_name(Icon::StopSign), "StopSign");
  EXPECT_STREQ(pb::icon_name(Icon::Exclamation), "Exclamation");
}

}  // namespace
