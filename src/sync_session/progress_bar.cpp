/*
 * Keeps position and range as set, and hands the widget a clamped position whenever either
 * changes.
 */
#include "sync_session/progress_bar.h"

#include <algorithm>

progress_bar::progress_bar(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  QProgressBar::setRange(min_, max_);
  show_position();
}

void progress_bar::set_position(uint16_t pos) {
  position_ = pos;
  show_position();
}

void progress_bar::set_range(uint16_t min, uint16_t max) {
  min_ = min;
  // A maximum below the minimum, as in (50, 20), becomes 50, since std::clamp needs ordered
  // bounds.
  max_ = std::max(min, max);
  QProgressBar::setRange(min_, max_);
  show_position();
}

void progress_bar::show_position() {
  setValue(std::clamp<int>(position_, min_, max_));
}
