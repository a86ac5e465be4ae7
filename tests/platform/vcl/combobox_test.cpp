/*
 * Checks how a vcl::ComboBox keeps its items and which events it runs: a pick runs onClick and
 * then onChange, typing runs onChange alone, and text set from code runs neither. The fixture puts
 * the box between two edits and logs both events in one list, so their order can be compared.
 * Tests that send keys or mouse clicks call showForm() first, because focus needs an active
 * window; the others work on the form unshown.
 */
#include "platform/vcl/combobox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"

namespace {

// A combo box between two fields, with events recorded as they come.
struct ComboFixture : ::testing::Test {
  void SetUp() override {
    form.setFixedClientSize(300, 200);
    before = new vcl::Edit(&form);
    before->setGeometry(0, 0, 100, 20);
    combo = new vcl::ComboBox(&form);
    combo->setGeometry(0, 30, 250, 21);
    combo->setDropDownCount(15);
    // Focus by click only, which lets Tab go from `before` straight to `after`. A call to
    // setFocus() still works.
    combo->setFocusPolicy(Qt::ClickFocus);
    after = new vcl::Edit(&form);
    after->setGeometry(0, 60, 100, 20);
    // The text is read while the event runs, so the log also proves that the new text is in place
    // before either handler is called.
    combo->onChange = [this] { events.push_back("change:" + combo->Text()); };
    combo->onClick = [this] { events.push_back("click:" + combo->Text()); };
  }
  void showForm() {
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }
  // Opens the drop-down with a click on its button and chooses row `row`.
  void pick(int row) {
    // Six pixels from the right edge at half height, (244, 10) in a box of 250 by 21, lies on the
    // button and not in the text.
    QTest::mouseClick(combo, Qt::LeftButton, {}, QPoint(combo->width() - 6, combo->height() / 2));
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
    // With the keys: on a loaded machine a click in the list can be taken
    // for the end of the press that opened it.
    QTest::keyClick(view, Qt::Key_Home);
    // Home has moved to row 0, so `row` steps down arrive at the right item whatever was chosen
    // before; a second pick(1) again presses Down once.
    for (int i = 0; i < row; ++i) QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }));
  }

  vcl::Form form;
  // The three controls are children of the form, which deletes them.
  vcl::Edit* before;
  vcl::ComboBox* combo;
  vcl::Edit* after;
  std::vector<std::string> events;
};

}  // namespace

TEST_F(ComboFixture, ItemsKeepTheirOrderAndRepeats) {
  for (const char* s : {"d:\\zeta", "c:\\alpha", "d:\\zeta", "e:\\mid"}) combo->Add(s);
  ASSERT_EQ(combo->Count(), 4);
  EXPECT_EQ(combo->Item(0), "d:\\zeta");
  EXPECT_EQ(combo->Item(1), "c:\\alpha");
  EXPECT_EQ(combo->Item(2), "d:\\zeta");
  EXPECT_EQ(combo->Item(3), "e:\\mid");
  // An index outside the list gives an empty string at either end; with four items, 4 is one past
  // the last.
  EXPECT_EQ(combo->Item(4), "");
  EXPECT_EQ(combo->Item(-1), "");
}

TEST_F(ComboFixture, TextFromCodeRunsNoEventAndKeepsTheItems) {
  combo->Add("c:\\one");
  // The text need not be one of the items, and setting it adds none.
  combo->setText("c:\\typed");
  EXPECT_EQ(combo->Text(), "c:\\typed");
  combo->setText("");
  EXPECT_EQ(combo->Text(), "");
  EXPECT_EQ(combo->Count(), 1);
  EXPECT_TRUE(events.empty());
}

TEST_F(ComboFixture, APickRunsClickThenChangeWithTheItemAsText) {
  for (const char* s : {"c:\\one", "c:\\two", "c:\\three"}) combo->Add(s);
  showForm();
  pick(1);
  EXPECT_EQ(combo->Text(), "c:\\two");
  pick(1);  // the same item again is a pick all the same
  EXPECT_EQ(events, (std::vector<std::string>{"click:c:\\two", "change:c:\\two", "click:c:\\two", "change:c:\\two"}));
}

TEST_F(ComboFixture, TypingRunsChangeAndAddsNoItem) {
  combo->Add("c:\\one");
  showForm();
  combo->setFocus();
  QTest::keyClicks(QApplication::focusWidget(), "ab");
  // By default an editable combo box in Qt adds the typed text to its items on Enter. Here the
  // count must stay at 1, and Enter runs no event.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(combo->Text(), "ab");
  EXPECT_EQ(combo->Count(), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"change:a", "change:ab"}));
}

TEST_F(ComboFixture, DropDownShowsFifteenRowsOfThirteenPixels) {
  // Five items more than the fifteen rows shown, so that rows 15 to 19 start out of sight.
  for (int i = 0; i < 20; ++i) combo->Add("c:\\folder" + std::to_string(i));
  showForm();
  EXPECT_EQ(combo->DropDownCount(), 15);
  QTest::mouseClick(combo, Qt::LeftButton, {}, QPoint(combo->width() - 6, combo->height() / 2));
  QAbstractItemView* view = combo->view();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
  for (int row : {0, 7, 19}) EXPECT_EQ(view->visualRect(view->model()->index(row, 0)).height(), 13) << row;
  // Row 14 is the last one in sight; row 15 lies below the bottom edge.
  const int bottom = view->viewport()->height();
  // Fifteen rows of 13 pixels make 195: row 14 covers pixels 182 to 194 and row 15 starts at 195.
  // QRect::bottom() is the last pixel inside the row, and each check leaves a pixel of slack.
  EXPECT_LE(view->visualRect(view->model()->index(14, 0)).bottom(), bottom);
  EXPECT_GE(view->visualRect(view->model()->index(15, 0)).top(), bottom - 1);
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }));
  EXPECT_TRUE(events.empty()) << "closing the list without a pick changes nothing";
}

TEST_F(ComboFixture, TabPassesItBy) {
  showForm();
  before->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), after);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), before);
}
