#include "jobs/toolrunner.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCloseEvent>
#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "../platform/win/child_fixture.h"
#include "child_process.h"
#include "jobs/toolpath.h"
#include "mainwindow/windowhost.h"
#include "platform/dos/dos.h"

using tavro_test::Sandbox;
using tavro_test::waitFor;

namespace {

// The window's wait: the tool's finished console is closed as it comes.
std::uint16_t windowWait(const std::string& cmd, std::uint16_t show, jobs::ToolOutcome* outcome = nullptr) {
  return jobs::runAndWait(cmd, show, outcome, mainwindow::closeFinishedTool);
}

class RunnerTest : public tavro_test::ChildTest {
 protected:
  void SetUp() override {
    ChildTest::SetUp();
    // A wait that never ends is a failure, not a hung suite.
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, [] {
      ADD_FAILURE() << "the wait did not end";
      vcl::Application::instance().Terminate();
    });
    watchdog_.start(20000);
  }
  void TearDown() override {
    watchdog_.stop();
    ChildTest::TearDown();
  }
  QTimer watchdog_;

  pid_t pidFrom(const std::string& file) {
    waitFor([&] { return !Sandbox::readFile(file).empty(); });
    return static_cast<pid_t>(std::atol(Sandbox::readFile(file).c_str()));
  }

  std::uint64_t finds() const { return win::testing::findWindowCalls(); }
};

// Counts the close requests it gets and refuses the first few.
class Stubborn : public QWidget {
 public:
  // closedAtFind gets the FindWindow count at each close request.
  Stubborn(int refuse, std::vector<std::uint64_t>& closedAtFind) : refuse_(refuse), closedAtFind_(closedAtFind) {
    setAttribute(Qt::WA_DeleteOnClose);
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    closedAtFind_.push_back(win::testing::findWindowCalls());
    if (refuse_-- > 0) e->ignore();
  }

 private:
  int refuse_;
  std::vector<std::uint64_t>& closedAtFind_;
};

TEST_F(RunnerTest, ThePrefixFollowsTheNTFlag) {
  const std::string cmd = tool("pkunzip.exe") + " print 0 done";
  for (bool nt : {true, false}) {
    sb->setNT(nt);
    jobs::ToolOutcome o;
    EXPECT_EQ(windowWait(cmd, 1, &o), 32);
    EXPECT_EQ(win::testing::lastWinExecLine(), (nt ? "cmd.exe /c " : "command.com /c ") + cmd);
    EXPECT_TRUE(o.ranToEnd);
    EXPECT_EQ(o.lastLine, "done");
  }
}

TEST_F(RunnerTest, AFailingStartReturnsAtOnceWithoutSearching) {
  Sandbox::writeFile(hostC("bin/plain.exe"), "data");
  const std::pair<std::string, std::uint16_t> cases[] = {
      {"c:\\bin\\pkunzip.exe -d-o a.zip d:\\", 2},
      {"c:\\nowhere\\pkunzip.exe -d-o a.zip d:\\", 3},
      {"c:\\bin\\plain.exe", 8},
  };
  QWidget finished;  // would be closed by any pass
  finished.setWindowTitle(jobs::kFinishedTitle);
  for (const auto& [cmd, code] : cases) {
    const auto before = finds();
    jobs::ToolOutcome o;
    o.ranToEnd = true;
    EXPECT_EQ(windowWait(cmd, 1, &o), code) << cmd;
    EXPECT_EQ(finds(), before) << "no window is searched after a failed start: " << cmd;
    EXPECT_EQ(o.result, code);
    EXPECT_FALSE(o.ranToEnd);
  }
}

TEST_F(RunnerTest, TheFinishedPkunzipConsoleIsClosedAndTheWaitEnds) {
  jobs::ToolOutcome o;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(windowWait(tool("pkunzip.exe") + " print 0 \"Extracting: a.txt\"", 1, &o), 32);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  tavro_test::settle();
  EXPECT_EQ(win::FindWindow(nullptr, jobs::kFinishedTitle), nullptr);
  EXPECT_EQ(tavro_test::countTitled("pkunzip.exe"), 0);
  EXPECT_EQ(o.result, 32);
  EXPECT_TRUE(o.ranToEnd);
  EXPECT_EQ(o.exitStatus, 0);
  EXPECT_EQ(o.lastLine, "Extracting: a.txt");
}

