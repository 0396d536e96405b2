// The host's help viewer: the help calls of the module open the
// installation's help file ("Kestrin.chm", an HTML file whose topics are
// anchors named by their keywords) in a help window of the host, at the
// topic that the keyword names, or at its beginning for the index.
//
// The viewer tells the operator in its window when the file is missing
// ("找不到帮助文件【Kestrin.chm】！") or holds no topic for the keyword
// ("帮助文件中找不到关键字【数据上传】的帮助主题！"; the file is shown from its
// beginning). There is one help window; a further call shows its file and
// topic in the same window and raises it. Without an operator (no display,
// or the offscreen platform of tests and the scripted mode) nothing opens:
// the runtime has recorded the call, and the result only says whether the
// file is there.
#pragma once

#include <QLabel>
#include <QTextBrowser>
#include <QWidget>
#include <string>

#include "platform/runtime.h"

namespace host {

inline constexpr const char* kHelpWindowTitle = "帮助";

class help_window : public QWidget {
 public:
  explicit help_window(QWidget* parent = nullptr);

  // Shows `request`'s file at its topic; false when the file is missing or
  // cannot be read.
  bool show_request(const pb::HelpRequest& request);

  // What the window tells (empty when the topic was found) and shows.
  QString message() const { return message_->text(); }
  QTextBrowser* browser() const { return browser_; }
  // The anchor names of the file shown.
  QStringList topics() const;

 private:
  QLabel* message_;
  QTextBrowser* browser_;
};

// The texts that the window tells.
std::string help_file_missing_text(const std::string& file);
std::string help_topic_missing_text(const std::string& keyword);

// Opens the help window for `request` (what pb::set_help_opener takes):
// true when the file was opened.
bool open_help_window(const pb::HelpRequest& request);
// The help window now open, or nullptr.
help_window* current_help_window();

// Makes the help window the runtime's help viewer.
void install_help_viewer();

}  // namespace host
