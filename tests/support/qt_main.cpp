// The main of every GUI test program: a QApplication on the offscreen
// platform (test discovery runs without CTest's environment), in the look the
// program itself uses.
#include <QApplication>
#include <gtest/gtest.h>

#include "platform/vcl/application.h"
#include "platform/vcl/look.h"
#include "platform/win/console.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  vcl::initLook();
  win::UseConsoleWindows();
  return RUN_ALL_TESTS();
}
