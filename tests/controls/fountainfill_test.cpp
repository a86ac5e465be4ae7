/*
 * Checks a gradient control at three levels: the band arithmetic through its static functions, the
 * drawing requests through a recording canvas, and the finished pixels through the widget's own
 * render. Paint either draws the bands straight onto the given canvas or prepares them in a bitmap
 * and copies that over with one Draw. A palette is made while painting, kept by the control for
 * later paints, and dropped when a setter changes the colours it was built from. Failures of
 * bitmap and palette creation are simulated through global switches, which the fixture resets
 * after each test.
 */
#include "controls/fountainfill.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

#include "sandbox.h"

using controls::TFountainFill;
using controls::TFountainStyle;
using vcl::TColor;

namespace {

// Records what a paint asks of the canvas.
class RecordingCanvas : public vcl::Canvas {
 public:
  // Brush and pen are canvas state that changes between calls, so each record keeps the values in
  // force at the moment of its call.
  struct Call {
    enum Kind { Fill, Ellipse, Draw } kind;
    QRect rect;  // for Ellipse: left, top, right, bottom as given
    TColor brush;
    vcl::PenStyle pen;
  };
  std::vector<Call> calls;
  void FillRect(const QRect& r) override { calls.push_back({Call::Fill, r, brushColor, penStyle}); }
  void Ellipse(int l, int t, int r, int b) override {
    calls.push_back({Call::Ellipse, QRect(QPoint(l, t), QPoint(r, b)), brushColor, penStyle});
  }
  void Draw(int x, int y, const vcl::Bitmap& bm) override {
    calls.push_back({Call::Draw, QRect(x, y, bm.Width(), bm.Height()), brushColor, penStyle});
    // A deep copy, so that the picture can still be examined after Paint has returned and its
    // bitmap may be gone.
    drawn = bm.image().copy();
  }
  int count(Call::Kind k) const {
    int n = 0;
    for (auto& c : calls) n += c.kind == k;
    return n;
  }
  QImage drawn;
};

// What the control shows, through its own paint.
QImage render(TFountainFill& f) {
  QImage img(f.size(), QImage::Format_RGB32);
  // Magenta does not occur in the aqua to black gradients rendered here, so a pixel that was left
  // unpainted stands out.
  img.fill(Qt::magenta);
  f.render(&img);
  return img;
}

// Converts to TColor so that pixels compare directly with band colours. Red is in the lowest byte
// and blue in the third, which is why aqua reads 0xFFFF00.
TColor pixel(const QImage& img, int x, int y) { return vcl::fromQColor(img.pixelColor(x, y)); }

class FountainFill : public ::testing::Test {
 protected:
  // Both switches are global and would otherwise make later tests fail to get a bitmap or palette.
  // TearDown also runs after a failed assertion, so the reset does not depend on the test reaching
  // its end.
  void TearDown() override {
    vcl::Bitmap::setAllocationHookForTesting({});
    vcl::setCreatePaletteFailsForTesting(false);
  }
  tavro_test::Sandbox sandbox;
};

}  // namespace

TEST_F(FountainFill, StartsWithTheDocumentedDefaults) {
  TFountainFill f;
  EXPECT_EQ(f.width(), 50);
  EXPECT_EQ(f.height(), 50);
  EXPECT_FALSE(f.DrawOnScreen());
  EXPECT_EQ(f.FromColor(), vcl::clAqua);
  EXPECT_EQ(f.Steps(), 20);
  EXPECT_EQ(f.Style(), TFountainStyle::fsHorizontal);
  EXPECT_EQ(f.ToColor(), vcl::clBlack);
  EXPECT_TRUE(f.UsePalette());
  // UsePalette being on is only a wish; the palette itself does not exist before the first paint.
  EXPECT_FALSE(f.cachedPalette());
}

