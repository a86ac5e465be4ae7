// The old platform's look over Qt: its style of push buttons and the faces
// that stand in for its fonts. The one place where either is chosen.
#pragma once

#include <QFont>

#include <string>

namespace vcl {

// After QApplication exists: Qt's classic Windows style, with every push
// button drawn to its full bounds as the old platform drew it.
void initLook();

// "MS Sans Serif" and "System" at a character height in pixels, mapped to
// an installed face whose widths let every caption of the layouts fit.
QFont makeFont(const std::string& name, int pixelHeight, bool bold = false);

}  // namespace vcl