struct ForeignCase {
  const char* title;
};
void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.title; }
class ForeignWindow : public RunnerTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignWindow, GetsACloseRequestOnEveryPassUntilItHasGone) {
  std::vector<std::uint64_t> seen;
  auto* other = new Stubborn(3, seen);
  other->setWindowTitle(GetParam().title);
  other->show();
  QPointer<QWidget> alive(other);
  QTimer ticks;  // something to wake the wait now and then
  ticks.start(20);
  const auto base = finds();
  // Its own console is titled "pkunzip.exe" until long after the other window has gone.
  EXPECT_EQ(windowWait(tool("pkunzip.exe") + " sleep 600", 1), 32);
  tavro_test::settle();
  EXPECT_TRUE(alive.isNull());
  // Four requests (three refused, one accepted), one in each of the first
  // four passes: every pass makes two searches before it handles messages.
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], base + 2 * (i + 1)) << i;
}

INSTANTIATE_TEST_SUITE_P(Titles, ForeignWindow,
                         ::testing::Values(ForeignCase{jobs::kFinishedTitle}, ForeignCase{jobs::kInactiveTitle}),
                         [](const auto& info) { return info.index == 0 ? std::string("Finished") : "Inactive"; });

TEST_F(RunnerTest, ATitleChangedWhileMessagesAreHandledWakesTheWait) {
  // The title changes during a pass's handling of messages, after its
  // searches; nothing else happens until the tool ends two seconds later.
  auto* other = new QWidget;
  other->setAttribute(Qt::WA_DeleteOnClose);
  other->show();
  tavro_test::settle();
  std::chrono::steady_clock::time_point closedAt{};
  QObject::connect(other, &QObject::destroyed, [&] { closedAt = std::chrono::steady_clock::now(); });
  QMetaObject::invokeMethod(
      other, [other] { other->setWindowTitle(jobs::kFinishedTitle); }, Qt::QueuedConnection);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(windowWait(tool("pkunzip.exe") + " sleep 2000", 1), 32);
  ASSERT_NE(closedAt, std::chrono::steady_clock::time_point{}) << "the window was not closed";
  EXPECT_LT(closedAt - start, std::chrono::milliseconds(1000)) << "the wait slept through the title change";
}

TEST_F(RunnerTest, AnotherToolsFinishedWindowStaysUntilTheOperatorClosesIt) {
  bool closedByOperator = false;
  bool sawFinished = false;
  std::uint64_t findsWhenSeen = 0;
  // Looked up without FindWindow, so that every FindWindow call is the runner's.
  auto finishedWindow = []() -> QWidget* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowTitle() == "Finished - pkzip.exe") return w;
    return nullptr;
  };
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget* w = finishedWindow();
    if (!w || closedByOperator) return;
    if (!sawFinished) {
      sawFinished = true;
      findsWhenSeen = finds();
      return;
    }
    // Each pass of the runner looks for two titles; a close it had posted
    // would have been handled within its pass. Three passes: it had its chance.
    if (finds() < findsWhenSeen + 6) return;
    w->close();
    closedByOperator = true;
  });
  watch.start(10);
  jobs::ToolOutcome o;
  EXPECT_EQ(windowWait(tool("pkzip.exe") + " print 0 zipped", 1, &o), 32);
  EXPECT_TRUE(sawFinished);
  EXPECT_TRUE(closedByOperator) << "the runner closed another tool's window, or the wait ended before it was closed";
  EXPECT_TRUE(o.ranToEnd);
}

TEST_F(RunnerTest, ClosingTheMainWindowEndsTheWaitAfterAtMostOnePass) {
  const std::string pidFile = hostC("pid");
  std::uint64_t atTerminate = 0;
  QTimer::singleShot(200, [&] {
    atTerminate = finds();
    vcl::Application::instance().Terminate();
  });
  QTimer ticks;
  ticks.start(5);
  jobs::ToolOutcome o;
  o.ranToEnd = true;
  EXPECT_EQ(windowWait(tool("pkunzip.exe") + " forever " + pidFile, 1, &o), 32);
  ASSERT_GT(atTerminate, 0u);
  EXPECT_LE(finds() - atTerminate, 2u) << "more than one pass after Terminate";
  EXPECT_FALSE(o.ranToEnd);
  const pid_t pid = pidFrom(pidFile);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0) << "the tool keeps running";
}

