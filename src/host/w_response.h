// w_response: the host's dialog ancestor. It gives its descendants their
// window kind (a modal dialog with a title bar and a close box, no minimise
// or maximise box), a fixed size, and the window's list of controls. Its
// create processing runs in its constructor, before the descendant's; its
// destroy processing runs first as well: the descendant's destructor calls
// response_destroy() before it destroys its own controls (and ~w_response
// runs it when the descendant did not).
#pragma once

#include <QPointer>
#include <vector>

#include "platform/window.h"

namespace host {

class w_response : public pb::Window {
 public:
  explicit w_response(std::string class_name, QWidget* parent = nullptr);
  ~w_response() override;

  // The window's controls: those of w_response first (none), then the
  // descendant's in the order it appended them.
  const std::vector<QPointer<QWidget>>& control_list() const { return controls_; }
  bool destroyed_processing_ran() const { return destroyed_; }

 protected:
  // The outer size in layout units; the operator cannot change it.
  void set_response_size(int width, int height);
  void append_control(QWidget* control);
  // The ancestor's destroy processing: empties the control list. Runs once.
  void response_destroy();

 private:
  std::vector<QPointer<QWidget>> controls_;
  bool destroyed_ = false;
};

}  // namespace host
