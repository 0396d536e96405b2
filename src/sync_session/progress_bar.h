// A horizontal progress bar whose range and position are unsigned 16-bit
// values, as the runtime's progress bar keeps them. A position outside the
// range is kept as set (position() reads it back) and shown as the nearest
// end of the range.
#pragma once

#include <QProgressBar>
#include <cstdint>

class progress_bar : public QProgressBar {
 public:
  explicit progress_bar(QWidget* parent = nullptr);

  uint16_t position() const { return position_; }
  void set_position(uint16_t pos);
  uint16_t min_position() const { return min_; }
  uint16_t max_position() const { return max_; }
  void set_range(uint16_t min, uint16_t max);
  uint16_t step() const { return step_; }

 private:
  void show_position();
  uint16_t position_ = 0;
  uint16_t min_ = 0;
  uint16_t max_ = 100;
  uint16_t step_ = 1;
};
