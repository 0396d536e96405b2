/*
 * Puts the frame together from a menu bar, a toolbar and a tab widget whose pages are the open
 * sheets. A sheet enters through open_sheet() and leaves through sheet_closed(), which is reached
 * from the Hide event the frame watches for or from purge_closed_sheets(), run by getactivesheet()
 * and sheets() before they look at the pages. Opening, closing and switching pages end in
 * update_toolbar(). Two static QPointers remember the frame and the standing sheet; they turn null
 * when the window is destroyed, and a window closed but not yet destroyed is told by is_closed().
 */
#include "host/w_main.h"

#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>

#include "host/globals.h"
#include "host/window_classes.h"
#include "platform/runtime.h"

namespace host {

namespace {

QPointer<w_main>& the_main() {
  static QPointer<w_main> m;
  return m;
}
QPointer<pb::Window>& the_tabsheet() {
  static QPointer<pb::Window> s;
  return s;
}

// A sheet that shows a single line of text.
class text_sheet : public pb::Window {
 public:
  text_sheet(std::string class_name, const std::string& text) : pb::Window(std::move(class_name)) {
    auto* layout = new QVBoxLayout(this);
    auto* st = new QLabel(QString::fromStdString(text), this);
    st->setObjectName("st_text");
    st->setTextFormat(Qt::PlainText);
    st->setAlignment(Qt::AlignCenter);
    layout->addWidget(st);
  }
};

}  // namespace

// ----------------------------------------------------------------- uo_toolbar

uo_toolbar::uo_toolbar(QWidget* parent) : QToolBar(parent) { setObjectName("dw_tool"); }

QToolButton* uo_toolbar::add_button(const std::string& name, const std::string& text,
                                    std::function<void()> on_press) {
  auto* b = new QToolButton(this);
  b->setObjectName(QString::fromStdString(name));
  b->setText(QString::fromStdString(text));
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  addWidget(b);
  if (on_press) pb::connect_clicked(b, std::move(on_press));
  return b;
}

int uo_toolbar::uf_setenabled(const std::string& name, bool enabled) {
  auto* b = findChild<QToolButton*>(QString::fromStdString(name));
  if (!b) return -1;
  b->setEnabled(enabled);
  return 1;
}

bool uo_toolbar::is_enabled(const std::string& name) const {
  auto* b = findChild<QToolButton*>(QString::fromStdString(name));
  return b && b->isEnabled();
}

// ----------------------------------------------------------------- w_main

w_main::w_main() : pb::Window("w_main") {
  the_main() = this;
  setWindowFlags(Qt::Window);
  set_units_size(4000, 2600);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  menu_bar = new QMenuBar(this);
  menu_bar->setObjectName("m_main");
  layout->setMenuBar(menu_bar);

  dw_tool = new uo_toolbar(this);
  dw_tool->add_button("p_preview", "预览", [] {});
  dw_tool->add_button("p_close", "关闭", [this] {
    if (pb::Window* s = getactivesheet()) s->close_window();
  });
  layout->addWidget(dw_tool);

  tab_sheets = new QTabWidget(this);
  tab_sheets->setObjectName("tab_sheets");
  layout->addWidget(tab_sheets, 1);
  QObject::connect(tab_sheets, &QTabWidget::currentChanged, this, [this](int) { update_toolbar(); });

  set_title(main_title_from_settings());
  rebuild_menu();
  update_toolbar();
}

w_main::~w_main() {
  // The pages outlive this destructor as children of the tab widget, so the frame stops watching
  // them first.
  for (pb::Window* s : sheets()) s->removeEventFilter(this);
}

void w_main::set_title(const pb::String& title) {
  title_ = title;
  setWindowTitle(QString::fromStdString(title.str()));
}

void w_main::purge_closed_sheets() {
  // Backwards, since a removal moves the later pages down by one. sheet_closed() comes back here
  // through update_toolbar(), so the count can shrink under the loop; widget(i) is then null past
  // the end and is skipped.
  for (int i = tab_sheets->count() - 1; i >= 0; --i) {
    auto* w = dynamic_cast<pb::Window*>(tab_sheets->widget(i));
    if (w && w->is_closed()) sheet_closed(w);
  }
}

pb::Window* w_main::getactivesheet() {
  purge_closed_sheets();
  auto* w = dynamic_cast<pb::Window*>(tab_sheets->currentWidget());
  return w && !w->is_closed() ? w : nullptr;
}

std::vector<pb::Window*> w_main::sheets() {
  purge_closed_sheets();
  std::vector<pb::Window*> out;
  for (int i = 0; i < tab_sheets->count(); ++i) {
    if (auto* w = dynamic_cast<pb::Window*>(tab_sheets->widget(i))) out.push_back(w);
  }
  return out;
}

pb::Window* w_main::open_sheet(std::unique_ptr<pb::Window> sheet, const pb::Parm& p) {
  pb::Window* s = sheet.release();
  // A page must be an ordinary child widget, not a window of its own; addTab() then puts it under
  // the tab widget.
  s->setWindowFlags(Qt::Widget);
  s->installEventFilter(this);
  // The tab's text is settled before the open event runs; a sheet without a title gets its class
  // name.
  int index = tab_sheets->addTab(s, s->windowTitle().isEmpty()
                                        ? QString::fromStdString(s->class_name())
                                        : s->windowTitle());
  tab_sheets->setCurrentIndex(index);
  pb::run_modeless(*s, p);
  // sheet_closed() only schedules the deletion, so s can still be asked here.
  if (s->is_closed()) return nullptr;  // its open event refused
  update_toolbar();
  return s;
}

pb::Window* w_main::open_tabsheet() {
  if (pb::Window* s = w_tabsheet()) return s;
  auto sheet = std::make_unique<text_sheet>("w_tabsheet", "欢迎使用");
  sheet->setWindowTitle(QString::fromUtf8("功能导航"));
  pb::Window* s = open_sheet(std::move(sheet));
  the_tabsheet() = s;
  return s;
}

pb::Window* w_main::open_report(const std::string& title) {
  auto sheet = std::make_unique<text_sheet>("w_mainreport", title);
  sheet->setWindowTitle(QString::fromStdString(title));
  return open_sheet(std::move(sheet));
}

bool w_main::eventFilter(QObject* watched, QEvent* event) {
  // A page also gets Hide when another comes to the front, so only a closed one is taken off. One
  // that closes while already hidden gets no Hide and waits for purge_closed_sheets().
  if (event->type() == QEvent::Hide) {
    auto* s = dynamic_cast<pb::Window*>(watched);
    if (s && s->is_closed()) sheet_closed(s);
  }
  return pb::Window::eventFilter(watched, event);
}

void w_main::sheet_closed(pb::Window* sheet) {
  int index = tab_sheets->indexOf(sheet);
  // Both the Hide event and a purge can report the same sheet; the second report finds no page.
  if (index < 0) return;
  sheet->removeEventFilter(this);
  tab_sheets->removeTab(index);
  sheet->setParent(nullptr);
  sheet->deleteLater();  // after the script that closed it has returned
  update_toolbar();
}

void w_main::update_toolbar() {
  if (!tab_sheets) return;
  pb::Window* s = getactivesheet();
  bool report = s && s->class_name() == "w_mainreport";
  // Only a report sheet turns the two buttons on, so p_close cannot close the standing sheet.
  dw_tool->uf_setenabled("p_preview", report);
  dw_tool->uf_setenabled("p_close", report);
}

void w_main::rebuild_menu() {
  menu_bar->clear();
  std::map<std::string, QMenu*> menus;
  auto menu_for = [&](const std::string& title) {
    auto it = menus.find(title);
    if (it != menus.end()) return it->second;
    QMenu* m = menu_bar->addMenu(QString::fromStdString(title));
    menus[title] = m;
    return m;
  };
  // Made first so that it stands leftmost, even when no entry names it.
  menu_for("系统");
  for (const MenuEntry& e : menu_entries()) {
    QAction* a = menu_for(e.menu)->addAction(QString::fromStdString(e.text));
    a->setObjectName(QString::fromStdString(e.menu + "/" + e.text));
    // Copied, since e refers into the registry, whose entries can be replaced or moved while the
    // menu still exists.
    auto action = e.action;
    pb::connect_event(a, &QAction::triggered, [action] {
      if (action) action();
    });
  }
  QMenu* sys = menu_for("系统");
  sys->addSeparator();
  QAction* quit = sys->addAction(QString::fromUtf8("退出"));
  quit->setObjectName(QString::fromUtf8("系统/退出"));
  pb::connect_event(quit, &QAction::triggered, [this] { close_window(); });
}

void w_main::open_event() { open_tabsheet(); }

void w_main::close_event() {
  // sheets() returns a copy, so pages leaving the frame during the loop do not disturb it.
  for (pb::Window* s : sheets()) s->close_window();
  if (on_closed) on_closed();
}

w_main* main_window() {
  w_main* m = the_main().data();
  // The constructor sets the pointer before the window is opened, so the runtime must also find an
  // open w_main.
  return m && !m->is_closed() && pb::find_open_window("w_main") ? m : nullptr;
}

bool w_main_is_open() { return main_window() != nullptr; }

pb::Window* w_tabsheet() {
  pb::Window* s = the_tabsheet().data();
  return s && !s->is_closed() ? s : nullptr;
}

pb::String main_title_from_settings() {
  // With "A", "B", "C" and "7" the bracket reads (A_B_C, 编号7).
  return pb::String("Kestrin社区管理信息系统(" + pb::text_or_empty(gs_district) + "_" +
                    pb::text_or_empty(gs_street) + "_" + pb::text_or_empty(gs_commname) +
                    ", 编号" + pb::text_or_empty(gs_commno) + ")");
}

}  // namespace host
