// Who answers the message boxes.
//
// QtBoxResponder asks the operator with a Qt message box. ScriptedResponder
// answers from a queue of expectations (tests, the scripted mode); a box that
// it did not expect fails the run at once instead of blocking on a modal box.
// Every box shown is recorded in the transcript by MessageBox() itself
// (kind "box": title, text, icon, buttons, default, answer).
#pragma once

#include <QFontMetricsF>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime.h"

namespace pb {

// The interactive responder: a modal QMessageBox with plain text, the icon,
// the buttons with Chinese captions and the preselected button. The text
// keeps its own line ends; a line wider than the box may be is broken where
// a reader expects it (box_lines). A box without a title shows an empty
// title bar, not the program's name.
class QtBoxResponder : public BoxResponder {
 public:
  int answer(const BoxRequest& box) override;
};

// The lines in which a message box shows `text` in a font of `metrics`: the
// text's own lines ("\r\n", "\n" or "\r"), each broken into lines no wider
// than `max_width` where it is wider. A line is never broken before closing
// punctuation (，。、；：！？ ...) or after opening punctuation, nor inside a
// run that begins with a Latin letter or digit and goes on to the next blank
// or Chinese punctuation (a path, a file name, a number); among the places
// that fit, one just after punctuation is preferred when it fills the line
// at least to three fifths. Only a run wider than `max_width` on its own is
// broken inside, and never before punctuation.
std::vector<std::string> box_lines(const std::string& text, const QFontMetricsF& metrics,
                                   double max_width);

// One expected box: the title and text to match (exactly, or as a part of
// the text with text_contains) and the answer as a 1-based button number.
struct BoxExpectation {
  std::optional<std::string> title;
  std::optional<std::string> text;
  bool text_contains = false;
  int answer = 1;
};

class ScriptedResponder : public BoxResponder {
 public:
  using FailureHandler = std::function<void(const BoxRequest& box, const std::string& message)>;

  ScriptedResponder();

  // Queues an expectation; boxes are matched in the order queued.
  void expect(BoxExpectation e);
  void expect(const std::string& title, const std::string& text, int answer = 1);
  // Any next box, answered with `answer`.
  void expect_any(int answer = 1);
  // Answers every box that no queued expectation is waiting for with
  // `answer` (the boxes are still recorded); std::nullopt switches it off.
  void accept_any(std::optional<int> answer);

  size_t pending() const { return queue_.size(); }
  // Every box answered by this responder, in order.
  const std::vector<BoxRequest>& seen() const { return seen_; }

  // What happens to a box that was not expected. The default prints the
  // message to standard error and ends the process with exit code 3; a
  // handler that returns lets the box be answered with its default button.
  void set_failure_handler(FailureHandler h) { on_failure_ = std::move(h); }

  int answer(const BoxRequest& box) override;

 private:
  std::deque<BoxExpectation> queue_;
  std::optional<int> accept_any_;
  std::vector<BoxRequest> seen_;
  FailureHandler on_failure_;
};

// The failure text for a box that nobody expected.
std::string unexpected_box_message(const BoxRequest& box);

}  // namespace pb
