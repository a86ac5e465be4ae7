// TFountainFill: paints its rectangle as a gradient of solid bands, as
// horizontal stripes, vertical stripes or concentric circles.
#pragma once

#include <QWidget>

#include <cstdint>

#include "platform/vcl/graphics.h"

namespace controls {

enum class TFountainStyle : std::uint8_t { fsHorizontal = 0, fsVertical = 1, fsCircular = 2 };

class TFountainFill : public QWidget {
  Q_OBJECT
 public:
  explicit TFountainFill(QWidget* owner = nullptr);
  ~TFountainFill() override;

  bool DrawOnScreen() const { return drawOnScreen_; }
  vcl::TColor FromColor() const { return fromColor_; }
  int Steps() const { return steps_; }
  TFountainStyle Style() const { return style_; }
  vcl::TColor ToColor() const { return toColor_; }
  bool UsePalette() const { return usePalette_; }

  void setDrawOnScreen(bool v);
  void setFromColor(vcl::TColor c);
  void setSteps(int n);
  void setStyle(TFountainStyle s);
  void setToColor(vcl::TColor c);
  void setUsePalette(bool v);

  // The cached palette, empty when none is cached.
  const vcl::HPALETTE& cachedPalette() const { return palette_; }

  // Draws the control onto a canvas whose (0, 0) is its top left corner.
  void Paint(vcl::Canvas& canvas);
  // How many times the platform has asked the control to paint.
  int paintCount() const { return paintCount_; }

  // Colour of band r of steps, from and to already resolved.
  static vcl::TColor BandColor(vcl::TColor from, vcl::TColor to, int steps, int r);
  static void DrawGradient(vcl::Canvas& canvas, vcl::TColor fromColor, vcl::TColor toColor, int steps,
                           TFountainStyle style, int height, int width, const vcl::HPALETTE& palette);
  // The full diameter of the circular style: the diagonal, halves to even.
  static int CircularDiameter(int width, int height);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void BuildGradientPalette();
  void dropPalette();
  void repaintNow();

  bool drawOnScreen_ = false;
  vcl::TColor fromColor_ = vcl::clAqua;
  std::int16_t steps_ = 20;
  TFountainStyle style_ = TFountainStyle::fsHorizontal;
  vcl::TColor toColor_ = vcl::clBlack;
  bool usePalette_ = true;
  vcl::HPALETTE palette_;
  int paintCount_ = 0;
};

}  // namespace controls
