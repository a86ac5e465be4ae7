// The unzip job from the main window's own controls and keys, with the real
// pkunzip.exe of the build unzipping a real archive.
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jobs/unzipjob.h"
#include "mainwindow/mainform.h"
#include "operator.h"
#include "platform/dos/dos.h"
#include "platform/dos/handed.h"
#include "platform/vcl/application.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/graphics.h"
#include "platform/vcl/menus.h"
#include "platform/win/testing.h"
#include "platform/win/win.h"
#include "fresh_app.h"
#include "course_archive.h"
#include "sandbox.h"
#include "settings/settings.h"
#include "main_controls.h"

namespace fs = std::filesystem;
using mainwindow::Tmainform;
using tavro_test::Sandbox;
using tavro_test::ui;

namespace {

// Drives the main window in-process through its buttons, keys and mouse against a temporary
// sandbox, while the built pkunzip.exe does the unzipping. A test opens the form, picks the
// archive, which fills Edit1, and starts a job by a click or key press that returns after the job
// has ended. Whatever must happen during a run is therefore put on a timer beforehand and fires
// inside the job's wait. Afterwards come the checks: files on disk, Edit1's colour, the message
// panel, and whether the application terminated or asked for a shutdown. The application and the
// shutdown counter outlive a test, so the first is reset and the second compared with its starting
// value.
enum class After { None, Close, Shutdown };

class UnzipEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = tavro_test::missingForMainWindow({"pkunzip.exe"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    tavro_test::freshApplication(errors);

    sb.installTools();
    makeArchive(d("zips/course1.zip"));
    // The destination is also the Delete First folder, so this file tells whether the delete step
    // ran: gone after a normal job, still there when the step was skipped or the job was refused
    // before it.
    Sandbox::writeFile(d("class/stale.txt"), "from the last class");
    Sandbox::writeFile(sb.iniPath(),
                       "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndests=D:\\CLASS\r\ndeletes=D:\\CLASS\r\n");
  }
  void TearDown() override {
    // The window goes first, while the application it was built on is still set up. The
    // application is a singleton that outlives the fixture, so hooks or a termination left in it
    // would reach the next test.
    form.reset();
    vcl::Application::instance().setErrorHook({});
    vcl::PopupMenu::setPopupHookForTesting({});
    vcl::Application::instance().resetForTesting();
  }

  std::string d(const std::string& rel) const { return sb.drivePath('d') + "/" + rel; }

  void makeArchive(const std::string& zipPath) { app_test::makeCourseArchive(sb, zipPath); }

  Tmainform& open() { return app_test::openMainForm(form); }

  // Picks the archive in the list as the operator would, with the mouse.
  void pickArchive(Tmainform& f, const std::string& expected = "D:\\ZIPS\\course1.zip") {
    // A fatal failure inside a helper ends just that helper. The wrapper ends this method too, so
    // that Edit1 is not compared after a click that did not work.
    ASSERT_NO_FATAL_FAILURE(app_test::clickFirstArchive(f, "course1.zip"));
    ASSERT_EQ(ui(f).Edit1->Text(), expected);
    // Some tests send Enter to whichever widget has the focus, so the list must hold it when this
    // returns.
    ui(f).explorerbox1->setFocus();
  }

  // Host folder behind a DOS path, whatever letter case the job created it in.
  static std::string host(const std::string& dosPath) { return dos::toHost(dosPath).path; }

  std::string shutdownLogAfterWait(int lines) const {
    // Waits at most 100 times 30 ms, about 3 seconds. Counting line ends means a half-written line
    // is not taken for a whole one. After the last try the log is returned as it stands, so that
    // the caller's own check fails and prints it instead of hanging.
    for (int i = 0; i < 100; ++i) {
      std::string log = sb.shutdownLog();
      if (std::count(log.begin(), log.end(), '\n') >= lines) return log;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return sb.shutdownLog();
  }

  // Called once the job has returned: a shutdown it asked for was asked for
  // by then, though the recorder writes its line a moment later.
  void expectAfter(After after) {
    // Checked both ways: a job that closes must not ask for a shutdown, and one that asks for a
    // shutdown must not terminate the application. After::None expects neither.
    const bool terminated = vcl::Application::instance().Terminated();
    EXPECT_EQ(terminated, after == After::Close);
    const bool shutDown = after == After::Shutdown;
    EXPECT_EQ(win::testing::exitWindowsCalls(), shutdownsAtStart + (shutDown ? 1 : 0));
    if (shutDown) {
      const std::string log = shutdownLogAfterWait(1);
      // Exactly one line, where the wait above accepts one or more: a command run twice would give
      // 2 here.
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
  }

  Sandbox sb;
  std::unique_ptr<Tmainform> form;
  std::vector<std::string> errors;
  // Taken when the fixture is constructed, before the test's own jobs. The counter belongs to the
  // process and may already hold shutdowns of earlier tests, so expectAfter looks for this value
  // plus 1 or plus 0.
  const std::uint64_t shutdownsAtStart = win::testing::exitWindowsCalls();
};

// One way to start a job. start returns after the whole job has run, so the checks can follow it
// directly; skipsDelete is true for the ways that hold Alt, after which stale.txt must still
// exist.
struct Way {
  const char* name;
  std::function<void(Tmainform&)> start;
  After after;
  bool skipsDelete;
};

void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

class UnzipEachWay : public UnzipEndToEnd, public ::testing::WithParamInterface<Way> {};

TEST_P(UnzipEachWay, UnzipsTheArchiveIntoTheDestination) {
  const Way& way = GetParam();
  Tmainform& f = open();
  pickArchive(f);

  way.start(f);

  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(ui(f).messpan->isVisible()) << ui(f).messlabel->caption();
  EXPECT_EQ(Sandbox::readFile(host("d:\\class\\readme.txt")), "hello class");
  EXPECT_EQ(Sandbox::readFile(host("d:\\class\\lesson\\one.txt")), "lesson one");
  EXPECT_EQ(Sandbox::exists(host("d:\\class\\stale.txt")), way.skipsDelete);
  // Read through a new settings object, not from the window, to show that the job stored the
  // archive it unzipped.
  EXPECT_EQ(settings::SettingsFile().ReadValue(settings::kMainSection, "thefile"), "D:\\ZIPS\\course1.zip");
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clRed);
  // The after-action belongs to one job. Left set, it would make a later plain Enter close the
  // window or shut down the machine.
  EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None);
  expectAfter(way.after);
}

// The modifiers combine: Shift asks for a close, Shift with Ctrl for a shutdown instead, and Alt
// skips Delete First whatever else is held. Shift+Ctrl+Alt+Enter thus keeps stale.txt and asks for
// a shutdown.
void key(Tmainform& f, Qt::KeyboardModifiers mods) { QTest::keyClick(ui(f).explorerbox1, Qt::Key_Return, mods); }

INSTANTIATE_TEST_SUITE_P(
    Ways, UnzipEachWay,
    ::testing::Values(
        Way{"UnzipButton", [](Tmainform& f) { ui(f).getbutton->click(); }, After::None, false},
        Way{"UnzipAndCloseButton", [](Tmainform& f) { ui(f).UC->click(); }, After::Close, false},
        Way{"UnzipAndShutdownButton", [](Tmainform& f) { ui(f).US->click(); }, After::Shutdown, false},
        Way{"DoubleClick",
            [](Tmainform& f) {
              const QRect cell = ui(f).explorerbox1->visualItemRect(ui(f).explorerbox1->item(0));
              QTest::mouseDClick(ui(f).explorerbox1->viewport(), Qt::LeftButton, {}, cell.center());
            },
            After::None, false},
        Way{"DoubleClickWithAltHeld",
            [](Tmainform& f) {
              const QRect cell = ui(f).explorerbox1->visualItemRect(ui(f).explorerbox1->item(0));
              // Alt goes down as a key event of its own, and the double click carries the modifier
              // as well. The release comes after the job has returned, so Alt is held for the
              // whole run.
              QTest::keyPress(ui(f).explorerbox1, Qt::Key_Alt, Qt::AltModifier);
              QTest::mouseDClick(ui(f).explorerbox1->viewport(), Qt::LeftButton, Qt::AltModifier, cell.center());
              QTest::keyRelease(ui(f).explorerbox1, Qt::Key_Alt);
            },
            After::None, true},
        Way{"Enter", [](Tmainform& f) { key(f, Qt::NoModifier); }, After::None, false},
        Way{"ShiftEnter", [](Tmainform& f) { key(f, Qt::ShiftModifier); }, After::Close, false},
        Way{"ShiftCtrlEnter", [](Tmainform& f) { key(f, Qt::ShiftModifier | Qt::ControlModifier); },
            After::Shutdown, false},
        Way{"AltEnter", [](Tmainform& f) { key(f, Qt::AltModifier); }, After::None, true},
        Way{"ShiftAltEnter", [](Tmainform& f) { key(f, Qt::ShiftModifier | Qt::AltModifier); }, After::Close,
            true},
        Way{"ShiftCtrlAltEnter",
            [](Tmainform& f) { key(f, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier); },
            After::Shutdown, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The Shutdown command runs while the job still holds its lock: it gets
// neither the lock's descriptor nor what Tavro hands its tools and itself
// inherited.
TEST_F(UnzipEndToEnd, TheShutdownCommandGetsNeitherTheJobLockNorAHandedVariable) {
  // Replaces the sandbox's recorder with one that also lists its shell's open descriptors and its
  // environment. The listing shows where a descriptor leads, so an inherited lock would appear by
  // its file name. The environment is printed last, so once PATH is seen the listing is complete.
  Sandbox::writeFile(sb.root() + "/shutdown-recorder",
                     "#!/bin/sh\n{ echo \"shutdown $*\"; ls -l /proc/$$/fd; env; } >> '" + sb.root() +
                         "/shutdown.log'\n");
  // Set in this process, so the job starts with the variable as if inherited from a parent. It is
  // removed straight after the click, before a failed assertion below could return and leave it to
  // later tests.
  ASSERT_EQ(::setenv(dos::kCheckedVariable, "1:2:3:4:5.6", 1), 0);
  Tmainform& f = open();
  pickArchive(f);
  ui(f).US->click();
  ::unsetenv(dos::kCheckedVariable);

  ASSERT_EQ(win::testing::exitWindowsCalls(), shutdownsAtStart + 1);
  std::string log;
  // The leading line end makes this match the variable PATH itself and not a longer name that ends
  // in PATH. The wait is bounded at about 3 seconds.
  for (int i = 0; i < 100 && log.find("\nPATH=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    log = sb.shutdownLog();
  }
  ASSERT_NE(log.find("\nPATH="), std::string::npos) << "the recorder wrote no environment: " << log;
  EXPECT_EQ(log.find(fs::path(win::JobLockFile()).filename().string()), std::string::npos) << log;
  EXPECT_EQ(log.find("TAVRO_ARCHIVE"), std::string::npos) << log;
}

// An archive whose host name is not UTF-8 is listed as Windows-1252, picked
// with the mouse and unzipped from that very file.
TEST_F(UnzipEndToEnd, AnArchiveNamedInWindows1252IsListedAndUnzipped) {
  // The byte E9 is é in Windows-1252 but is not valid UTF-8 before a dot. The list holds UTF-8
  // text in lower case, so the name reads as "caf", C3 A9, ".zip", and the job must get from that
  // text back to the file with the single byte.
  fs::rename(d("zips/course1.zip"), d("zips/Caf\xE9.zip"));
  Tmainform& f = open();
  ASSERT_EQ(ui(f).explorerbox1->Count(), 1);
  ASSERT_EQ(ui(f).explorerbox1->Item(0), "caf\xC3\xA9.zip");
  const QRect cell = ui(f).explorerbox1->visualItemRect(ui(f).explorerbox1->item(0));
  QTest::mouseClick(ui(f).explorerbox1->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_EQ(ui(f).Edit1->Text(), "D:\\ZIPS\\caf\xC3\xA9.zip");

  ui(f).getbutton->click();

  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(ui(f).messpan->isVisible()) << ui(f).messlabel->caption();
  EXPECT_EQ(Sandbox::readFile(host("d:\\class\\readme.txt")), "hello class");
  EXPECT_FALSE(Sandbox::exists(host("d:\\class\\stale.txt")));
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clRed);
}

TEST_F(UnzipEndToEnd, UnzipToAWritesTheArchiveOntoTheDiskette) {
  sb.setDrive('a', sb.root() + "/floppy", 1457664);
  Tmainform& f = open();
  pickArchive(f);

  QTest::keyClick(ui(f).explorerbox1, Qt::Key_F3);

  EXPECT_EQ(Sandbox::readFile(sb.root() + "/floppy/readme.txt"), "hello class");
  // Unzipping to the diskette leaves the configured destination alone, Delete First included.
  EXPECT_TRUE(Sandbox::exists(host("d:\\class\\stale.txt")));
  EXPECT_TRUE(f.jobOptions().unzipToA);
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clRed);
}

TEST_F(UnzipEndToEnd, ADamagedArchiveReportsTheErrorAndNeitherClosesNorShutsDown) {
  Sandbox::writeFile(d("zips/course1.zip"), "this is not a zip archive at all");
  Tmainform& f = open();

  for (vcl::Button* b : {ui(f).UC, ui(f).US}) {
    SCOPED_TRACE(b->caption());
    pickArchive(f);
    // A known colour before each round, so that the check for red below speaks of this job and not
    // of an earlier state.
    ui(f).Edit1->setColor(vcl::clWhite);

    b->click();

    EXPECT_TRUE(ui(f).messpan->isVisible());
    EXPECT_EQ(ui(f).messlabel->caption().rfind("PKUNZIP reported an error: ", 0), 0u) << ui(f).messlabel->caption();
    EXPECT_GT(ui(f).messlabel->caption().size(), std::string("PKUNZIP reported an error: ").size());
    // The tool's own error, not a progress line that came out later.
    EXPECT_EQ(ui(f).messlabel->caption().find("Searching ZIP"), std::string::npos) << ui(f).messlabel->caption();
    EXPECT_NE(ui(f).messlabel->caption().find("course1.zip"), std::string::npos) << ui(f).messlabel->caption();
    EXPECT_NE(ui(f).Edit1->Color(), vcl::clRed);
    EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None);
    // Closes the panel, so that in the second round a visible panel can only come from that
    // round's own failure.
    ui(f).messclosebut->click();
  }
  EXPECT_FALSE(Sandbox::exists(host("d:\\class\\readme.txt")));
  expectAfter(After::None);
}

TEST_F(UnzipEndToEnd, ShiftEnterWithoutTheToolReportsAndTheWindowStays) {
  fs::remove(sb.prog() + "/pkunzip.exe");
  Tmainform& f = open();
  pickArchive(f);

  QTest::keyClick(ui(f).explorerbox1, Qt::Key_Return, Qt::ShiftModifier);

  EXPECT_TRUE(ui(f).messpan->isVisible());
  EXPECT_EQ(ui(f).messlabel->caption(), "Pkunzip.exe must be in the same folder as Tavro.exe to continue");
  EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None);
  EXPECT_TRUE(f.isVisible());
  // The missing tool must be noticed before Delete First runs; otherwise the class would be
  // emptied with nothing to put in its place.
  EXPECT_TRUE(Sandbox::exists(host("d:\\class\\stale.txt")));
  expectAfter(After::None);
}

TEST_F(UnzipEndToEnd, AShutdownAskedForDuringTheRunIsRefusedAndTheJobEndsAsStarted) {
  Tmainform& f = open();
  pickArchive(f);
  std::vector<std::string> during;
  // Runs on the first pass of the tool runner's wait.
  QTimer::singleShot(0, &f, [&] {
    // Both requests are made inside the job that the click below starts. The captions are
    // collected here, at the moment of refusal, and compared once the job is over.
    ui(f).US->click();
    during.push_back(ui(f).messlabel->caption());
    QTest::keyClick(ui(f).explorerbox1, Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier);
    during.push_back(ui(f).messlabel->caption());
  });

  ui(f).getbutton->click();

  EXPECT_EQ(during, std::vector<std::string>(2, "Please wait until the current job has finished"));
  EXPECT_EQ(Sandbox::readFile(host("d:\\class\\readme.txt")), "hello class");
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clRed);
  EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None);
  // The running job was started without an after-action, so this also shows that the refused
  // shutdown was not taken over by it.
  expectAfter(After::None);
}

