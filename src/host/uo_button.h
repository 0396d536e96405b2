// uo_button: the host's picture button, ancestor of the module's buttons.
//
// A press runs the button's own clicked handling first (it takes the focus,
// so that an entry still being typed in another field is finished) and then
// the descendant's handling, either an override of clicked_event() or the
// function given to on_clicked(); the ancestor's result is not used. The
// press is delivered as an event script of the runtime.
//
// The picture sits on the button's raised face. A button set to show it at
// its own size (set_original_size) draws it unscaled, centred; any other
// button scales a picture that does not fit its face down to fit, keeping
// its proportions, so that nothing of it is cut off. The face answers the
// pointer and the keyboard: a frame in the highlight colour while the
// pointer is over the button, a sunken face with the picture moved by one
// pixel while it is pressed, a focus rectangle around the picture while
// the button has the focus, and a dark frame along its edge while it is the
// default button (the one that Enter presses), distinct from the pointer's.
#pragma once

#include <QPixmap>
#include <QPushButton>
#include <functional>
#include <string>

#include "platform/nullable.h"

namespace host {

class uo_button : public QPushButton {
 public:
  explicit uo_button(QWidget* parent = nullptr);

  // The picture file, a Windows-form path ("bmp\cb_ok.bmp"); a relative one
  // is looked for in the current folder, then in the application folder.
  void set_picture(const std::string& windows_path);
  const std::string& picture() const { return picture_; }
  bool picture_loaded() const { return picture_loaded_; }
  // Whether the picture is shown at its own size (otherwise it is fitted to
  // the button's face when it is larger).
  void set_original_size(bool original);
  bool original_size() const { return original_size_; }
  // The picture as loaded (null when there is none).
  const QPixmap& pixmap() const { return pixmap_; }
  // Where the picture is drawn on the released button, in its coordinates.
  QRect picture_rect() const;
  void set_tip(const pb::String& tip);
  // The tab position (0: not reached by the Tab key); see apply_tab_order().
  void set_tab_order(int order);
  int tab_order() const;

  // Enables or disables the button; returns 1.
  int uf_setenabled(bool enabled);

  // The descendant's clicked handling, run after the ancestor's own.
  void on_clicked(std::function<void()> handler) { handler_ = std::move(handler); }

  // How many presses the ancestor's handling has seen.
  int ancestor_clicks() const { return ancestor_clicks_; }

 protected:
  // The button's own clicked handling; returns 0 (its result is not used).
  int uo_clicked();
  // The descendant's part; the default runs the on_clicked() handler.
  virtual void clicked_event();
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void press();
  void load_picture();
  // The face inside the bevel, where the picture may go.
  QRect face_rect() const;
  std::string picture_;
  QPixmap pixmap_;
  bool picture_loaded_ = false;
  bool original_size_ = false;
  int ancestor_clicks_ = 0;
  std::function<void()> handler_;
};

// Orders the Tab chain of `window` by the tab positions of its controls
// (uo_button::set_tab_order, or the "tab_order" property of any control);
// controls with position 0 are left out of the chain.
void apply_tab_order(QWidget* window);

// A Windows-form picture path resolved to a local file ("" when not found).
std::string resolve_picture(const std::string& windows_path);

}  // namespace host
