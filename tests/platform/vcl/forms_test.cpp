/*
 * Shows vcl::Form windows and checks their place, their frame and which button Enter and Esc
 * press. In the dialog fixture each button adds its name to `ran`, and keys go to the widget that
 * has the focus, so a press in the edit must find its way to the right button. SetUp() waits until
 * the window is active, because there is no focus widget before that.
 */
#include "platform/vcl/forms.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/controls.h"

namespace {

// A dialog with a field, an Open button that Enter presses and a Close
// button that Esc presses.
struct DialogFixture : ::testing::Test {
  void SetUp() override {
    form.setFixedClientSize(257, 175, vcl::Form::BorderStyle::Dialog);
    form.setDesignedPosition(QPoint(182, 106));
    edit = new vcl::Edit(&form);
    edit->setGeometry(6, 22, 150, 16);
    open = new vcl::Button(&form);
    open->setGeometry(172, 56, 75, 25);
    open->onClick = [this] { ran.push_back("open"); };
    close = new vcl::Button(&form);
    close->setGeometry(173, 86, 74, 25);
    close->onClick = [this] { ran.push_back("close"); };
    form.setDefaultButton(open);
    form.setCancelButton(close);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }
  // The focus is looked up at each press, since disabling or hiding a button may have moved it.
  void key(int k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(QApplication::focusWidget(), Qt::Key(k), mods); }

  vcl::Form form;
  vcl::Edit* edit;
  vcl::Button* open;
  vcl::Button* close;
  std::vector<std::string> ran;
};

}  // namespace

TEST_F(DialogFixture, EscPressesTheCancelButtonWhateverHasTheFocus) {
  edit->setFocus();
  key(Qt::Key_Escape);
  open->setFocus();
  key(Qt::Key_Escape);
  key(Qt::Key_Escape, Qt::ShiftModifier);  // not Esc alone
  close->setEnabled(false);
  edit->setFocus();
  key(Qt::Key_Escape);
  close->setEnabled(true);
  close->hide();
  key(Qt::Key_Escape);
  // Two of five presses count: those with Shift, with the button disabled and with it hidden run
  // nothing.
  EXPECT_EQ(ran, (std::vector<std::string>{"close", "close"}));
}

TEST_F(DialogFixture, EnterPressesTheDefaultButtonAndAFocusedButtonItself) {
  edit->setFocus();
  key(Qt::Key_Return);
  // With the focus on Close, Enter must run that button and not the default one as well.
  close->setFocus();
  key(Qt::Key_Return);
  EXPECT_EQ(ran, (std::vector<std::string>{"open", "close"}));
}

TEST_F(DialogFixture, SitsAtItsDesignedPlaceWithAFixedDialogFrame) {
  // The designed place is the corner of the frame, title bar included, while the size is that of
  // the client area.
  EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(182, 106));
  EXPECT_EQ(form.size(), QSize(257, 175));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  const Qt::WindowFlags flags = form.windowFlags();
  // The window type is one value spread over several bits, so it is masked out and compared whole;
  // the hints are single bits.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
}

TEST(FormPlacement, WithoutADesignedPlaceTheWindowIsCentred) {
  vcl::Form form;
  form.setFixedClientSize(300, 200);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  const QRect screen = form.screen()->geometry();
  // A pixel of slack, as QRect::center() rounds: a width of 300 from 0 has its centre at 149.
  EXPECT_LE(std::abs(form.frameGeometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(form.frameGeometry().center().y() - screen.center().y()), 1);
}
