// Colours, canvas, off-screen bitmap and logical palettes over QPainter.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class QPainter;

namespace vcl {

// 0x00BBGGRR; negative: a system colour (low byte selects it); top byte 0x02:
// palette-relative.
using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clGray = 0x808080;
constexpr TColor systemColor(int index) { return static_cast<TColor>(0x80000000u | unsigned(index)); }
constexpr TColor clWindow = systemColor(5);
constexpr TColor clWindowText = systemColor(8);
constexpr TColor clHighlight = systemColor(13);
constexpr TColor clHighlightText = systemColor(14);
constexpr TColor clBtnFace = systemColor(15);
constexpr TColor clBtnShadow = systemColor(16);
constexpr TColor clBtnHighlight = systemColor(20);
constexpr TColor kPaletteRelative = 0x02000000;

constexpr TColor RGB(int r, int g, int b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }

// A system colour's current RGB value; any other value unchanged.
TColor ResolveColor(TColor c);
// What the device shows for c (system colours resolved, palette flag dropped).
QColor toQColor(TColor c);
TColor fromQColor(const QColor& c);

// Raised by the graphics layer on a shortage of graphics resources.
struct EOutOfResources : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A logical palette and its handle.
struct PaletteEntry {
  std::uint8_t red = 0, green = 0, blue = 0, flags = 0;
  bool operator==(const PaletteEntry&) const = default;
};
struct LogPalette {
  std::uint16_t version = 0x300;
  std::vector<PaletteEntry> entries;
};
using HPALETTE = std::shared_ptr<const LogPalette>;

// Empty when the palette cannot be made.
HPALETTE CreatePalette(const LogPalette& lp);
// Releases the handle's object (the caller drops its copy).
void DeleteObject(HPALETTE& palette);
// Tests make palette creation fail; counted calls are observable.
void setCreatePaletteFailsForTesting(bool fails);
int createPaletteCountForTesting();

enum class PenStyle { Solid, Clear };
enum class BrushStyle { Solid, Clear };
constexpr std::uint32_t SRCCOPY = 0x00CC0020;

class Bitmap;

// A drawing surface. Rectangles exclude their right and bottom edges.
class Canvas {
 public:
  explicit Canvas(QPainter* painter = nullptr) : painter_(painter) {}
  virtual ~Canvas() = default;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  TColor brushColor = clWhite;
  BrushStyle brushStyle = BrushStyle::Solid;
  PenStyle penStyle = PenStyle::Solid;
  TColor penColor = clBlack;
  std::uint32_t copyMode = SRCCOPY;

  virtual void FillRect(const QRect& r);
  // The ellipse inscribed in (left, top)-(right, bottom): filled with the
  // brush, outlined with the pen.
  virtual void Ellipse(int left, int top, int right, int bottom);
  virtual void Draw(int x, int y, const Bitmap& bitmap);

  // SelectPalette and RealizePalette of the device context. On a true-colour
  // surface a palette changes nothing that is seen.
  virtual HPALETTE SelectPalette(HPALETTE palette, bool background);
  virtual int RealizePalette();
  const HPALETTE& selectedPalette() const { return palette_; }

  // Left, top, right, bottom as VCL writes a rectangle.
  static QRect rect(int left, int top, int right, int bottom) {
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
  }

 protected:
  QPainter* painter_;
  HPALETTE palette_;
};

// An off-screen bitmap of 32-bit pixels.
class Bitmap {
 public:
  Bitmap();
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Raise EOutOfResources when the pixels cannot be had.
  void SetWidth(int w);
  void SetHeight(int h);
  Canvas& canvas();
  // The pixels; ends drawing on the canvas first.
  const QImage& image() const;

  // Tests make allocations fail; the hook gets width and height and returns
  // true to fail that allocation.
  using AllocationHook = std::function<bool(int width, int height)>;
  static void setAllocationHookForTesting(AllocationHook hook);

 private:
  void reallocate(int w, int h);
  int width_ = 0, height_ = 0;
  mutable QImage image_;
  mutable std::unique_ptr<QPainter> painter_;
  mutable std::unique_ptr<Canvas> canvas_;
};

}  // namespace vcl
