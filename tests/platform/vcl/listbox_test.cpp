/*
 * Fills a vcl::ListBox and checks its order, the layout of its cells, the search by letter and its
 * mouse and key handlers. onClick logs the selected text, so `clicks` shows that the selection had
 * already moved when the click was reported. Items are sorted as they are added, so an index is a
 * place in the sorted list and not the order of adding. Tests that read cell positions call
 * showIt() first, since the layout depends on the real size of the viewport.
 */
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/vcl/controls.h"

namespace {

class ListBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.resize(379, 183);
    box.setFont(vcl::makeFont("MS Sans Serif", 13));
    box.onClick = [this] { clicks.push_back(box.selectedText()); };
  }
  void fill(std::initializer_list<const char*> names) {
    for (auto n : names) box.Add(n);
  }
  void showIt() {
    box.show();
    box.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
  }
  vcl::ListBox box;
  std::vector<std::string> clicks;
};

}  // namespace

TEST_F(ListBoxTest, SortsWithoutRegardToCase) {
  // Names that differ only in case both stay, and digits compare as characters, so "10" comes
  // before "9". The underscore (95) lies between 'Z' (90) and 'a' (97): it comes before "alpha"
  // when letters are compared in lower case, but in upper case it would come last.
  fill({"delta.zip", "Bravo.zip", "alpha.zip", "CHARLIE.zip", "bravo.zip", "_under.zip", "10.zip", "9.zip"});
  std::vector<std::string> items;
  for (int i = 0; i < box.Count(); ++i) items.push_back(box.Item(i));
  EXPECT_EQ(items, (std::vector<std::string>{"10.zip", "9.zip", "_under.zip", "alpha.zip", "Bravo.zip", "bravo.zip",
                                             "CHARLIE.zip", "delta.zip"}));
  EXPECT_TRUE(clicks.empty()) << "filling is no click";
}

TEST_F(ListBoxTest, ItemsFlowDownThenIntoTheNextColumn) {
  box.setColumns(4);
  // Two digits keep the sorted order equal to the numbers, so item i is the i-th one added.
  for (int i = 0; i < 30; ++i) box.Add(QString::asprintf("f%02d.zip", i).toStdString());
  showIt();
  // 179 / 16 gives 11 whole rows with 3 pixels left over, so the 30 items fill columns of 11, 11
  // and 8.
  const int rows = box.viewport()->height() / 16;
  ASSERT_GT(rows, 5);
  EXPECT_EQ(rows, 11) << "every whole row of 179 pixels";
  EXPECT_FALSE(box.horizontalScrollBar()->isVisible());
  // Comes to 380 / 4 = 95 pixels.
  const int colWidth = (379 + 4 - 3) / 4;
  // Chosen around the column breaks: item 10 ends the first column, item 11 starts the second at
  // left 95, and item 22 starts the third at 190.
  for (int i : {0, 1, rows - 1, rows, rows + 1, 2 * rows}) {
    const QRect r = box.visualItemRect(box.item(i));
    EXPECT_EQ(r.top(), (i % rows) * 16) << i;
    EXPECT_EQ(r.left(), (i / rows) * colWidth) << i;
    EXPECT_EQ(r.height(), 16) << i;
  }
}

TEST_F(ListBoxTest, ScrollBarComesWhenTheColumnsOverflow) {
  box.setColumns(4);
  // Four columns of 11 rows hold just these 44 items; one more needs a fifth column and so the
  // scroll bar.
  for (int i = 0; i < 44; ++i) box.Add(QString::asprintf("f%02d.zip", i).toStdString());
  showIt();
  EXPECT_FALSE(box.horizontalScrollBar()->isVisible());
  box.Add("zz.zip");
  // Lets pending layout work finish before the scroll bar is looked at.
  QApplication::processEvents();
  EXPECT_TRUE(box.horizontalScrollBar()->isVisible());
  // Counted again, because the scroll bar takes height from the viewport. Item `rows` must then
  // still be the top of the second column.
  const int rows = box.viewport()->height() / 16;
  EXPECT_EQ(box.visualItemRect(box.item(rows)).top(), 0);
  box.Clear();
  box.Add("a.zip");
  QApplication::processEvents();
  EXPECT_FALSE(box.horizontalScrollBar()->isVisible());
}

TEST_F(ListBoxTest, RowsAreSixteenPixelsInOneColumnToo) {
  box.setColumns(0);
  fill({"a", "b", "c"});
  showIt();
  EXPECT_EQ(box.visualItemRect(box.item(2)).top(), 32);
  EXPECT_EQ(box.visualItemRect(box.item(2)).height(), 16);
}

