/*
 * Gives dialogs their window flags, modality and fixed size, and keeps a list of their controls
 * without owning them.
 */
#include "host/w_response.h"

namespace host {

w_response::w_response(std::string class_name, QWidget* parent)
    : pb::Window(std::move(class_name), parent) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  setSizeGripEnabled(false);
}

w_response::~w_response() { response_destroy(); }

void w_response::set_response_size(int width, int height) {
  set_units_size(width, height);
  // Fixed at the size just converted from layout units, so set_units_size() must come first.
  setFixedSize(size());
}

void w_response::append_control(QWidget* control) {
  if (control) controls_.emplace_back(control);
}

void w_response::response_destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  controls_.clear();
}

}  // namespace host
