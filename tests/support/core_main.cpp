// The main of the test programs of the layers without a window: a
// QCoreApplication only, so that a use of the window layer cannot pass.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
