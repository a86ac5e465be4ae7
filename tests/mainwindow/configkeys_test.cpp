/*
 * Sends key presses to the main window and checks which command they give in configuration mode
 * and in normal mode, whatever control has the focus. The fixture writes the settings and makes
 * the folders, then a test opens the window and, in the first part, lets it carry its menu so that
 * the menu's shortcuts take the keys. The last tests leave the menu out and see the keys go to the
 * focused control. Results are read from panels, captions, job options and the settings text.
 */
#include <chrono>
#include <functional>
#include <thread>

#include "main_controls.h"
#include "window_support.h"

using window_test::WindowTest;
using window_test::Sandbox;
using window_test::Tmainform;
using tavro_test::ui;

namespace {

class PanelKeys : public WindowTest {
 public:
  void SetUp() override {
    WindowTest::SetUp();
    Sandbox::makeDirs(d("ZIPS"));
    Sandbox::makeDirs(d("CLASS"));
    // There is no thefile entry here, which is what lets saved() tell whether a Save took place.
    writeIni("sources=d:\\zips\r\ndests=d:\\class\r\n");
  }
  // Configuration mode, with the window carrying its menu.
  Tmainform& openPanelWithMenu() {
    Tmainform& f = open();
    carryMenu(f);
    click(ui(f).config);
    EXPECT_TRUE(shown(ui(f).configpan));
    return f;
  }
  // A Save stores the source folder under thefile, and the settings written by the fixture lack
  // that entry.
  bool saved() const { return get("thefile") == "d:\\zips"; }
  std::string shutdownLogAfterWait() const {
    // Waits up to about three seconds, because the log may be written some time after the key
    // press.
    for (int i = 0; i < 100 && sb.shutdownLog().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return sb.shutdownLog();
  }
};

// Controls by their layout names.
const char* const kPanelControls[] = {"drivelist", "dirlist", "sourcecheck", "createdestcheck",
                                      "destedit", "getbutton", "closebutton"};
const char* const kNormalControls[] = {"closebutton", "getbutton", "UC", "US", "MD", "config", "Edit1", "explorerbox1"};

QWidget* control(Tmainform& f, const char* name) { return tavro_test::MainControls::find<QWidget>(f, name); }

}  // namespace

// ---------------------------------------------------------------- with the window carrying the menu

TEST_F(PanelKeys, EnterSavesFromAnyControlOfThePanel) {
  for (const char* name : kPanelControls) {
    SCOPED_TRACE(name);
    // Writes the settings afresh to drop the thefile entry of the round before; otherwise saved()
    // would be true without a Save.
    writeIni("sources=d:\\zips\r\ndests=d:\\class\r\n");
    Tmainform& f = openPanelWithMenu();
    control(f, name)->setFocus();
    // Makes sure the focus has arrived, or the key would test some other control.
    ASSERT_EQ(focused(), control(f, name));
    key(Qt::Key_Return);
    EXPECT_TRUE(saved());
    EXPECT_FALSE(shown(ui(f).configpan));
    // Matters most for closebutton, where Enter has to save and not press the button.
    EXPECT_TRUE(f.isVisible());
  }
}

namespace {

struct SaveKey {
  const char* name;
  Qt::KeyboardModifiers mods;
  Qt::Key key;
  // Checks what the key does on top of the Save, which the test body has already verified.
  std::function<void(PanelKeys&, Tmainform&)> check;
};

void PrintTo(const SaveKey& k, std::ostream* os) { *os << k.name; }

class SavingKeys : public PanelKeys, public ::testing::WithParamInterface<SaveKey> {};

}  // namespace

TEST_P(SavingKeys, SaveAndDoTheirPart) {
  Tmainform& f = openPanelWithMenu();
  // The folder list has a use of its own for Enter, so this shows that the shortcut comes first.
  ui(f).dirlist->setFocus();
  key(GetParam().key, GetParam().mods);
  EXPECT_TRUE(saved());
  EXPECT_FALSE(shown(ui(f).configpan));
  GetParam().check(*this, f);
}

// The two keys with an after-action have carried it out and cleared it by the end. F3 and
// Alt+Enter set options that a Save does not use, so they remain for the next unzip.
INSTANTIATE_TEST_SUITE_P(
    Keys, SavingKeys,
    ::testing::Values(
        SaveKey{"ShiftEnterEndsTheProgram", Qt::ShiftModifier, Qt::Key_Return,
                [](PanelKeys&, Tmainform& f) {
                  EXPECT_FALSE(f.isVisible());
                  EXPECT_TRUE(vcl::Application::instance().Terminated());
                  EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None);
                }},
        SaveKey{"ShiftCtrlEnterShutsDown", Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_Return,
                [](PanelKeys& t, Tmainform& f) {
                  EXPECT_EQ(t.shutdownLogAfterWait(), "shutdown \n");
                  EXPECT_TRUE(f.isVisible());
                  EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None);
                }},
        SaveKey{"F3LeavesUnzipToASet", Qt::NoModifier, Qt::Key_F3,
                [](PanelKeys&, Tmainform& f) {
                  EXPECT_TRUE(f.jobOptions().unzipToA);
                  EXPECT_TRUE(f.isVisible());
                }},
        SaveKey{"AltEnterLeavesSkipDeleteSet", Qt::AltModifier, Qt::Key_Return,
                [](PanelKeys&, Tmainform& f) {
                  EXPECT_TRUE(f.jobOptions().skipDelete);
                  EXPECT_TRUE(f.isVisible());
                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelKeys, ShiftEnterOnARefusedSaveLeavesTheProgramOpen) {
  // Leaves out the destination, which makes the Save fail its check and gives Shift+Enter an
  // after-action to cancel.
  writeIni("sources=d:\\zips\r\n");
  Tmainform& f = openPanelWithMenu();
  ui(f).dirlist->setFocus();
  key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(ui(f).messlabel->caption(), "Invalid Source Location and/or Destination Location");
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(vcl::Application::instance().Terminated());
  EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None);
  EXPECT_TRUE(shown(ui(f).configpan));
}

TEST_F(PanelKeys, EnterFromCloseInNormalModeRunsGetIt) {
  Tmainform& f = open();
  carryMenu(f);
  ui(f).closebutton->setFocus();
  key(Qt::Key_Return);
  EXPECT_TRUE(f.isVisible()) << "not a press of Close";
  // The fixture puts no tool into the program folder, so this message shows that a job was
  // started.
  EXPECT_EQ(ui(f).messlabel->caption(), "Pkunzip.exe must be in the same folder as Tavro.exe to continue");
}

TEST_F(PanelKeys, FunctionKeysWorkFromEveryControl) {
  // The ASSERT inside ends this lambda, not the whole test, so the loops below go on to the next
  // control.
  auto tryKeys = [this](Tmainform& f, QWidget* w, bool inPanel) {
    w->setFocus();
    ASSERT_EQ(focused(), w);
    key(Qt::Key_F1);
    EXPECT_TRUE(shown(ui(f).helper)) << "F1";
    key(Qt::Key_F1);
    EXPECT_FALSE(shown(ui(f).helper)) << "F1 again";

    // Showing and hiding the help may have moved the focus, so it is set again before the next
    // key.
    w->setFocus();
    const int before = ui(f).explorerbox1->Count();
    // The count is part of the name: with 3 entries the file is new3.zip. The list grows by one
    // each time, so the name is new in each round.
    Sandbox::writeFile(d("ZIPS/new" + std::to_string(before) + ".zip"), "PK");
    key(Qt::Key_F5);
    EXPECT_EQ(ui(f).explorerbox1->Count(), before + 1) << "F5";

    // F9 opens the panel, or fills it afresh from the settings.
    Sandbox::makeDirs(d("OTHER"));
    // Changes the settings while the window is open, so the field can show d:\other only if F9
    // reads them again.
    writeIni("sources=d:\\zips\r\ndests=d:\\other\r\n");
    w->setFocus();
    key(Qt::Key_F9);
    EXPECT_TRUE(shown(ui(f).configpan)) << "F9";
    EXPECT_EQ(ui(f).destedit->Text(), "d:\\other") << "F9";
    EXPECT_TRUE(inPanel || ui(f).getbutton->caption() == "Save");
  };
  for (const char* name : kNormalControls) {
    SCOPED_TRACE(name);
    // The round before left d:\other as the destination, so the starting settings are put back.
    writeIni("sources=d:\\zips\r\ndests=d:\\class\r\n");
    Tmainform& f = open();
    carryMenu(f);
    tryKeys(f, control(f, name), false);
  }
  for (const char* name : kPanelControls) {
    SCOPED_TRACE(name);
    writeIni("sources=d:\\zips\r\ndests=d:\\class\r\n");
    Tmainform& f = openPanelWithMenu();
    tryKeys(f, control(f, name), true);
  }
}

TEST_F(PanelKeys, CtrlEnterAndCtrlAltEnterRunNothing) {
  const std::string before = iniText();
  // The first value is wrapped because a braced list in a range loop needs one common type, and a
  // lone modifier is a plain enum value.
  for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::AltModifier}) {
    for (const char* name : kPanelControls) {
      SCOPED_TRACE(name);
      Tmainform& f = openPanelWithMenu();
      control(f, name)->setFocus();
      key(Qt::Key_Return, mods);
      EXPECT_TRUE(shown(ui(f).configpan));
      EXPECT_EQ(ui(f).getbutton->caption(), "Save");
      EXPECT_FALSE(shown(ui(f).messpan));
      EXPECT_TRUE(f.isVisible());
      // Compares the whole settings text, so a write of any entry would show.
      EXPECT_EQ(iniText(), before);
    }
    Tmainform& f = open();
    carryMenu(f);
    ui(f).closebutton->setFocus();
    key(Qt::Key_Return, mods);
    EXPECT_TRUE(f.isVisible()) << "Close is not pressed";
    // With no tool in the program folder, a job that started would have brought up the message
    // panel.
    EXPECT_FALSE(shown(ui(f).messpan)) << "no job ran";
  }
}

