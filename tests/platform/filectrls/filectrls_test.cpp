/*
 * Drives the directory list box and the drive combo box against a sandbox that maps DOS drives to
 * host folders. A test moves a control by call, key or double click, then compares four views of
 * the result: the control's lower-case path, its rows, the DOS working directory in the host's
 * spelling, and the host's own getcwd. The working directory is shared by the whole process and
 * remembered per drive, so the order of ChDir calls before a control is built or moved decides
 * what is expected. Change events are counted to show that a refused or needless move fires none.
 */
#include "platform/vcl/filectrls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/vcl/application.h"
#include "sandbox.h"

namespace {

using tavro_test::Sandbox;
using vcl::TDirectoryListBox;
using vcl::TDriveComboBox;

// The directory the process is really in, to check that the DOS view and the host agree. Empty if
// getcwd fails.
std::string hostCwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::vector<std::string> rows(const TDirectoryListBox& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->text().toStdString());
  return out;
}

// Gives -1 when no row has this text, which dblClickRow turns into a failure.
int rowOf(const TDirectoryListBox& list, const std::string& text) {
  for (int i = 0; i < list.count(); ++i)
    if (list.item(i)->text().toStdString() == text) return i;
  return -1;
}

class FileCtrlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mixed-case names, so that a lower-case path in a test shows that lookup ignores case and a
    // result shows which spelling it uses.
    for (const char* d : {"/c/Work/Sub", "/c/Work/Other", "/c/Tools", "/d/Proj/Src", "/d/Notes"})
      Sandbox::makeDirs(sb.root() + d);
    // Start on c:'s root, not in the build folder the test was run from.
    ASSERT_TRUE(dos::ChDir("c:\\"));
  }

  // A list on c:\work whose change events are counted.
  void onWork(TDirectoryListBox& list) {
    // The move comes before the handler is set, so it is not counted. It also makes c:\work the
    // working directory, and tests that need another one change it afterwards. A failed ASSERT
    // leaves only this helper, not the test that called it.
    ASSERT_TRUE(list.setDirectory("c:\\work"));
    list.onChange = [this, &list] {
      ++changes;
      seen.push_back(list.Directory());
    };
  }

  // Mouse, key and drawing tests need a window on screen with its rows laid out.
  void showList(TDirectoryListBox& list) {
    list.resize(145, 151);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  }

  void dblClickRow(TDirectoryListBox& list, int row) {
    ASSERT_GE(row, 0);
    // visualItemRect is in viewport coordinates, so the click goes to the viewport and not to the
    // list itself.
    const QPoint at = list.visualItemRect(list.item(row)).center();
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, at);
  }

  // GoogleTest builds a new fixture for each test, so the sandbox, the count and the folders seen
  // start fresh.
  Sandbox sb;
  int changes = 0;
  std::vector<std::string> seen;
};

TEST_F(FileCtrlsTest, StartsAtTheWorkingDirectory) {
  ASSERT_TRUE(dos::ChDir("d:\\proj\\src"));
  TDirectoryListBox list;
  EXPECT_EQ(list.Directory(), "d:\\proj\\src");
  EXPECT_EQ(list.Drive(), 'd');
  // The rows are the drive root, each folder on the path and then the subfolders of the last. Src
  // has none, so the current folder is the last row.
  EXPECT_EQ(rows(list), (std::vector<std::string>{"d:\\", "proj", "src"}));
  EXPECT_EQ(list.currentFolderRow(), 2);
  EXPECT_EQ(list.currentRow(), 2);
}