TEST_F(UnzipEndToEnd, ASaveRefusedDuringTheRunDropsTheRunningJobsClose) {
  Tmainform& f = open();
  pickArchive(f);
  // On the first pass of the wait: the panel opened, its destination
  // emptied, and Save pressed, which refuses and drops the after-action.
  QTimer::singleShot(0, &f, [&] {
    QTest::mouseClick(ui(f).config, Qt::LeftButton);
    ui(f).destedit->setFocus();
    ui(f).destedit->selectAll();
    QTest::keyClick(ui(f).destedit, Qt::Key_Backspace);
    // With the configuration panel open this button saves instead of starting an unzip.
    QTest::mouseClick(ui(f).getbutton, Qt::LeftButton);
  });

  QTest::keyClick(ui(f).explorerbox1, Qt::Key_Return, Qt::ShiftModifier);

  EXPECT_EQ(ui(f).messlabel->caption(), "Invalid Source Location and/or Destination Location");
  EXPECT_EQ(Sandbox::readFile(host("d:\\class\\readme.txt")), "hello class");
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clRed);
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None);
  expectAfter(After::None);
}

TEST_F(UnzipEndToEnd, TheAltKeyIsTrackedDuringTheRun) {
  Tmainform& f = open();
  pickArchive(f);
  bool held = false;
  QTimer::singleShot(0, &f, [&] {
    QTest::keyPress(ui(f).explorerbox1, Qt::Key_Alt, Qt::AltModifier);
    // Read between press and release, because the release clears the flag again before the job
    // returns.
    held = f.jobOptions().skipDelete;
    QTest::keyRelease(ui(f).explorerbox1, Qt::Key_Alt);
  });

  ui(f).getbutton->click();

  EXPECT_TRUE(held);
  EXPECT_FALSE(f.jobOptions().skipDelete);
  EXPECT_EQ(Sandbox::readFile(host("d:\\class\\readme.txt")), "hello class");
}

