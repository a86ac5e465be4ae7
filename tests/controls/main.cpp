// GUI tests need a QApplication; they run on the offscreen platform.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/vcl/application.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  vcl::initLook();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