TEST_F(FileCtrlsTest, DirectoryIsTheLowerCaseFormOfTheHostFolder) {
  // Letters outside ASCII must be matched and lowered as well, not just A to Z.
  Sandbox::makeDirs(sb.drivePath('c') + "/Work/ÄRGER Stück/MiXeD");
  struct Case {
    const char* asked;
    const char* directory;
    const char* currentDir;
  } cases[] = {
      {"c:\\work\\ärger stück\\mixed", "c:\\work\\ärger stück\\mixed", "C:\\Work\\ÄRGER Stück\\MiXeD"},
      {"C:\\WORK\\ÄRGER STÜCK", "c:\\work\\ärger stück", "C:\\Work\\ÄRGER Stück"},
      {"c:\\Work\\Sub\\", "c:\\work\\sub", "C:\\Work\\Sub"},
      {"D:\\PROJ", "d:\\proj", "D:\\Proj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    TDirectoryListBox list;
    ASSERT_TRUE(list.setDirectory(c.asked));
    EXPECT_EQ(list.Directory(), c.directory);
    EXPECT_EQ(list.Drive(), c.directory[0]);
    // Unlike Directory(), this keeps the host's capitals and an upper-case drive letter.
    EXPECT_EQ(dos::GetCurrentDir(), c.currentDir);
    // The rows show the same lower-case names.
    EXPECT_EQ(list.item(list.currentFolderRow())->text().toStdString(),
              dos::ExtractFileName(c.directory));
    // A new list starts at the working directory, so each case goes back to the same place. The
    // next one then has a real move to make.
    ASSERT_TRUE(dos::ChDir("c:\\"));
  }
}

TEST_F(FileCtrlsTest, TheSameFolderInAnyCaseDoesNothing) {
  TDirectoryListBox list;
  onWork(list);
  // The working directory has moved on meanwhile; it must stay where it is.
  ASSERT_TRUE(dos::ChDir("d:\\notes"));
  // The last three are relative and are resolved against the folder shown, c:\work, not against
  // the working directory on d:. The one with sub\.. folds back to the same folder before the
  // comparison.
  for (const char* same : {"c:\\work", "C:\\WORK", "c:\\Work\\", "c:\\work\\sub\\..", "c:", "\\work", "."}) {
    SCOPED_TRACE(same);
    EXPECT_TRUE(list.setDirectory(same));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(list.Directory(), "c:\\work");
    EXPECT_EQ(dos::GetCurrentDir(), "D:\\Notes");
    EXPECT_EQ(hostCwd(), sb.drivePath('d') + "/Notes");
  }
}

TEST_F(FileCtrlsTest, AnotherFolderBecomesTheWorkingDirectoryAndFiresOnce) {
  TDirectoryListBox list;
  onWork(list);
  ASSERT_TRUE(dos::ChDir("d:\\notes"));
  // The list is on c:\work while the working directory is on d:, so this has to change the drive
  // as well as the folder.
  ASSERT_TRUE(list.setDirectory("C:\\WORK\\SUB"));
  EXPECT_EQ(changes, 1);
  // The handler already saw the new folder.
  EXPECT_EQ(seen, std::vector<std::string>{"c:\\work\\sub"});
  EXPECT_EQ(dos::GetCurrentDir(), "C:\\Work\\Sub");
  EXPECT_EQ(dos::currentDrive(), 'c');
  EXPECT_EQ(hostCwd(), sb.drivePath('c') + "/Work/Sub");
  EXPECT_EQ(rows(list), (std::vector<std::string>{"c:\\", "work", "sub"}));

  // Relative forms are taken from the folder shown.
  ASSERT_TRUE(list.setDirectory(".."));
  EXPECT_EQ(list.Directory(), "c:\\work");
  ASSERT_TRUE(list.setDirectory("other"));
  EXPECT_EQ(list.Directory(), "c:\\work\\other");
  ASSERT_TRUE(list.setDirectory("\\tools"));
  EXPECT_EQ(list.Directory(), "c:\\tools");
  // One event for sub and one for each of the three relative moves: up to work, down into other,
  // across to \tools.
  EXPECT_EQ(changes, 4);
}

TEST_F(FileCtrlsTest, AFolderThatCannotBeEnteredChangesNothing) {
  Sandbox::writeFile(sb.drivePath('c') + "/Work/readme.txt", "x");
  // Two host folders that differ only in case both answer to d:\twin, and the list refuses the
  // name instead of picking one.
  Sandbox::makeDirs(sb.drivePath('d') + "/Twin");
  Sandbox::makeDirs(sb.drivePath('d') + "/twin");
  // Drive e: is configured, but its host folder does not exist; q: in the list below is not set up
  // at all.
  sb.setDrive('e', sb.root() + "/gone", std::nullopt, false);
  TDirectoryListBox list;
  onWork(list);
  ASSERT_TRUE(dos::ChDir("c:\\tools"));
  for (const char* bad : {"c:\\work\\missing", "c:\\work\\readme.txt", "d:\\missing", "d:\\twin", "e:\\", "q:\\",
                          ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(list.setDirectory(bad));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(list.Directory(), "c:\\work");
    // A failed change on another drive must not leave that drive current.
    EXPECT_EQ(dos::currentDrive(), 'c');
    // The working directory was moved to c:\tools after the list was set, so a refused move must
    // leave two different folders as they were.
    EXPECT_EQ(dos::GetCurrentDir(), "C:\\Tools");
    EXPECT_EQ(hostCwd(), sb.drivePath('c') + "/Tools");
  }
  EXPECT_EQ(rows(list), (std::vector<std::string>{"c:\\", "work", "other", "sub"}));
}

TEST_F(FileCtrlsTest, ADriveRootHasThreeCharacters) {
  TDirectoryListBox list;
  onWork(list);
  for (const char* root : {"D:\\", "d:\\proj\\..", "c:\\", "c:\\work\\..\\.."}) {
    SCOPED_TRACE(root);
    ASSERT_TRUE(list.setDirectory(root));
    // Stops the test here if the text is too short for the indexing that follows.
    ASSERT_EQ(list.Directory().size(), 3u);
    EXPECT_EQ(list.Directory()[1], ':');
    EXPECT_EQ(list.Directory()[2], '\\');
    EXPECT_EQ(list.currentFolderRow(), 0);
    EXPECT_EQ(list.item(0)->text().toStdString(), list.Directory());
  }
  // Four calls but two events: the second and fourth name the root already shown.
  EXPECT_EQ(seen, (std::vector<std::string>{"d:\\", "c:\\"}));
}

TEST_F(FileCtrlsTest, SubfoldersAreSortedWithoutCaseAndHiddenOnesLeftOut) {
  const std::string w = sb.drivePath('c') + "/Work";
  // Byte order would put BETA2 before beta; ignoring case, beta comes first.
  for (const char* d : {"beta", "Alpha", "gamma", "BETA2", ".secret", "Hidden"}) Sandbox::makeDirs(w + "/" + d);
  Sandbox::writeFile(w + "/aaa.txt", "a file is no folder");
  // Zero means the attribute was stored. Not every host file system can do that, and only where it
  // worked is the folder expected to be missing from the rows.
  const bool attrsWork = dos::FileSetAttr("c:\\work\\hidden", dos::faHidden | dos::faDirectory) == 0;
  TDirectoryListBox list;
  ASSERT_TRUE(list.setDirectory("c:\\work"));
  std::vector<std::string> want{"c:\\", "work", "alpha", "beta", "beta2", "gamma", "other", "sub"};
  if (!attrsWork) want.insert(want.begin() + 5, "hidden");
  EXPECT_EQ(rows(list), want);
  EXPECT_EQ(list.currentFolderRow(), 1);
  std::vector<int> levels;
  for (int i = 0; i < list.count(); ++i) levels.push_back(list.rowLevel(i));
  EXPECT_EQ(levels[0], 0);
  EXPECT_EQ(levels[1], 1);
  // Subfolders sit one level below the folder shown, which is itself at 1 under the root.
  for (std::size_t i = 2; i < levels.size(); ++i) EXPECT_EQ(levels[i], 2) << want[i];
  // The row shows the lower-case name, but its path keeps the host's spelling.
  EXPECT_EQ(list.rowPath(2), "C:\\Work\\Alpha");
  EXPECT_EQ(list.rowPath(0), "C:\\");
}

TEST_F(FileCtrlsTest, RowsAreTheItemHeightTall) {
  TDirectoryListBox list;
  onWork(list);
  showList(list);
  EXPECT_EQ(list.visualItemRect(list.item(0)).height(), 16);
  // The distance between two tops also rules out extra spacing between rows, which a row's height
  // alone would not show.
  EXPECT_EQ(list.visualItemRect(list.item(2)).top() - list.visualItemRect(list.item(1)).top(), 16);
  list.setItemHeight(20);
  EXPECT_EQ(list.visualItemRect(list.item(1)).height(), 20);
  // A re-read keeps the height.
  ASSERT_TRUE(list.setDirectory("c:\\work\\sub"));
  EXPECT_EQ(list.visualItemRect(list.item(2)).top() - list.visualItemRect(list.item(1)).top(), 20);
}

TEST_F(FileCtrlsTest, DoubleClickOnARowOpensThatFolder) {
  TDirectoryListBox list;
  onWork(list);
  showList(list);
  // Looked up by text, as the row number depends on which subfolders come before it.
  dblClickRow(list, rowOf(list, "sub"));
  EXPECT_EQ(list.Directory(), "c:\\work\\sub");
  EXPECT_EQ(dos::GetCurrentDir(), "C:\\Work\\Sub");
  EXPECT_EQ(changes, 1);
  // A path row goes back up.
  dblClickRow(list, 0);
  EXPECT_EQ(list.Directory(), "c:\\");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(list.currentRow(), 0);
  // The folder shown opens nothing.
  dblClickRow(list, 0);
  EXPECT_EQ(changes, 2);
}

// A folder whose host name is not UTF-8 is shown as Windows-1252 and its
// row leads into that very folder, down and back up.
TEST_F(FileCtrlsTest, AFolderNamedInWindows1252IsShownAndOpens) {
  const std::string w = sb.drivePath('c') + "/Work";
  // The single bytes E9 and FC are é and ü in Windows-1252 and no valid UTF-8 where they stand.
  // The controls answer in UTF-8, so the same names are C3 A9 and C3 BC in the expectations.
  Sandbox::makeDirs(w + "/Caf\xE9/Men\xFC");
  TDirectoryListBox list;
  onWork(list);
  showList(list);

  dblClickRow(list, rowOf(list, "caf\xC3\xA9"));
  EXPECT_EQ(list.Directory(), "c:\\work\\caf\xC3\xA9");
  // The host path must keep the original byte; a name converted to UTF-8 would not lead to this
  // folder.
  EXPECT_EQ(hostCwd(), w + "/Caf\xE9");
  dblClickRow(list, rowOf(list, "men\xC3\xBC"));
  EXPECT_EQ(dos::GetCurrentDir(), "C:\\Work\\Caf\xC3\xA9\\Men\xC3\xBC");
  EXPECT_EQ(hostCwd(), w + "/Caf\xE9/Men\xFC");
  // Now a path row above the current folder, so the way up has to find the original bytes again.
  dblClickRow(list, rowOf(list, "caf\xC3\xA9"));
  EXPECT_EQ(hostCwd(), w + "/Caf\xE9");
  EXPECT_EQ(changes, 3);
}

TEST_F(FileCtrlsTest, PathRowsAreIndentedAndTheCurrentFolderHighlighted) {
  TDirectoryListBox list;
  onWork(list);
  showList(list);
  const QImage img = list.viewport()->grab().toImage();
  const QColor highlight = list.palette().color(QPalette::Active, QPalette::Highlight);
  // Just right of a row's folder glyph, at its nesting depth.
  auto textStart = [&](int row) {
    const QRect r = list.visualItemRect(list.item(row));
    // Each level moves the sample point right by kIndent: row 1 is read at left + 22 + kIndent, a
    // subfolder of work at left + 22 + 2 * kIndent.
    return QPoint(r.left() + 2 + list.rowLevel(row) * TDirectoryListBox::kIndent + 16 + 4, r.center().y());
  };
  const int sub = rowOf(list, "sub");
  EXPECT_EQ(img.pixelColor(textStart(1)), highlight);
  EXPECT_NE(img.pixelColor(textStart(sub)), highlight);
  EXPECT_NE(img.pixelColor(textStart(0)), highlight);
  // The highlight starts after the glyph, so the root's text column is blank on the current row.
  EXPECT_NE(img.pixelColor(QPoint(textStart(0).x(), textStart(1).y())), highlight);
}

TEST_F(FileCtrlsTest, AnErrorInTheChangeHandlerIsReportedAndTheMoveStands) {
  std::vector<std::string> reports;
  vcl::Application::instance().setErrorHook(
      [&](const std::string&, const std::string& text) { reports.push_back(text); });
  TDirectoryListBox list;
  onWork(list);
  // Replaces the counting handler from onWork, so this test checks the reports and leaves the
  // count alone.
  list.onChange = [] { throw std::runtime_error("Handler failed"); };
  showList(list);
  dblClickRow(list, rowOf(list, "sub"));
  // The hook refers to the local vector and the application object outlives the test, so it is
  // taken off before the checks.
  vcl::Application::instance().setErrorHook({});
  // The report adds the full stop that the exception's text lacks.
  EXPECT_EQ(reports, std::vector<std::string>{"Handler failed."});
  EXPECT_EQ(list.Directory(), "c:\\work\\sub");
  EXPECT_EQ(dos::GetCurrentDir(), "C:\\Work\\Sub");
}

TEST_F(FileCtrlsTest, DoubleClickOnAFolderThatHasGoneKeepsTheList) {
  TDirectoryListBox list;
  onWork(list);
  showList(list);
  // Removed after the list was read, so its row is still there to be clicked.
  std::filesystem::remove(sb.drivePath('c') + "/Work/Other");
  dblClickRow(list, rowOf(list, "other"));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(list.Directory(), "c:\\work");
  // The click had selected the dead row; the selection returns to the folder shown.
  EXPECT_EQ(list.currentRow(), list.currentFolderRow());
}

TEST_F(FileCtrlsTest, EnterOpensTheSelectedRowAndArrowsOnlySelect) {
  TDirectoryListBox list;
  onWork(list);
  showList(list);
  list.setFocus();
  // The rows are c:\, work, other and sub, with work selected, so two steps down reach sub.
  QTest::keyClick(&list, Qt::Key_Down);
  QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(list.item(list.currentRow())->text().toStdString(), "sub");
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.Directory(), "c:\\work\\sub");
  QTest::keyClick(&list, Qt::Key_Home);
  // Qt reports the keypad's Enter as a key of its own, apart from Return, and both have to open
  // the row.
  QTest::keyClick(&list, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(list.Directory(), "c:\\");
  EXPECT_EQ(changes, 2);
}

TEST_F(FileCtrlsTest, ListDriveMovesToThatDrivesWorkingDirectory) {
  TDirectoryListBox list;
  onWork(list);
  ASSERT_TRUE(dos::ChDir("d:\\proj\\src"));
  ASSERT_TRUE(dos::ChDir("c:\\work"));
  // Leaving d: for c: above kept \proj\src as the working directory of d:, and that is where the
  // list goes. The letter's case does not matter.
  EXPECT_TRUE(list.setDrive('D'));
  EXPECT_EQ(list.Directory(), "d:\\proj\\src");
  EXPECT_EQ(dos::currentDrive(), 'd');
  EXPECT_EQ(changes, 1);
  // Its own drive: nothing moves.
  EXPECT_TRUE(list.setDrive('d'));
  EXPECT_EQ(changes, 1);
  // The drive's remembered folder has gone: its root.
  ASSERT_TRUE(list.setDrive('c'));
  ASSERT_TRUE(dos::ChDir("d:\\notes"));
  ASSERT_TRUE(dos::ChDir("c:\\"));
  // The ChDir pair before this makes \notes the remembered folder of d: and then steps off it, so
  // the folder can go while only the memory points to it.
  std::filesystem::remove(sb.drivePath('d') + "/Notes");
  EXPECT_TRUE(list.setDrive('d'));
  EXPECT_EQ(list.Directory(), "d:\\");
  // To d:, back to c: and to d: again; the call for its own drive added nothing.
  EXPECT_EQ(changes, 3);
}

// ---------------------------------------------------------------- drive box
std::vector<std::string> comboItems(const TDriveComboBox& box) {
  std::vector<std::string> out;
  for (int i = 0; i < box.count(); ++i) out.push_back(box.itemText(i).toStdString());
  return out;
}

TEST_F(FileCtrlsTest, DriveBoxListsTheConfiguredDrives) {
  sb.setDrive('e', sb.root() + "/no-such-folder", std::nullopt, false);
  TDriveComboBox box;
  std::vector<std::string> letters;
  // Only the letter and colon are compared, since an entry's text may go on after them.
  for (const std::string& t : comboItems(box)) letters.push_back(t.substr(0, 2));
  // Drive e: is listed although its folder does not exist; the box shows what is configured, not
  // what is usable.
  EXPECT_EQ(letters, (std::vector<std::string>{"c:", "d:", "e:", "z:"}));
  EXPECT_EQ(box.Drive(), 'c');
  EXPECT_EQ(box.currentText().toStdString().substr(0, 2), "c:");
  sb.removeDrive('d');
  box.BuildList();
  EXPECT_EQ(box.count(), 3);
  EXPECT_EQ(box.findText("d:", Qt::MatchStartsWith), -1);
}

TEST_F(FileCtrlsTest, ChoosingADriveInTheBoxMovesTheLinkedList) {
  // Gives d: a remembered folder before returning to c:, so that choosing d: later leads to \proj
  // and not to the root.
  ASSERT_TRUE(dos::ChDir("d:\\proj"));
  ASSERT_TRUE(dos::ChDir("c:\\"));
  TDirectoryListBox list;
  onWork(list);
  TDriveComboBox box;
  box.setDirList(&list);
  int boxChanges = 0;
  std::string listSeenByBox;
  box.onChange = [&] {
    ++boxChanges;
    // Recorded inside the handler to show the order: the linked list has already moved when the
    // box reports its change.
    listSeenByBox = list.Directory();
  };
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  box.setFocus();
  QTest::keyClick(&box, Qt::Key_Down);
  EXPECT_EQ(box.Drive(), 'd');
  EXPECT_EQ(boxChanges, 1);
  EXPECT_EQ(list.Directory(), "d:\\proj");
  EXPECT_EQ(listSeenByBox, "d:\\proj");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(dos::currentDrive(), 'd');
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\Proj");

  // Set by the program: an event only when it changes.
  EXPECT_TRUE(box.setDrive('C'));
  // c:\work is the folder c: remembers, left there by onWork.
  EXPECT_EQ(list.Directory(), "c:\\work");
  EXPECT_EQ(boxChanges, 2);
  EXPECT_TRUE(box.setDrive('c'));
  EXPECT_EQ(boxChanges, 2);
  EXPECT_EQ(changes, 2);
}

TEST_F(FileCtrlsTest, SettingTheBoxToTheListsOwnDriveLeavesTheListAlone) {
  TDirectoryListBox list;
  TDriveComboBox box;
  box.setDirList(&list);
  // Moves the linked list to d: as well. onWork then takes the list alone back to c:\work, which
  // leaves the box on d: and the two apart.
  ASSERT_TRUE(box.setDrive('d'));
  onWork(list);
  // As the configuration panel does: the working directory is put back.
  ASSERT_TRUE(dos::ChDir("c:\\tools"));
  int boxChanges = 0;
  box.onChange = [&] { ++boxChanges; };
  // The box changes from d: to c: and reports it. The list is on c: already, so it stays at
  // c:\work and does not follow the working directory to c:\tools.
  EXPECT_TRUE(box.setDrive(list.Drive()));
  EXPECT_EQ(box.Drive(), 'c');
  EXPECT_EQ(boxChanges, 1);
  EXPECT_EQ(list.Directory(), "c:\\work");
  EXPECT_EQ(changes, 0);
}

TEST_F(FileCtrlsTest, AnUnusableDriveStaysListedButCannotBeChosen) {
  sb.setDrive('e', sb.root() + "/no-such-folder", std::nullopt, false);
  // Makes \notes the remembered folder of d:, where the list is expected once the box chooses d:.
  ASSERT_TRUE(dos::ChDir("d:\\notes"));
  TDirectoryListBox list;
  onWork(list);
  TDriveComboBox box;
  box.setDirList(&list);
  int boxChanges = 0;
  box.onChange = [&] { ++boxChanges; };
  const int e = box.findText("e:", Qt::MatchStartsWith);
  ASSERT_GE(e, 0);

  // The operator picks e: from the drop-down.
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  box.setFocus();
  QTest::keyClick(&box, Qt::Key_Down);  // d:
  ASSERT_EQ(box.Drive(), 'd');
  ASSERT_EQ(list.Directory(), "d:\\notes");
  // The key has already moved the selection when the drive proves unusable, so the box must put
  // its index back to d: without a second event.
  QTest::keyClick(&box, Qt::Key_Down);  // e:
  EXPECT_EQ(box.Drive(), 'd');
  EXPECT_EQ(box.currentIndex(), box.findText("d:", Qt::MatchStartsWith));
  EXPECT_EQ(list.Directory(), "d:\\notes");
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\Notes");
  EXPECT_EQ(boxChanges, 1);
  EXPECT_EQ(changes, 1);

  // And the program.
  EXPECT_FALSE(box.setDrive('e'));
  // Unlike e:, this letter is not in the box at all; both are refused alike.
  EXPECT_FALSE(box.setDrive('q'));
  EXPECT_EQ(box.Drive(), 'd');
  EXPECT_EQ(boxChanges, 1);
  EXPECT_EQ(box.count(), 4);

  // Without a list the box refuses it all the same.
  TDriveComboBox lone;
  EXPECT_FALSE(lone.setDrive('e'));
  // It started on d:, the current drive, and a refusal leaves it there.
  EXPECT_EQ(lone.Drive(), 'd');
}

}  // namespace
