/*
 * Runs the one vcl::Application object on a real Qt event loop and checks error reports,
 * exceptions from handlers, message passes, waits and deferred deletion, then vcl::initPlatform()
 * on its own. Reported errors go to a hook that stores them in `shown`. The application object
 * outlives each test, so the fixture resets it before and after. Zero-delay timers serve as
 * pending events, and the tests that call Run() end it with Terminate() from a timer, without
 * which it would not return.
 */
#include "platform/vcl/application.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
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
    // The hook captures the fixture, which is destroyed after this, while the application object
    // lives on; it has to go first.
    app.setErrorHook({});
    app.resetForTesting();
  }
  vcl::Application& app = vcl::Application::instance();
  std::vector<std::pair<std::string, std::string>> shown;
};

}  // namespace

TEST_F(ApplicationTest, ErrorReportHasTheTitleAndEndsWithAPeriod) {
  // A period is added only where the text does not end in one: "Disk full." stays as it is, and an
  // empty text becomes a lone period.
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
  // An int has no what() to show, so the check below asks only that the text is not empty.
  vcl::guarded([] { throw 42; });
  // A handler that throws nothing runs to its end and reports nothing, which keeps the count at
  // two.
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
  // Only the timer that was due has run; a call that waited for the one-minute timer would give
  // 101.
  EXPECT_EQ(ran, 1);
}

TEST_F(ApplicationTest, WaitMessageForEndsAtAnEventOrWhenItsTimeIsUp) {
  // Handles what is already pending, since a left-over event would end the wait below early.
  app.ProcessMessages();
  QElapsedTimer clock;
  clock.start();
  app.WaitMessageFor(120);  // nothing happens
  // Ten milliseconds less than the 120 asked for, so that timer rounding does not fail the test.
  EXPECT_GE(clock.elapsed(), 110);

  int ran = 0;
  QTimer::singleShot(0, [&] { ++ran; });
  clock.restart();
  // The limit is far above the 30 seconds allowed below, so an early return can only be due to an
  // event. The timer's handler has also run by the time the call returns.
  app.WaitMessageFor(60000);
  EXPECT_EQ(ran, 1);
  EXPECT_LT(clock.elapsed(), 30000) << "an event ends the sleep";
}

TEST_F(ApplicationTest, RunLoopsUntilTerminated) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks == 3) app.Terminate();
  });
  timer.start(1);
  app.Run();
  // Exactly 3: the loop must stop after the tick that called Terminate(), before a fourth.
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(app.Terminated());
}

TEST_F(ApplicationTest, RunFreesWhatWasReleasedLater) {
  auto* obj = new QObject;
  bool gone = false;
  QObject::connect(obj, &QObject::destroyed, [&] { gone = true; });
  // Asked for before the loop starts, so the deletion is left to Run(). It must be done even
  // though the first timer already ends the loop.
  obj->deleteLater();
  QTimer::singleShot(0, [&] { app.Terminate(); });
  app.Run();
  EXPECT_TRUE(gone);
}

TEST_F(ApplicationTest, TitleStaysOutOfOtherWindowsTitles) {
  app.setTitle("Tavro");
  EXPECT_EQ(app.title(), "Tavro");
  // Qt's display name would be appended to every window title on X11
  // ("pkunzip.exe \u2014 Tavro"), and the tool runner finds consoles by title.
  EXPECT_NE(QGuiApplication::applicationDisplayName(), QStringLiteral("Tavro"));
}

namespace {

// Sets or clears environment variables for one test and puts them back.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (auto n : names) {
      // getenv() points into the environment, which setenv() may change, so the value is copied at
      // once. An unset variable is kept as nullopt, apart from one set to an empty string, and the
      // destructor unsets it again.
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (auto& [n, v] : saved_) v ? ::setenv(n.c_str(), v->c_str(), 1) : ::unsetenv(n.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(InitPlatform, PicksXcbOnlyUnderWaylandWhenNothingIsChosen) {
  EnvGuard guard{"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  // A null input means the variable is unset, and a null result that QT_QPA_PLATFORM must stay
  // unset. A platform already chosen is kept, and an empty WAYLAND_DISPLAY counts as no Wayland.
  struct Case {
    const char* wayland;
    const char* qpa;
    const char* result;
  } cases[] = {{"wayland-0", nullptr, "xcb"},
               {"wayland-0", "offscreen", "offscreen"},
               {nullptr, nullptr, nullptr},
               {"", nullptr, nullptr}};
  for (const auto& c : cases) {
    // Both variables are set or cleared for each row, because initPlatform() may write
    // QT_QPA_PLATFORM and the "xcb" of the first row would otherwise look like a choice in a later
    // one.
    c.wayland ? ::setenv("WAYLAND_DISPLAY", c.wayland, 1) : ::unsetenv("WAYLAND_DISPLAY");
    c.qpa ? ::setenv("QT_QPA_PLATFORM", c.qpa, 1) : ::unsetenv("QT_QPA_PLATFORM");
    vcl::initPlatform();
    const char* got = std::getenv("QT_QPA_PLATFORM");
    if (c.result)
      EXPECT_STREQ(got, c.result);
    else
      EXPECT_EQ(got, nullptr);
  }
}

TEST_F(ApplicationTest, AWaitInsideAHandlerDoesNotFreeWhatTheHandlerReleased) {
  QObject holder;
  auto* dialog = new QObject(&holder);
  bool goneDuringWait = false, gone = false;
  QObject::connect(dialog, &QObject::destroyed, [&] { gone = true; });
  QTimer::singleShot(0, [&] {
    // A handler that releases its object and then waits, as a dialog's unzip does.
    dialog->deleteLater();
    // These passes run inside the handler that called deleteLater(), and none may carry out the
    // deletion while that handler is still at work. The flag is copied right after them, because
    // the object is gone in any case once Run() returns.
    for (int i = 0; i < 5; ++i) app.ProcessMessages();
    goneDuringWait = gone;
    app.Terminate();
  });
  app.Run();
  EXPECT_FALSE(goneDuringWait);
  EXPECT_TRUE(gone);
}

TEST_F(ApplicationTest, AWindowClosedDuringAWaitIsGoneOnTheNextPassButNotWhatTheWaiterReleased) {
  QObject holder;
  auto* mine = new QObject(&holder);
  // mineGoneInWait starts as true, so the test fails if the handler never reaches its assignment.
  bool mineGone = false, consoleGone = false, mineGoneInWait = true;
  QObject::connect(mine, &QObject::destroyed, [&] { mineGone = true; });
  QTimer::singleShot(0, [&] {
    mine->deleteLater();
    // Something else, a handler that has returned by now, releases its window.
    auto* console = new QObject;
    QObject::connect(console, &QObject::destroyed, [&] { consoleGone = true; });
    // This release happens in a handler that runs inside ProcessMessages(), one level deeper than
    // the release of `mine`. That handler has returned by the next pass, so its window may be
    // freed there, while `mine` must wait for the outer handler to return.
    QTimer::singleShot(0, console, [console] { console->deleteLater(); });
    // Three passes at most: one runs the release and a later one frees the window.
    for (int i = 0; i < 3 && !consoleGone; ++i) app.ProcessMessages();
    mineGoneInWait = mineGone;
    app.Terminate();
  });
  app.Run();
  EXPECT_TRUE(consoleGone);
  EXPECT_FALSE(mineGoneInWait);
  EXPECT_TRUE(mineGone);
}
