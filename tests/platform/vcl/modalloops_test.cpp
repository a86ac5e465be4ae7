// Ending the modal loops, as a stop signal does: boxes and menus open inside
// each other are all left, innermost first, and no box opens afterwards.
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/application.h"

namespace {

class ModalLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    app.resetForTesting();
    app.setTitle("Tavro");
    app.setErrorHook({});  // real boxes
    // Should a loop stay, this ends it the hard way and the case fails.
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [this] {
      stuck = true;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) w->hide();
    });
    watchdog.start(10000);
  }
  void TearDown() override {
    watchdog.stop();
    app.resetForTesting();
  }
  static std::string openNow() {
    if (QApplication::activePopupWidget()) return "menu";
    return QApplication::activeModalWidget() ? "box" : "nothing";
  }

  vcl::Application& app = vcl::Application::instance();
  QTimer watchdog;
  bool stuck = false;
  std::vector<std::string> seen;
};

}  // namespace

TEST_F(ModalLoops, AreAllLeftInnermostFirstAndNoBoxOpensAfterwards) {
  QMenu menu;
  menu.addAction(QStringLiteral("Get It"));
  QTimer::singleShot(0, [&] {
    seen.push_back(openNow());
    QTimer::singleShot(0, [&] {
      seen.push_back(openNow());
      QTimer::singleShot(0, [&] {
        seen.push_back(openNow());
        app.Terminate();
        app.EndModalLoops();
      });
      menu.exec(QPoint(10, 10));
      seen.push_back("menu left");
    });
    app.ShowErrorText("Inner");
    seen.push_back("inner box left");
  });
  app.ShowErrorText("Outer");
  seen.push_back("outer box left");
  EXPECT_FALSE(stuck);
  EXPECT_EQ(seen, (std::vector<std::string>{"box", "box", "menu", "menu left", "inner box left", "outer box left"}));

  ::testing::internal::CaptureStderr();
  app.ShowErrorText("Disk full");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Tavro: Disk full.\n") << "the report is kept, without a box";
  EXPECT_FALSE(stuck);
}
