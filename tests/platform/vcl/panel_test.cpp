#include <QApplication>
#include <gtest/gtest.h>

#include "platform/vcl/controls.h"

TEST(Panel, SingleBorderThenRaisedOuterAndLoweredInnerBevels) {
  vcl::Panel p;
  p.resize(40, 30);
  p.setColor(vcl::clAqua);
  p.setSingleBorder(true);
  p.setBevels(vcl::Bevel::Raised, vcl::Bevel::Lowered, 3);
  EXPECT_EQ(p.clientOrigin(), QPoint(1, 1));
  QImage img(p.size(), QImage::Format_RGB32);
  img.fill(Qt::magenta);
  p.render(&img);
  const QColor light = vcl::toQColor(vcl::clBtnHighlight), dark = vcl::toQColor(vcl::clBtnShadow);
  ASSERT_NE(light, dark);
  struct Px {
    int x, y;
    QColor c;
  } pixels[] = {
      {0, 0, Qt::black},    {39, 29, Qt::black},  {20, 0, Qt::black},    // the border
      {1, 1, light},        {3, 10, light},       {10, 3, light},        // outer raised: light top and left
      {38, 10, dark},       {36, 10, dark},       {10, 28, dark},        // ... dark right and bottom
      {4, 10, dark},        {6, 10, dark},        {10, 6, dark},         // inner lowered: dark top and left
      {35, 10, light},      {33, 10, light},      {10, 23, light},       // ... light right and bottom
      {7, 7, QColor(0, 255, 255)}, {20, 15, QColor(0, 255, 255)},  // the face
  };
  for (const auto& px : pixels) EXPECT_EQ(img.pixelColor(px.x, px.y), px.c) << px.x << "," << px.y;
}
