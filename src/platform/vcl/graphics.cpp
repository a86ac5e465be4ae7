/*
 * Draws filled shapes and bitmaps through QPainter using BGR colour numbers, and makes shared
 * palettes. A Bitmap owns its pixels, the painter on them and the Canvas that borrows this
 * painter. canvas() starts or resumes painting and image() ends it, so call canvas() again before
 * drawing after a read. Resizing throws all three away.
 */
#include "platform/vcl/graphics.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

namespace vcl {

namespace {

bool paletteFails = false;
int paletteCount = 0;
Bitmap::AllocationHook allocationHook;

// Without an application object there is no application palette, so Qt's default one answers.
QPalette systemPalette() {
  return QGuiApplication::instance() ? QGuiApplication::palette() : QPalette();
}

}  // namespace

// A set top bit makes a system colour negative: clBtnFace is 0x8000000F, its low byte is 15, and
// the Button role answers. Indexes not listed fall back to the window background.
TColor ResolveColor(TColor c) {
  if (c >= 0) return c;
  const QPalette pal = systemPalette();
  QColor q;
  switch (c & 0xFF) {
    case 5: q = pal.color(QPalette::Active, QPalette::Base); break;
    case 8: q = pal.color(QPalette::Active, QPalette::Text); break;
    case 13: q = pal.color(QPalette::Active, QPalette::Highlight); break;
    case 14: q = pal.color(QPalette::Active, QPalette::HighlightedText); break;
    case 15: q = pal.color(QPalette::Active, QPalette::Button); break;
    case 16: q = pal.color(QPalette::Active, QPalette::Dark); break;
    case 20: q = pal.color(QPalette::Active, QPalette::Light); break;
    default: q = pal.color(QPalette::Active, QPalette::Window); break;
  }
  return fromQColor(q);
}

QColor toQColor(TColor c) {
  // The mask drops the palette-relative flag, which ResolveColor leaves in place. Red is the low
  // byte: 0xFF0000 gives blue 255.
  const TColor rgb = ResolveColor(c) & 0xFFFFFF;
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

TColor fromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

HPALETTE CreatePalette(const LogPalette& lp) {
  // Counted before the failure check, so failed attempts count too.
  ++paletteCount;
  if (paletteFails || lp.entries.empty()) return {};
  return std::make_shared<const LogPalette>(lp);
}

// Drops this handle; a canvas that still has the palette selected keeps it alive.
void DeleteObject(HPALETTE& palette) { palette.reset(); }

void setCreatePaletteFailsForTesting(bool fails) { paletteFails = fails; }
int createPaletteCountForTesting() { return paletteCount; }

void Canvas::FillRect(const QRect& r) {
  if (!painter_ || r.isEmpty()) return;
  if (brushStyle == BrushStyle::Clear) return;
  painter_->fillRect(r, toQColor(brushColor));
}

void Canvas::Ellipse(int left, int top, int right, int bottom) {
  if (!painter_ || right <= left || bottom <= top) return;
  painter_->save();
  painter_->setRenderHint(QPainter::Antialiasing, false);
  painter_->setPen(penStyle == PenStyle::Clear ? QPen(Qt::NoPen) : QPen(toQColor(penColor)));
  painter_->setBrush(brushStyle == BrushStyle::Clear ? QBrush(Qt::NoBrush) : QBrush(toQColor(brushColor)));
  painter_->drawEllipse(QRectF(left, top, right - left, bottom - top));
  painter_->restore();
}

void Canvas::Draw(int x, int y, const Bitmap& bitmap) {
  if (!painter_) return;
  const QImage& img = bitmap.image();
  if (img.isNull()) return;
  painter_->save();
  // Source mode replaces the pixels beneath instead of blending with them.
  if (copyMode == SRCCOPY) painter_->setCompositionMode(QPainter::CompositionMode_Source);
  painter_->drawImage(x, y, img);
  painter_->restore();
}

// Hands back the previous palette so that the caller can select it again afterwards.
HPALETTE Canvas::SelectPalette(HPALETTE palette, bool) {
  HPALETTE old = std::move(palette_);
  palette_ = std::move(palette);
  return old;
}

int Canvas::RealizePalette() { return palette_ ? static_cast<int>(palette_->entries.size()) : 0; }

Bitmap::Bitmap() = default;
Bitmap::~Bitmap() {
  // The canvas points at the painter and the painter at image_, so they go in that order, before
  // the pixels.
  canvas_.reset();
  painter_.reset();
}

void Bitmap::setAllocationHookForTesting(AllocationHook hook) { allocationHook = std::move(hook); }

void Bitmap::SetWidth(int w) { reallocate(w, height_); }
void Bitmap::SetHeight(int h) { reallocate(width_, h); }

// On a new bitmap SetWidth(10) allocates nothing, as the height is still 0; SetHeight(5) then
// makes 10 x 5 white pixels. A changed size loses the old drawing, and references from canvas()
// with their brush and pen settings; an equal size keeps everything.
void Bitmap::reallocate(int w, int h) {
  if (w == width_ && h == height_) return;
  canvas_.reset();
  painter_.reset();
  width_ = std::max(0, w);
  height_ = std::max(0, h);
  image_ = QImage();
  if (width_ == 0 || height_ == 0) return;
  if (allocationHook && allocationHook(width_, height_)) throw EOutOfResources("Out of system resources");
  image_ = QImage(width_, height_, QImage::Format_RGB32);
  if (image_.isNull()) throw EOutOfResources("Out of system resources");
  image_.fill(Qt::white);
}

Canvas& Bitmap::canvas() {
  if (!canvas_) {
    // With no pixels the canvas gets a null painter, and its drawing calls do nothing.
    if (!image_.isNull()) painter_ = std::make_unique<QPainter>(&image_);
    canvas_ = std::make_unique<Canvas>(painter_.get());
  } else if (painter_ && !painter_->isActive()) {
    // image() ended the painter; beginning the same object again keeps the canvas's pointer and
    // its colours valid.
    painter_->begin(&image_);
  }
  return *canvas_;
}

const QImage& Bitmap::image() const {
  if (painter_) painter_->end();
  return image_;
}

}  // namespace vcl