TEST_F(PanelKeys, WithTheMessagePanelShowingEnterOnlyDismissesIt) {
  writeIni("sources=d:\\zips\r\n");
  const std::string before = iniText();
  Tmainform& f = openPanelWithMenu();
  click(ui(f).getbutton);
  ASSERT_TRUE(shown(ui(f).messpan));
  // The panel takes the focus when it opens, so Enter reaches its button first; the later part of
  // the test presses Enter from elsewhere.
  ASSERT_EQ(focused(), ui(f).messclosebut);
  key(Qt::Key_Return);
  EXPECT_FALSE(shown(ui(f).messpan));
  EXPECT_TRUE(shown(ui(f).configpan));
  EXPECT_EQ(focused(), ui(f).getbutton);
  EXPECT_EQ(iniText(), before);

  // Raises the panel again and moves the focus to the folder list, where Enter must neither save
  // nor open a folder.
  f.report("x");
  ui(f).dirlist->setFocus();
  key(Qt::Key_Return);
  EXPECT_FALSE(shown(ui(f).messpan));
  EXPECT_EQ(iniText(), before);
}

// ---------------------------------------------------------------- before the window carries the menu

TEST_F(PanelKeys, EnterInTheFileNameFieldDoesNothing) {
  Tmainform& f = open();
  ui(f).Edit1->setFocus();
  key(Qt::Key_Return);
  EXPECT_FALSE(shown(ui(f).messpan));
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(get("thefile"), "");
}