TEST_F(UnzipEndToEnd, TheJobsWriteOfTheArchiveLeavesEveryOtherByteOfTheSettingsFile) {
  // Another PC's history in Windows-1252 with LF line ends, and a comment.
  const std::string main = "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndests=D:\\CLASS\r\ndeletes=D:\\CLASS\r\n";
  // The bytes E9, 93 and 94 are not valid UTF-8 here, and these lines end in LF while the main
  // section uses CRLF. Decoding and re-encoding the file, or evening out its line ends, would
  // therefore change it.
  const std::string others = "; kept by hand\n[Folders]\n1=d:\\caf\xE9\n2=d:\\\x93quoted\x94\n";
  Sandbox::writeFile(sb.iniPath(), main + others);
  Tmainform& f = open();
  pickArchive(f);

  QTest::mouseClick(ui(f).getbutton, Qt::LeftButton);

  EXPECT_EQ(Sandbox::readFile(host("d:\\class\\readme.txt")), "hello class");
  // The new key goes at the end of its own section, ahead of the comment and the next section,
  // with the CRLF of the lines above it.
  EXPECT_EQ(Sandbox::readFile(sb.iniPath()), main + "thefile=D:\\ZIPS\\course1.zip\r\n" + others);
}

TEST_F(UnzipEndToEnd, TheRememberedArchiveIsOfferedByTheNextStart) {
  Tmainform& f = open();
  pickArchive(f);
  ui(f).getbutton->click();
  // Destroys the first window, so the second one can get the archive's name from the settings file
  // alone; nothing is picked in it.
  form.reset();

  Tmainform& again = open();
  EXPECT_EQ(ui(again).Edit1->Text(), "D:\\ZIPS\\course1.zip");
  ui(again).getbutton->click();
  EXPECT_EQ(Sandbox::readFile(host("d:\\class\\readme.txt")), "hello class");
}

