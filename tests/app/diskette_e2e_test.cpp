// Make A: disk from the main window's own button and key, with the real
// pkunzip.exe and pkzip.exe of the build, drive A: a sandbox folder with a
// diskette's capacity, and the PKZIP console answered as an operator would.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "jobs/batchfile.h"
#include "jobs/diskette.h"
#include "jobs/unzipjob.h"
#include "mainwindow/mainform.h"
#include "operator.h"
#include "platform/dos/dos.h"
#include "platform/vcl/application.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/graphics.h"
#include "platform/vcl/menus.h"
#include "platform/win/console.h"
#include "platform/win/testing.h"
#include "platform/win/win.h"
#include "fresh_app.h"
#include "sandbox.h"
#include "settings/settings.h"
#include "main_controls.h"

namespace fs = std::filesystem;
using mainwindow::Tmainform;
using tavro_test::Sandbox;
using tavro_test::ui;

namespace {

// A path that cannot be read counts as not executable, and only the owner's execute bit is looked
// at.
bool executable(const std::string& hostPath) {
  struct stat st {};
  return ::stat(hostPath.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

// Every file below root by its path relative to root, with its bytes.
std::map<std::string, std::string> tree(const std::string& root) {
  // Sorted by path, so two trees compare with == whatever order the folders list their files in.
  // Folders are not recorded themselves: an empty one makes no difference to a comparison.
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = Sandbox::readFile(e.path().string());
  return out;
}

// The operator at the PKZIP console: at each disk prompt the full diskette
// goes to the shelf (disk1, disk2 ...) and Enter is typed into the console;
// the finished console is closed, its last diskette shelved too.
class DisketteChanger {
 public:
  // Looks every 20 ms, but only while an event loop runs. The tests therefore create it before the
  // click or key that starts the command, and it works from inside that call.
  DisketteChanger(std::string floppy, std::string shelf) : floppy_(std::move(floppy)), shelf_(std::move(shelf)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start();
  }
  int disks() const { return shelved_; }
  bool sawPkzip() const { return sawPkzip_; }
  const std::vector<std::string>& problems() const { return problems_; }
  std::string disk(int n, const std::string& name) const { return shelf_ + "/disk" + std::to_string(n) + "/" + name; }

 private:
  void shelve() {
    // Counted up before use, so the first diskette is disk1 and disk(1, ...) finds what was
    // written first.
    const std::string to = shelf_ + "/disk" + std::to_string(++shelved_);
    fs::create_directories(to);
    // Moves the top entries, folders with all they hold, and leaves the floppy folder itself in
    // place and empty for the next volume. A rename does not cross file systems; floppy and shelf
    // both lie under the sandbox root.
    for (auto& e : fs::directory_iterator(floppy_)) fs::rename(e.path(), to + "/" + e.path().filename().string());
  }
  // One look at the consoles, told apart by their titles: a finished PKZIP gives up its last
  // diskette and is closed, a running one is answered when it shows a prompt not yet counted.
  void look() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* console = qobject_cast<win::ConsoleWindow*>(w);
      if (!console || !console->isVisible()) continue;
      if (console->windowTitle() == "Finished - pkzip.exe") {
        sawPkzip_ = true;  // a short run may end between two looks
        shelve();
        // Once closed, the console fails the visibility test above, so its last diskette is not
        // shelved a second time. The return leaves the widget list alone after a close that may
        // have deleted a window in it.
        console->close();
        return;
      }
      if (console->windowTitle() != "pkzip.exe") continue;
      sawPkzip_ = true;
      const QString text = console->view()->toPlainText();
      // Relies on the view keeping its earlier prompts. At the first prompt the count is 1 against
      // 0 answered; later looks find 1 against 1 and pass on, until the second prompt makes it 2.
      if (text.count(QStringLiteral("Insert disk")) <= answered_) continue;
      // Counted before the wait below, which runs the event loop: the timer can call look() again
      // from there, and would otherwise shelve and answer for the same prompt twice.
      ++answered_;
      // The diskette has to be changed before Enter is typed, as PKZIP goes on writing to whatever
      // the floppy folder then holds.
      shelve();
      console->activateWindow();
      // Problems are collected and not asserted here, inside a timer callback; the test checks the
      // list once the command has returned.
      if (!QTest::qWaitForWindowActive(console)) problems_.push_back("the console did not become active");
      QWidget* focused = QApplication::focusWidget();
      // Enter typed now would reach some other widget. The prompt already counts as answered, so
      // it is not tried again.
      if (focused != console->view()) {
        problems_.push_back("the console's view does not have the focus");
        return;
      }
      QTest::keyClick(focused, Qt::Key_Return);
    }
  }

  std::string floppy_, shelf_;
  QTimer timer_;
  // Prompts answered, against diskettes shelved: a finished set of three has two prompts and three
  // diskettes, the last one taken when the console finishes.
  int answered_ = 0;
  int shelved_ = 0;
  bool sawPkzip_ = false;
  std::vector<std::string> problems_;
};

// Each test builds the archive, sets the capacity of A:, opens the form and gives the command.
// That order matters: kitBytes() needs the archive on disk, and the keys go to whatever has the
// focus in the open form.
class DisketteEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = tavro_test::missingForMainWindow({"pkunzip.exe", "pkzip.exe"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    tavro_test::freshApplication(errors);
    // Each box is answered with OK and kept as "caption|text", the form in which the tests compare
    // it.
    win::setMessageBoxHook([this](const std::string& text, const std::string& caption, win::UINT) {
      boxes.push_back(caption + "|" + text);
      return win::IDOK;
    });

    // Copied, not linked: the size test reads the tools' own sizes.
    sb.installTools(true, true, Sandbox::Install::Copy);
    floppy = sb.root() + "/floppy";
    shelf = sb.root() + "/shelf";
    content = sb.root() + "/content";
    Sandbox::writeFile(content + "/readme.txt", "hello class");
    Sandbox::writeFile(content + "/lesson/one.txt", "lesson one");
    Sandbox::writeFile(sb.iniPath(), "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndests=D:\\CLASS\r\n");
  }
  void TearDown() override {
    // The form goes first, while the hooks and the lists they fill still exist; errors and boxes
    // are declared after it and would otherwise be destroyed before it. The message box hook holds
    // this fixture and must not outlive it.
    form.reset();
    win::testing::killAll();
    win::setMessageBoxHook({});
    vcl::Application::instance().setErrorHook({});
    vcl::PopupMenu::setPopupHookForTesting({});
    vcl::Application::instance().resetForTesting();
  }

  std::string archive() const { return sb.drivePath('d') + "/zips/course1.zip"; }
  std::string prog(const std::string& name) const { return sb.prog() + "/" + name; }
  std::string onA(const std::string& name) const { return floppy + "/" + name; }

  void zipContent() {
    Sandbox::makeDirs(fs::path(archive()).parent_path());
    // zip updates an archive that is already there, so entries of an earlier one would stay in it.
    fs::remove(archive());
    ASSERT_EQ(tavro_test::runPeer({"zip", "-q", "-r", archive(), "."}, content).status, 0);
  }
  // The size the command weighs against the free space: tool, batch file and archive. Without a
  // batch file in the program folder the built-in template counts. Throws if the archive or
  // pkunzip.exe is missing, so call it after zipContent().
  std::int64_t kitBytes() const {
    const std::int64_t batch = fs::exists(prog("ribbo.bat")) ? fs::file_size(prog("ribbo.bat"))
                                                             : jobs::batchFileBytes().size();
    return fs::file_size(prog("pkunzip.exe")) + batch + fs::file_size(archive());
  }
  void diskette(std::int64_t capacity) { sb.setDrive('a', floppy, capacity); }

  // The shelved volumes side by side as a split set, read back by our pkunzip
  // to exactly what the archive held.
  void expectSetReadsBack(const DisketteChanger& changer, std::int64_t capacity) {
    const std::string joined = sb.root() + "/joined";
    fs::create_directories(joined);
    // With no diskettes the loop checks nothing, so callers assert the count first.
    for (int n = 1; n <= changer.disks(); ++n) {
      const std::string volume = changer.disk(n, "course1.zip");
      ASSERT_TRUE(fs::exists(volume)) << n;
      // Checks the volume alone; on the first diskette the tool and the batch file take room as
      // well.
      EXPECT_LE(static_cast<std::int64_t>(fs::file_size(volume)), capacity) << n;
      char name[32];
      // In a split set the last volume has the .zip name and the earlier ones are numbered: three
      // diskettes give course1.z01, course1.z02 and course1.zip.
      std::snprintf(name, sizeof name, "course1.z%02d", n);
      fs::copy_file(volume, joined + "/" + (n == changer.disks() ? std::string("course1.zip") : name));
    }
    const std::string out = sb.root() + "/unzipped";
    const tavro_test::Ended r =
        tavro_test::Child({tavro_test::binDir() + "/pkunzip.exe", "-d", "-o", joined + "/course1.zip", out}).finish();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(tree(out), tree(content));
  }

  Tmainform& open() { return app_test::openMainForm(form); }

  // Picks the archive in the list with the mouse; the list keeps the focus.
  void pickArchive(Tmainform& f) {
    ASSERT_NO_FATAL_FAILURE(app_test::clickFirstArchive(f, "course1.zip"));
    // key() types into the focused widget, so F2 reaches the list only if this holds.
    ASSERT_EQ(QApplication::focusWidget(), ui(f).explorerbox1);
  }
  static void key(Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); }