TEST_F(RunnerTest, ASecondCallInsideTheWaitReturnsFirst) {
  const std::string pidFile = hostC("outer.pid");
  const std::string prog = tool("pkunzip.exe");
  std::vector<std::string> order;
  bool outerRunningWhenInnerReturned = false;
  QTimer::singleShot(100, [&] {
    jobs::ToolOutcome inner;
    EXPECT_EQ(windowWait(prog + " print 0 inner", 1, &inner), 32);
    EXPECT_EQ(inner.lastLine, "inner");
    const pid_t outer = static_cast<pid_t>(std::atol(Sandbox::readFile(pidFile).c_str()));
    outerRunningWhenInnerReturned = outer > 0 && ::kill(outer, 0) == 0;
    order.push_back("inner");
  });
  jobs::ToolOutcome o;
  EXPECT_EQ(windowWait(prog + " sleep 800 " + pidFile, 1, &o), 32);
  order.push_back("outer");
  EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer"}));
  EXPECT_TRUE(outerRunningWhenInnerReturned);
  EXPECT_TRUE(o.ranToEnd);
  EXPECT_EQ(o.lastLine, "slept");
}

TEST_F(RunnerTest, PathsWithBlanksStayOneArgument) {
  const std::string prog = tool("pkunzip.exe", "my tools");
  Sandbox::makeDirs(sb->drivePath('d') + "/my zips");
  const std::string out = sb->drivePath('d') + "/args.txt";
  const std::string cmd = jobs::quoteIfBlank(prog) + " args " + out + " -d-o " +
                          jobs::quoteIfBlank("d:\\my zips\\a b.zip") + " " + jobs::quoteIfBlank("d:\\dest");
  EXPECT_EQ(windowWait(cmd, 1), 32);
  EXPECT_EQ(Sandbox::readFile(out), "-d-o\nd:\\my zips\\a b.zip\nd:\\dest\n");
}

TEST_F(RunnerTest, ALongCommandLineIsRunWhole) {
  const std::string out = sb->drivePath('d') + "/args.txt";
  std::string dest = "d:\\";
  while (dest.size() < 270) dest += "deep\\";
  dest += "end";
  const std::string cmd = tool("pkunzip.exe") + " args " + out + " -d-o c:\\a.zip " + dest;
  ASSERT_GT(cmd.size(), 300u);
  EXPECT_EQ(windowWait(cmd, 1), 32);
  EXPECT_EQ(win::testing::lastWinExecLine(), "cmd.exe /c " + cmd);
  EXPECT_EQ(Sandbox::readFile(out), "-d-o\nc:\\a.zip\n" + dest + "\n");
}