// The colours run over steps - 1 intervals, so the last band has exactly the target colour. For
// band 1 of 20 from 255 down to 0, 255 / 19 = 13.4 becomes 13, leaving 242, or F2; for band 2,
// 26.8 becomes 27, leaving 228, or E4.
TEST_F(FountainFill, BandColorRoundsHalvesAwayFromZero) {
  struct Case {
    TColor from, to;
    int steps, r;
    TColor expected;
  } cases[] = {
      {vcl::clAqua, vcl::clBlack, 20, 0, 0xFFFF00},
      {vcl::clAqua, vcl::clBlack, 20, 1, 0xF2F200},
      {vcl::clAqua, vcl::clBlack, 20, 2, 0xE4E400},
      {vcl::clAqua, vcl::clBlack, 20, 19, 0x000000},
      // 255 / 2 = 127.5: up to 128 on the way up, down to 127 on the way down.
      {0x000000, 0x0000FF, 3, 1, 0x000080},
      {0x0000FF, 0x000000, 3, 1, 0x00007F},
      {0x000000, 0xFF0000, 3, 1, 0x800000},
      // Each channel on its own.
      {0x102030, 0x302010, 2, 1, 0x302010},
      {0x102030, 0x302010, 3, 1, 0x202020},
      {vcl::clAqua, vcl::clBlack, 255, 2, 0xFDFD00},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TFountainFill::BandColor(c.from, c.to, c.steps, c.r), c.expected)
        << std::hex << c.from << " -> " << c.to << " steps " << std::dec << c.steps << " band " << c.r;
}

// Band k starts at k * 50 / 20 with halves rounded up. Band 1 starts at 2.5, so row 3, band 2 at
// row 5, band 3 at 7.5, so row 8, and the last one at 47.5, so row 48. The bands are therefore two
// or three rows high.
TEST_F(FountainFill, DefaultBandsOnFiftyByFifty) {
  TFountainFill f;
  const QImage img = render(f);
  struct Row {
    int y;
    TColor color;
  } rows[] = {{0, 0xFFFF00}, {2, 0xFFFF00}, {3, 0xF2F200}, {4, 0xF2F200}, {5, 0xE4E400},
              {7, 0xE4E400}, {48, 0x000000}, {49, 0x000000}};
  for (const auto& r : rows) {
    EXPECT_EQ(pixel(img, 0, r.y), r.color) << "row " << r.y;
    EXPECT_EQ(pixel(img, 49, r.y), r.color) << "row " << r.y;
  }
  EXPECT_NE(pixel(img, 0, 8), 0xE4E400);
}

TEST_F(FountainFill, BandsTileWithoutGapsOrOverlap) {
  for (auto style : {TFountainStyle::fsHorizontal, TFountainStyle::fsVertical}) {
    RecordingCanvas c;
    // Height comes before width: 23 rows and 31 columns. Seven bands divide neither number evenly,
    // so the edges have to be rounded, and a gap or overlap would show up here.
    TFountainFill::DrawGradient(c, vcl::clAqua, vcl::clBlack, 7, style, 23, 31, {});
    ASSERT_EQ(c.calls.size(), 7u);
    int edge = 0;
    for (const auto& call : c.calls) {
      const int start = style == TFountainStyle::fsHorizontal ? call.rect.top() : call.rect.left();
      // QRect gives the last row or column inside the rectangle, so one is added to get the edge
      // where the next band must begin.
      const int end = style == TFountainStyle::fsHorizontal ? call.rect.bottom() + 1 : call.rect.right() + 1;
      EXPECT_EQ(start, edge);
      edge = end;
    }
    EXPECT_EQ(edge, style == TFountainStyle::fsHorizontal ? 23 : 31);
  }
}

TEST_F(FountainFill, CircularDiameterRoundsHalvesToEven) {
  struct Case {
    int w, h, d;
  } cases[] = {{300, 400, 500}, {0, 1, 2}, {0, 2, 2}, {0, 3, 4}, {0, 4, 4}, {3, 4, 6}, {50, 50, 71}};
  for (const auto& c : cases) EXPECT_EQ(TFountainFill::CircularDiameter(c.w, c.h), c.d) << c.w << " x " << c.h;
}

