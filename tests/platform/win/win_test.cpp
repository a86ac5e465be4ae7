/*
 * Checks the Windows-style layer from the outside: command line splitting, message boxes, the
 * shutdown command, window lookup, and programs run in console windows. A process test links the
 * helper tool into the sandbox under a name of its choice, starts it with WinExec, and runs the
 * event loop through waitFor until the outcome, the console's title or a file shows the state it
 * needs. Output, program ends and window deletions arrive through that loop, so a check made
 * without waiting sees the state as it was at the start. Settings are read from platform.ini, so a
 * test that rewrites it calls dos::reloadConfig before it goes on. The fixture's teardown ends
 * what still runs and fails the test if a process group survives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <dirent.h>
#include <sstream>

#include "child_fixture.h"
#include "platform/dos/dos.h"
#include "platform/dos/progress.h"
#include "platform/proc/cmdline.h"
#include "platform/win/console.h"

using tavro_test::ChildTest;
using tavro_test::Sandbox;
using tavro_test::waitFor;

namespace {

// ------------------------------------------------------------ command lines

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

TEST(CommandWords, SplitAtBlanksAndKeepQuotedBlanks) {
  // Quotes group blanks but do not end a word: "a b"c is the one word a bc. An empty pair gives an
  // empty word, an unclosed quote runs to the end of the line, and shell signs such as ; | & are
  // plain letters.
  const SplitCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {"  a   b\tc  ", {"a", "b", "c"}},
      {"c:\\pk\\pkunzip.exe -d-o c:\\a.zip d:\\dest", {"c:\\pk\\pkunzip.exe", "-d-o", "c:\\a.zip", "d:\\dest"}},
      {"\"c:\\my tools\\pkunzip.exe\" -d \"d:\\my zips\\a b.zip\"",
       {"c:\\my tools\\pkunzip.exe", "-d", "d:\\my zips\\a b.zip"}},
      {"\"a b\"c d", {"a bc", "d"}},
      {"x \"\" y", {"x", "", "y"}},
      {"\"unclosed quote here", {"unclosed quote here"}},
      {"a;b|c&d", {"a;b|c&d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(win::splitCommandWords(c.line), c.words) << c.line;
}

TEST(CommandWords, InterpreterPrefixesAreDropped) {
  // The prefix goes when the interpreter's name, in either case, is followed by /c and a command.
  // Without /c, or with nothing after it, the line comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"command.com /c pkunzip.exe x", "pkunzip.exe x"},
      {"cmd.exe /c pkunzip.exe x", "pkunzip.exe x"},
      {"CMD.EXE /C pkunzip.exe", "pkunzip.exe"},
      {"pkunzip.exe x", "pkunzip.exe x"},
      {"cmd.exe pkunzip.exe", "cmd.exe pkunzip.exe"},
      {"cmd.exe /c", "cmd.exe /c"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(win::stripInterpreter(in), out) << in;
}

// ------------------------------------------------------------ small routines

TEST(MulDiv, RoundsHalfAwayFromZeroWithA64BitProduct) {
  struct Case {
    int a, b, d, want;
  };
  // 10*10/6 is 16.67 and gives 17; 1*-3/2 is -1.5 and gives -2, away from zero. A zero divisor
  // gives -1, and so does a result beyond an int, such as 4000000000. The product 2000000000
  // squared needs 64 bits although its quotient fits in 32.
  const Case cases[] = {
      {10, 10, 3, 33},        {10, 10, 6, 17},       {1, 1, 2, 1},           {-1, 1, 2, -1},
      {1, -3, 2, -2},         {3, 1, -2, -2},        {-3, -1, 2, 2},         {5, 1, 10, 1},
      {4, 1, 10, 0},          {-4, 1, 10, 0},        {7, 0, 5, 0},           {1, 1, 0, -1},
      {0, 0, 0, -1},          {65536, 65536, 65536, 65536},
      {2000000000, 2000000000, 2000000000, 2000000000},
      {2000000000, 2, 1, -1},  // the quotient does not fit
      {255, 200, 400, 128},   {-255, 200, 400, -128},
  };
  for (const auto& c : cases) EXPECT_EQ(win::MulDiv(c.a, c.b, c.d), c.want) << c.a << "*" << c.b << "/" << c.d;
}

TEST(TickCount, CountsMillisecondsForward) {
  const auto a = win::GetTickCount();
  QThread::msleep(60);
  const auto b = win::GetTickCount();
  // From 4294967290 to 54 the difference is 60, although the second count is the smaller one.
  const std::uint32_t diff = b - a;  // modular, so a wrap in between still counts right
  // A little under the 60 ms slept, to allow for a coarse tick; the upper bound leaves room for a
  // busy machine.
  EXPECT_GE(diff, 55u);
  EXPECT_LT(diff, 2000u);
}

TEST_F(ChildTest, WinFlagsFollowTheNTSetting) {
  sb->setNT(true);
  EXPECT_EQ(win::GetWinFlags() & win::WF_WINNT, win::WF_WINNT);
  sb->setNT(false);
  EXPECT_EQ(win::GetWinFlags() & win::WF_WINNT, 0u);
}

TEST_F(ChildTest, MessageBoxGoesToTheHook) {
  std::string seen;
  win::setMessageBoxHook([&](const std::string& text, const std::string& caption, win::UINT type) {
    seen = caption + "|" + text + "|" + std::to_string(type);
    return win::IDNO;
  });
  EXPECT_EQ(win::MessageBox(nullptr, "Go on?", "Tavro", win::MB_YESNO | win::MB_ICONQUESTION), win::IDNO);
  // The type reaches the hook with both flags still in it: MB_YESNO is 4 and MB_ICONQUESTION is
  // 32, together 36.
  EXPECT_EQ(seen, "Tavro|Go on?|36");
}

TEST_F(ChildTest, MessageBoxOnceTheProgramWasToldToEndAnswersWithoutABox) {
  vcl::Application::instance().Terminate();
  // Runs inside the box's loop if one opens, and answers it Yes.
  QObject scope;
  std::vector<std::string> opened;
  auto answerAnyBox = [&] {
    // The zero timer fires in whichever event loop runs next, which is the box's own if one opens.
    // With scope as its context, a timer that has not fired is dropped when scope goes, so the
    // lambda cannot run later on dead locals.
    QTimer::singleShot(0, &scope, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      opened.push_back(box->text().toStdString());
      box->done(QMessageBox::Yes);
    });
  };
  answerAnyBox();
  // No is what tells the two ways apart: a box that opened would have been answered Yes by the
  // timer. The plain OK message below has one possible answer, so there the list of opened boxes
  // is the proof.
  EXPECT_EQ(win::MessageBox(nullptr, "End it?", "pkunzip.exe", win::MB_YESNO | win::MB_ICONQUESTION), win::IDNO);
  answerAnyBox();
  EXPECT_EQ(win::MessageBox(nullptr, "The A: drive appears to be invalid", "Tavro", win::MB_OK), win::IDOK);
  // The message is evaluated on failure alone, when the list has at least one entry, so front() is
  // valid there.
  EXPECT_TRUE(opened.empty()) << opened.front();
}

TEST_F(ChildTest, ExitWindowsRunsTheShutdownCommandAndReturns) {
  EXPECT_TRUE(win::ExitWindows(0, 0));
  // ExitWindows returns without waiting for its command, so the log may appear some time later.
  EXPECT_TRUE(waitFor([&] { return !sb->shutdownLog().empty(); }));
  EXPECT_EQ(sb->shutdownLog(), "shutdown \n");
}

TEST_F(ChildTest, ExitWindowsSplitsTheCommandIntoWordsWithoutAShell) {
  const std::string log = sb->root() + "/words.log";
  const std::string script = sb->root() + "/my recorder";
  // Writes each argument in brackets on a line of its own, so that a wrong split shows. The
  // script's own name holds a blank, which is why the setting has to quote it.
  Sandbox::writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" + log + "'\n");
  chmod(script.c_str(), 0755);
  const std::string ini = std::string(std::getenv("XDG_CONFIG_HOME")) + "/tavro/platform.ini";
  Sandbox::writeFile(ini, "[Drives]\nc=" + sb->drivePath('c') + "\n[System]\nJournal=0\nNT=1\nShutdown=\"" + script +
                              "\" now \"two words\" |echo $HOME\n");
  dos::reloadConfig();
  EXPECT_TRUE(win::ExitWindows(0, 0));
  // Waits for the whole text and not for the file, since the shell creates the file before the
  // loop has written to it. "|echo" and "$HOME" arrive as they stand because no shell reads the
  // setting.
  EXPECT_TRUE(waitFor([&] { return Sandbox::readFile(log) == "[now]\n[two words]\n[|echo]\n[$HOME]\n"; }))
      << Sandbox::readFile(log);
}

TEST_F(ChildTest, ExitWindowsLeavesNoEndedCommandUnreaped) {
  // Without a count of zero here, the zero waited for below would prove nothing about this
  // command.
  ASSERT_EQ(win::testing::childCount(), 0);
  EXPECT_TRUE(win::ExitWindows(0, 0));
  EXPECT_TRUE(waitFor([&] { return !sb->shutdownLog().empty(); }));
  EXPECT_TRUE(waitFor([&] { return win::testing::childCount() == 0; })) << "the ended command stays a zombie of Tavro's";
}

// The wait of a run without a window, on the Shutdown command as given.
class ShutdownWait : public ChildTest {
 protected:
  // Makes the given shell text the Shutdown command. The settings file is replaced as a whole, so
  // the drive is named again, and the new command counts from reloadConfig on; call this before
  // ExitWindowsAndWait.
  void shutdownIs(const std::string& script) {
    const std::string path = sb->root() + "/shutdown.sh";
    Sandbox::writeFile(path, "#!/bin/sh\n" + script);
    chmod(path.c_str(), 0755);
    const std::string ini = std::string(std::getenv("XDG_CONFIG_HOME")) + "/tavro/platform.ini";
    Sandbox::writeFile(ini, "[Drives]\nc=" + sb->drivePath('c') + "\n[System]\nJournal=0\nShutdown=" + path + "\n");
    dos::reloadConfig();
  }
};

TEST_F(ShutdownWait, TakesTheStatusAndTheLastLineOfTheCommand) {
  shutdownIs("echo first\necho 'Access denied' >&2\nexit 4\n");
  const win::ShutdownOutcome end = win::ExitWindowsAndWait(60000);
  EXPECT_EQ(end.startError, "");
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.exitStatus, 4);
  // The last line is taken from standard error as well as standard output: "first" went to the
  // one, this to the other.
  EXPECT_EQ(end.lastLine, "Access denied");
}

TEST_F(ShutdownWait, EndsWithTheCommandThoughAChildOfItsKeepsItsOutput) {
  // A wait that lasted until the output closes would meet the limit first.
  shutdownIs("sleep 30 &\nexit 0\n");
  // The sleep inherits the command's output and holds it open for 30 s, three times the limit. An
  // end reported within 10 s must therefore come from the command's exit.
  const win::ShutdownOutcome end = win::ExitWindowsAndWait(10000);
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.exitStatus, 0);
}

TEST_F(ShutdownWait, LeavesACommandThatOutlastsTheLimitRunning) {
  const std::string mark = sb->root() + "/still-running";
  shutdownIs("sleep 1\necho > '" + mark + "'\n");
  // 50 ms run out long before the one-second sleep does. An empty startError with ended false
  // means "started, but still running", which callers can tell from a failed start.
  const win::ShutdownOutcome end = win::ExitWindowsAndWait(50);
  EXPECT_EQ(end.startError, "");
  EXPECT_FALSE(end.ended);
  // Not stopped: it goes on to its end.
  EXPECT_TRUE(waitFor([&] { return Sandbox::exists(mark); }));
}

TEST_F(ShutdownWait, TellsWhyACommandCouldNotStart) {
  const std::string ini = std::string(std::getenv("XDG_CONFIG_HOME")) + "/tavro/platform.ini";
  Sandbox::writeFile(ini, "[System]\nShutdown=" + sb->root() + "/none\n");
  dos::reloadConfig();
  // A command that cannot be run gives its path and the system's reason; an empty setting, tried
  // next, gives a text of its own with no path.
  EXPECT_EQ(win::ExitWindowsAndWait(60000).startError, sb->root() + "/none: No such file or directory");
  Sandbox::writeFile(ini, "[System]\nShutdown=\n");
  dos::reloadConfig();
  EXPECT_EQ(win::ExitWindowsAndWait(60000).startError, "none is set in platform.ini");
}

// ------------------------------------------------------------ windows

class Refusing : public QWidget {
 public:
  int refuse = 0;
  int closes = 0;
  void closeEvent(QCloseEvent* e) override {
    // Counted before the event is accepted or ignored, so a test can tell whether a close has
    // arrived at all.
    ++closes;
    if (refuse > 0) {
      --refuse;
      e->ignore();
    }
  }
};

TEST_F(ChildTest, FindWindowMatchesTheExactTitleOfAnyTopLevelWindow) {
  QWidget a;
  a.setWindowTitle("Finished - pkunzip.exe");
  QWidget b;
  b.setWindowTitle("Finished - pkunzip.exe (2)");
  // The counter runs on from earlier tests, so the difference is what counts. Lookups that find
  // nothing are counted too: two hits and three misses below make 5.
  const auto before = win::testing::findWindowCalls();
  EXPECT_EQ(win::FindWindow(nullptr, "Finished - pkunzip.exe"), &a);
  EXPECT_EQ(win::FindWindow(nullptr, "finished - pkunzip.exe"), nullptr);
  EXPECT_EQ(win::FindWindow(nullptr, "Finished"), nullptr);
  EXPECT_EQ(win::FindWindow("QWidget", "Finished - pkunzip.exe"), &a);
  // The title fits but the class does not, so both have to match when a class is given.
  EXPECT_EQ(win::FindWindow("win::ConsoleWindow", "Finished - pkunzip.exe"), nullptr);
  EXPECT_EQ(win::testing::findWindowCalls() - before, 5u);
}

TEST_F(ChildTest, PostedCloseIsHandledOnTheNextPass) {
  // On the heap, because WA_DeleteOnClose deletes it once it accepts the close. After the wait
  // below, w is dangling and p is the one to ask.
  auto* w = new Refusing;
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowTitle("target");
  w->show();
  QPointer<QWidget> p(w);
  EXPECT_TRUE(win::PostMessage(w, win::WM_CLOSE, 0, 0));
  EXPECT_EQ(w->closes, 0) << "a posted close must wait for the message loop";
  EXPECT_FALSE(p.isNull());
  // waitFor delivers deferred deletes as well as events, and the deletion after a close is one of
  // those.
  EXPECT_TRUE(waitFor([&] { return p.isNull(); }, 2000)) << "the message loop did not close it";
  EXPECT_FALSE(win::PostMessage(nullptr, win::WM_CLOSE, 0, 0));
}

TEST_F(ChildTest, PostedCloseToAWindowThatHasGoneIsIgnored) {
  auto* w = new QWidget;
  w->setWindowTitle("short-lived");
  EXPECT_TRUE(win::PostMessage(w, win::WM_CLOSE, 0, 0));
  // The close is still queued at this point, so the loop meets it with its target already gone.
  delete w;
  vcl::Application::instance().ProcessMessages();  // must not touch the deleted window
  EXPECT_EQ(win::FindWindow(nullptr, "short-lived"), nullptr);
}

TEST_F(ChildTest, OnlyCloseIsPosted) {
  QWidget w;
  EXPECT_FALSE(win::PostMessage(&w, 0x0012, 0, 0));
}

// ------------------------------------------------------------ starting programs

TEST_F(ChildTest, AStartThatFailsGivesItsCodeAndMakesNoWindow) {
  // The first file lacks the execute permission, the second has it but holds neither a program nor
  // a "#!" line. Both exist, and both give 8.
  Sandbox::writeFile(hostC("bin/plain.exe"), "not a program\n");
  chmod(hostC("bin/plain.exe").c_str(), 0644);
  Sandbox::writeFile(hostC("bin/text.exe"), "not a program either\n");
  chmod(hostC("bin/text.exe").c_str(), 0755);
  Sandbox::makeDirs(hostC("bin/folder.exe"));
  // 2: the folder is there but no such program is in it, or the name is a folder's, or no name is
  // given. 3: the way to it breaks off, at a missing folder, at a file used as a folder, or at an
  // unknown drive. 8: the file is there but cannot be run.
  const std::pair<const char*, win::UINT> cases[] = {
      {"cmd.exe /c c:\\bin\\nothere.exe -x", 2},
      {"cmd.exe /c c:\\nofolder\\tool.exe", 3},
      {"cmd.exe /c c:\\bin\\plain.exe\\tool.exe", 3},
      {"cmd.exe /c q:\\tool.exe", 3},
      {"cmd.exe /c c:\\bin\\plain.exe", 8},
      {"cmd.exe /c c:\\bin\\text.exe", 8},
      {"cmd.exe /c c:\\bin\\folder.exe", 2},
      {"cmd.exe /c ", 2},
      {"", 2},
  };
  // Widgets of other origin may exist already, so the count is compared with this one and not with
  // zero.
  const auto windows = QApplication::topLevelWidgets().size();
  for (auto [line, code] : cases) EXPECT_EQ(win::WinExec(line, win::SW_SHOWNORMAL), code) << line;
  tavro_test::settle();
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
}

TEST_F(ChildTest, TheProgramGetsItsArgumentsAndWorkingDirectory) {
  const std::string prog = tool("args.exe", "my tools");
  const std::string file = sb->drivePath('d') + "/args.txt";
  // The program's folder holds a blank, so its path is quoted. The signs a shell would act on have
  // to reach the tool letter for letter, and "" has to arrive as an empty argument, which the tool
  // writes as an empty line.
  const std::string line = "cmd.exe /c \"" + prog + "\" args " + file + " plain \"two words\" ;touch$(x) `y` \"\" last";
  const auto h = win::WinExec(line, win::SW_SHOWNORMAL);
  // A result of 32 or more is a handle for later queries; smaller ones are the error codes tested
  // above.
  ASSERT_GE(h, 32);
  // The status stays negative until the program has ended, so this also makes sure that its file
  // is complete.
  ASSERT_TRUE(waitFor([&] { return win::GetInstanceOutcome(h)->exitStatus >= 0; }));
  EXPECT_EQ(Sandbox::readFile(file), "plain\ntwo words\n;touch$(x)\n`y`\n\nlast\n");
  EXPECT_FALSE(Sandbox::exists(sb->drivePath('c') + "/touch"));

}

TEST_F(ChildTest, AProgramVariableReachesTheProgramsStartedWhileItIsSet) {
  tool("env.exe");
  const std::string file = sb->drivePath('d') + "/env.txt";
  // Starts a new program at each call, because a process gets its variables when it starts and
  // does not see later changes. "?" stands for a start or a wait that failed.
  const auto seen = [&] {
    const auto h = win::WinExec("c:\\bin\\env.exe env " + file + " TAVRO_TEST_GIVEN", win::SW_SHOWNORMAL);
    if (h < 32 || !waitFor([&] { return win::GetInstanceOutcome(h)->exitStatus >= 0; })) return std::string("?");
    return Sandbox::readFile(file);
  };
  ::setenv("TAVRO_TEST_GIVEN", "ours", 1);
  EXPECT_EQ(seen(), "ours");
  win::SetProgramVariable("TAVRO_TEST_GIVEN", "theirs");
  EXPECT_EQ(seen(), "theirs") << "in place of ours, not beside it";
  // An empty value withdraws the setting and does not pass on an empty variable: the inherited
  // "ours" shows again. Further down, where nothing is inherited, the same call leaves the
  // variable unset.
  win::SetProgramVariable("TAVRO_TEST_GIVEN", "");
  EXPECT_EQ(seen(), "ours");
  ::unsetenv("TAVRO_TEST_GIVEN");
  win::SetProgramVariable("TAVRO_TEST_GIVEN", "only theirs");
  EXPECT_EQ(seen(), "only theirs");
  win::SetProgramVariable("TAVRO_TEST_GIVEN", "");
  EXPECT_EQ(seen(), "(unset)");
}

TEST_F(ChildTest, TheProgramStartsInTheCurrentDriveFolder) {
  tool("pwd.exe");
  Sandbox::makeDirs(sb->drivePath('d') + "/work");
  ASSERT_TRUE(dos::ChDir("d:\\work"));
  const std::string where = sb->drivePath('d') + "/where.txt";
  const auto h = win::WinExec("cmd.exe /c c:\\bin\\pwd.exe pwd " + where, win::SW_SHOWNORMAL);
  ASSERT_GE(h, 32);
  ASSERT_TRUE(waitFor([&] { return win::GetInstanceOutcome(h)->exitStatus >= 0; }));
  // getcwd gives a path with links resolved, while the sandbox's path may run through some, so
  // both sides are resolved before they are compared.
  EXPECT_EQ(std::filesystem::canonical(Sandbox::readFile(where)),
            std::filesystem::canonical(sb->drivePath('d') + "/work"));
}

TEST_F(ChildTest, TheProgramWordIsADosPath) {
  tool("pkunzip.exe");
  ASSERT_TRUE(dos::ChDir("c:\\bin"));
  // Relative to the current folder, and matched without regard to case.
  const std::pair<const char*, const char*> cases[] = {
      {"cmd.exe /c pkunzip.exe print 0 x", "pkunzip.exe"},
      {"cmd.exe /c C:\\BIN\\PKUNZIP.EXE print 0 x", "pkunzip.exe"},
      {"cmd.exe /c ..\\bin\\pkunzip.exe print 0 x", "pkunzip.exe"},
  };
  for (auto [line, title] : cases) {
    const auto h = win::WinExec(line, win::SW_SHOWNORMAL);
    ASSERT_GE(h, 32) << line;
    // Looked up before the event loop runs again: once the loop has seen the program end, the
    // console is retitled "Finished - ...".
    EXPECT_NE(win::FindWindow(nullptr, title), nullptr) << line;
    ASSERT_TRUE(waitFor([&] { return win::GetInstanceOutcome(h)->ended; })) << line;
    // Ends the round's program and clears its console, so the next round cannot find a window left
    // by this one.
    win::testing::killAll();
    tavro_test::settle();
  }
}

// Null when no window has exactly this title or when the one found is no console. A running
// program and a finished one have different titles, so the same console needs another title to be
// found later.
win::ConsoleWindow* consoleTitled(const char* title) {
  return qobject_cast<win::ConsoleWindow*>(win::FindWindow(nullptr, title));
}

TEST_F(ChildTest, TheConsoleShowsOutputAndIsTitledByTheProgram) {
  const std::string prog = tool("PkUnzip.EXE");
  const auto h = win::WinExec("cmd.exe /c " + prog + " print 3 first err:second \"\" \"  \"", 1);
  ASSERT_GE(h, 32);
  auto* running = consoleTitled("pkunzip.exe");
  ASSERT_NE(running, nullptr) << "a running program's console has its lower-case name";
  ASSERT_TRUE(waitFor([&] { return consoleTitled("Finished - pkunzip.exe") != nullptr; }));
  auto* console = consoleTitled("Finished - pkunzip.exe");
  EXPECT_EQ(console, running);
  const QString text = console->view()->toPlainText();
  EXPECT_TRUE(text.contains("first")) << text.toStdString();
  EXPECT_TRUE(text.contains("second")) << text.toStdString();

  const auto o = win::GetInstanceOutcome(h);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->ended);
  EXPECT_EQ(o->exitStatus, 3);
  // The tool printed an empty line and one of two blanks after this; neither replaces the last
  // line that says something.
  EXPECT_EQ(o->lastLine, "second");
  // Usage follows the window as well as the program: it stays 1 after the end and drops to 0 when
  // the console is closed below.
  EXPECT_EQ(win::GetModuleUsage(h), 1) << "its window is still open";

  int asked = 0;
  win::setMessageBoxHook([&](auto&&...) { return ++asked, win::IDYES; });
  console->close();
  tavro_test::settle();
  EXPECT_EQ(asked, 0) << "a finished console closes without asking";
  EXPECT_EQ(win::GetModuleUsage(h), 0);
  EXPECT_EQ(consoleTitled("Finished - pkunzip.exe"), nullptr);
}

// Its reports are kept whole, from both streams, for a failure text that
// quotes more than the last line.
TEST_F(ChildTest, TheProgramsOwnLinesAreKeptInOrder) {
  const auto h = win::WinExec("cmd.exe /c " + tool("pkunzip.exe") +
                                  " print 2 \"pkunzip: error: a: first\" \"  Inflating: x\" \"err:pkunzip: error: b\""
                                  " \"pkzip: error: not its own\" \"err:pkunzip:warning\" \" pkunzip: indented\" last",
                              win::SW_HIDE);
  ASSERT_GE(h, 32);
  ASSERT_TRUE(waitFor([&] { return win::GetModuleUsage(h) == 0; }));
  const auto o = win::GetInstanceOutcome(h);
  ASSERT_TRUE(o);
  // A line counts as the program's own when it begins with its name and a colon at the very first
  // column. So "pkzip:" and the indented line are left out, while "pkunzip:warning" counts without
  // a blank after the colon.
  EXPECT_EQ(o->ownLines, "pkunzip: error: a: first\npkunzip: error: b\npkunzip:warning\n");
  EXPECT_EQ(o->lastLine, "last");
}

// Many kilobytes of reports: whole lines, the first ones, up to 64 KiB.
TEST_F(ChildTest, TheProgramsOwnLinesStopAtTheirLimit) {
  // 16 letters of prefix and 84 of filling make 100; the number then takes the place of five
  // letters with four digits, which gives the 99.
  const std::string line = "pkunzip: error: " + std::string(84, 'x');
  std::string args;
  // Each line: its number in place of "xxxx", 99 bytes and its '\n'.
  for (int i = 0; i < 700; ++i) args += " \"err:" + line.substr(0, 16) + std::to_string(1000 + i) + line.substr(21) + "\"";
  const auto h = win::WinExec("cmd.exe /c " + tool("pkunzip.exe") + " print 2" + args, win::SW_HIDE);
  ASSERT_GE(h, 32);
  ASSERT_TRUE(waitFor([&] { return win::GetModuleUsage(h) == 0; }));
  const auto o = win::GetInstanceOutcome(h);
  ASSERT_TRUE(o);
  // 65536 / 100 is 655.36, so 655 whole lines fit and the next is not cut to fill the rest.
  // Numbers start at 1000, which makes 1654 the last one kept.
  EXPECT_EQ(o->ownLines.size(), 655u * 100u);
  EXPECT_EQ(o->ownLines.substr(0, 21), "pkunzip: error: 1000x");
  EXPECT_EQ(o->ownLines.substr(o->ownLines.size() - 100, 20), "pkunzip: error: 1654");
}

TEST_F(ChildTest, TheConsoleIsAnEightyByTwentyFiveMonospaceView) {
  // The fixture turns consoles off for each test; here the window has to be shown, as its laid-out
  // size is measured.
  win::testing::setConsolesShown(true);
  const auto h = win::WinExec("cmd.exe /c " + tool("wide.exe") + " print 0 x", 1);
  ASSERT_GE(h, 32);
  auto* c = consoleTitled("wide.exe");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->isVisible());
  EXPECT_TRUE(c->isWindow());
  auto* view = c->view();
  EXPECT_TRUE(QFontInfo(view->font()).fixedPitch());
  const QFontMetrics fm(view->font());
  EXPECT_GE(view->viewport()->width(), 80 * fm.horizontalAdvance(QLatin1Char('M')));
  EXPECT_GE(view->viewport()->height(), 25 * fm.lineSpacing());
  // Wide enough for 80 letters, but with less than ten to spare, so a view that is merely large
  // fails.
  EXPECT_LT(view->viewport()->width(), 90 * fm.horizontalAdvance(QLatin1Char('M')));
}

TEST_F(ChildTest, AHiddenConsoleGoesWithItsProgram) {
  const auto h = win::WinExec("cmd.exe /c " + tool("quiet.exe") + " print 0 hello", win::SW_HIDE);
  ASSERT_GE(h, 32);
  auto* c = consoleTitled("quiet.exe");
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->isVisible());
  // With a hidden console there is no window for anyone to close, so usage drops to 0 by itself.
  // The outcome can still be read by its handle afterwards.
  ASSERT_TRUE(waitFor([&] { return win::GetModuleUsage(h) == 0; }));
  EXPECT_EQ(win::GetInstanceOutcome(h)->lastLine, "hello");
}

// A tool half way through a run, its figures drawn at once: its handle and
// its console, once the console shows `figures`.
class FiguresTest : public ChildTest {
 protected:
  // The variable is set around WinExec alone: the tool inherits a delay of 0 when it starts, and
  // this process does not keep it. A failed ASSERT leaves just this method, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. The figures are matched by their beginning because the time left
  // varies.
  void start(const std::string& label, const QString& figures) {
    ::setenv(dos::kProgressAfterVariable, "0", 1);
    h = win::WinExec("cmd.exe /c " + tool("figures.exe") + " figures \"" + label + "\"", 1);
    ::unsetenv(dos::kProgressAfterVariable);
    ASSERT_GE(h, 32);
    c = consoleTitled("figures.exe");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(waitFor([&] { return c->progressLine().startsWith(figures); })) << c->progressLine().toStdString();
  }
  win::UINT h = 0;
  win::ConsoleWindow* c = nullptr;
};

TEST_F(FiguresTest, AToolsFiguresShowOnTheStatusLineAndAreNeverItsOutput) {
  ASSERT_NO_FATAL_FAILURE(start("disk 2", "disk 2: 50%, 500 bytes of 1.0 kB, "));
  // The tool holds its figures at 50% until it reads a line. It then drops them and prints that
  // line to standard error, so the typed words become its last output.
  QTest::keyClicks(c->view(), "the last words");
  QTest::keyClick(c->view(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return consoleTitled("Finished - figures.exe") != nullptr; }));
  EXPECT_EQ(c->progressLine(), "") << "the figures go with the tool";
  EXPECT_FALSE(c->view()->toPlainText().contains("%")) << c->view()->toPlainText().toStdString();
  EXPECT_EQ(win::GetInstanceOutcome(h)->lastLine, "the last words");
}

TEST_F(FiguresTest, AToolKilledWhileShowingFiguresTakesThemAway) {
  ASSERT_NO_FATAL_FAILURE(start("copying", "copying: 50%"));
  ::kill(win::testing::instancePid(h), SIGKILL);
  // A killed tool cannot send the empty line that takes its figures away, so the console has to
  // clear them when it sees the end.
  ASSERT_TRUE(waitFor([&] { return consoleTitled("Finished - figures.exe") != nullptr; }));
  EXPECT_EQ(c->progressLine(), "");
}

TEST_F(ChildTest, TypedLinesGoToTheProgramsInput) {
  const auto h = win::WinExec("cmd.exe /c " + tool("ask.exe") + " echo", 1);
  ASSERT_GE(h, 32);
  auto* c = consoleTitled("ask.exe");
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(waitFor([&] { return c->view()->toPlainText().contains("ready"); }));
  QTest::keyClicks(c->view(), "helo");
  // "helo" becomes "hel", and "lo disk 2" makes it "hello disk 2". The tool receives the line as
  // edited, not the keys one by one.
  QTest::keyClick(c->view(), Qt::Key_Backspace);
  QTest::keyClicks(c->view(), "lo disk 2");
  QTest::keyClick(c->view(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return c->view()->toPlainText().contains("got: hello disk 2"); }))
      << c->view()->toPlainText().toStdString();
  QTest::keyClicks(c->view(), "quit");
  QTest::keyClick(c->view(), Qt::Key_Enter);
  ASSERT_TRUE(waitFor([&] { return c->finished(); }));
  EXPECT_EQ(win::GetInstanceOutcome(h)->exitStatus, 0);
}

TEST_F(ChildTest, EscapeEndsTheLineWithAnEscByte) {
  const auto h = win::WinExec("cmd.exe /c " + tool("ask.exe") + " bytes", 1);
  ASSERT_GE(h, 32);
  auto* c = consoleTitled("ask.exe");
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(waitFor([&] { return c->view()->toPlainText().contains("ready"); }));
  QTest::keyClick(c->view(), Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return c->view()->toPlainText().contains("bytes: 1b"); }))
      << c->view()->toPlainText().toStdString();
  QTest::keyClicks(c->view(), "q");
  // Escape sends what was typed so far, then the byte 1b, and ends the line: q is 71, so the tool
  // reports 71 1b. On an empty line it sends 1b alone.
  QTest::keyClick(c->view(), Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return c->view()->toPlainText().contains("bytes: 71 1b"); }))
      << c->view()->toPlainText().toStdString();
  QTest::keyClicks(c->view(), "quit");
  QTest::keyClick(c->view(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return c->finished(); }));
}

TEST_F(ChildTest, CtrlCInterruptsTheProgram) {
  const std::string marker = hostC("interrupted");
  const auto h = win::WinExec("cmd.exe /c " + tool("wait.exe") + " sigint " + marker, 1);
  ASSERT_GE(h, 32);
  auto* c = consoleTitled("wait.exe");
  ASSERT_NE(c, nullptr);
  // The tool prints this after it has installed its handler; an interrupt before that would end it
  // without the marker file.
  ASSERT_TRUE(waitFor([&] { return c->view()->toPlainText().contains("waiting"); }));
  QTest::keyClick(c->view(), Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return c->finished(); }));
  EXPECT_EQ(Sandbox::readFile(marker), "interrupted");
  // The tool notes the interrupt, restores the default action and raises SIGINT again. It thus
  // dies of the signal, 128 + 2 = 130, and counts as not having run to its end.
  EXPECT_EQ(win::GetInstanceOutcome(h)->exitStatus, 128 + SIGINT);
  EXPECT_FALSE(win::GetInstanceOutcome(h)->ended);
}

struct EndCase {
  const char* mode;
  int status;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.mode; }

class EndWhileRunning : public ChildTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndWhileRunning, ClosingAsksAndYesEndsTheWholeGroup) {
  const std::string pidFile = hostC("pid");
  const auto h = win::WinExec("cmd.exe /c " + tool("busy.exe") + " " + GetParam().mode + " " + pidFile, 1);
  ASSERT_GE(h, 32);
  // The file is written when the mode is ready: after SIGTERM is ignored, or after the child is
  // forked and its own number noted. Closing earlier would test something else.
  ASSERT_TRUE(waitFor([&] { return !Sandbox::readFile(pidFile).empty(); }));
  auto* c = consoleTitled("busy.exe");
  ASSERT_NE(c, nullptr);

  std::vector<std::string> asked;
  // The hook holds this by reference, so changing it later changes the reply to the next question.
  int answer = win::IDNO;
  win::setMessageBoxHook([&](const std::string& text, const std::string&, win::UINT type) {
    asked.push_back(text);
    EXPECT_EQ(type & win::MB_YESNO, win::MB_YESNO);
    return answer;
  });
  QPointer<QWidget> alive(c);
  c->close();
  tavro_test::settle();
  ASSERT_EQ(asked, std::vector<std::string>{"This program is still running. End it?"});
  EXPECT_FALSE(alive.isNull()) << "No keeps the console";
  EXPECT_TRUE(win::testing::instancePid(h) > 0 && win::GetModuleUsage(h) == 1);

  answer = win::IDYES;
  c->close();
  tavro_test::settle();
  EXPECT_TRUE(alive.isNull()) << "Yes closes the console";
  // The console goes at once, but the program may take longer: one that ignores SIGTERM lasts
  // until it is killed, hence the longer limit.
  ASSERT_TRUE(waitFor([&] { return win::GetModuleUsage(h) == 0; }, 6000));
  EXPECT_EQ(win::GetInstanceOutcome(h)->exitStatus, GetParam().status);
  // The leader's end is seen first; the rest of its group may take a moment.
  EXPECT_TRUE(waitFor([] { return win::testing::liveGroups().empty(); }));
  // The "family" mode is the one that writes this file. Its child is a grandchild of this process,
  // so it is looked for by its number.
  const std::string kid = Sandbox::readFile(pidFile + ".child");
  if (!kid.empty()) {
    EXPECT_TRUE(waitFor([&] { return tavro_test::processGone(std::atoi(kid.c_str())); })) << "its child lives on";
  }
}

// A status is 128 plus the signal that ended the program: 143 for SIGTERM, and 137 for SIGKILL
// where SIGTERM is ignored.
INSTANTIATE_TEST_SUITE_P(Programs, EndWhileRunning,
                         ::testing::Values(EndCase{"forever", 128 + SIGTERM}, EndCase{"ignoreterm", 128 + SIGKILL},
                                           EndCase{"family", 128 + SIGTERM}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(ChildTest, ACrashIsAnEndThatDidNotRunThrough) {
  const auto h = win::WinExec("cmd.exe /c " + tool("crash.exe") + " crash", 1);
  ASSERT_GE(h, 32);
  ASSERT_TRUE(waitFor([&] { return consoleTitled("Finished - crash.exe") != nullptr; }));
  const auto o = win::GetInstanceOutcome(h);
  // abort ends the program by a signal, so this is false although the process is gone; the status
  // is 128 + 6 = 134. The line flushed before the crash is still kept.
  EXPECT_FALSE(o->ended);
  EXPECT_EQ(o->exitStatus, 128 + SIGABRT);
  EXPECT_EQ(o->lastLine, "about to crash");
}

TEST_F(ChildTest, AFloodOfOutputKeepsTheViewBounded) {
  const auto h = win::WinExec("cmd.exe /c " + tool("flood.exe") + " flood 16", 1);
  ASSERT_GE(h, 32);
  auto* c = consoleTitled("flood.exe");
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(waitFor([&] { return c->finished(); }, 60000));
  // 16 MB of these short lines are over 300,000, far more than the view may hold. Old lines go and
  // the newest stay, so "end" must still be there.
  EXPECT_LE(c->view()->document()->blockCount(), win::ConsoleView::kMaxLines);
  EXPECT_TRUE(c->view()->toPlainText().endsWith("end\n")) << c->view()->toPlainText().right(80).toStdString();
  EXPECT_EQ(win::GetInstanceOutcome(h)->lastLine, "end");
  EXPECT_EQ(win::GetInstanceOutcome(h)->exitStatus, 0);
}

TEST_F(ChildTest, NoChildProcessIsLeftBehind) {
  const std::string pidFile = hostC("pid");
  const auto h = win::WinExec("cmd.exe /c " + tool("stay.exe") + " forever " + pidFile, 1);
  ASSERT_GE(h, 32);
  ASSERT_TRUE(waitFor([&] { return !Sandbox::readFile(pidFile).empty(); }));
  win::testing::killAll();
  tavro_test::settle();
  EXPECT_TRUE(waitFor([] { return win::testing::liveGroups().empty(); }));
  EXPECT_EQ(win::FindWindow(nullptr, "stay.exe"), nullptr);
  // No process anywhere still has this test program as its parent.
  const std::string me = std::to_string(getpid());
  DIR* d = opendir("/proc");
  ASSERT_NE(d, nullptr);
  std::vector<std::string> kids;
  while (dirent* e = readdir(d)) {
    // Processes are the entries of /proc with a number for a name; the others are skipped.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = Sandbox::readFile(std::string("/proc/") + e->d_name + "/stat");
    // The line reads "number (name) state parent ...", and the name may itself hold blanks or
    // brackets, so the last bracket is the one that closes it. From "12 (a) b) S 7" the rest is "S
    // 7", and the parent is 7.
    auto close = stat.rfind(')');
    // A process can end between the listing and the read, which leaves no text to take apart.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me) kids.push_back(e->d_name);
  }
  closedir(d);
  EXPECT_TRUE(kids.empty()) << "children left: " << kids.size();
}

}  // namespace