// The program of a started tool once it has become pkunzip.exe itself.
pid_t runningPkunzip() {
  // A group's id is the process id of its leader. Between fork and exec that process still bears
  // this test's name, so comparing the name avoids a signal before pkunzip has started. A process
  // that has already gone has no comm file and is passed over; 0 means none was found.
  for (pid_t group : win::testing::liveGroups()) {
    std::ifstream comm("/proc/" + std::to_string(group) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "pkunzip.exe") return group;
  }
  return 0;
}

TEST_F(UnzipEndToEnd, AToolStoppedBySigtermIsAFailureWithoutTheRedMarkOrTheAfterAction) {
  // The first disk of a spanned set on a diskette: pkunzip waits at its disk
  // prompt, and the operator's typing never comes.
  sb.setDrive('a', sb.root() + "/floppy", 1457664);
  Sandbox::writeFile(sb.root() + "/floppy/course1.zip", std::string("PK\x07\x08", 4) + "the first disk of a set");
  // Must come before open(), which fills the list from the sources folder; the archive then
  // appears as A:\course1.zip.
  settings::SettingsFile().WriteValue(settings::kMainSection, "sources", "A:\\");
  Tmainform& f = open();
  pickArchive(f, "A:\\course1.zip");
  pid_t stopped = 0;
  QTimer poll;
  // Ticks inside the job's wait. Once a process has been signalled, stopped is no longer 0 and
  // later ticks do nothing, so the signal goes out once.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (stopped != 0) return;
    stopped = runningPkunzip();
    if (stopped != 0) ::kill(stopped, SIGTERM);
  });
  poll.start(20);
  QTimer::singleShot(20000, &f, [] { win::testing::killAll(); });  // never hang the suite

  // Shift+Enter: unzip and close.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ShiftModifier);

  ASSERT_NE(stopped, 0) << "pkunzip never ran: " << ui(f).messlabel->caption();
  EXPECT_TRUE(ui(f).messpan->isVisible());
  EXPECT_EQ(ui(f).messlabel->caption(), "PKUNZIP reported an error: it was stopped by signal 15 (SIGTERM)");
  EXPECT_NE(ui(f).Edit1->Color(), vcl::clRed);
  EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None);
  EXPECT_TRUE(errors.empty()) << errors.front();
  expectAfter(After::None);
}