  void expectKitReady(Tmainform& f) {
    // front() is evaluated only when the check fails, and then the list has an entry.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(ui(f).messpan->isVisible());
    EXPECT_EQ(ui(f).messlabel->caption(), jobs::kKitReady);
    // Red marks an archive whose kit was made; the tests of failed runs check that the colour is
    // absent.
    EXPECT_EQ(ui(f).Edit1->Color(), vcl::clRed);
  }

  Sandbox sb;
  std::string floppy, shelf, content;
  std::unique_ptr<Tmainform> form;
  std::vector<std::string> errors, boxes;
};

TEST_F(DisketteEndToEnd, AKitThatFitsLandsAsThreeIdenticalFilesAndASecondRunOverwritesThem) {
  zipContent();
  diskette(kitBytes() + 4096);
  const std::string ini = Sandbox::readFile(sb.iniPath());
  Tmainform& f = open();
  f.jobOptions().afterUnzip = jobs::AfterAction::Close;  // left by the command as it finds it
  pickArchive(f);

  // The checks follow at once, so they rely on the whole command having run by the time the click
  // returns.
  QTest::mouseClick(ui(f).MD, Qt::LeftButton);

  expectKitReady(f);
  EXPECT_EQ(QApplication::focusWidget(), ui(f).messclosebut);
  EXPECT_EQ(Sandbox::readFile(onA("pkunzip.exe")), Sandbox::readFile(prog("pkunzip.exe")));
  EXPECT_TRUE(executable(onA("pkunzip.exe")));
  EXPECT_EQ(Sandbox::readFile(onA("ribbo.bat")), jobs::batchFileBytes());
  // The template is also left in the program folder, which had no batch file before.
  EXPECT_EQ(Sandbox::readFile(prog("ribbo.bat")), jobs::batchFileBytes());
  EXPECT_EQ(Sandbox::readFile(onA("course1.zip")), Sandbox::readFile(archive()));
  EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::Close);
  EXPECT_EQ(Sandbox::readFile(sb.iniPath()), ini);
  EXPECT_FALSE(vcl::Application::instance().Terminated());

  // The tool on the diskette runs and unzips the archive beside it.
  const std::string out = sb.root() + "/unzipped";
  const tavro_test::Ended r = tavro_test::Child({onA("pkunzip.exe"), "-d", "-o", onA("course1.zip"), out}).finish();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(tree(out), tree(content));

  // Again onto the same diskette, over what is there.
  for (const char* name : {"pkunzip.exe", "ribbo.bat", "course1.zip"}) Sandbox::writeFile(onA(name), "stale");
  // Goes to the OK button, which has the focus as checked above.
  key(Qt::Key_Return);  // OK
  ASSERT_FALSE(ui(f).messpan->isVisible());
  QTest::mouseClick(ui(f).MD, Qt::LeftButton);
  expectKitReady(f);
  EXPECT_EQ(Sandbox::readFile(onA("pkunzip.exe")), Sandbox::readFile(prog("pkunzip.exe")));
  EXPECT_TRUE(executable(onA("pkunzip.exe")));
  EXPECT_EQ(Sandbox::readFile(onA("ribbo.bat")), jobs::batchFileBytes());
  EXPECT_EQ(Sandbox::readFile(onA("course1.zip")), Sandbox::readFile(archive()));
}