TEST_F(ListBoxTest, TypingALetterMovesToTheNextItemStartingWithIt) {
  fill({"apple", "Banana", "berry", "cherry", "blue"});
  showIt();
  // Sorted: apple, Banana, berry, blue, cherry.
  struct Step {
    Qt::Key key;
    const char* selected;
  } steps[] = {{Qt::Key_B, "Banana"}, {Qt::Key_B, "berry"}, {Qt::Key_B, "blue"}, {Qt::Key_B, "Banana"},
               {Qt::Key_C, "cherry"}, {Qt::Key_A, "apple"}, {Qt::Key_Z, "apple"}};
  // The search starts after the selected item and wraps round: from "blue" the next B is "Banana"
  // again. Z matches nothing and leaves "apple" selected.
  for (const auto& s : steps) {
    QTest::keyClick(&box, s.key);
    EXPECT_EQ(box.selectedText(), s.selected);
  }
  // Six clicks for seven keys, as the Z moved nothing.
  EXPECT_EQ(clicks, (std::vector<std::string>{"Banana", "berry", "blue", "Banana", "cherry", "apple"}));
}

TEST_F(ListBoxTest, MouseAndArrowKeysRaiseTheClickButCodeDoesNot) {
  fill({"one", "two", "three"});
  showIt();
  // Sorted, the items are one, three, two, so row 1 is "three" and Down then leads to "two".
  QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, box.visualItemRect(box.item(1)).center());
  EXPECT_EQ(clicks, (std::vector<std::string>{"three"}));
  QTest::keyClick(&box, Qt::Key_Down);
  EXPECT_EQ(clicks.back(), "two");
  // A selection made from code moves the mark but reports no click, so the count stays at 2.
  box.setItemIndex(0);
  EXPECT_EQ(clicks.size(), 2u);
  EXPECT_EQ(box.selectedText(), "one");
  // A click on the selected item is a click all the same.
  QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, box.visualItemRect(box.item(0)).center());
  EXPECT_EQ(clicks.size(), 3u);
}

TEST_F(ListBoxTest, DoubleClickAndMouseUpAndKeys) {
  fill({"one"});
  showIt();
  int dbl = 0, ups = 0;
  std::vector<int> downs, releases;
  box.onDblClick = [&] { ++dbl; };
  box.onMouseUp = [&](vcl::MouseButton, vcl::TShiftState, int, int) { ++ups; };
  box.onKeyDown = [&](int k, vcl::TShiftState) { downs.push_back(k); };
  box.onKeyUp = [&](int k, vcl::TShiftState) { releases.push_back(k); };
  const QPoint p = box.visualItemRect(box.item(0)).center();
  QTest::mouseDClick(box.viewport(), Qt::LeftButton, {}, p);
  EXPECT_EQ(dbl, 1);
  // An empty spot, right of and below the only item. The count is checked as at least 1, since the
  // double click before it may have reported releases too.
  QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, QPoint(300, 150));
  EXPECT_GE(ups, 1);
  QTest::keyClick(&box, Qt::Key_Alt);
  QTest::keyClick(&box, Qt::Key_Return, Qt::ShiftModifier);
  // With a modifier, keyClick() presses Shift before Return and lets it go after, hence the
  // different order of the two lists.
  EXPECT_EQ(downs, (std::vector<int>{vcl::VK_MENU, vcl::VK_SHIFT, vcl::VK_RETURN}));
  EXPECT_EQ(releases, (std::vector<int>{vcl::VK_MENU, vcl::VK_RETURN, vcl::VK_SHIFT}));
}

TEST_F(ListBoxTest, ItemTextStartsTwoPixelsIntoItsCell) {
  box.setColumns(4);
  box.Add("l");
  box.Add("m");
  showIt();
  const QRect cell = box.visualItemRect(box.item(1));
  const QImage img = box.viewport()->grab().toImage();
  int firstInk = -1;
  // Goes column by column from the cell's left edge, at most 12 pixels, and stops at the first
  // dark one. Pale edge pixels, 128 and above, do not count as ink. If none is found, firstInk
  // stays -1 and fails the check below.
  for (int x = cell.left(); x < cell.left() + 12 && firstInk < 0; ++x)
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      if (qGray(img.pixel(x, y)) < 128) {
        firstInk = x - cell.left();
        break;
      }
  EXPECT_GE(firstInk, 2);
  EXPECT_LE(firstInk, 4) << "a glyph's own bearing is at most a pixel or two";
}
