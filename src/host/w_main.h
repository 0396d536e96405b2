// w_main: the host's main frame. Its title is read and written; its toolbar
// dw_tool (class uo_toolbar) carries the buttons p_preview and p_close; its
// sheets (the standing sheet w_tabsheet and report sheets of class
// w_mainreport) are pages of the frame, and getactivesheet() names the one
// in front. The menu is built from the registered menu entries.
#pragma once

#include <QPointer>
#include <QToolBar>
#include <memory>
#include <string>

#include "platform/nullable.h"
#include "platform/window.h"

class QMenuBar;
class QTabWidget;
class QToolButton;

namespace host {

class uo_toolbar : public QToolBar {
 public:
  explicit uo_toolbar(QWidget* parent = nullptr);
  // Adds a button; `on_press` runs as an event script.
  QToolButton* add_button(const std::string& name, const std::string& text,
                          std::function<void()> on_press);
  // Enables or disables the named button: 1 done, -1 no such button.
  int uf_setenabled(const std::string& name, bool enabled);
  bool is_enabled(const std::string& name) const;
};

class w_main : public pb::Window {
 public:
  w_main();
  ~w_main() override;

  pb::String title() const { return title_; }
  void set_title(const pb::String& title);

  // The sheet in front, or nullptr when no sheet is open.
  pb::Window* getactivesheet();
  // Opens `sheet` as a page of the frame (in front); the frame owns it.
  pb::Window* open_sheet(std::unique_ptr<pb::Window> sheet, const pb::Parm& p = {});
  // Opens the standing sheet w_tabsheet (when not open) / a report sheet.
  pb::Window* open_tabsheet();
  pb::Window* open_report(const std::string& title);
  std::vector<pb::Window*> sheets();
  // Rebuilds the menu from the registered entries.
  void rebuild_menu();

  void open_event() override;
  void close_event() override;

  uo_toolbar* dw_tool = nullptr;
  QTabWidget* tab_sheets = nullptr;
  QMenuBar* menu_bar = nullptr;
  // Run after the frame has closed (the interactive host ends then).
  std::function<void()> on_closed;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sheet_closed(pb::Window* sheet);
  // Takes the pages of sheets closed while out of sight off the frame.
  void purge_closed_sheets();
  void update_toolbar();
  pb::String title_;
};

// The open main frame, or nullptr (IsValid(w_main)).
w_main* main_window();
bool w_main_is_open();
// The standing sheet when it is open, or nullptr (IsValid(w_tabsheet)).
pb::Window* w_tabsheet();

// The main window's title for the community settings: "Kestrin社区管理信息系统"
// followed by "(" district "_" street "_" name ", 编号" number ")".
pb::String main_title_from_settings();

}  // namespace host
