// What a grabbed window shows, read from its pixels: the contrast between
// two colours (relative luminance, as the accessibility guidelines count
// it), the most frequent colour of an area, and the contrast of the text
// drawn on it.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace test_support {

inline double relative_luminance(const QColor& c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// From 1 (the same colour) to 21 (black on white).
inline double contrast_ratio(const QColor& a, const QColor& b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour that covers most of `area` of `image` (its background).
inline QColor most_frequent_color(const QImage& image, QRect area = {}) {
  if (area.isNull()) area = image.rect();
  area &= image.rect();
  std::map<QRgb, int> count;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++count[image.pixel(x, y) | 0xff000000u];
  QRgb best = 0;
  int most = -1;
  for (const auto& [rgb, n] : count)
    if (n > most) best = rgb, most = n;
  return QColor::fromRgb(best);
}

// The pixel of `area` that stands out most from the area's background: the
// colour in which its text is drawn (at the core of a stroke), and its
// contrast with the background. Antialiased edges are paler, so the
// strongest pixel is the text's own colour.
struct TextContrast {
  QColor background, text;
  double ratio = 1;
};
inline TextContrast text_contrast(const QImage& image, QRect area = {}) {
  if (area.isNull()) area = image.rect();
  area &= image.rect();
  TextContrast t;
  t.background = most_frequent_color(image, area);
  t.text = t.background;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const double r = contrast_ratio(c, t.background);
      if (r > t.ratio) t.ratio = r, t.text = c;
    }
  return t;
}

// The colour of a one-pixel frame along every edge of `image`; nullopt
// when the outermost rows and columns are not all of one colour.
inline std::optional<QColor> frame_color(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  const QRgb c = image.pixel(0, 0);
  const int w = image.width(), h = image.height();
  for (int x = 0; x < w; ++x)
    if (image.pixel(x, 0) != c || image.pixel(x, h - 1) != c) return std::nullopt;
  for (int y = 0; y < h; ++y)
    if (image.pixel(0, y) != c || image.pixel(w - 1, y) != c) return std::nullopt;
  return QColor::fromRgb(c);
}

}  // namespace test_support