TEST_F(DisketteEndToEnd, AKitThatDoesNotFitIsSpannedOverSeveralDiskettes) {
  const std::int64_t tool = fs::file_size(prog("pkunzip.exe"));
  const std::int64_t capacity = tool + 64 * 1024;
  // More than the first diskette's room and a whole second one: three at least.
  Sandbox::writeFile(content + "/data/a.bin", Sandbox::noise(capacity / 2, 1));
  // Two diskettes hold at most capacity + 64 KiB of archive, as the tool takes its share of the
  // first. The noise, which does not shrink, comes to about capacity + 200 KiB.
  Sandbox::writeFile(content + "/data/b.bin", Sandbox::noise(capacity / 2 + 200 * 1024, 2));
  zipContent();
  diskette(capacity);
  Sandbox::writeFile(sb.drivePath('c') + "/ribbo/tavrozip/stale.txt", "left by an aborted run");
  Tmainform& f = open();
  pickArchive(f);
  DisketteChanger changer(floppy, shelf);

  key(Qt::Key_F2);

  EXPECT_TRUE(changer.problems().empty()) << changer.problems().front();
  expectKitReady(f);
  ASSERT_GE(changer.disks(), 3);
  EXPECT_EQ(Sandbox::readFile(changer.disk(1, "pkunzip.exe")), Sandbox::readFile(prog("pkunzip.exe")));
  EXPECT_TRUE(executable(changer.disk(1, "pkunzip.exe")));
  EXPECT_EQ(Sandbox::readFile(changer.disk(1, "ribbo.bat")), jobs::batchFileBytes());
  // The whole scratch folder is gone, with the stale file put there before the run.
  EXPECT_FALSE(Sandbox::exists(sb.drivePath('c') + "/ribbo"));
  EXPECT_EQ(win::FindWindow(nullptr, "Finished - pkunzip.exe"), nullptr);

  expectSetReadsBack(changer, capacity);
}

