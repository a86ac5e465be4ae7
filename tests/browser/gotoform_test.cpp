// The dialog itself: its window, its controls, the folder field's focus,
// the history box and the directory list.
#include <QAbstractItemView>
#include <QTest>
#include <gtest/gtest.h>

#include "browser_fixture.h"
#include "platform/dos/dos.h"
#include "platform/vcl/combobox.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/filectrls.h"
#include "platform/vcl/menus.h"
#include "main_controls.h"

using browser::Tgotoform;
using tavro_test::Sandbox;
using tavro_test::ui;

namespace browser_test {
namespace {

// Double-clicks the list row that shows `name`.
void openListRow(Tgotoform* dlg, const std::string& name) {
  vcl::TDirectoryListBox* list = dlg->DirectoryListBox1;
  for (int i = 0; i < list->count(); ++i) {
    // The match is exact and the list shows names in lower case: a host folder Week1 is found as
    // week1.
    if (list->item(i)->text().toStdString() != name) continue;
    // A list's mouse events arrive at its viewport, and visualItemRect is in the viewport's
    // coordinates. The row has to be in view for the click to hit it.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(i)).center());
    return;
  }
  ADD_FAILURE() << "no row " << name;
}

TEST_F(Browser, ARightPressOnUnzipOpensTheDialogWithItsControlsInPlace) {
  writeIni("sources=D:\\ZIPS\r\ndests=D:\\CLASS\r\n");
  openMain();
  Tgotoform* dlg = rightPressUnzip();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->parentWidget(), form.get());
  EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Type or select a destination"));
  EXPECT_EQ(dlg->objectName(), QStringLiteral("gotoform"));
  // Sizes and places are exact pixels, so a layout or a scaled font that shifts a control fails
  // here.
  EXPECT_EQ(dlg->size(), QSize(257, 175));
  EXPECT_EQ(dlg->frameGeometry().topLeft(), QPoint(182, 106));
  EXPECT_EQ(dlg->font().pixelSize(), 11);
  EXPECT_FALSE(dlg->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(QApplication::focusWidget(), dlg->Edit1);

  // The entries stand in creation order, because the table serves two checks: each control's
  // rectangle and the stacking order. Edit1 comes last and so lies on top of ComboBox1. It spans x
  // 6 to 238 and the box 4 to 254, which leaves the box's right end free for the mouse.
  struct Place {
    const char* name;
    QRect rect;
  } places[] = {
      {"Label1", {4, 3, 57, 13}},          {"ComboBox1", {4, 19, 250, 21}}, {"DriveComboBox1", {5, 152, 150, 19}},
      {"DirectoryListBox1", {5, 46, 150, 101}}, {"Button1", {172, 56, 75, 25}}, {"Button2", {173, 86, 74, 25}},
      {"Edit1", {6, 22, 232, 16}},
  };
  std::vector<QString> order, expected;
  // Qt lists child widgets from bottom to top. Children that are not widgets, or have no name, are
  // no part of the form and are passed over.
  for (QObject* o : dlg->children())
    if (o->isWidgetType() && !o->objectName().isEmpty()) order.push_back(o->objectName());
  for (const Place& p : places) {
    expected.push_back(QString::fromLatin1(p.name));
    auto* w = dlg->findChild<QWidget*>(QString::fromLatin1(p.name), Qt::FindDirectChildrenOnly);
    ASSERT_NE(w, nullptr) << p.name;
    EXPECT_EQ(w->geometry(), p.rect) << p.name;
  }
  EXPECT_EQ(order, expected) << "bottom to top in creation order";
  EXPECT_EQ(dlg->Label1->caption(), "Folder Path:");
  EXPECT_EQ(dlg->Button1->caption(), "Open");
  EXPECT_EQ(dlg->Button2->caption(), "Close");
  EXPECT_FALSE(dlg->Edit1->hasFrame());
  EXPECT_EQ(dlg->ComboBox1->DropDownCount(), 15);
  EXPECT_EQ(dlg->ComboBox1->ItemHeight(), 13);
  EXPECT_EQ(dlg->DirectoryListBox1->ItemHeight(), 16);
  // This link is what lets a choice in the drive box move the list.
  EXPECT_EQ(dlg->DriveComboBox1->DirList(), dlg->DirectoryListBox1);
}

TEST_F(Browser, TabGoesDriveListOpenCloseFieldAndNeverToTheHistoryBox) {
  openMain();
  Tgotoform* dlg = rightPressUnzip();
  ASSERT_NE(dlg, nullptr);
  std::vector<QWidget*> seen;
  // Five steps from Edit1 come full circle back to it. ComboBox1 would have to appear among them
  // if it took part in the tab order.
  for (int i = 0; i < 5; ++i) {
    key(Qt::Key_Tab);
    seen.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(seen, (std::vector<QWidget*>{dlg->DriveComboBox1, dlg->DirectoryListBox1, dlg->Button1, dlg->Button2,
                                         dlg->Edit1}));
}

TEST_F(Browser, TheListStartsAtDestsOrItsDriveRootOrTheWorkingDirectory) {
  Sandbox::makeDirs(d("class/week1"));
  // The list value is the folder expected in lower case, whatever the case in the file. An
  // existing folder is taken as it is, a missing one falls back to the root of its drive, and
  // without a usable drive the working directory is kept.
  struct Case {
    const char* what;
    std::string dests;
    std::string list;
  } cases[] = {
      {"an existing folder, typed in capitals", "dests=D:\\CLASS\\WEEK1\r\n", "d:\\class\\week1"},
      {"a missing folder on an existing drive", "dests=D:\\GONE\\AWAY\r\n", "d:\\"},
      {"a drive that does not exist", "dests=Q:\\CLASS\r\n", "c:\\start"},
      {"empty", "dests=\r\n", "c:\\start"},
      {"missing", "", "c:\\start"},
  };
  // One window serves all five cases while the file changes under it, so dests has to be read anew
  // at each right press.
  openMain();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case leaves the working directory where its list stood. Without this reset the Q: case
    // would start in d:\, left by the case before it, and not in c:\start.
    ASSERT_TRUE(dos::ChDir("c:\\start"));
    writeIni("sources=D:\\ZIPS\r\n" + c.dests);
    Tgotoform* dlg = rightPressUnzip();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->DirectoryListBox1->Directory(), c.list);
    // The first character of the expected folder is its drive letter.
    EXPECT_EQ(dlg->DriveComboBox1->Drive(), c.list[0]);
    EXPECT_EQ(dlg->Edit1->Text(), "") << "the field starts empty";
    EXPECT_EQ(QApplication::focusWidget(), dlg->Edit1);
    // The start folder is compared in lower case because it may keep the letter case of the
    // settings file or the disk.
    EXPECT_EQ(dos::lowerUnicode(browser::browseStartDir()), c.list);
    key(Qt::Key_Escape);
    EXPECT_TRUE(dlg->isHidden());
    EXPECT_EQ(dos::lowerUnicode(dos::GetCurrentDir()), c.list) << "closing leaves the working directory there";
  }
}

TEST_F(Browser, TheHistoryShowsEveryNonEmptyValueInFileOrderCutToAHundred) {
  const std::string longFolder = "d:\\" + std::string(120, 'x');
  // File order counts, not key order: key 2 stands last and is shown last. The key seven shows
  // that keys need not be numbers, and the empty value of key 4 gives no row.
  writeIni("sources=D:\\ZIPS\r\n",
           "1=d:\\class\r\n3=c:\\old\r\n4=\r\nseven=c:\\named\r\n12=" + longFolder + "\r\n2=e:\\later\r\n");
  openMain();
  Tgotoform* dlg = rightPressUnzip();
  ASSERT_NE(dlg, nullptr);
  std::vector<std::string> items;
  for (int i = 0; i < dlg->ComboBox1->Count(); ++i) items.push_back(dlg->ComboBox1->Item(i));
  EXPECT_EQ(items, (std::vector<std::string>{"d:\\class", "c:\\old", "c:\\named", longFolder.substr(0, 100),
                                             "e:\\later"}));
  // Filling the box selects nothing, so its text stays empty until the user picks a row.
  EXPECT_EQ(dlg->ComboBox1->Text(), "");
}

TEST_F(Browser, AnEmptyHistoryGivesAnEmptyList) {
  // With no folders given, writeIni leaves out the whole [Folders] section, so this is a missing
  // section and not an empty one.
  writeIni("sources=D:\\ZIPS\r\n", "");
  openMain();
  Tgotoform* dlg = rightPressUnzip();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->ComboBox1->Count(), 0);
}

