// Prints the faces the window is drawn with, one "family:style=Style" a line,
// as Qt resolves the layout's fonts here: the package must depend on what
// holds them.
#include <QFontInfo>
#include <QGuiApplication>

#include <cstdio>
#include <set>
#include <string>

#include "platform/vcl/controls.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  std::set<std::string> faces;
  for (const char* name : {"MS Sans Serif", "System"})
    for (int height : {11, 13, 34})
      for (bool bold : {false, true}) {
        const QFontInfo info(vcl::makeFont(name, height, bold));
        faces.insert((info.family() + ":style=" + info.styleName()).toStdString());
      }
  for (const std::string& face : faces) std::printf("%s\n", face.c_str());
  return faces.empty() ? 1 : 0;
}