struct OutcomeCase {
  const char* args;
  bool ranToEnd;
  int status;
  const char* lastLine;
  const char* lastPlainLine;  // the last one not begun with "pkunzip:"
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.args; }
class Outcome : public RunnerTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcome, ExitStatusAndLastLineAreKept) {
  jobs::ToolOutcome o;
  EXPECT_EQ(windowWait(tool("pkunzip.exe") + " " + GetParam().args, 1, &o), 32);
  EXPECT_EQ(o.result, 32);
  EXPECT_EQ(o.ranToEnd, GetParam().ranToEnd);
  EXPECT_EQ(o.exitStatus, GetParam().status);
  EXPECT_EQ(o.lastLine, GetParam().lastLine);
  EXPECT_EQ(o.lastPlainLine, GetParam().lastPlainLine);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Outcome,
    ::testing::Values(OutcomeCase{"print 0 a b", true, 0, "b", "b"},
                      OutcomeCase{"print 3 \"Inflating: x\" \"err:PKUNZIP: Bad CRC\" \"\" \"   \"", true, 3,
                                  "PKUNZIP: Bad CRC", "PKUNZIP: Bad CRC"},
                      OutcomeCase{"print 2 err:first \"second line\"", true, 2, "second line", "second line"},
                      OutcomeCase{"print 1", true, 1, "", ""},
                      OutcomeCase{"print 1 \"1 file extracted\" \"err:pkunzip: error: disk full\"", true, 1,
                                  "pkunzip: error: disk full", "1 file extracted"},
                      OutcomeCase{"crash", false, 128 + SIGABRT, "about to crash", "about to crash"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(RunnerTest, AProgramThatNeverEndsWaitsForItsWindowToBeClosed) {
  const std::string pidFile = hostC("pid");
  int asked = 0;
  win::setMessageBoxHook([&](auto&&...) { return ++asked, win::IDYES; });
  QTimer::singleShot(300, [] {
    if (QWidget* w = win::FindWindow(nullptr, "pkunzip.exe")) w->close();  // the operator
  });
  jobs::ToolOutcome o;
  EXPECT_EQ(windowWait(tool("pkunzip.exe") + " ignoreterm " + pidFile, 1, &o), 32);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(o.ranToEnd);
  EXPECT_EQ(o.exitStatus, 128 + SIGKILL);
  EXPECT_TRUE(tavro_test::processGone(pidFrom(pidFile)));
}

TEST_F(RunnerTest, AFloodOfOutputDoesNotHoldTheWait) {
  jobs::ToolOutcome o;
  EXPECT_EQ(windowWait(tool("pkunzip.exe") + " flood 8", 1, &o), 32);
  EXPECT_TRUE(o.ranToEnd);
  EXPECT_EQ(o.lastLine, "end");
}

TEST_F(RunnerTest, TheRealPkunzipRunsAndItsConsoleIsClosed) {
  sb->installTools(true, false);
  Sandbox::writeFile(sb->drivePath('d') + "/src/readme.txt", "hello from the archive\n");
  ASSERT_EQ(tavro_test::runPeer({"zip", "-q", "../my zips.zip", "readme.txt"}, sb->drivePath('d') + "/src").status, 0);
  Sandbox::makeDirs(sb->drivePath('c') + "/my dest");

  const std::string cmd = jobs::quoteIfBlank(dos::programFolderDos() + "pkunzip.exe") + " -d-o " +
                          jobs::quoteIfBlank("d:\\my zips.zip") + " " + jobs::quoteIfBlank("c:\\my dest");
  jobs::ToolOutcome o;
  EXPECT_EQ(windowWait(cmd, 1, &o), 32);
  tavro_test::settle();
  EXPECT_TRUE(o.ranToEnd);
  EXPECT_EQ(o.exitStatus, 0) << o.lastLine;
  EXPECT_EQ(Sandbox::readFile(sb->drivePath('c') + "/my dest/readme.txt"), "hello from the archive\n");
  EXPECT_EQ(win::FindWindow(nullptr, jobs::kFinishedTitle), nullptr);
}

// Reaps every process handed to this one as their subreaper.
void reapOrphans() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST_F(RunnerTest, AToolOutlivesTavrosEnd) {
  // Orphans of the driver come to this process, so that it can see them end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string marker = hostC("outlive");
  const std::string driver = tavro_test::helpersDir() + "/rundriver";
  QProcess tavro;
  tavro.start(QString::fromStdString(driver),
              {"--terminate-after", "300", QString::fromStdString(tool("pkunzip.exe")), "outlive",
               QString::fromStdString(marker), "1500"});
  ASSERT_TRUE(tavro.waitForFinished(10000));
  const QString report = QString::fromUtf8(tavro.readAllStandardOutput());
  EXPECT_TRUE(report.contains("result=32 ranToEnd=0")) << report.toStdString();

  const pid_t toolPid = pidFrom(marker + ".pid");
  ASSERT_GT(toolPid, 0);
  EXPECT_FALSE(tavro_test::processGone(toolPid)) << "the tool ended with Tavro";
  EXPECT_TRUE(waitFor(
      [&] {
        reapOrphans();
        return Sandbox::readFile(marker).rfind("done", 0) == 0;
      },
      10000))
      << "the tool did not finish its work";
  // It and the process that drained its output end on their own.
  EXPECT_TRUE(waitFor(
      [&] {
        reapOrphans();
        return tavro_test::processGone(toolPid) && ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
      },
      5000));
  if (!tavro_test::processGone(toolPid)) ::kill(-toolPid, SIGKILL);
  reapOrphans();
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
