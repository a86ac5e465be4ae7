/*
 * Checks how shortcuts are spelled, how a popup menu picks and runs its items, and how a form
 * leads keys and right presses to a menu. Item handlers and callbacks append to ran, so one vector
 * shows both what happened and in which order. A static hook stands in for the real popup while a
 * fixture lives: it notes the position and the shown names, then answers with a preset choice. The
 * form tests build on the same menu with real widgets and focus. The closing test works without
 * the hook and steers a real QMenu from a timer.
 */
#include "platform/vcl/menus.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/vcl/application.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"

// Shift comes before Ctrl and Ctrl before Alt, so all three with Return give
// "Shift+Ctrl+Alt+Enter". The keypad's Enter spells like the main one, its KeypadModifier leaving
// no trace. A modifier pressed alone gives the empty text.
TEST(ShortCutText, SpellsModifiersInTheOldOrder) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
  } cases[] = {
      {Qt::Key_Return, {}, "Enter"},
      {Qt::Key_Enter, Qt::KeypadModifier, "Enter"},
      {Qt::Key_Return, Qt::ShiftModifier, "Shift+Enter"},
      {Qt::Key_Return, Qt::AltModifier, "Alt+Enter"},
      {Qt::Key_Return, Qt::ShiftModifier | Qt::AltModifier, "Shift+Alt+Enter"},
      {Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier, "Shift+Ctrl+Enter"},
      {Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, "Shift+Ctrl+Alt+Enter"},
      {Qt::Key_Return, Qt::ControlModifier, "Ctrl+Enter"},
      {Qt::Key_F1, {}, "F1"},
      {Qt::Key_F10, {}, "F10"},
      {Qt::Key_A, Qt::ControlModifier, "Ctrl+A"},
      {Qt::Key_Shift, Qt::ShiftModifier, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vcl::shortCutText(c.key, c.mods), c.text) << c.text;
}

namespace {

struct MenuFixture : ::testing::Test {
  void SetUp() override {
    // The fourth value is visible: "hidden" and "plain" start out of sight but keep a shortcut and
    // a handler.
    menu.add({"shown", "Shown", "F5", true, true, [this] { ran.push_back("shown"); }});
    menu.add({"hidden", "hidden", "Shift+Enter", false, true, [this] { ran.push_back("hidden"); }});
    menu.add({"sep", "-", "", true, true, {}});
    menu.add({"plain", "Enter item", "Enter", false, true, [this] { ran.push_back("plain"); }});
    // The hook is shared by all menus and captures this fixture, so TearDown must clear it or a
    // later Popup would write into a destroyed object.
    vcl::PopupMenu::setPopupHookForTesting([this](vcl::PopupMenu& m, QPoint p) -> vcl::MenuItem* {
      popped.push_back(p);
      for (auto* it : m.shownItems()) shownNames.push_back(it->name);
      return chooseNext;
    });
  }
  void TearDown() override { vcl::PopupMenu::setPopupHookForTesting({}); }
  vcl::PopupMenu menu;
  std::vector<std::string> ran, shownNames;
  std::vector<QPoint> popped;
  // The item the hook reports as picked; while it is null, a popup runs no handler.
  vcl::MenuItem* chooseNext = nullptr;
};

}  // namespace

// IsShortCut also runs the item it finds, which is why ran lists three names in call order. Extra
// modifiers do not fall back to a plainer shortcut: "Ctrl+Enter" does not find "Enter".
TEST_F(MenuFixture, HiddenItemsAnswerTheirShortcutExactly) {
  EXPECT_TRUE(menu.IsShortCut("Shift+Enter"));
  EXPECT_TRUE(menu.IsShortCut("F5"));
  EXPECT_TRUE(menu.IsShortCut("Enter"));
  EXPECT_FALSE(menu.IsShortCut("Ctrl+Enter"));
  EXPECT_FALSE(menu.IsShortCut("Shift+Ctrl+Enter"));
  // The separator's shortcut is empty too, so an empty text must not be taken as a match for it.
  EXPECT_FALSE(menu.IsShortCut(""));
  EXPECT_EQ(ran, (std::vector<std::string>{"hidden", "shown", "plain"}));
}

TEST_F(MenuFixture, PopupRunsOnPopupFirstAndShowsVisibleItems) {
  // onPopup has to run before the visible items are gathered: "plain" is switched on here and
  // already counts in this same popup.
  menu.onPopup = [this] {
    ran.push_back("onPopup");
    menu.find("plain")->visible = true;
  };
  chooseNext = menu.find("shown");
  menu.Popup(QPoint(7, 9));
  EXPECT_EQ(ran, (std::vector<std::string>{"onPopup", "shown"}));
  EXPECT_EQ(shownNames, (std::vector<std::string>{"shown", "sep", "plain"}));
  EXPECT_EQ(popped, (std::vector<QPoint>{QPoint(7, 9)}));
}

TEST_F(MenuFixture, AnErrorInAnItemIsReported) {
  std::vector<std::string> errors;
  // The hook takes the place of an error box. The exception stays inside IsShortCut, which still
  // answers true, and the text "broken" arrives with a full stop added.
  vcl::Application::instance().setErrorHook([&](const std::string&, const std::string& t) { errors.push_back(t); });
  menu.add({"bad", "Bad", "F7", true, true, [] { throw std::runtime_error("broken"); }});
  EXPECT_TRUE(menu.IsShortCut("F7"));
  // The hook refers to the local errors, so it has to go before the test returns.
  vcl::Application::instance().setErrorHook({});
  EXPECT_EQ(errors, (std::vector<std::string>{"broken."}));
}

