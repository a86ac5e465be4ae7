// Renders the main window in each display mode to PNG files, on whatever
// platform Qt runs (scripts/screenshot picks offscreen). Works in a private
// folder of its own: a program folder and a drive d: with a few archives.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mainwindow/artwork.h"
#include "mainwindow/mainform.h"
#include "platform/dos/dos.h"
#include "platform/vcl/application.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/look.h"

namespace {

void writeText(const QString& path, const QByteArray& text) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(text);
}

// Pending events are handled first, so that the layout and repaints caused by the last click are
// in the picture. A failure is printed and returned, not thrown, and the remaining pictures are
// still tried.
bool save(QWidget& w, const QString& folder, const char* name) {
  QApplication::processEvents();
  const QString path = folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
  const bool ok = w.grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toLocal8Bit().constData());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  // Removes the folder and its contents when main returns. It is declared before the form, so the
  // form is destroyed first and its files exist as long as it does.
  QTemporaryDir world;
  if (!world.isValid()) return 1;
  const QString root = world.path();
  for (const char* d : {"prog", "d/zips", "c/class", "config/tavro", "data"}) QDir(root).mkpath(QLatin1String(d));
  // The archives are files of zero bytes: the list needs their names, and no step below unzips
  // one.
  for (const char* a : {"accounts.zip", "basic.zip", "class1.zip", "class2.zip", "dtp.zip", "excel97.zip",
                        "internet.zip", "lotus.zip", "msword.zip", "pagemaker.zip", "payroll.zip", "typing.zip"})
    writeText(root + QStringLiteral("/d/zips/") + QLatin1String(a), "");
  // Maps the DOS drives into the private folder, so d:\zips stands for d/zips under root and no
  // real drive is touched.
  writeText(root + QStringLiteral("/config/tavro/platform.ini"),
            ("[Drives]\nc=" + root + "/c\nd=" + root + "/d\n").toUtf8());
  writeText(root + QStringLiteral("/prog/tavro.ini"),
            "[Lindqor - 1997]\r\nsources=d:\\zips\r\ndests=c:\\class\r\nthefile=d:\\zips\\class2.zip\r\n");
  ::setenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
  ::setenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
  dos::overrideExecutablePath((root + QStringLiteral("/prog/tavro")).toStdString());
  // Comes after the folders, platform.ini, the two variables and the program's path are in place,
  // so that the configuration is taken from the private folder.
  dos::reloadConfig();

  QApplication qapp(argc, argv);
  vcl::initLook();
  vcl::Application::instance().setTitle("Tavro");
  QDir().mkpath(out);

  mainwindow::Tmainform form;
  form.show();
  // Handling one event can queue another, so several rounds let the window settle before its first
  // picture.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  bool ok = save(form, out, "normal");

  // Each display is left again by a click after its picture, so that the next one does not start
  // on top of it.
  form.Help1Click();
  // With &= the picture is taken even when an earlier one failed; && would skip it.
  ok &= save(form, out, "help");
  form.Help1Click();

  form.about1Click();
  ok &= save(form, out, "about");
  form.aboutClick();

  form.report("That file seems to not exist");
  ok &= save(form, out, "message");
  form.messclosebutClick();

  form.showProgress("Copying class2.zip to drive A:");
  ok &= save(form, out, "progress");
  form.messclosebutClick();

  form.Configure1Click();
  ok &= save(form, out, "configuration");
  form.closebuttonClick();

  // The two glyphs and their greyed twins, eight times their size, to look at.
  QImage sheet(4 * 16 * 8 + 3 * 8, 16 * 8, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, and the gaps between the glyphs are never drawn. The
  // width is 4 * 128 + 3 * 8 = 536.
  sheet.fill(QColor(192, 192, 192));
  {
    // The painter lives in its own block because it must be finished with the sheet before the
    // sheet is saved.
    QPainter p(&sheet);
    int x = 0;
    for (const QImage& g : {mainwindow::helpGlyph(), mainwindow::greyedGlyph(mainwindow::helpGlyph()),
                            mainwindow::aboutGlyph(), mainwindow::greyedGlyph(mainwindow::aboutGlyph())}) {
      p.drawImage(QRect(x, 0, 128, 128), g);
      // 128 for the glyph and 8 for the gap: the glyphs start at 0, 136, 272 and 408, and the last
      // ends at 536, the sheet's width.
      x += 136;
    }
  }
  const QString glyphs = out + QStringLiteral("/glyphs.png");
  ok &= sheet.save(glyphs);
  std::printf("wrote %s\n", glyphs.toLocal8Bit().constData());

  return ok ? 0 : 1;
}