struct AfterWay {
  const char* name;
  // A pointer to member, because the cases are built before a window exists; the test applies it
  // to the controls of the form it opened.
  vcl::Button* tavro_test::MainControls::*button;
  After after;
};

void PrintTo(const AfterWay& w, std::ostream* os) { *os << w.name; }

class UnzipWithWarnings : public UnzipEndToEnd, public ::testing::WithParamInterface<AfterWay> {
 protected:
  // An archive whose one odd name pkunzip makes safe: every entry is dealt
  // with, one with a warning.
  void makeWarningArchive(const std::string& zipPath) {
    Sandbox::makeDirs(fs::path(zipPath).parent_path());
    // Python's zipfile stores the control character in the name as given. Mode 'w' replaces the
    // archive that SetUp made at the same path.
    const tavro_test::Ended made = tavro_test::runPeer({"python3", "-c",
                                                         "import sys, zipfile\n"
                                                         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                         "    z.writestr('readme.txt', 'hello class')\n"
                                                         "    z.writestr('odd\\x01name.txt', 'odd')",
                                                         zipPath});
    ASSERT_EQ(made.status, 0) << made.err;
  }
};

TEST_P(UnzipWithWarnings, IsDoneMarkedRedAndRunsTheAfterAction) {
  makeWarningArchive(d("zips/course1.zip"));
  // The fixture is what it claims: the tool itself ends with status 1.
  const std::string scratch = sb.root() + "/scratch";
  Sandbox::makeDirs(scratch);
  // Unzips into a scratch folder, so that the class folder and its stale file are untouched when
  // the window's job starts.
  const tavro_test::Ended direct =
      tavro_test::Child({sb.prog() + "/pkunzip.exe", "-d-o", d("zips/course1.zip"), scratch}).finish();
  ASSERT_EQ(direct.signal, 0);
  ASSERT_EQ(direct.status, 1) << "not a warnings-only run";

  Tmainform& f = open();
  pickArchive(f);
  QTest::mouseClick(ui(f).*GetParam().button, Qt::LeftButton);

  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(ui(f).messpan->isVisible()) << ui(f).messlabel->caption();
  EXPECT_EQ(Sandbox::readFile(host("d:\\class\\readme.txt")), "hello class");
  // The character with code 1 in the entry's name has become an underscore.
  EXPECT_EQ(Sandbox::readFile(host("d:\\class\\odd_name.txt")), "odd");
  EXPECT_FALSE(Sandbox::exists(host("d:\\class\\stale.txt")));
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clRed);
  EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None);
  expectAfter(GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Ways, UnzipWithWarnings,
                         ::testing::Values(AfterWay{"UnzipAndClose", &tavro_test::MainControls::UC, After::Close},
                                           AfterWay{"UnzipAndShutdown", &tavro_test::MainControls::US,
                                                    After::Shutdown}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnzipEndToEnd, ALongFailureTextShowsAsWholeLinesAndTheToolsLineEndsInAnEllipsis) {
  Sandbox::writeFile(d("zips/course1.zip"), "this is not a zip archive at all");
  Tmainform& f = open();
  pickArchive(f);

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

  ASSERT_TRUE(ui(f).messpan->isVisible());
  const std::string lead = "PKUNZIP reported an error: ";
  ASSERT_EQ(ui(f).messlabel->caption().rfind(lead, 0), 0u) << ui(f).messlabel->caption();
  const QFontMetrics fm(ui(f).messlabel->font());
  const QSize label = ui(f).messlabel->size();
  // Lays the text out in a height of 100 lines, where nothing is cut, to count the lines it needs.
  // With two or fewer the ellipsis checked below would have no reason to appear.
  ASSERT_GT(vcl::wholeLines(QString::fromStdString(ui(f).messlabel->caption()), ui(f).messlabel->font(),
                            QSize(label.width(), 100 * fm.height()))
                .size(),
            2)
      << "the fixture's text must need more than the panel's two lines";

  const QStringList shown = ui(f).messlabel->shownLines();
  ASSERT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown.front().startsWith(QString::fromStdString(lead).trimmed())) << shown.front().toStdString();
  EXPECT_TRUE(shown.back().endsWith(QChar(0x2026))) << shown.back().toStdString();

  // Between the second line and the OK button the panel shows only its own
  // colour: no sliver of a third line.
  const QImage panel = ui(f).messpan->grab().toImage();
  // The part of the label under its two lines: with a line height of 16 and a label 40 high, rows
  // 32 to 39. It must not be empty, or the loops would check no pixel at all.
  const QRect below(ui(f).messlabel->x(), ui(f).messlabel->y() + 2 * fm.height(), label.width(),
                    label.height() - 2 * fm.height());
  ASSERT_FALSE(below.isEmpty());
  const QColor aqua = vcl::toQColor(vcl::clAqua);
  for (int y = below.top(); y <= below.bottom(); ++y)
    for (int x = below.left(); x <= below.right(); ++x)
      ASSERT_EQ(panel.pixelColor(x, y), aqua) << "at " << x << "," << y;
}

}  // namespace

