#include "platform/vcl/application.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.resetForTesting();
    app.setTitle("Tavro");
    app.setErrorHook([this](const std::string& c, const std::string& t) { shown.emplace_back(c, t); });
  }
  void TearDown() override {
    app.setErrorHook({});
    app.resetForTesting();
  }
  vcl::Application& app = vcl::Application::instance();
  std::vector<std::pair<std::string, std::string>> shown;
};

}  // namespace

TEST_F(ApplicationTest, ErrorReportHasTheTitleAndEndsWithAPeriod) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {{"Unable to write to d:\\tavro.ini", "Unable to write to d:\\tavro.ini."},
               {"Disk full.", "Disk full."},
               {"", "."}};
  for (const auto& c : cases) {
    shown.clear();
    app.ShowErrorText(c.text);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Tavro");
    EXPECT_EQ(shown[0].second, c.shown);
  }
}

TEST_F(ApplicationTest, GuardedShowsWhatAHandlerThrowsAndReturns) {
  bool after = false;
  vcl::guarded([] { throw std::runtime_error("Cannot create file a:\\x"); });
  vcl::guarded([] { throw 42; });
  vcl::guarded([&] { after = true; });
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].second, "Cannot create file a:\\x.");
  EXPECT_FALSE(shown[1].second.empty());
  EXPECT_TRUE(after);
}

TEST_F(ApplicationTest, ProcessMessagesHandlesWhatIsPendingWithoutWaiting) {
  int ran = 0;
  QTimer::singleShot(0, [&] { ++ran; });
  QTimer::singleShot(60000, [&] { ran += 100; });
  app.ProcessMessages();
  EXPECT_EQ(ran, 1);
}

TEST_F(ApplicationTest, RunLoopsUntilTerminated) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks == 3) app.Terminate();
  });
  timer.start(1);
  app.Run();
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(app.Terminated());
}

TEST_F(ApplicationTest, RunFreesWhatWasReleasedLater) {
  auto* obj = new QObject;
  bool gone = false;
  QObject::connect(obj, &QObject::destroyed, [&] { gone = true; });
  obj->deleteLater();
  QTimer::singleShot(0, [&] { app.Terminate(); });
  app.Run();
  EXPECT_TRUE(gone);
}

TEST_F(ApplicationTest, TitleBecomesTheDisplayName) {
  app.setTitle("Tavro");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Tavro"));
}
