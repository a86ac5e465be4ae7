// Shared by the tests that start real child processes: a sandbox, the test
// tool linked into it under any name, and a teardown that leaves no process
// and no console behind.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/application.h"
#include "platform/win/testing.h"
#include "platform/win/win.h"
#include "child_process.h"
#include "sandbox.h"

namespace tavro_test {

// Built beside bin/ (see tests/platform/win/CMakeLists.txt).
inline std::string helpersDir() {
  return (std::filesystem::path(TAVRO_BIN_DIR).parent_path() / "test-helpers").string();
}

// Runs the event loop until pred holds or timeoutMs has passed.
inline bool waitFor(const std::function<bool()>& pred, int timeoutMs = 5000) {
  QElapsedTimer t;
  t.start();
  QTimer tick;
  tick.start(5);
  while (!pred()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

inline void settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

inline int countTitled(const QString& title) {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == title) ++n;
  return n;
}

class ChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sb = std::make_unique<Sandbox>();
    win::testing::setConsolesShown(false);
    win::setMessageBoxHook(nullptr);
    vcl::Application::instance().resetForTesting();
  }

  void TearDown() override {
    win::testing::killAll();
    win::setMessageBoxHook(nullptr);
    settle();
    EXPECT_TRUE(win::testing::liveGroups().empty()) << "a started program is still running";
    vcl::Application::instance().resetForTesting();
    sb.reset();
  }

  // Links the test tool onto drive c: as c:\<dir>\<name>; returns that DOS path.
  std::string tool(const std::string& name, const std::string& dir = "bin") {
    const std::string folder = sb->drivePath('c') + "/" + dir;
    Sandbox::makeDirs(folder);
    std::filesystem::remove(folder + "/" + name);
    std::filesystem::create_symlink(helpersDir() + "/tooltest", folder + "/" + name);
    return "c:\\" + dir + "\\" + name;
  }

  std::string hostC(const std::string& rel) const { return sb->drivePath('c') + "/" + rel; }

  std::unique_ptr<Sandbox> sb;
};

}  // namespace tavro_test
