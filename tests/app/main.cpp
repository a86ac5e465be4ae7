// End-to-end job tests drive the real main window on the offscreen platform.
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/vcl/application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery runs the program without CTest's environment.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  vcl::initLook();
  return RUN_ALL_TESTS();
}