TEST_F(FountainFill, CircleOnThreeHundredByFourHundred) {
  RecordingCanvas c;
  TFountainFill::DrawGradient(c, vcl::clAqua, vcl::clBlack, 20, TFountainStyle::fsCircular, 400, 300, {});
  ASSERT_EQ(c.count(RecordingCanvas::Call::Ellipse), 20);
  const auto& first = c.calls.front();
  // The diameter is 500 and the centre (150, 200), so the circle starts 250 to the left and above,
  // at (-100, -50). The largest circle must come first, because each smaller one is painted over
  // it.
  EXPECT_EQ(first.rect, QRect(QPoint(-100, -50), QPoint(400, 450)));
  EXPECT_EQ(first.brush, vcl::clAqua);
  EXPECT_EQ(first.pen, vcl::PenStyle::Clear);
  // The smallest circle: MulDiv(1, 500, 20) = 25 across, around the centre.
  EXPECT_EQ(c.calls.back().rect, QRect(QPoint(150 - 12, 200 - 12), QPoint(150 - 12 + 25, 200 - 12 + 25)));

  TFountainFill f;
  f.resize(300, 400);
  f.setStyle(TFountainStyle::fsCircular);
  const QImage img = render(f);
  // The corner is 250 away from the centre, just on the edge of the first circle, so it shows the
  // starting colour.
  EXPECT_EQ(pixel(img, 0, 0), vcl::clAqua);
  EXPECT_EQ(pixel(img, 299, 399), vcl::clAqua);
  EXPECT_EQ(pixel(img, 150, 200), vcl::clBlack);
}

TEST_F(FountainFill, MoreBandsThanRowsLeavesEmptyBands) {
  RecordingCanvas c;
  TFountainFill::DrawGradient(c, vcl::clAqua, vcl::clBlack, 255, TFountainStyle::fsHorizontal, 50, 10, {});
  // Empty bands are still sent to the canvas. Band 1 runs from 0.2 to 0.4, both rounded to 0; band
  // 2 ends at 3 * 50 / 255 = 0.59, rounded to 1, and is the first to cover a row.
  ASSERT_EQ(c.calls.size(), 255u);
  EXPECT_TRUE(c.calls[0].rect.isEmpty());
  EXPECT_TRUE(c.calls[1].rect.isEmpty());
  EXPECT_EQ(c.calls[2].rect, QRect(0, 0, 10, 1));

  TFountainFill f;
  f.resize(10, 50);
  f.setSteps(255);
  const QImage img = render(f);
  EXPECT_EQ(pixel(img, 0, 0), 0xFDFD00);
  // The last bands are empty too: row 49 belongs to band 252.
  EXPECT_EQ(pixel(img, 0, 49), TFountainFill::BandColor(vcl::clAqua, vcl::clBlack, 255, 252));
  EXPECT_EQ(pixel(img, 0, 49), 0x020200);
}

// Values outside 1 to 255 are moved to the nearer bound and not refused, so callers may read back
// something other than what they set.
TEST_F(FountainFill, StepsAreClamped) {
  struct Case {
    int set, got;
  } cases[] = {{0, 1}, {-1, 1}, {-32768, 1}, {1, 1}, {2, 2}, {254, 254}, {255, 255}, {256, 255}, {100000, 255}};
  for (const auto& c : cases) {
    TFountainFill f;
    f.setSteps(c.set);
    EXPECT_EQ(f.Steps(), c.got) << c.set;
  }
}

TEST_F(FountainFill, OneStepOrEqualColoursFillSolidWithoutPalette) {
  struct Case {
    int steps;
    TColor from, to;
  } cases[] = {{1, 0x123456, vcl::clBlack}, {0, 0x123456, vcl::clWhite}, {20, 0x654321, 0x654321},
               // A system colour that resolves to the other colour's RGB.
               {20, vcl::clWindow, vcl::ResolveColor(vcl::clWindow)}};
  for (const auto& c : cases) {
    TFountainFill f;
    f.resize(20, 30);
    f.setSteps(c.steps);
    f.setFromColor(c.from);
    f.setToColor(c.to);
    RecordingCanvas canvas;
    // Drawing directly lets the canvas record the solid fill itself. Through the bitmap there
    // would also be exactly one call, but a Draw that hides the brush colour.
    f.setDrawOnScreen(true);
    f.Paint(canvas);
    ASSERT_EQ(canvas.calls.size(), 1u);
    EXPECT_EQ(canvas.calls[0].rect, QRect(0, 0, 20, 30));
    EXPECT_EQ(canvas.calls[0].brush, c.from) << "the colour itself, unresolved";
    EXPECT_FALSE(f.cachedPalette());
  }
}