TEST_F(DisketteEndToEnd, AKitExactlyAsLargeAsTheFreeSpaceIsSpanned) {
  zipContent();
  // The boundary: the kit is copied plainly only when the free space is larger than it, not equal.
  const std::int64_t capacity = kitBytes();
  diskette(capacity);
  Tmainform& f = open();
  pickArchive(f);
  DisketteChanger changer(floppy, shelf);

  key(Qt::Key_F2);

  EXPECT_TRUE(changer.problems().empty()) << changer.problems().front();
  expectKitReady(f);
  // Shows that the spanning path was taken; the number of diskettes alone would not, since one may
  // be enough.
  EXPECT_TRUE(changer.sawPkzip());
  ASSERT_GE(changer.disks(), 1);
  EXPECT_EQ(Sandbox::readFile(changer.disk(1, "pkunzip.exe")), Sandbox::readFile(prog("pkunzip.exe")));
  EXPECT_EQ(Sandbox::readFile(changer.disk(1, "ribbo.bat")), jobs::batchFileBytes());
  EXPECT_FALSE(Sandbox::exists(sb.drivePath('c') + "/ribbo"));
  expectSetReadsBack(changer, capacity);
}

TEST_F(DisketteEndToEnd, ADisketteThatFillsUpDuringTheCopiesRaisesTheWriteErrorAndKeepsNoCutFile) {
  zipContent();
  diskette(kitBytes() + 4096);
  Tmainform& f = open();
  pickArchive(f);
  // Someone fills the diskette during the pause, after its free space was read.
  const std::int64_t filler = fs::file_size(prog("pkunzip.exe")) / 2 + 8192;
  // Fires inside the command's pause. The room left is half the tool plus batch and archive, less
  // 4096 bytes, which is too little for pkunzip.exe, the first file copied.
  QTimer::singleShot(50, [&] {
    dos::File file;
    ASSERT_EQ(file.open(onA("filler.bin"), dos::File::Mode::Create), 0);
    ASSERT_EQ(file.write(std::string(filler, 'f').data(), filler), 0);
  });

  key(Qt::Key_F2);

  EXPECT_EQ(errors, std::vector<std::string>{"Tavro|Cannot write file a:\\pkunzip.exe."});
  // The partly written pkunzip.exe has been removed and no further file was begun.
  EXPECT_EQ(tree(floppy), (std::map<std::string, std::string>{{"filler.bin", std::string(filler, 'f')}}));
  EXPECT_TRUE(ui(f).messpan->isVisible());
  EXPECT_EQ(ui(f).messlabel->caption(), jobs::kMakingDisk);
  // After an error the panel keeps its working text and offers no OK button, yet Enter still
  // closes it.
  EXPECT_FALSE(ui(f).messclosebut->isVisible());
  EXPECT_NE(ui(f).Edit1->Color(), vcl::clRed);
  key(Qt::Key_Return);
  EXPECT_FALSE(ui(f).messpan->isVisible());
}