namespace {

// A form with a list that carries the menu, a field, a button and a default button.
struct FormFixture : MenuFixture {
  // This override hides the base version, which must be called first to fill the menu and set the
  // popup hook.
  void SetUp() override {
    MenuFixture::SetUp();
    form.setFixedClientSize(300, 200);
    list = new vcl::ListBox(&form);
    list->setGeometry(0, 0, 100, 100);
    edit = new vcl::Edit(&form);
    edit->setGeometry(110, 0, 100, 20);
    button = new vcl::Button(&form);
    button->setGeometry(110, 30, 80, 24);
    button->onClick = [this] { ran.push_back("button"); };
    // Only the right button is noted, to show that a press reached the control itself and opened
    // no menu.
    button->onMouseDown = [this](vcl::MouseButton b, vcl::TShiftState, int, int) {
      if (b == vcl::MouseButton::Right) ran.push_back("button right");
    };
    ok = new vcl::Button(&form);
    ok->setGeometry(110, 60, 80, 24);
    ok->onClick = [this] { ran.push_back("ok"); };
    form.setDefaultButton(ok);
    vcl::setPopupMenu(list, &menu);
    form.show();
    form.activateWindow();
    // Focus and key presses depend on an active window, so no test body starts before the form is
    // one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }
  // As a member of the derived fixture, the form is destroyed before the menu in the base that it
  // may still refer to.
  vcl::Form form;
  vcl::ListBox* list;
  vcl::Edit* edit;
  vcl::Button* button;
  vcl::Button* ok;
};

}  // namespace

// The search starts at the focused control and goes on to the form: the list has its own menu,
// while the field finds one only after the form is given it.
TEST_F(FormFixture, KeysReachTheMenuOfTheFocusedControlOrTheForm) {
  list->setFocus();
  QTest::keyClick(list, Qt::Key_F5);
  EXPECT_EQ(ran, (std::vector<std::string>{"shown"}));
  ran.clear();
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_F5);
  EXPECT_TRUE(ran.empty()) << "nothing on the field's way carries a menu";
  form.setPopupMenu(&menu);
  QTest::keyClick(edit, Qt::Key_F5);
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Return);
  EXPECT_EQ(ran, (std::vector<std::string>{"shown", "plain"})) << "Enter goes to the menu before the focused button";
}

TEST_F(FormFixture, EnterPressesTheFocusedButtonOrTheVisibleDefault) {
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Return);
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Return);
  // This press and the one after hiding ok add nothing to ran: Enter with Ctrl does not press the
  // default button, and a hidden default is passed over.
  QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
  ok->hide();
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(ran, (std::vector<std::string>{"button", "ok"}));
}

// The count goes from 1 to 3 once the form carries the menu, and "button right" is not noted
// again, because an opened menu keeps the press from the button.
TEST_F(FormFixture, RightPressOpensTheFirstCarriedMenuElseReachesTheControl) {
  QTest::mousePress(list->viewport(), Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_EQ(popped.size(), 1u);
  EXPECT_EQ(popped[0], list->viewport()->mapToGlobal(QPoint(10, 10)));
  QTest::mousePress(button, Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_EQ(popped.size(), 1u);
  EXPECT_EQ(ran, (std::vector<std::string>{"button right"}));
  form.setPopupMenu(&menu);
  QTest::mousePress(button, Qt::RightButton, {}, QPoint(5, 5));
  QTest::mousePress(&form, Qt::RightButton, {}, QPoint(250, 150));
  EXPECT_EQ(popped.size(), 3u);
  EXPECT_EQ(ran, (std::vector<std::string>{"button right"}));
}

TEST(PopupMenuSlot, NoneAtFirstThenTheMenuThenNoneOnceTheMenuHasGone) {
  QWidget w;
  EXPECT_EQ(vcl::popupMenuOf(&w), nullptr);
  auto* m = new vcl::PopupMenu;
  vcl::setPopupMenu(&w, m);
  EXPECT_EQ(vcl::popupMenuOf(&w), m);
  // Null only detaches the menu, which is why the same m can be set again below.
  vcl::setPopupMenu(&w, nullptr);
  EXPECT_EQ(vcl::popupMenuOf(&w), nullptr);
  vcl::setPopupMenu(&w, m);
  // The widget's slot must notice the deletion by itself, or popupMenuOf would return a dangling
  // pointer.
  delete m;
  EXPECT_EQ(vcl::popupMenuOf(&w), nullptr);
}

TEST(PopupMenuReal, ShowsVisibleItemsWithShortcutsAndRunsTheChosenOne) {
  vcl::PopupMenu menu;
  std::vector<std::string> ran;
  menu.add({"hidden", "Hidden", "Enter", false, true, [&] { ran.push_back("hidden"); }});
  menu.add({"first", "First", "F9", true, true, [&] { ran.push_back("first"); }});
  menu.add({"sep", "-", "", true, true, {}});
  menu.add({"second", "Sec&&ond", "", true, true, [&] { ran.push_back("second"); }});
  QStringList texts;
  int separators = 0;
  // Popup does not return while the menu is open, so the keys that drive it must be scheduled
  // beforehand and run inside its loop.
  QTimer::singleShot(50, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    for (QAction* a : popup->actions()) {
      if (a->isSeparator())
        ++separators;
      else
        texts << a->text();
    }
    // Down to the first item, down past the separator to the second, and choose it.
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
  });
  menu.Popup(QPoint(100, 100));
  // A shortcut follows the caption after a tab, and an item without one gets no tab. The doubled
  // ampersand, which QMenu draws as a single one, is passed on as it stands.
  EXPECT_EQ(texts, (QStringList{QStringLiteral("First\tF9"), QStringLiteral("Sec&&ond")}));
  EXPECT_EQ(separators, 1);
  EXPECT_EQ(ran, (std::vector<std::string>{"second"}));
}
