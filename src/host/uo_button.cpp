#include "host/uo_button.h"

#include <QIcon>
#include <QPixmap>
#include <QVariant>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "host/globals.h"
#include "platform/files.h"
#include "platform/window.h"

namespace host {

std::string resolve_picture(const std::string& windows_path) {
  if (windows_path.empty()) return {};
  std::error_code ec;
  std::filesystem::path p = pb::to_local(pb::String(windows_path));
  if (!p.empty() && std::filesystem::is_regular_file(p, ec)) return p.string();
  bool absolute = windows_path.size() > 1 && windows_path[1] == ':';
  if (!absolute && !is_null_or_empty(gs_apppath)) {
    p = pb::to_local(gs_apppath + "\\" + windows_path);
    if (!p.empty() && std::filesystem::is_regular_file(p, ec)) return p.string();
  }
  return {};
}

uo_button::uo_button(QWidget* parent) : QPushButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  pb::connect_clicked(this, [this] { press(); });
}

void uo_button::set_picture(const std::string& windows_path) {
  picture_ = windows_path;
  picture_loaded_ = false;
  load_picture();
}

void uo_button::load_picture() {
  if (picture_loaded_ || picture_.empty()) return;
  std::string local = resolve_picture(picture_);
  QPixmap pm;
  if (!local.empty() && pm.load(QString::fromStdString(local))) {
    setIcon(QIcon(pm));
    setIconSize(pm.size());
    setText(QString());
    picture_loaded_ = true;
  } else if (text().isEmpty()) {
    // Without its picture the button still says what it does.
    setText(toolTip());
  }
}

void uo_button::showEvent(QShowEvent* e) {
  load_picture();  // the current folder may have been set since
  QPushButton::showEvent(e);
}

void uo_button::set_tip(const pb::String& tip) {
  setToolTip(QString::fromStdString(tip.str()));
  if (!picture_loaded_ && !picture_.empty()) setText(toolTip());
}

void uo_button::set_tab_order(int order) { setProperty("tab_order", order); }

int uo_button::tab_order() const { return property("tab_order").toInt(); }

int uo_button::uf_setenabled(bool enabled) {
  setEnabled(enabled);
  return 1;
}

int uo_button::uo_clicked() {
  ++ancestor_clicks_;
  setFocus(Qt::MouseFocusReason);
  return 0;
}

void uo_button::clicked_event() {
  if (handler_) handler_();
}

void uo_button::press() {
  uo_clicked();  // the ancestor first; its result is not used
  clicked_event();
}

void apply_tab_order(QWidget* window) {
  if (!window) return;
  std::vector<std::pair<int, QWidget*>> chain;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    QVariant v = w->property("tab_order");
    if (!v.isValid()) continue;
    int order = v.toInt();
    if (order <= 0) {
      w->setFocusPolicy(Qt::ClickFocus);
      continue;
    }
    chain.emplace_back(order, w);
  }
  std::stable_sort(chain.begin(), chain.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1].second, chain[i].second);
}

}  // namespace host