TEST_F(DisketteEndToEnd, AnInvalidDriveAShowsTheBox) {
  zipContent();
  sb.removeDrive('a');
  Tmainform& f = open();
  pickArchive(f);
  QTest::mouseClick(ui(f).MD, Qt::LeftButton);
  EXPECT_EQ(boxes, std::vector<std::string>{"Tavro|The A: drive appears to be invalid"});
  EXPECT_FALSE(ui(f).messpan->isVisible());
  // The drive is checked before the batch file is written to the program folder.
  EXPECT_FALSE(Sandbox::exists(prog("ribbo.bat")));
}

TEST_F(DisketteEndToEnd, ATypedBareNameGetsNoSeparator) {
  zipContent();
  diskette(1457664);
  Tmainform& f = open();
  QTest::mouseClick(ui(f).Edit1, Qt::LeftButton);
  ASSERT_EQ(QApplication::focusWidget(), ui(f).Edit1);
  QTest::keyClicks(QApplication::focusWidget(), "course1.zip");
  ASSERT_EQ(ui(f).Edit1->Text(), "course1.zip");
  QTest::mouseClick(ui(f).MD, Qt::LeftButton);
  // The archive does exist as D:\ZIPS\course1.zip, so only the joined name can be what is not
  // found.
  EXPECT_EQ(ui(f).messlabel->caption(), jobs::kNoArchive);  // D:\ZIPScourse1.zip
  EXPECT_TRUE(fs::is_empty(floppy));
}

TEST_F(DisketteEndToEnd, AMissingPkunzipFailsToOpenItsFile) {
  zipContent();
  // A fixed size, because kitBytes() would throw once pkunzip.exe is removed.
  diskette(1457664 * 4);
  fs::remove(prog("pkunzip.exe"));
  Tmainform& f = open();
  pickArchive(f);
  key(Qt::Key_F2);
  EXPECT_EQ(errors, std::vector<std::string>{"Tavro|Cannot open file " + settings::ProgramFolder() + "pkunzip.exe."});
  EXPECT_EQ(ui(f).messlabel->caption(), jobs::kMakingDisk);
  EXPECT_TRUE(fs::is_empty(floppy));
}