TEST_F(FountainFill, PaletteHoldsTheBandColoursAndBandsUseIt) {
  TFountainFill f;
  f.setDrawOnScreen(true);
  RecordingCanvas canvas;
  f.Paint(canvas);
  const vcl::HPALETTE pal = f.cachedPalette();
  ASSERT_TRUE(pal);
  EXPECT_EQ(pal->version, 0x300);
  ASSERT_EQ(pal->entries.size(), 20u);
  ASSERT_EQ(canvas.calls.size(), 20u);
  for (int k = 0; k < 20; ++k) {
    const TColor band = TFountainFill::BandColor(vcl::clAqua, vcl::clBlack, 20, k);
    EXPECT_EQ(pal->entries[k], (vcl::PaletteEntry{std::uint8_t(band & 0xFF), std::uint8_t((band >> 8) & 0xFF),
                                                   std::uint8_t((band >> 16) & 0xFF), 0}));
    // With a palette each brush carries a marker on top of its RGB value, so it is not equal to
    // the plain band colour. Without one, as in the second control below, the brush is the RGB
    // value alone.
    EXPECT_EQ(canvas.calls[k].brush, band + vcl::kPaletteRelative) << "band " << k;
  }
  EXPECT_EQ(canvas.selectedPalette(), pal);

  TFountainFill plain;
  plain.setUsePalette(false);
  plain.setDrawOnScreen(true);
  RecordingCanvas c2;
  plain.Paint(c2);
  EXPECT_FALSE(plain.cachedPalette());
  EXPECT_EQ(c2.calls[1].brush, 0xF2F200);
}

TEST_F(FountainFill, PaletteIsBuiltOnceAndKeptAcrossPaints) {
  TFountainFill f;
  RecordingCanvas a, b;
  // The counter is shared by all controls and tests in the process, so only its growth can be
  // checked.
  const int before = vcl::createPaletteCountForTesting();
  f.Paint(a);
  const vcl::HPALETTE pal = f.cachedPalette();
  f.Paint(b);
  EXPECT_EQ(f.cachedPalette(), pal);
  EXPECT_EQ(vcl::createPaletteCountForTesting(), before + 1);
}

// A failed creation is not remembered: that paint falls back to plain RGB, and the next one tries
// again.
TEST_F(FountainFill, PaletteThatCannotBeMadeIsTriedAgain) {
  TFountainFill f;
  f.setDrawOnScreen(true);
  vcl::setCreatePaletteFailsForTesting(true);
  RecordingCanvas a;
  f.Paint(a);
  EXPECT_FALSE(f.cachedPalette());
  EXPECT_EQ(a.calls[1].brush, 0xF2F200) << "plain RGB without a palette";
  vcl::setCreatePaletteFailsForTesting(false);
  RecordingCanvas b;
  f.Paint(b);
  EXPECT_TRUE(f.cachedPalette());
}

TEST_F(FountainFill, DrawsOffScreenAndCopiesInOnePiece) {
  TFountainFill f;
  RecordingCanvas c;
  f.Paint(c);
  ASSERT_EQ(c.calls.size(), 1u);
  EXPECT_EQ(c.calls[0].kind, RecordingCanvas::Call::Draw);
  EXPECT_EQ(c.calls[0].rect, QRect(0, 0, 50, 50));
  EXPECT_EQ(c.copyMode, vcl::SRCCOPY);
  EXPECT_EQ(pixel(c.drawn, 0, 3), 0xF2F200);
}

TEST_F(FountainFill, ShortageOfResourcesDrawsDirectlyForThatPaintOnly) {
  TFountainFill f;
  int attempts = 0;
  // Returning true refuses the bitmap, so only the first attempt fails. The count of 2 after the
  // second paint shows one attempt per paint, and that the fallback did not switch DrawOnScreen on
  // for good.
  vcl::Bitmap::setAllocationHookForTesting([&](int, int) { return ++attempts == 1; });
  RecordingCanvas first;
  f.Paint(first);
  EXPECT_EQ(first.count(RecordingCanvas::Call::Draw), 0);
  EXPECT_EQ(first.count(RecordingCanvas::Call::Fill), 20);
  EXPECT_FALSE(f.DrawOnScreen());

  RecordingCanvas second;
  f.Paint(second);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(second.count(RecordingCanvas::Call::Draw), 1);

  // What is seen is the same either way.
  vcl::Bitmap::setAllocationHookForTesting([](int, int) { return true; });
  const QImage direct = render(f);
  vcl::Bitmap::setAllocationHookForTesting({});
  EXPECT_EQ(direct, render(f));
}

