/*
 * Sends mouse and key events to radio buttons, check boxes, panels, edits and push buttons and
 * counts the runs of onClick. Setting a check from code can run onClick too, if it changes the
 * state: checking a radio button or clearing a check box does, clearing a radio button does not.
 * Each test waits until its parent window is exposed before it sends the first event.
 */
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/vcl/controls.h"

TEST(RadioButtons, ClickOrCheckFromCodeRunsTheClickAndSiblingsUncheck) {
  QWidget parent;
  vcl::RadioButton a(&parent), b(&parent);
  a.setGeometry(0, 0, 80, 20);
  b.setGeometry(0, 30, 80, 20);
  std::vector<std::string> clicks;
  a.onClick = [&] { clicks.push_back("a"); };
  b.onClick = [&] { clicks.push_back("b"); };
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  EXPECT_FALSE(a.isChecked());
  EXPECT_FALSE(b.isChecked());
  QTest::mouseClick(&a, Qt::LeftButton, {}, QPoint(5, 10));
  EXPECT_TRUE(a.isChecked());
  QTest::mouseClick(&a, Qt::LeftButton, {}, QPoint(5, 10));
  EXPECT_TRUE(a.isChecked()) << "a checked radio button stays checked when clicked";
  // Runs the click of b and unchecks a, which gets no click for that.
  b.setCheckedByProgram(true);
  EXPECT_TRUE(b.isChecked());
  EXPECT_FALSE(a.isChecked());
  b.setCheckedByProgram(true);  // no change, no click
  b.setCheckedByProgram(false);
  EXPECT_FALSE(b.isChecked()) << "code may leave the group with none checked";
  // Two mouse clicks on a, the second while it was already checked, and one check of b from code;
  // clearing b adds nothing.
  EXPECT_EQ(clicks, (std::vector<std::string>{"a", "a", "b"}));
}

TEST(CheckBoxes, ClickAndCheckFromCodeRunTheClick) {
  QWidget parent;
  vcl::CheckBox c(&parent);
  c.setGeometry(0, 0, 15, 13);
  int clicks = 0;
  c.onClick = [&] { ++clicks; };
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(6, 6));
  EXPECT_TRUE(c.isChecked());
  // The first call changes the state and runs the click, the second changes nothing; with the
  // mouse click that makes 2.
  c.setCheckedByProgram(false);
  c.setCheckedByProgram(false);
  EXPECT_FALSE(c.isChecked());
  EXPECT_EQ(clicks, 2);
}

TEST(ClickablePanelsAndEdits, ReportLeftClicks) {
  QWidget parent;
  vcl::Panel p(&parent);
  p.setGeometry(0, 0, 152, 23);
  vcl::Edit e(&parent);
  e.setGeometry(0, 40, 146, 18);
  int panelClicks = 0, editClicks = 0;
  p.onClick = [&] { ++panelClicks; };
  e.onClick = [&] { ++editClicks; };
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(100, 10));
  // Same spot, other button: it must leave the panel's count at 1.
  QTest::mouseClick(&p, Qt::RightButton, {}, QPoint(100, 10));
  QTest::mouseClick(&e, Qt::LeftButton, {}, QPoint(10, 9));
  EXPECT_EQ(panelClicks, 1);
  EXPECT_EQ(editClicks, 1);
}

TEST(Buttons, OnlyAPlainEnterPressesTheFocusedButton) {
  QWidget parent;
  vcl::Button b(&parent);
  b.setGeometry(0, 0, 80, 20);
  int clicks = 0;
  b.onClick = [&] { ++clicks; };
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  b.setFocus();
  // The single flags are wrapped so that the list has one element type; Ctrl | Alt already is a
  // KeyboardModifiers.
  for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::AltModifier,
                                     Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::AltModifier)})
    QTest::keyClick(&b, Qt::Key_Return, mods);
  // Checked before the plain Enter, so that a press by one of the combinations cannot pass for it.
  EXPECT_EQ(clicks, 0);
  QTest::keyClick(&b, Qt::Key_Return);
  EXPECT_EQ(clicks, 1);
}