TEST_F(DisketteEndToEnd, AnOwnBatchFileCountsWithItsSizeAndIsCopiedUnchanged) {
  zipContent();
  const std::string own = "@echo off\r\nrem our own install, longer than the template" + std::string(400, '.') + "\r\n";
  Sandbox::writeFile(prog("ribbo.bat"), own);
  // Without pkzip.exe, a kit judged too large shows up as the kNoPkzip message and nothing is
  // written.
  fs::remove(prog("pkzip.exe"));
  diskette(kitBytes());  // the template would have fitted
  Tmainform& f = open();
  pickArchive(f);

  key(Qt::Key_F2);

  EXPECT_EQ(ui(f).messlabel->caption(), jobs::kNoPkzip);
  EXPECT_TRUE(ui(f).messclosebut->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), ui(f).messclosebut);
  EXPECT_NE(ui(f).Edit1->Color(), vcl::clRed);
  EXPECT_TRUE(fs::is_empty(floppy));

  key(Qt::Key_Return);  // OK
  // One byte more than the kit is enough for the plain copy, which does not need pkzip.exe.
  diskette(kitBytes() + 1);
  pickArchive(f);
  key(Qt::Key_F2);
  expectKitReady(f);
  EXPECT_EQ(Sandbox::readFile(onA("ribbo.bat")), own);
  EXPECT_EQ(Sandbox::readFile(prog("ribbo.bat")), own);
}

TEST_F(DisketteEndToEnd, AFailingPkzipIsReportedWithoutTheMarkAndTheScratchTreeGoes) {
  zipContent();
  // One byte short, to send the command to PKZIP.
  diskette(kitBytes() - 1);
  Sandbox::makeDirs(onA("course1.zip"));  // PKZIP cannot create its volume
  Tmainform& f = open();
  f.jobOptions().afterUnzip = jobs::AfterAction::Close;
  pickArchive(f);
  // Needed although the run fails: it closes the finished console.
  DisketteChanger changer(floppy, shelf);

  key(Qt::Key_F2);

  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(ui(f).messlabel->caption().rfind("PKZIP reported an error: ", 0), 0u) << ui(f).messlabel->caption();
  EXPECT_NE(ui(f).messlabel->caption().find("course1.zip"), std::string::npos) << ui(f).messlabel->caption();
  EXPECT_NE(ui(f).Edit1->Color(), vcl::clRed);
  EXPECT_FALSE(Sandbox::exists(sb.drivePath('c') + "/ribbo"));
  // A failed run drops the Close action, where a successful one leaves it set, so the application
  // stays open with the report.
  EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None);
  EXPECT_FALSE(vcl::Application::instance().Terminated());
}

TEST_F(DisketteEndToEnd, F2WorksWhetherItsMenuItemIsHiddenOrShown) {
  zipContent();
  diskette(kitBytes() + 4096);
  Tmainform& f = open();
  pickArchive(f);
  ASSERT_FALSE(ui(f).PopupMenu1->find("CopytoA")->visible);

  key(Qt::Key_F2);
  expectKitReady(f);
  EXPECT_TRUE(Sandbox::exists(onA("course1.zip")));

  key(Qt::Key_Return);  // OK
  // Emptied so that the last check cannot pass on the file from the first run.
  fs::remove_all(floppy);
  fs::create_directories(floppy);
  pickArchive(f);
  const QRect cell = ui(f).explorerbox1->visualItemRect(ui(f).explorerbox1->item(0));
  // Opening the menu over an archive is what makes its item visible; the focus has to be on the
  // list again before F2 is typed.
  QTest::mouseClick(ui(f).explorerbox1->viewport(), Qt::RightButton, {}, cell.center());
  ASSERT_TRUE(ui(f).PopupMenu1->find("CopytoA")->visible);
  ASSERT_EQ(QApplication::focusWidget(), ui(f).explorerbox1);

  key(Qt::Key_F2);
  expectKitReady(f);
  EXPECT_EQ(Sandbox::readFile(onA("course1.zip")), Sandbox::readFile(archive()));
}

}  // namespace
