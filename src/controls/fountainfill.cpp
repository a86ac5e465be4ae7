/*
 * Paints a gradient as a run of solid bands, normally into a bitmap that is then copied to the
 * screen in one step. Setters that change the band colours or the palette's use drop the cached
 * palette and repaint at once; Paint builds a palette when one is wanted and none is cached.
 * BandColor serves both the palette and the drawing, so their colours agree.
 */
#include "controls/fountainfill.h"

#include <QPainter>

#include <cfenv>
#include <cmath>

#include "platform/vcl/application.h"
#include "platform/win/win.h"

namespace controls {

using vcl::TColor;

namespace {

// Selects a palette into the canvas and realises it; gives the one selected
// before. Nothing for no palette.
vcl::HPALETTE ApplyPalette(vcl::Canvas& canvas, const vcl::HPALETTE& palette) {
  // An empty palette passes through as nothing to do, so callers need no check, even when putting
  // back the old one.
  if (!palette) return {};
  vcl::HPALETTE old = canvas.SelectPalette(palette, false);
  canvas.RealizePalette();
  return old;
}

// Shift 0 gives red, 8 green and 16 blue.
int channel(TColor c, int shift) { return (c >> shift) & 0xFF; }

}  // namespace

TFountainFill::TFountainFill(QWidget* owner) : QWidget(owner) {
  resize(50, 50);
  // Opaque: every pixel is ours, so the parent paints nothing beneath.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
}

TFountainFill::~TFountainFill() { dropPalette(); }

// palette_ holds colours worked out from the current settings, so a setter that changes them calls
// this before it repaints.
void TFountainFill::dropPalette() {
  if (palette_) vcl::DeleteObject(palette_);
}

void TFountainFill::repaintNow() {
  // A hidden control is skipped; it is painted with the new values when it is shown.
  if (isVisible()) repaint();
}

void TFountainFill::setDrawOnScreen(bool v) {
  // Takes effect at the next paint.
  drawOnScreen_ = v;
}

void TFountainFill::setFromColor(TColor c) {
  if (c == fromColor_) return;
  fromColor_ = c;
  dropPalette();
  repaintNow();
}

void TFountainFill::setToColor(TColor c) {
  if (c == toColor_) return;
  toColor_ = c;
  dropPalette();
  repaintNow();
}

void TFountainFill::setSteps(int n) {
  // Clamped before the narrowing cast below: 0 becomes 1, which paints one plain colour, and 300
  // becomes 255.
  n = std::clamp(n, 1, 255);
  if (n == steps_) return;
  steps_ = static_cast<std::int16_t>(n);
  dropPalette();
  repaintNow();
}

void TFountainFill::setUsePalette(bool v) {
  if (v == usePalette_) return;
  usePalette_ = v;
  dropPalette();
  repaintNow();
}

void TFountainFill::setStyle(TFountainStyle s) {
  if (s == style_) return;
  style_ = s;
  // Same band colours, so the palette stays.
  repaintNow();
}

// Needs steps of at least 2, since it divides by steps - 1; both callers turn smaller values away
// first. The first band is exactly from and the last exactly to: a channel going from 200 to 0 in
// 5 steps is 150 at r = 1.
TColor TFountainFill::BandColor(TColor from, TColor to, int steps, int r) {
  TColor out = 0;
  for (int shift : {0, 8, 16}) {
    const int f = channel(from, shift);
    const int v = (f + win::MulDiv(r, channel(to, shift) - f, steps - 1)) & 0xFF;
    out |= v << shift;
  }
  return out;
}

int TFountainFill::CircularDiameter(int width, int height) {
  const double w = width * 1.0, h = height * 1.0;
  const int saved = std::fegetround();
  // nearbyint follows the current rounding mode, so it is set here and put back afterwards. A 30
  // by 40 control has the diagonal 50, and 50.5 goes to the even 50.
  std::fesetround(FE_TONEAREST);
  const int d = static_cast<int>(std::nearbyint(std::sqrt(w * w + h * h) + 0.5));
  std::fesetround(saved);
  return d;
}

void TFountainFill::BuildGradientPalette() {
  const TColor from = vcl::ResolveColor(fromColor_), to = vcl::ResolveColor(toColor_);
  // A single colour needs no palette, so palette_ stays empty.
  if (steps_ < 2 || from == to) return;
  vcl::LogPalette lp;
  lp.version = 0x300;
  lp.entries.resize(steps_);
  for (int k = 0; k < steps_; ++k) {
    const TColor c = BandColor(from, to, steps_, k);
    lp.entries[k] = {std::uint8_t(channel(c, 0)), std::uint8_t(channel(c, 8)), std::uint8_t(channel(c, 16)), 0};
  }
  palette_ = vcl::CreatePalette(lp);
}

// Height comes before width here, unlike in CircularDiameter; both are int, so a swap would still
// compile.
void TFountainFill::DrawGradient(vcl::Canvas& canvas, TColor fromColor, TColor toColor, int steps,
                                 TFountainStyle style, int height, int width, const vcl::HPALETTE& palette) {
  const auto penStyle = canvas.penStyle;
  const auto brushColor = canvas.brushColor;
  const auto brushStyle = canvas.brushStyle;
  canvas.brushStyle = vcl::BrushStyle::Solid;
  if (steps < 2 || vcl::ResolveColor(fromColor) == vcl::ResolveColor(toColor)) {
    canvas.brushColor = fromColor;
    canvas.FillRect(vcl::Canvas::rect(0, 0, width, height));
    canvas.brushColor = brushColor;
    return;
  }
  const TColor from = vcl::ResolveColor(fromColor), to = vcl::ResolveColor(toColor);
  // Without a pen the bands and circles get no outline.
  canvas.penStyle = vcl::PenStyle::Clear;
  const int diameter = style == TFountainStyle::fsCircular ? CircularDiameter(width, height) : 0;
  for (int r = 0; r < steps; ++r) {
    TColor c = BandColor(from, to, steps, r);
    // Asks for the colour to be matched through the selected palette.
    if (palette) c += vcl::kPaletteRelative;
    canvas.brushColor = c;
    switch (style) {
      case TFountainStyle::fsHorizontal:
        // Each band ends where the next begins, so no gap can show: at height 100 with 20 steps,
        // band 3 covers 15 to 20 and band 4 starts at 20.
        canvas.FillRect(vcl::Canvas::rect(0, win::MulDiv(r, height, steps), width, win::MulDiv(r + 1, height, steps)));
        break;
      case TFountainStyle::fsVertical:
        canvas.FillRect(vcl::Canvas::rect(win::MulDiv(r, width, steps), 0, win::MulDiv(r + 1, width, steps), height));
        break;
      case TFountainStyle::fsCircular: {
        // The largest circle comes first and smaller ones cover its middle. A 30 by 40 control
        // with 5 steps gets diameters 50, 40, 30, 20 and 10, the first starting at -10, -5 so that
        // it reaches the corners.
        const int v = win::MulDiv(steps - r, diameter, steps);
        const int left = width / 2 - v / 2, top = height / 2 - v / 2;
        canvas.Ellipse(left, top, left + v, top + v);
        break;
      }
    }
  }
  canvas.penStyle = penStyle;
  canvas.brushColor = brushColor;
  canvas.brushStyle = brushStyle;
}

void TFountainFill::Paint(vcl::Canvas& canvas) {
  if (usePalette_ && !palette_) BuildGradientPalette();
  bool direct = drawOnScreen_;
  if (!direct) {
    try {
      vcl::Bitmap bitmap;
      bitmap.SetWidth(width());
      bitmap.SetHeight(height());
      vcl::HPALETTE old = ApplyPalette(bitmap.canvas(), palette_);
      DrawGradient(bitmap.canvas(), fromColor_, toColor_, steps_, style_, height(), width(), palette_);
      ApplyPalette(bitmap.canvas(), old);
      canvas.copyMode = vcl::SRCCOPY;
      // The target needs the palette too, before the bitmap is copied onto it.
      ApplyPalette(canvas, palette_);
      canvas.Draw(0, 0, bitmap);
    } catch (const vcl::EOutOfResources&) {
      // Short of graphics resources: draw straight on the screen this time.
      direct = true;
    }
  }
  if (direct) {
    ApplyPalette(canvas, palette_);
    DrawGradient(canvas, fromColor_, toColor_, steps_, style_, height(), width(), palette_);
  }
}

void TFountainFill::paintEvent(QPaintEvent*) {
  ++paintCount_;
  QPainter painter(this);
  vcl::Canvas canvas(&painter);
  vcl::guarded([&] { Paint(canvas); });
}

}  // namespace controls