namespace {

// The morning's Enter over yesterday's class, Delete First the class itself:
// the red mark, and exactly the tree a fresh unzip makes, with what did not
// change left where it was.
TEST_F(UnzipEndToEnd, EnterRefreshesYesterdaysClassInPlace) {
  const std::string outside = sb.root() + "/outside";
  Sandbox::writeFile(outside + "/secret.txt", "outside");
  Tmainform& f = open();
  pickArchive(f);
  key(f, Qt::NoModifier);
  ASSERT_EQ(ui(f).Edit1->Color(), vcl::clRed);
  const std::string cls = host("d:\\class");
  const std::string readme = cls + "/readme.txt";
  struct stat kept;
  ASSERT_EQ(::stat(readme.c_str(), &kept), 0);
  const int held = ::open(readme.c_str(), O_RDONLY | O_CLOEXEC);  // its inode cannot come back for a new file
  ASSERT_GE(held, 0);
  // "lesson 1!!" and "lesson one" are both 10 bytes long, so the size alone does not show that
  // this file was changed.
  Sandbox::writeFile(cls + "/lesson/one.txt", "lesson 1!!");
  Sandbox::writeFile(cls + "/lesson/notes.txt", "a student's");
  // A link out of the class: the refresh must remove the link itself and leave the folder behind
  // it, with secret.txt, alone.
  fs::create_directory_symlink(outside, cls + "/door");

  pickArchive(f);
  key(f, Qt::NoModifier);

  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(ui(f).messpan->isVisible()) << ui(f).messlabel->caption();
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clRed);
  std::vector<std::string> names;
  // The iterator does not follow links to folders, so a surviving door would add one name here and
  // nothing from outside.
  for (const auto& e : fs::recursive_directory_iterator(cls)) names.push_back(fs::relative(e.path(), cls).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"lesson", "lesson/one.txt", "readme.txt"}));
  EXPECT_EQ(Sandbox::readFile(cls + "/lesson/one.txt"), "lesson one");
  struct stat now;
  ASSERT_EQ(::stat(readme.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, kept.st_ino) << "readme.txt was written again";
  ::close(held);
  EXPECT_EQ(Sandbox::readFile(outside + "/secret.txt"), "outside");
}

}  // namespace