TEST_F(PanelKeys, InsideThePanelEnterAndARightPressGoToTheControl) {
  Sandbox::makeDirs(d("ZIPS/sub"));
  const std::string before = iniText();
  Tmainform& f = open();
  click(ui(f).config);
  ASSERT_EQ(ui(f).dirlist->Directory(), "d:\\zips");

  // Enter opens the folder chosen in the list; the field follows.
  ui(f).dirlist->setFocus();
  key(Qt::Key_Down);
  key(Qt::Key_Return);
  // The folder below d:\zips was made for this, so that Down has an entry to move to.
  EXPECT_EQ(ui(f).dirlist->Directory(), "d:\\zips\\sub");
  EXPECT_EQ(ui(f).sourceedit->caption(), "d:\\zips\\sub");

  for (QWidget* w : {static_cast<QWidget*>(ui(f).destedit), static_cast<QWidget*>(ui(f).sourcecheck),
                     static_cast<QWidget*>(ui(f).createdestcheck)}) {
    w->setFocus();
    key(Qt::Key_Return);
  }
  EXPECT_TRUE(shown(ui(f).configpan)) << "no menu takes Enter: nothing saves";
  EXPECT_EQ(iniText(), before);

  // The press goes to the list's viewport because that is the widget which receives mouse events
  // in a Qt scroll area.
  for (QWidget* w : {static_cast<QWidget*>(ui(f).dirlist->viewport()), static_cast<QWidget*>(ui(f).sourcepan),
                     static_cast<QWidget*>(ui(f).Label1), static_cast<QWidget*>(ui(f).configpan)})
    QTest::mousePress(w, Qt::RightButton, {}, QPoint(3, 3));
  EXPECT_TRUE(popups.empty()) << "no control on the way carries a menu";
  // The box still has its tick, so neither Enter nor the right presses toggled it.
  EXPECT_TRUE(ui(f).sourcecheck->isChecked());
}
