// How the main window and the destination browser are drawn: the push
// buttons read back from the windows' own pixels, and every caption measured
// against the room its control gives it.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <set>
#include <string>

#include "browser/gotoform.h"
#include "main_controls.h"
#include "window_support.h"

namespace {

using tavro_test::ui;

using window_test::WindowTest;

// A destination browser, opened by a right press on Unzip.
QWidget* openBrowser(mainwindow::Tmainform& f) {
  QTest::mousePress(ui(f).getbutton, Qt::RightButton, {}, QPoint(10, 10));
  auto* dlg = f.findChild<browser::Tgotoform*>();
  if (dlg) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg));
  }
  return dlg;
}

// Both windows as the operator has them: the main window, and a browser.
struct Windows {
  QWidget* main = nullptr;
  QWidget* browser = nullptr;
  QWidget* named(const std::string& window) const { return window == "mainform" ? main : browser; }
};

Windows openBoth(WindowTest& t) {
  mainwindow::Tmainform& f = t.open();
  return {&f, openBrowser(f)};
}

struct ButtonCase {
  const char* window;  // "mainform" or "gotoform"
  const char* name;
  bool isDefault;  // drawn with the default button's dark ring
};
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.window << "." << c.name; }

class ButtonFrame : public WindowTest, public ::testing::WithParamInterface<ButtonCase> {
 protected:
  // The window the case looks at; the message panel's OK button shows
  // (and has the focus) only after a report.
  QWidget* openWindow() {
    mainwindow::Tmainform& f = open();
    if (std::string(GetParam().name) == "messclosebut") f.report("A report");
    return std::string(GetParam().window) == "mainform" ? &f : openBrowser(f);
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

// ---------------------------------------------------------------- captions

struct CaptionCase {
  const char* window;
  const char* name;
  const char* caption;  // nullptr: the one the control shows at start
};
void PrintTo(const CaptionCase& c, std::ostream* os) { *os << c.window << "." << c.name; }

// Room for the caption, and the width the caption takes, in pixels. A radio
// button is measured in bold, as it is drawn once it is checked.
struct Fit {
  int room = -1, needs = 0;
};

Fit measure(QWidget* w, const QString& caption) {
  QStyleOptionButton opt;
  opt.initFrom(w);
  opt.text = caption;
  QFont font = w->font();
  Fit fit;
  if (auto* label = qobject_cast<QLabel*>(w)) {
    fit.room = label->contentsRect().width() - 2 * label->margin();
  } else if (auto* push = qobject_cast<QPushButton*>(w)) {
    if (push->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (push->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
    fit.room = w->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, w).width();
  } else if (qobject_cast<QRadioButton*>(w)) {
    font.setBold(true);
    fit.room = w->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, w).width();
  } else if (qobject_cast<QCheckBox*>(w)) {
    fit.room = w->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, w).width();
  }
  fit.needs = QFontMetrics(font).size(Qt::TextShowMnemonic, caption).width();
  return fit;
}

QString shownCaption(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  return {};
}

const CaptionCase kCaptions[] = {
    {"mainform", "Label6", nullptr},
    {"mainform", "Label1", nullptr},
    {"mainform", "Label1", "Destination Location"},
    {"mainform", "Label1", "Delete First"},
    {"mainform", "sourcecheck", nullptr},
    {"mainform", "destcheck", nullptr},
    {"mainform", "Label5", nullptr},
    {"mainform", "deletecheck", nullptr},
    {"mainform", "getbutton", nullptr},
    {"mainform", "getbutton", "Save"},
    {"mainform", "closebutton", nullptr},
    {"mainform", "closebutton", "Cancel"},
    {"mainform", "closebutton", "Return"},
    {"mainform", "UC", nullptr},
    {"mainform", "US", nullptr},
    {"mainform", "MD", nullptr},
    {"mainform", "config", nullptr},
    {"mainform", "messclosebut", nullptr},
    {"gotoform", "Label1", nullptr},
    {"gotoform", "Button1", nullptr},
    {"gotoform", "Button2", nullptr},
};

class CaptionFit : public WindowTest, public ::testing::WithParamInterface<CaptionCase> {};

TEST_P(CaptionFit, FitsItsControl) {
  const Windows windows = openBoth(*this);
  QWidget* window = windows.named(GetParam().window);
  ASSERT_NE(window, nullptr);
  auto* w = window->findChild<QWidget*>(QString::fromLatin1(GetParam().name));
  ASSERT_NE(w, nullptr);
  const QString caption = GetParam().caption ? QString::fromLatin1(GetParam().caption) : shownCaption(w);
  ASSERT_FALSE(caption.isEmpty());
  const Fit fit = measure(w, caption);
  ASSERT_GE(fit.room, 0) << "a control of a kind not measured here";
  EXPECT_LE(fit.needs, fit.room) << "\"" << caption.toStdString() << "\" in " << w->font().family().toStdString()
                                 << " " << w->font().pixelSize() << " px";
}

INSTANTIATE_TEST_SUITE_P(Layouts, CaptionFit, ::testing::ValuesIn(kCaptions), [](const auto& info) {
  std::string name = std::string(info.param.window) + "_" + info.param.name;
  if (info.param.caption) name += std::string("_") + info.param.caption;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

class Captions : public WindowTest {};

// The table holds every control that shows a caption, in both windows.
TEST_F(Captions, EveryOneOfTheLayoutsIsMeasured) {
  const Windows windows = openBoth(*this);
  ASSERT_NE(windows.browser, nullptr);
  std::set<std::string> measured;
  for (const CaptionCase& c : kCaptions) measured.insert(std::string(c.window) + "." + c.name);
  for (const char* window : {"mainform", "gotoform"}) {
    for (QWidget* w : windows.named(window)->findChildren<QWidget*>()) {
      if (w->window() != windows.named(window) || shownCaption(w).isEmpty() || w->objectName().isEmpty()) continue;
      EXPECT_TRUE(measured.count(std::string(window) + "." + w->objectName().toStdString()))
          << window << "." << w->objectName().toStdString() << " shows \"" << shownCaption(w).toStdString()
          << "\" and is not measured";
    }
  }
}

}  // namespace