TEST_F(Browser, AMoveInTheListFillsTheFieldAndGivesItTheFocus) {
  Sandbox::makeDirs(d("class/Week1"));
  writeIni("sources=D:\\ZIPS\r\ndests=D:\\CLASS\r\n");
  openMain();
  Tgotoform* dlg = rightPressUnzip();
  ASSERT_NE(dlg, nullptr);
  // Takes the focus away from the field first; otherwise its return after the move could not be
  // seen. The single click does not open a folder.
  QTest::mouseClick(dlg->DirectoryListBox1->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(QApplication::focusWidget(), dlg->DirectoryListBox1);
  openListRow(dlg, "week1");
  EXPECT_EQ(dlg->DirectoryListBox1->Directory(), "d:\\class\\week1");
  EXPECT_EQ(dlg->Edit1->Text(), "d:\\class\\week1");
  EXPECT_EQ(QApplication::focusWidget(), dlg->Edit1);
  // A move in the list takes the working directory along, not just the text in the field.
  EXPECT_EQ(dos::lowerUnicode(dos::GetCurrentDir()), "d:\\class\\week1");
}

TEST_F(Browser, APickFromTheHistoryFillsTheFieldMovesTheListAndGivesTheFieldTheFocus) {
  Sandbox::makeDirs(d("class/week2"));
  Sandbox::makeDirs(sb.drivePath('c') + "/other");
  // The list starts on c: while both history folders are on d:, so a pick has to change the drive
  // as well as the folder.
  writeIni("sources=D:\\ZIPS\r\ndests=C:\\OTHER\r\n", "1=d:\\class\\week2\r\n2=d:\\vanished\\folder\r\n");
  openMain();
  Tgotoform* dlg = rightPressUnzip();
  ASSERT_NE(dlg, nullptr);

  pickHistory(dlg, 0);
  EXPECT_EQ(dlg->Edit1->Text(), "d:\\class\\week2");
  EXPECT_EQ(dlg->DirectoryListBox1->Directory(), "d:\\class\\week2");
  // The drive box follows the list, though the pick was made in neither of them.
  EXPECT_EQ(dlg->DriveComboBox1->Drive(), 'd');
  EXPECT_EQ(QApplication::focusWidget(), dlg->Edit1);

  // A folder that has gone moves the list to its drive root, which the field then shows.
  pickHistory(dlg, 1);
  EXPECT_EQ(dlg->DirectoryListBox1->Directory(), "d:\\");
  EXPECT_EQ(dlg->Edit1->Text(), "d:\\");
  EXPECT_EQ(QApplication::focusWidget(), dlg->Edit1);
}

TEST_F(Browser, AHistoryFolderOnAMissingDriveLeavesTheListWhereItIs) {
  writeIni("sources=D:\\ZIPS\r\ndests=D:\\CLASS\r\n", "1=q:\\nowhere\r\n");
  openMain();
  Tgotoform* dlg = rightPressUnzip();
  ASSERT_NE(dlg, nullptr);
  pickHistory(dlg, 0);
  // The list cannot go to q: and does not move, so nothing overwrites the picked text. With a
  // missing folder on an existing drive the list does move, and the field then shows the drive
  // root.
  EXPECT_EQ(dlg->Edit1->Text(), "q:\\nowhere");
  EXPECT_EQ(dlg->DirectoryListBox1->Directory(), "d:\\class");
  EXPECT_EQ(QApplication::focusWidget(), dlg->Edit1);
}

TEST_F(Browser, AnotherDriveInTheDriveBoxMovesTheListAndFillsTheField) {
  writeIni("sources=D:\\ZIPS\r\ndests=D:\\CLASS\r\n");
  openMain();
  Tgotoform* dlg = rightPressUnzip();
  ASSERT_NE(dlg, nullptr);
  // The drive box is the first stop after the field in the tab order.
  key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), dlg->DriveComboBox1);
  // The drives run c:, d:, z:; one up from d: is c:, whose folder is still c:\start.
  key(Qt::Key_Up);
  EXPECT_EQ(dlg->DriveComboBox1->Drive(), 'c');
  EXPECT_EQ(dlg->DirectoryListBox1->Directory(), "c:\\start");
  // The field takes the list's new folder, so Open would now unzip into c:\start.
  EXPECT_EQ(dlg->Edit1->Text(), "c:\\start");
  EXPECT_EQ(QApplication::focusWidget(), dlg->Edit1);
}

