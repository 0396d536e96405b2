// Window classes that the host can open by name (the scripted mode's "open"
// step, the main window's menu), the entries of the main window's menu, and
// the hook through which the scripted mode answers dialogs.
//
// Each subsystem registers its windows and menu entries from its
// register_*_routines() function, which the host executable calls at start.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace host {

using WindowFactory = std::function<std::unique_ptr<pb::Window>()>;

void register_window_class(const std::string& class_name, WindowFactory factory);
bool has_window_class(const std::string& class_name);
std::vector<std::string> window_class_names();
// Creates a window of a registered class, opens it modally with `p`,
// destroys it afterwards and returns its close value; nullopt when no class
// has that name.
std::optional<pb::Parm> open_window_class(const std::string& class_name, const pb::Parm& p = {});

// One entry of the main window's menu: the menu's title ("系统"), the
// entry's text and what it does (run as an event script).
struct MenuEntry {
  std::string menu;
  std::string text;
  std::function<void()> action;
};
// Adds an entry; an entry with the same menu and text is replaced.
void register_menu_entry(MenuEntry entry);
const std::vector<MenuEntry>& menu_entries();

// Dialogs that ask before they show themselves whether the scripted mode
// answers them (w_login does): the answerer returns the close value to use,
// or nullopt to let the dialog open normally. Without an answerer (the
// interactive host) nothing is answered.
using DialogAnswerer = std::function<std::optional<pb::Parm>(const std::string& dialog)>;
void set_dialog_answerer(DialogAnswerer answerer);
std::optional<pb::Parm> answer_dialog(const std::string& dialog);

}  // namespace host
