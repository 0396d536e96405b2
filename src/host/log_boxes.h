// Log boxes: controls whose final text the transcript records when their
// window closes (kind "log": window, control, text). A window registers its
// log box once, after creating it; `text` reads the box's whole text (by
// default the control's plain text). The text is read when the window
// closes (and when asked for), never on an append.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "platform/window.h"

namespace host {

void register_log_box(pb::Window* window, QWidget* control,
                      std::function<std::string()> text = {});
// The text of a registered log box, nullopt when `control` is not one.
std::optional<std::string> log_box_text(const QWidget* control);
// Records the text of every registered log box not recorded yet (the
// scripted mode calls it when a run ends).
void flush_log_boxes();

// The text of a control as an operator reads it: line edits, labels,
// buttons, multi-line edits (a registered log box's own text), combo boxes,
// progress bars (their value). nullopt for a control without text.
std::optional<std::string> control_text(const QWidget* control);

}  // namespace host