TEST_F(Browser, TheMainWindowsEndReturnsToTheStartFolderAndNothingElse) {
  writeIni("sources=D:\\ZIPS\r\ndests=D:\\CLASS\r\n");
  openMain();
  Tgotoform* dlg = rightPressUnzip();
  ASSERT_NE(dlg, nullptr);
  const std::string iniBefore = Sandbox::readFile(sb.iniPath());
  // Opening the dialog had moved the working directory to d:\class. Moving away from it makes the
  // return visible; the start folder meant here is the one the dialog's list opened at, not
  // c:\start.
  ASSERT_TRUE(dos::ChDir("c:\\start"));
  // The dialog is a child of the main window and is destroyed with it, so dlg must not be used
  // after this.
  form.reset();
  EXPECT_EQ(dos::lowerUnicode(dos::GetCurrentDir()), "d:\\class");
  EXPECT_EQ(Sandbox::readFile(sb.iniPath()), iniBefore);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(Browser, AClickOnTheBackgroundGivesTheFieldTheFocus) {
  openMain();
  Tgotoform* dlg = rightPressUnzip();
  ASSERT_NE(dlg, nullptr);
  QTest::mouseClick(dlg->DirectoryListBox1->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(QApplication::focusWidget(), dlg->DirectoryListBox1);
  // This point is bare: the drive box and the list end at x 155, and the lower button ends at y
  // 111.
  QTest::mouseClick(dlg, Qt::LeftButton, {}, QPoint(200, 150));
  EXPECT_EQ(QApplication::focusWidget(), dlg->Edit1);
}

TEST_F(Browser, CloseByClickAndEscHidesTheDialogAndReturnsToTheStartFolder) {
  Sandbox::makeDirs(d("class/week1"));
  writeIni("sources=D:\\ZIPS\r\ndests=D:\\CLASS\r\n");
  openMain();
  // Both rounds use the same main window, but each press opens a new dialog; the one hidden in the
  // first round is not shown again.
  for (bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Esc" : "click");
    Tgotoform* dlg = rightPressUnzip();
    ASSERT_NE(dlg, nullptr);
    openListRow(dlg, "week1");
    // The list has to have left d:\class first, or the return to it after closing would prove
    // nothing.
    ASSERT_EQ(dos::lowerUnicode(dos::GetCurrentDir()), "d:\\class\\week1");
    if (byKey)
      key(Qt::Key_Escape);
    else
      QTest::mouseClick(dlg->Button2, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(dlg->isHidden());
    EXPECT_EQ(dos::lowerUnicode(dos::GetCurrentDir()), "d:\\class");
    // Moving through the list and closing records nothing; an entry is made by Open alone.
    EXPECT_TRUE(history().empty());
  }
}

TEST_F(Browser, TwoDialogsAreOpenAtOnceAndTheMainWindowStaysUsable) {
  writeIni("sources=D:\\ZIPS\r\ndests=D:\\CLASS\r\n");
  openMain();
  Tgotoform* first = rightPressUnzip();
  // The first dialog is active after it opens. The main window is brought forward again to show
  // that the dialog does not block it.
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }));
  Tgotoform* second = rightPressUnzip();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(dialogs().size(), 2u);
  // The key goes to the active window, which is the second dialog, so the first has to stay open.
  key(Qt::Key_Escape);
  EXPECT_TRUE(second->isHidden());
  EXPECT_TRUE(first->isVisible());
}

