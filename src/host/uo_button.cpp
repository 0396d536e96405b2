#include "host/uo_button.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPen>
#include <QStyleOptionButton>
#include <QStylePainter>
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
  setAttribute(Qt::WA_Hover);  // repainted as the pointer comes and goes
  pb::connect_clicked(this, [this] { press(); });
}

void uo_button::set_picture(const std::string& windows_path) {
  picture_ = windows_path;
  picture_loaded_ = false;
  pixmap_ = QPixmap();
  load_picture();
}

void uo_button::load_picture() {
  if (picture_loaded_ || picture_.empty()) return;
  std::string local = resolve_picture(picture_);
  QPixmap pm;
  if (!local.empty() && pm.load(QString::fromStdString(local))) {
    pixmap_ = pm;
    setText(QString());
    picture_loaded_ = true;
    update();
  } else if (text().isEmpty()) {
    // Without its picture the button still says what it does.
    setText(toolTip());
  }
}

void uo_button::set_original_size(bool original) {
  original_size_ = original;
  update();
}

QRect uo_button::face_rect() const {
  // Two pixels of bevel on each side stay free for the button's own look.
  return rect().adjusted(2, 2, -2, -2);
}

QRect uo_button::picture_rect() const {
  if (pixmap_.isNull()) return {};
  const QRect face = face_rect();
  QSize size = pixmap_.size();
  if (!original_size_ && (size.width() > face.width() || size.height() > face.height()))
    size = size.scaled(face.size().expandedTo(QSize(1, 1)), Qt::KeepAspectRatio);
  // Centred; an odd difference leaves the extra pixel at the right and the
  // bottom.
  return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void uo_button::paintEvent(QPaintEvent*) {
  // The style's own mark of the default button looks like the pointer's
  // frame; the button draws its own, distinct mark instead (below).
  QStyleOptionButton opt;
  initStyleOption(&opt);
  opt.features &= ~QStyleOptionButton::DefaultButton;
  if (pixmap_.isNull()) {
    QStylePainter p(this);
    p.drawControl(QStyle::CE_PushButton, opt);
  } else {
    QStylePainter p(this);
    opt.text.clear();
    opt.icon = QIcon();
    p.drawControl(QStyle::CE_PushButtonBevel, opt);
    QRect pic = picture_rect();
    if (isDown()) pic.translate(1, 1);
    QPixmap shown = pic.size() == pixmap_.size()
                        ? pixmap_
                        : pixmap_.scaled(pic.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!isEnabled()) shown = QIcon(shown).pixmap(shown.size(), QIcon::Disabled);
    p.drawPixmap(pic.topLeft(), shown);
  }
  if (!isEnabled()) return;
  QPainter p(this);
  if (isDefault()) {
    // The default button (what Enter presses): a dark frame two pixels
    // wide along its edge; the pointer's frame below is drawn over its
    // inner line in the highlight colour.
    p.setPen(QPen(palette().color(QPalette::WindowText), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.drawRect(rect().adjusted(1, 1, -2, -2));
  }
  if (underMouse() && !isDown()) {
    // Pointer over the button: a frame in the highlight colour.
    p.setPen(QPen(palette().color(QPalette::Highlight), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(1, 1, -2, -2));
  }
  if (hasFocus()) {
    // A dotted rectangle round the picture (round the face without one).
    const QRect pic = pixmap_.isNull() ? QRect() : picture_rect();
    const QRect around = pic.isNull() ? face_rect() : pic.adjusted(-2, -2, 1, 1);
    // Every other pixel, as the system's focus rectangle.
    QPen dots(palette().color(QPalette::ButtonText), 1);
    dots.setDashPattern({1.0, 1.0});
    p.setPen(dots);
    p.setBrush(Qt::NoBrush);
    p.drawRect(around.intersected(rect().adjusted(1, 1, -2, -2)));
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
