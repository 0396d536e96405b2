#include "host/help_window.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "host/dialogs.h"
#include "host/style.h"

namespace host {

namespace {

QPointer<help_window>& the_window() {
  static QPointer<help_window> w;
  return w;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// The window that the help belongs to: the modal window in front, so that
// the help can be used while that window is open, or else the active one.
QWidget* owner_window() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

}  // namespace

std::string help_file_missing_text(const std::string& file) {
  return "找不到帮助文件【" + file + "】！";
}

std::string help_topic_missing_text(const std::string& keyword) {
  return "帮助文件中找不到关键字【" + keyword + "】的帮助主题！";
}

help_window::help_window(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("help_window");
  setWindowTitle(QString::fromUtf8(kHelpWindowTitle));
  style::set_app_icon(this);
  auto* layout = new QVBoxLayout(this);
  message_ = new QLabel(this);
  message_->setObjectName("st_message");
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setFont(style::song_font(10));
  style::set_text_color(message_, QColor(128, 0, 0));
  message_->hide();
  layout->addWidget(message_);
  browser_ = new QTextBrowser(this);
  browser_->setObjectName("help_text");
  browser_->setOpenLinks(true);
  browser_->setOpenExternalLinks(false);
  layout->addWidget(browser_, 1);
  resize(640, 480);
  style::center_on_screen(this);
}

QStringList help_window::topics() const {
  QStringList names;
  const QTextDocument* doc = browser_->document();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (f.isValid()) names << f.charFormat().anchorNames();
    }
  }
  return names;
}

bool help_window::show_request(const pb::HelpRequest& request) {
  QString told;
  QByteArray content;
  bool opened = false;
  if (!request.local.empty()) {
    QFile f(QString::fromStdString(request.local.string()));
    if (f.open(QIODevice::ReadOnly)) {
      content = f.readAll();
      opened = true;
    }
  }
  if (!opened) {
    browser_->clear();
    told = q(help_file_missing_text(request.file));
  } else {
    browser_->setHtml(QString::fromUtf8(content));
    if (request.by_keyword && !topics().contains(q(request.keyword)))
      told = q(help_topic_missing_text(request.keyword));
  }
  message_->setText(told);
  message_->setVisible(!told.isEmpty());
  show();
  raise();
  activateWindow();
  // At the topic once the text is laid out at the window's width; the
  // index (and a topic that is missing) from the beginning.
  const QString anchor = opened && request.by_keyword && told.isEmpty() ? q(request.keyword) : QString();
  QPointer<QTextBrowser> browser(browser_);
  QTimer::singleShot(0, browser_, [browser, anchor] {
    if (!browser) return;
    if (anchor.isEmpty())
      browser->verticalScrollBar()->setValue(0);
    else
      browser->scrollToAnchor(anchor);
  });
  return opened;
}

bool open_help_window(const pb::HelpRequest& request) {
  if (!dialogs_have_an_operator()) return !request.local.empty();
  QWidget* owner = owner_window();
  help_window* w = the_window().data();
  if (!w) {
    w = new help_window(owner);
    w->setAttribute(Qt::WA_DeleteOnClose);
    the_window() = w;
  } else if (w->parentWidget() != owner) {
    // Belongs to the window in front now, so that a modal window does not
    // shut it off.
    const QRect where = w->geometry();
    w->setParent(owner, Qt::Window);
    w->setGeometry(where);
  }
  return w->show_request(request);
}

help_window* current_help_window() { return the_window().data(); }

void install_help_viewer() { pb::set_help_opener(open_help_window); }

}  // namespace host