TEST_F(Browser, WhileTheWindowCarriesTheMenuARightPressOnUnzipOpensTheMenuInstead) {
  std::vector<vcl::PopupMenu*> popups;
  // Logs which menu comes up and returns no item, so the test goes on without a choice being made.
  vcl::PopupMenu::setPopupHookForTesting([&](vcl::PopupMenu& m, QPoint) -> vcl::MenuItem* {
    popups.push_back(&m);
    return nullptr;
  });
  openMain();
  // About, then a click on the picture: from then on the window carries the menu.
  QTest::mouseClick(ui(*form).BitBtn2, Qt::LeftButton, {}, QPoint(5, 5));
  // The panel has to be up for the next click to land on it; that click takes it away and uncovers
  // the Unzip button again.
  ASSERT_TRUE(ui(*form).about->isVisible());
  QTest::mouseClick(ui(*form).about, Qt::LeftButton, {}, QPoint(20, 20));
  ASSERT_TRUE(ui(*form).getbutton->isVisible());
  QTest::mouseClick(ui(*form).getbutton, Qt::RightButton, {}, QPoint(10, 10));
  // One entry means that the menu came up once and that it was the main window's own.
  EXPECT_EQ(popups, std::vector<vcl::PopupMenu*>{ui(*form).PopupMenu1});
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(Browser, OtherButtonsOnUnzipOpenNoDialog) {
  writeIni("");
  openMain();
  // The middle button is the one tried here; the right one is covered by the tests above.
  QTest::mouseClick(ui(*form).getbutton, Qt::MiddleButton, {}, QPoint(10, 10));
  EXPECT_TRUE(dialogs().empty());
}

}  // namespace
}  // namespace browser_test
