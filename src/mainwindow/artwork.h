// The program's pictures, drawn in code: the about picture and the glyphs
// of the two small buttons, each glyph with a greyed twin.
#pragma once

#include <QPixmap>

namespace mainwindow {

QImage aboutPicture();       // 270 x 161
QImage helpGlyph();          // 16 x 16: a red question mark on a light disc
QImage aboutGlyph();         // 16 x 16: a yellow light bulb with rays
// The disabled look: the shape embossed in grey with a white shadow.
QImage greyedGlyph(const QImage& glyph);

}  // namespace mainwindow
