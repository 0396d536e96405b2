/*
 * Keeps a shared list of registered log boxes and writes the text of each to the transcript once.
 * Closing the window, destroying it and the final flush all lead to the same record function, and
 * whichever comes first wins. The same text readers also answer queries about ordinary controls.
 */
#include "host/log_boxes.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTextEdit>
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/runtime.h"

namespace host {

namespace {

// An empty line edit gives an empty string, while a widget of another kind gives nullopt; callers
// rely on that difference.
std::optional<std::string> basic_text(const QWidget* c) {
  if (auto* e = qobject_cast<const QLineEdit*>(c)) return e->text().toStdString();
  if (auto* l = qobject_cast<const QLabel*>(c)) return l->text().toStdString();
  if (auto* b = qobject_cast<const QAbstractButton*>(c)) return b->text().toStdString();
  if (auto* p = qobject_cast<const QPlainTextEdit*>(c)) return p->toPlainText().toStdString();
  if (auto* t = qobject_cast<const QTextEdit*>(c)) return t->toPlainText().toStdString();
  if (auto* cb = qobject_cast<const QComboBox*>(c)) return cb->currentText().toStdString();
  if (auto* pr = qobject_cast<const QProgressBar*>(c)) return std::to_string(pr->value());
  return std::nullopt;
}

std::string plain_text(const QWidget* c) { return basic_text(c).value_or(std::string()); }

// The QPointers turn null when their widgets are destroyed, which is how a reader learns that the
// control is gone.
struct LogBox {
  QPointer<pb::Window> window;
  QPointer<QWidget> control;
  std::function<std::string()> text;
  std::string window_class, control_name;
  std::string cached;  // the text read last, for a window destroyed unclosed
  bool recorded = false;
};

std::vector<std::shared_ptr<LogBox>>& boxes() {
  static std::vector<std::shared_ptr<LogBox>> v;
  return v;
}

void record(LogBox& b, const std::string& text) {
  if (b.recorded) return;
  b.recorded = true;
  pb::transcript().record("log", {{"window", b.window_class},
                                  {"control", b.control_name},
                                  {"text", text}});
}

// Once the control is gone this returns the text of the last read, which is empty if there was
// none.
std::string current_text(LogBox& b) {
  if (!b.control) return b.cached;
  b.cached = b.text ? b.text() : plain_text(b.control);
  return b.cached;
}

}  // namespace

void register_log_box(pb::Window* window, QWidget* control, std::function<std::string()> text) {
  if (!window || !control) return;
  auto b = std::make_shared<LogBox>();
  b->window = window;
  b->control = control;
  b->text = std::move(text);
  b->window_class = window->class_name();
  b->control_name = control->objectName().toStdString();
  boxes().push_back(b);
  // The final text is read once, when the window closes: an append costs
  // the box no more than the append itself, however long the log grows.
  std::weak_ptr<LogBox> weak = b;
  // Both callbacks hold weak pointers, so the list stays the owner and erasing a box there frees
  // it.
  window->add_close_listener([weak] {
    if (auto box = weak.lock()) record(*box, current_text(*box));
  });
  QObject::connect(window, &QObject::destroyed, [weak] {
    if (auto box = weak.lock()) {
      // Uses only the cached text, because the window is already being torn down; after a normal
      // close this records nothing more.
      record(*box, box->cached);
      auto& v = boxes();
      v.erase(std::remove(v.begin(), v.end(), box), v.end());
    }
  });
}

std::optional<std::string> log_box_text(const QWidget* control) {
  for (auto& b : boxes()) {
    if (b->control == control) return current_text(*b);
  }
  return std::nullopt;
}

void flush_log_boxes() {
  for (auto& b : boxes()) record(*b, current_text(*b));
}

// Null is turned away first, since a box whose control was destroyed holds a null pointer and
// would match it. Unlike log_box_text, this leaves the cached text untouched.
std::optional<std::string> control_text(const QWidget* c) {
  if (!c) return std::nullopt;
  for (auto& b : boxes()) {
    if (b->control == c) return b->text ? b->text() : plain_text(c);
  }
  return basic_text(c);
}

}  // namespace host
