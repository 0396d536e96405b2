/*
 * Holds three process-wide registries, window factories by class name, menu entries in order of
 * registration and one dialog answerer, with the functions that fill and read them. Each is a
 * function-local static made on first use, so registration does not depend on the order in which
 * globals are set up.
 */
#include "host/window_classes.h"

#include <map>

namespace host {

namespace {
std::map<std::string, WindowFactory>& classes() {
  static std::map<std::string, WindowFactory> m;
  return m;
}
std::vector<MenuEntry>& entries() {
  static std::vector<MenuEntry> v;
  return v;
}
DialogAnswerer& answerer() {
  static DialogAnswerer a;
  return a;
}
}  // namespace

void register_window_class(const std::string& class_name, WindowFactory factory) {
  classes()[class_name] = std::move(factory);
}

bool has_window_class(const std::string& class_name) { return classes().count(class_name) != 0; }

std::vector<std::string> window_class_names() {
  std::vector<std::string> out;
  for (const auto& [name, f] : classes()) out.push_back(name);
  return out;
}

std::optional<pb::Parm> open_window_class(const std::string& class_name, const pb::Parm& p) {
  auto it = classes().find(class_name);
  if (it == classes().end()) return std::nullopt;
  // The window lives to the end of this function; a factory that yields null is reported like an
  // unknown class.
  std::unique_ptr<pb::Window> w = it->second();
  if (!w) return std::nullopt;
  return pb::run_modal(*w, p);
}

void register_menu_entry(MenuEntry entry) {
  for (auto& e : entries()) {
    if (e.menu == entry.menu && e.text == entry.text) {
      // The new entry takes the old one's place in the order.
      e = std::move(entry);
      return;
    }
  }
  entries().push_back(std::move(entry));
}

const std::vector<MenuEntry>& menu_entries() { return entries(); }

void set_dialog_answerer(DialogAnswerer a) { answerer() = std::move(a); }

std::optional<pb::Parm> answer_dialog(const std::string& dialog) {
  if (!answerer()) return std::nullopt;
  return answerer()(dialog);
}

}  // namespace host