namespace {

// Setters repaint only a visible control, so these tests show it first. The explicit repaint runs
// at once and leaves a palette in place, giving each test a known starting point for its paint
// count.
class ShownFill : public FountainFill {
 protected:
  void SetUp() override {
    f.resize(40, 40);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.repaint();
    ASSERT_TRUE(f.cachedPalette());
  }
  TFountainFill f;
};

}  // namespace

TEST_F(ShownFill, EqualValuesRepaintNothingAndKeepThePalette) {
  const int paints = f.paintCount();
  const vcl::HPALETTE pal = f.cachedPalette();
  f.setFromColor(f.FromColor());
  f.setToColor(f.ToColor());
  f.setSteps(f.Steps());
  f.setStyle(f.Style());
  f.setUsePalette(f.UsePalette());
  f.setDrawOnScreen(f.DrawOnScreen());
  EXPECT_EQ(f.paintCount(), paints);
  EXPECT_EQ(f.cachedPalette(), pal);

  f.setSteps(255);
  const int after = f.paintCount();
  // The value has to be clamped before it is compared. Comparing 1000 itself with the current 255
  // would look like a change and cause a needless repaint.
  f.setSteps(1000);  // clamps to the current value
  EXPECT_EQ(f.paintCount(), after);
}

TEST_F(ShownFill, ColourSettersDropThePaletteAndRepaintAtOnce) {
  // The changes are applied one after another to the same control and add up. Each must differ
  // from the value in force, because setting an equal value paints nothing.
  struct Change {
    const char* what;
    std::function<void(TFountainFill&)> apply;
  } changes[] = {
      {"FromColor", [](TFountainFill& x) { x.setFromColor(vcl::clRed); }},
      {"ToColor", [](TFountainFill& x) { x.setToColor(vcl::clWhite); }},
      {"Steps", [](TFountainFill& x) { x.setSteps(7); }},
  };
  for (const auto& c : changes) {
    const vcl::HPALETTE old = f.cachedPalette();
    const int paints = f.paintCount();
    c.apply(f);
    // No event loop ran: the paint happened inside the setter.
    EXPECT_EQ(f.paintCount(), paints + 1) << c.what;
    ASSERT_TRUE(f.cachedPalette()) << c.what;
    EXPECT_NE(f.cachedPalette(), old) << c.what << ": a new palette for the new colours";
  }
  const int paints = f.paintCount();
  f.setUsePalette(false);
  EXPECT_EQ(f.paintCount(), paints + 1);
  EXPECT_FALSE(f.cachedPalette());
}

// The style only arranges the bands and leaves their colours alone, so the palette is kept.
// DrawOnScreen changes the route of drawing and not the picture, so it can wait for the next
// paint.
TEST_F(ShownFill, StyleRepaintsWithTheSamePaletteAndDrawOnScreenWaits) {
  const vcl::HPALETTE pal = f.cachedPalette();
  const int paints = f.paintCount();
  f.setStyle(TFountainStyle::fsVertical);
  EXPECT_EQ(f.paintCount(), paints + 1);
  EXPECT_EQ(f.cachedPalette(), pal);
  f.setDrawOnScreen(true);
  EXPECT_EQ(f.paintCount(), paints + 1);
  EXPECT_TRUE(f.DrawOnScreen());
  EXPECT_EQ(f.cachedPalette(), pal);
}

TEST_F(FountainFill, HiddenControlDropsPaletteWithoutPainting) {
  TFountainFill f;
  RecordingCanvas c;
  f.Paint(c);
  ASSERT_TRUE(f.cachedPalette());
  f.setToColor(vcl::clWhite);
  EXPECT_FALSE(f.cachedPalette());
  // Stays at zero although Paint was called above: the count covers paints of the widget itself,
  // not direct calls with a foreign canvas.
  EXPECT_EQ(f.paintCount(), 0);
}
