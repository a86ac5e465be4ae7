/*
 * Paints the about picture and the two button glyphs into images with QPainter, and derives a
 * disabled-looking version of a glyph from its pixels. Each drawing function builds a new image
 * from fixed coordinates and returns it by value, so no state is kept between calls. Painting
 * order is stacking order: what is drawn later covers what lies under it. The greying step takes a
 * finished image, so a change to a glyph carries over to its grey twin.
 */
#include "mainwindow/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

#include "platform/vcl/controls.h"

namespace mainwindow {

QImage helpGlyph() {
  QImage img(16, 16, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, so without this fill the corners outside the disc would
  // show leftovers instead of nothing.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient disc(QPointF(6, 5), 9);
  disc.setColorAt(0, QColor(255, 255, 255));
  disc.setColorAt(1, QColor(206, 214, 230));
  p.setBrush(disc);
  p.setPen(QPen(QColor(120, 128, 150), 1));
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  // The question mark: a hook and a dot.
  QPainterPath hook;
  hook.moveTo(5.2, 6.0);
  hook.cubicTo(5.2, 2.6, 10.8, 2.6, 10.8, 5.8);
  hook.cubicTo(10.8, 7.8, 8.0, 7.9, 8.0, 10.0);
  // The hook is an open curve; with the disc brush still set, drawPath would also fill the area it
  // encloses.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(210, 0, 0), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(hook);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(210, 0, 0));
  p.drawEllipse(QRectF(6.8, 11.3, 2.5, 2.5));
  return img;
}

QImage aboutGlyph() {
  QImage img(16, 16, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Rays first, so the bulb sits over their inner ends.
  p.setPen(QPen(QColor(230, 170, 0), 1.2, Qt::SolidLine, Qt::RoundCap));
  const QPointF c(8, 6.5);
  for (int i = 0; i < 7; ++i) {
    // The angles run from 180 to 360 degrees in steps of 30. As y grows downwards, these point to
    // the upper half: i = 3 gives 270 degrees and a ray straight up.
    const double a = (180.0 + 30.0 * i) * 3.14159265358979 / 180.0;
    const QPointF dir(std::cos(a), std::sin(a));
    p.drawLine(c + dir * 5.6, c + dir * 7.4);
  }
  QRadialGradient glass(QPointF(7, 5), 5);
  glass.setColorAt(0, QColor(255, 255, 210));
  glass.setColorAt(1, QColor(255, 215, 0));
  p.setBrush(glass);
  p.setPen(QPen(QColor(170, 120, 0), 0.9));
  p.drawEllipse(QRectF(4.2, 2.7, 7.6, 7.6));
  // The screw base.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(128, 128, 128));
  p.drawRect(QRectF(6, 10.5, 4, 3.2));
  p.setBrush(QColor(80, 80, 80));
  p.drawRect(QRectF(6, 11.6, 4, 0.8));
  p.drawRect(QRectF(7, 13.7, 2, 1.2));
  return img;
}

QImage greyedGlyph(const QImage& glyph) {
  const QImage src = glyph.convertToFormat(QImage::Format_ARGB32);
  QImage out(src.size(), QImage::Format_ARGB32);
  out.fill(Qt::transparent);
  // Neighbours outside the image count as empty, so the shadow pass may ask for x - 1 = -1. Pixels
  // with an alpha below 96, the faint edge of the smoothing, are left out of the shape.
  auto solid = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < src.width() && y < src.height() && qAlpha(src.pixel(x, y)) >= 96;
  };
  // The white shadow one pixel down and right, then the shape in grey.
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x)
      if (solid(x - 1, y - 1)) out.setPixel(x, y, qRgba(255, 255, 255, 255));
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) {
      if (!solid(x, y)) continue;
      const int lum = qGray(src.pixel(x, y));
      // Two greys keep the drawing readable: the help glyph's white centre (255) turns light, its
      // red mark (qGray 72) turns dark.
      out.setPixel(x, y, lum > 200 ? qRgba(192, 192, 192, 255) : qRgba(128, 128, 128, 255));
    }
  return out;
}

QImage aboutPicture() {
  QImage img(270, 161, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 161);
  sky.setColorAt(0, QColor(0, 40, 120));
  sky.setColorAt(1, QColor(0, 150, 170));
  p.fillRect(img.rect(), sky);

  // A zipped archive: a box with a zipper down its middle.
  p.setPen(QPen(QColor(40, 30, 0), 1.5));
  p.setBrush(QColor(240, 200, 90));
  p.drawRoundedRect(QRectF(22, 62, 56, 68), 4, 4);
  p.setPen(QPen(QColor(90, 90, 90), 1));
  // Twelve pairs of teeth, y from 66 to 121, meet at x = 50, the middle of the box; the right
  // tooth of each sits 2.5 lower.
  for (int y = 66; y < 126; y += 5) {
    p.drawLine(QPointF(46, y), QPointF(50, y));
    p.drawLine(QPointF(50, y + 2.5), QPointF(54, y + 2.5));
  }
  p.setBrush(QColor(170, 170, 170));
  p.drawRect(QRectF(45, 98, 10, 12));

  // An arrow to a folder.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255));
  QPainterPath arrow;
  arrow.moveTo(90, 90);
  arrow.lineTo(150, 90);
  arrow.lineTo(150, 80);
  arrow.lineTo(168, 96);
  arrow.lineTo(150, 112);
  arrow.lineTo(150, 102);
  arrow.lineTo(90, 102);
  arrow.closeSubpath();
  p.drawPath(arrow);

  p.setPen(QPen(QColor(60, 40, 0), 1.5));
  p.setBrush(QColor(250, 220, 110));
  QPainterPath folder;
  folder.moveTo(182, 72);
  folder.lineTo(206, 72);
  folder.lineTo(212, 80);
  folder.lineTo(250, 80);
  folder.lineTo(250, 128);
  folder.lineTo(182, 128);
  folder.closeSubpath();
  p.drawPath(folder);
  p.setBrush(QColor(255, 236, 150));
  p.drawRect(QRectF(182, 88, 68, 40));

  QFont title = vcl::makeFont("MS Sans Serif", 34, true);
  p.setFont(title);
  // The half-transparent black text goes first, two pixels right and down, and so becomes the
  // shadow of the yellow one.
  p.setPen(QColor(0, 0, 0, 110));
  p.drawText(QRect(2, 8, 270, 44), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Tavro"));
  p.setPen(QColor(255, 255, 120));
  p.drawText(QRect(0, 6, 270, 44), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Tavro"));

  p.setFont(vcl::makeFont("MS Sans Serif", 11));
  p.setPen(QColor(230, 240, 255));
  p.drawText(QRect(0, 44, 270, 14), Qt::AlignHCenter, QStringLiteral("refreshes folders from zip archives"));
  p.drawText(QRect(0, 138, 270, 16), Qt::AlignHCenter, QStringLiteral("Lindqor - 1997   \u00b7   click to return"));
  return img;
}

}  // namespace mainwindow
