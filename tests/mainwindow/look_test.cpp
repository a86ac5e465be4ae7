// How the push buttons of the main window and of the destination browser are
// drawn: read back from the windows' own pixels.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "browser/gotoform.h"
#include "window_support.h"

namespace {

using window_test::WindowTest;

struct ButtonCase {
  const char* window;  // "mainform" or "gotoform"
  const char* name;
  bool isDefault;  // drawn with the default button's dark ring
};
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.window << "." << c.name; }

class ButtonFrame : public WindowTest, public ::testing::WithParamInterface<ButtonCase> {
 protected:
  // The window the case looks at, with both open as the operator has them.
  QWidget* openWindow() {
    mainwindow::Tmainform& f = open();
    if (std::string(GetParam().name) == "messclosebut") f.report("A report");  // its OK button shows
    if (std::string(GetParam().window) == "mainform") return &f;
    QTest::mousePress(f.getbutton, Qt::RightButton, {}, QPoint(10, 10));
    auto* dlg = f.findChild<browser::Tgotoform*>();
    if (dlg) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg));
    }
    return dlg;
  }
};

// Every pixel of the button's outermost ring belongs to its frame: light on
// the top and left, the shadow on the bottom and right (corners of the
// shadow's), or the shadow all round for the default button.
TEST_P(ButtonFrame, IsDrawnAtTheFullBoundsOfTheButton) {
  QWidget* window = openWindow();
  ASSERT_NE(window, nullptr);
  auto* button = window->findChild<QPushButton*>(QString::fromLatin1(GetParam().name));
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isVisible());
  const QImage img = window->grab().toImage();
  const QRect r(button->mapTo(window, QPoint(0, 0)), button->size());
  const QPalette::ColorGroup group = button->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
  const QColor shadow = button->palette().color(group, QPalette::Shadow);
  const QColor light = GetParam().isDefault ? shadow : button->palette().color(group, QPalette::Light);
  ASSERT_NE(light.rgb(), img.pixelColor(r.left() - 1, r.top() - 1).rgb()) << "the frame shows against what is behind";

  auto expectRun = [&](const char* edge, QPoint from, QPoint step, int n, const QColor& want) {
    for (int i = 0; i < n; ++i) {
      const QPoint p = from + i * step;
      if (img.pixelColor(p).rgb() == want.rgb()) continue;
      ADD_FAILURE() << edge << " edge at (" << p.x() << "," << p.y() << ") is " << img.pixelColor(p).name().toStdString()
                    << ", not the frame's " << want.name().toStdString() << "; button at (" << r.x() << "," << r.y()
                    << ") " << r.width() << "x" << r.height();
      return;
    }
  };
  expectRun("top", r.topLeft(), QPoint(1, 0), r.width() - 1, light);
  expectRun("left", r.topLeft(), QPoint(0, 1), r.height() - 1, light);
  expectRun("bottom", r.bottomLeft(), QPoint(1, 0), r.width(), shadow);
  expectRun("right", r.topRight(), QPoint(0, 1), r.height(), shadow);
}

INSTANTIATE_TEST_SUITE_P(PushButtons, ButtonFrame,
                         ::testing::Values(ButtonCase{"mainform", "closebutton", false},
                                           ButtonCase{"mainform", "getbutton", false},
                                           ButtonCase{"mainform", "UC", false}, ButtonCase{"mainform", "US", false},
                                           ButtonCase{"mainform", "MD", false},
                                           ButtonCase{"mainform", "config", false},
                                           ButtonCase{"mainform", "messclosebut", true},
                                           ButtonCase{"gotoform", "Button1", true},
                                           ButtonCase{"gotoform", "Button2", false}),
                         [](const auto& info) { return std::string(info.param.window) + "_" + info.param.name; });

}  // namespace
