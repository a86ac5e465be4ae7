/*
 * Drives the configuration panel of the main window with simulated clicks and key presses, then
 * reads back captions, colours, focus and the settings text. The shared fixture lays out the
 * folders; a test usually writes its settings, opens the window and clicks config, in that order,
 * because opening the panel fills the fields from the settings. While the panel is up, getbutton
 * acts as Save and closebutton as Cancel, so the same two widgets appear in different roles.
 * Results are checked on the widgets and in the stored settings, either by key or as raw text when
 * exact bytes matter. The parameterised suites derive from the same fixture and run one scenario
 * over a table of named cases.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QStyle>
#include <QStyleOptionButton>

#include <filesystem>
#include <functional>
#include <ostream>

#include "../jobs/immutable.h"
#include "window_support.h"
#include "main_controls.h"

namespace fs = std::filesystem;
using window_test::WindowTest;
using window_test::Sandbox;
using window_test::Tmainform;
using tavro_test::ui;

namespace {

// Compared as a whole string wherever the source is reported, on opening and on Save, so both
// paths have to show identical wording.
const std::string kSourceInvalid = "Source Location is currently invalid";

class ConfigPanel : public WindowTest {
 public:
  // ZIPS and CLASS are made in capitals on purpose: where a test expects d:\zips or d:\class, the
  // lower case must come from the program and not from the disk.
  void SetUp() override {
    WindowTest::SetUp();
    Sandbox::makeDirs(d("ZIPS"));
    Sandbox::makeDirs(d("CLASS"));
    Sandbox::makeDirs(d("old"));
    Sandbox::makeDirs(home());
  }
  // A configuration with every location in place.
  void configured(const std::string& more = "") {
    // The source is written in capitals to show the change to lower case. The extra text is
    // appended after the last line end, so it must be whole lines that end in \r\n, such as
    // "creates=no\r\n".
    writeIni("sources=D:\\ZIPS\r\ndests=d:\\class\r\ndeletes=d:\\old\r\n" + more);
  }
};

}  // namespace

// ---------------------------------------------------------------- layout

TEST_F(ConfigPanel, ControlsSitInThePanelWithTheirLooks) {
  // No settings are written and config is not clicked, so these are the looks before the panel is
  // first opened.
  Tmainform& f = open();
  struct Place {
    QWidget* w;
    const char* name;
    QWidget* parent;
    QRect rect;
  } places[] = {
      {ui(f).Label1, "Label1", ui(f).configpan, {15, 6, 146, 16}},
      {ui(f).drivelist, "drivelist", ui(f).configpan, {16, 26, 145, 22}},
      {ui(f).dirlist, "dirlist", ui(f).configpan, {16, 53, 145, 151}},
      {ui(f).sourcecheck, "sourcecheck", ui(f).configpan, {195, 42, 176, 17}},
      {ui(f).sourcepan, "sourcepan", ui(f).configpan, {215, 61, 152, 23}},
      {ui(f).sourceedit, "sourceedit", ui(f).sourcepan, {4, 3, 143, 16}},
      {ui(f).destcheck, "destcheck", ui(f).configpan, {195, 90, 176, 17}},
      {ui(f).destpan, "destpan", ui(f).configpan, {215, 109, 152, 23}},
      {ui(f).destedit, "destedit", ui(f).destpan, {4, 2, 146, 18}},
      {ui(f).Label5, "Label5", ui(f).configpan, {273, 132, 77, 13}},
      {ui(f).createdestcheck, "createdestcheck", ui(f).configpan, {352, 132, 15, 13}},
      {ui(f).deletecheck, "deletecheck", ui(f).configpan, {195, 151, 176, 17}},
      {ui(f).deletepan, "deletepan", ui(f).configpan, {216, 168, 152, 23}},
      {ui(f).deleteedit, "deleteedit", ui(f).deletepan, {4, 3, 143, 16}},
  };
  // Geometry is relative to the parent, which is why the parent is checked too: sourceedit at (4,
  // 3) inside sourcepan at (215, 61) lies at (219, 64) in the panel.
  for (const auto& p : places) {
    EXPECT_EQ(p.w->objectName().toStdString(), p.name);
    EXPECT_EQ(p.w->parentWidget(), p.parent) << p.name;
    EXPECT_EQ(p.w->geometry(), p.rect) << p.name;
  }
  EXPECT_EQ(ui(f).Label1->caption(), "Source Location");
  EXPECT_EQ(ui(f).Label1->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  EXPECT_EQ(ui(f).sourcecheck->text(), QStringLiteral(" Source Location"));
  EXPECT_EQ(ui(f).destcheck->text(), QStringLiteral(" Destination Location"));
  EXPECT_EQ(ui(f).deletecheck->text(), QStringLiteral(" Delete First"));
  EXPECT_TRUE(ui(f).sourcecheck->font().bold());
  EXPECT_FALSE(ui(f).destcheck->font().bold());
  EXPECT_EQ(ui(f).Label5->caption(), "create if needed");
  EXPECT_EQ(ui(f).Label5->font().pixelSize(), 11);
  EXPECT_TRUE(ui(f).createdestcheck->isChecked());
  EXPECT_EQ(ui(f).sourcepan->Color(), vcl::clWhite);
  EXPECT_EQ(ui(f).destpan->Color(), vcl::clBtnFace);
  EXPECT_FALSE(ui(f).destedit->hasFrame());
  EXPECT_EQ(ui(f).destedit->Color(), vcl::clBtnFace);
  // Label and edit share a look here, but the edit must also stay out of the Tab order; the Tab
  // test below counts on no stop at it.
  EXPECT_FALSE(ui(f).destedit->focusPolicy() & Qt::TabFocus);
  EXPECT_EQ(ui(f).deleteedit->toolTip(), QStringLiteral("Select a root dir to clear"));
  EXPECT_EQ(ui(f).dirlist->ItemHeight(), 16);
  // None of the three is checked yet, which leaves the first opening to check the source button.
  // The casts give the list one common element type.
  for (QWidget* r : {static_cast<QWidget*>(ui(f).sourcecheck), static_cast<QWidget*>(ui(f).destcheck),
                     static_cast<QWidget*>(ui(f).deletecheck)})
    EXPECT_FALSE(static_cast<QRadioButton*>(r)->isChecked());
}

// The source label lies inside a panel that reacts to clicks, and it must swallow a click instead
// of passing it on to that panel.
TEST_F(ConfigPanel, AClickOnTheSourceLabelIsNotAClickOnItsPanel) {
  configured();
  Tmainform& f = open();
  click(ui(f).config);
  // Opening the panel checks the source button, so another one is checked first; otherwise a click
  // that wrongly selected the source would go unnoticed.
  click(ui(f).destcheck, QPoint(5, 8));
  ASSERT_TRUE(ui(f).destcheck->isChecked());

  click(ui(f).sourceedit, QPoint(10, 8));
  EXPECT_TRUE(ui(f).destcheck->isChecked()) << "the label takes the click";

  // The label covers x 4 to 146 and y 3 to 18 of the 152 by 23 panel, so (150, 20) hits the panel
  // itself.
  click(ui(f).sourcepan, QPoint(150, 20));
  EXPECT_TRUE(ui(f).sourcecheck->isChecked()) << "the panel around it checks the source";
  EXPECT_FALSE(ui(f).destcheck->isChecked());
}

// ---------------------------------------------------------------- opening

TEST_F(ConfigPanel, FirstOpeningChecksTheSourceAndShowsItInLowerCase) {
  configured("creates=\r\n");
  Sandbox::makeDirs(c("elsewhere"));
  // The current directory is moved to a drive and folder that the settings do not name, so a
  // directory list that changes it on the way to d:\zips and fails to restore it is caught.
  ASSERT_TRUE(dos::ChDir("c:\\elsewhere"));
  Tmainform& f = open();
  const std::string before = dos::GetCurrentDir();

  click(ui(f).config);

  EXPECT_TRUE(shown(ui(f).configpan));
  EXPECT_TRUE(ui(f).sourcecheck->isChecked());
  EXPECT_EQ(ui(f).sourceedit->caption(), "d:\\zips");
  EXPECT_EQ(ui(f).destedit->Text(), "d:\\class");
  EXPECT_EQ(ui(f).deleteedit->caption(), "d:\\old");
  EXPECT_EQ(ui(f).dirlist->Directory(), "d:\\zips");
  EXPECT_EQ(ui(f).drivelist->Drive(), 'd');
  EXPECT_EQ(ui(f).getbutton->caption(), "Save");
  EXPECT_EQ(ui(f).closebutton->caption(), "Cancel");
  for (QWidget* b : {static_cast<QWidget*>(ui(f).UC), static_cast<QWidget*>(ui(f).US), static_cast<QWidget*>(ui(f).MD),
                     static_cast<QWidget*>(ui(f).config)})
    EXPECT_FALSE(b->isEnabled());
  EXPECT_EQ(dos::GetCurrentDir(), before) << "the working directory comes back";
  EXPECT_FALSE(shown(ui(f).messpan));

  // Saving stores the directory list's form.
  click(ui(f).getbutton);
  EXPECT_EQ(get("sources"), "d:\\zips");
}

TEST_F(ConfigPanel, AnInvalidSourceIsReportedAndTheListStays) {
  writeIni("sources=d:\\gone\r\ndests=d:\\class\r\n");
  Tmainform& f = open();
  // Read before the click, since the list must keep whatever folder it had when the new one cannot
  // be shown; the field still displays the bad path.
  const std::string listBefore = ui(f).dirlist->Directory();
  click(ui(f).config);
  EXPECT_TRUE(shown(ui(f).configpan));
  EXPECT_TRUE(shown(ui(f).messpan));
  EXPECT_EQ(ui(f).messlabel->caption(), kSourceInvalid);
  EXPECT_EQ(ui(f).dirlist->Directory(), listBefore);
  EXPECT_EQ(ui(f).sourceedit->caption(), "d:\\gone");
}

TEST_F(ConfigPanel, AnUnreadableDriveASourceIsReportedOnlyWhenTheSourceIsFirstChecked) {
  sb.setDrive('a', sb.root() + "/floppy", 1457664, false);
  dos::reloadConfig();
  writeIni("sources=a:\\\r\ndests=d:\\class\r\n");
  Tmainform& f = open();

  // The two openings differ only in that the source button has been checked before. The first
  // reports the drive, the second moves the list to the same drive and must stay silent.
  click(ui(f).config);
  EXPECT_EQ(ui(f).messlabel->caption(), kSourceInvalid) << "the first check of the source";
  click(ui(f).messclosebut);
  click(ui(f).closebutton);  // Cancel
  ASSERT_FALSE(shown(ui(f).configpan));

  click(ui(f).config);
  EXPECT_TRUE(shown(ui(f).configpan));
  EXPECT_FALSE(shown(ui(f).messpan)) << "moving the list to a:\\ adds no report";
}

// The box keeps its state between openings of one window. A stored "no" unticks it, while any
// other value used here leaves it as it was, even after Cancel.
TEST_F(ConfigPanel, TheCreateBoxIsOnlyEverUncheckedByAnOpening) {
  configured("creates=no\r\n");
  Tmainform& f = open();
  click(ui(f).config);
  EXPECT_FALSE(ui(f).createdestcheck->isChecked());
  click(ui(f).closebutton);

  configured("creates=\r\n");
  click(ui(f).config);
  EXPECT_FALSE(ui(f).createdestcheck->isChecked()) << "not checked again";

  click(ui(f).createdestcheck, QPoint(6, 6));
  ASSERT_TRUE(ui(f).createdestcheck->isChecked());
  click(ui(f).closebutton);
  // Rewriting the settings while the window is open works because config reads them again: with
  // the earlier "no" still in force, the ticked box would be unticked here.
  configured("creates=No\r\n");
  click(ui(f).config);
  EXPECT_TRUE(ui(f).createdestcheck->isChecked()) << "only the exact value no unchecks";

  click(ui(f).createdestcheck, QPoint(6, 6));
  click(ui(f).closebutton);
  configured("creates=\r\n");
  click(ui(f).config);
  EXPECT_FALSE(ui(f).createdestcheck->isChecked()) << "unchecked and cancelled stays unchecked";
}

TEST_F(ConfigPanel, CancelWritesNothing) {
  configured();
  // The whole text is kept, so even a rewrite that changed only the order or the line ends would
  // fail the comparison.
  const std::string before = iniText();
  Tmainform& f = open();
  click(ui(f).config);
  click(ui(f).destcheck, QPoint(5, 8));
  ui(f).destedit->selectAll();
  // The keys go to the focused widget, which is the destination field because choosing its radio
  // button moved the focus there.
  QTest::keyClicks(focused(), "d:\\other");
  click(ui(f).createdestcheck, QPoint(6, 6));
  click(ui(f).closebutton);
  EXPECT_FALSE(shown(ui(f).configpan));
  EXPECT_EQ(ui(f).getbutton->caption(), "Unzip");
  EXPECT_EQ(iniText(), before);
}

// ---------------------------------------------------------------- radio buttons and focus

TEST_F(ConfigPanel, TheDestinationButtonMovesTheFocusIntoItsField) {
  configured();
  Tmainform& f = open();
  click(ui(f).config);
  click(ui(f).destcheck, QPoint(5, 8));
  EXPECT_EQ(focused(), ui(f).destedit);
  EXPECT_EQ(ui(f).Label1->caption(), "Destination Location");
  EXPECT_TRUE(ui(f).destcheck->font().bold());
  EXPECT_FALSE(ui(f).sourcecheck->font().bold());
  EXPECT_EQ(ui(f).destpan->Color(), vcl::clWhite);
  EXPECT_EQ(ui(f).destedit->Color(), vcl::clWhite);
  EXPECT_EQ(ui(f).sourcepan->Color(), vcl::clBtnFace);
  EXPECT_EQ(ui(f).dirlist->Directory(), "d:\\class") << "the list follows the checked field";

  ui(f).destedit->selectAll();
  // Capitals and two trailing spaces are typed to show that the destination is neither trimmed nor
  // lowered, unlike the source, which is stored in the directory list's form.
  QTest::keyClicks(focused(), "D:\\NEW  ");
  EXPECT_EQ(ui(f).destedit->Text(), "D:\\NEW  ");
  click(ui(f).getbutton);
  // The line ends on both sides of the search text pin the whole line, so a trimmed value or one
  // with something added would not match.
  EXPECT_NE(iniText().find("\r\ndests=D:\\NEW  \r\n"), std::string::npos) << "stored as typed";
}

// The button is given as a function because the widget exists only after the test has opened its
// window, long after the case table was built.
struct RadioCase {
  const char* name;
  vcl::RadioButton* (*button)(Tmainform&);
  const char* label;
};
// GoogleTest finds this function by argument type and prints the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const RadioCase& c, std::ostream* os) { *os << c.name; }

class RadioArea : public ConfigPanel, public ::testing::WithParamInterface<RadioCase> {};

// Right of the caption, inside the button's 176 pixels: a click there
// checks the button, as a radio button of the platform does.
TEST_P(RadioArea, AClickRightOfTheCaptionChecksTheButton) {
  configured();
  Tmainform& f = open();
  click(ui(f).config);
  vcl::RadioButton* radio = GetParam().button(f);
  ASSERT_FALSE(radio->isChecked());
  // The style is asked where it places the clickable indicator and caption. For a button of 176 by
  // 17 the test point is (173, 8), and the assertion below proves that it lies outside that area;
  // with a wider font the test would otherwise pass without showing anything.
  QStyleOptionButton opt;
  opt.initFrom(radio);
  opt.text = radio->text();
  const QRect caption = radio->style()->subElementRect(QStyle::SE_RadioButtonClickRect, &opt, radio);
  const QPoint at(radio->width() - 3, radio->height() / 2);
  ASSERT_FALSE(caption.contains(at)) << "the point lies beyond the caption";

  click(radio, at);
  EXPECT_TRUE(radio->isChecked());
  EXPECT_FALSE(ui(f).sourcecheck->isChecked());
  EXPECT_EQ(ui(f).Label1->caption(), GetParam().label) << "its click ran";
  EXPECT_TRUE(radio->font().bold());
}

// The name of each case becomes the last part of the test name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    ConfigPanel, RadioArea,
    ::testing::Values(RadioCase{"Destination", [](Tmainform& f) { return ui(f).destcheck; }, "Destination Location"},
                      RadioCase{"DeleteFirst", [](Tmainform& f) { return ui(f).deletecheck; }, "Delete First"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both fields name missing folders while the source is good. Choosing a button reports its own
// field, keeps the bad text visible and leaves the directory list at the source.
TEST_F(ConfigPanel, AFieldNamingNoFolderIsReportedWhenItsButtonIsChosen) {
  writeIni("sources=d:\\zips\r\ndests=d:\\nowhere\r\ndeletes=d:\\gone\r\n");
  Tmainform& f = open();
  click(ui(f).config);
  click(ui(f).destcheck, QPoint(5, 8));
  EXPECT_EQ(ui(f).messlabel->caption(), "Destination Location is currently invalid");
  EXPECT_EQ(ui(f).destedit->Text(), "d:\\nowhere");
  click(ui(f).messclosebut);
  click(ui(f).deletecheck, QPoint(5, 8));
  EXPECT_EQ(ui(f).messlabel->caption(), "Delete First directory is currently invalid");
  EXPECT_EQ(ui(f).deleteedit->caption(), "d:\\gone");
  EXPECT_EQ(ui(f).dirlist->Directory(), "d:\\zips");
}

TEST_F(ConfigPanel, TabGoesThroughThePanelAndStopsOnlyAtTheCheckedButton) {
  configured();
  // Pointers to members name the control without needing a window, so each round can apply them to
  // the form it has just opened.
  for (auto pick : {&tavro_test::MainControls::destcheck, &tavro_test::MainControls::deletecheck,
                    &tavro_test::MainControls::sourcecheck}) {
    Tmainform& f = open();
    click(ui(f).config);
    vcl::RadioButton* chosen = ui(f).*pick;
    click(chosen, QPoint(5, 8));
    // A report would put its OK button in the focus and so disturb the Tab sequence; it is closed
    // if one is showing.
    if (ui(f).messpan->isVisible()) click(ui(f).messclosebut);
    ASSERT_TRUE(chosen->isChecked());
    // Starting from a fixed control makes the recorded sequence independent of the button clicked;
    // choosing the destination, for example, moves the focus into its field.
    ui(f).drivelist->setFocus();
    std::vector<QWidget*> seen;
    // The focus is noted before each Tab, so six rounds record the starting control and the five
    // stops after it.
    for (int i = 0; i < 6; ++i) {
      seen.push_back(focused());
      key(Qt::Key_Tab);
    }
    const std::vector<QWidget*> expected{ui(f).drivelist, ui(f).dirlist,     ui(f).createdestcheck,
                                         chosen,          ui(f).closebutton, ui(f).getbutton};
    EXPECT_EQ(seen, expected) << chosen->objectName().toStdString();
  }
}

// ---------------------------------------------------------------- Delete First from the directory list

namespace {

// The folder is computed inside the running test, because the table is built before any fixture is
// set up and the program folder is looked up at run time.
struct DeleteFirstCase {
  const char* name;
  std::function<std::string(const WindowTest&)> folder;  // where the list goes
  bool kept;                                            // the field takes the folder
};

void PrintTo(const DeleteFirstCase& c, std::ostream* os) { *os << c.name; }

// Adapts a fixed path to the function type of the case tables and ignores the fixture. Only the
// pointer is captured, so the text must outlive the function, as a string literal does.
std::function<std::string(const WindowTest&)> at(const char* path) {
  return [path](const WindowTest&) { return std::string(path); };
}

class DeleteFirstField : public ConfigPanel, public ::testing::WithParamInterface<DeleteFirstCase> {};

}  // namespace

// The directory list is moved to each folder in turn while Delete First is chosen. A folder that
// must not be removed empties the field, and an acceptable one is taken over in lower case.
TEST_P(DeleteFirstField, ClearedForWhatNoRemovalMayTake) {
  for (const char* dir : {"windows/system", "windowsxp", "work/keep", "people/staff/other", "work/e"}) {
    Sandbox::makeDirs(c(dir));
    Sandbox::makeDirs(d(dir));
  }
  Sandbox::makeDirs(d("ZIPS/new/sub"));
  // Drive e: is mapped onto a folder of d:, so d:\work\e is the root of another drive under a
  // different name and d:\work contains it. The drive settings are reloaded before the window
  // opens.
  sb.setDrive('e', d("work/e"));
  dos::reloadConfig();
  // The source is nested one level down so that one tree offers the source itself, the folder
  // holding it and a folder below it.
  writeIni("sources=d:\\zips\\new\r\ndests=d:\\class\r\ndeletes=d:\\old\r\n");
  Tmainform& f = open();
  click(ui(f).config);
  click(ui(f).deletecheck, QPoint(5, 8));
  // The field has to hold a good value first, so that an empty field afterwards means it was
  // cleared and not that it was never filled.
  ASSERT_EQ(ui(f).deleteedit->caption(), "d:\\old");

  const std::string folder = GetParam().folder(*this);
  goTo(f, folder);

  EXPECT_EQ(ui(f).deleteedit->caption(), GetParam().kept ? dos::lowerUnicode(folder) : std::string());
}

// A folder is refused when it is, or contains, something protected; a sibling of the home folder
// or a folder below the source is kept. Windows is matched by the start of the top-level name, so
// c:\windowsxp is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Folders, DeleteFirstField,
    ::testing::Values(
        DeleteFirstCase{"RootOfC", at("c:\\"), false},
        DeleteFirstCase{"WindowsOfC", at("c:\\windows"), false},
        DeleteFirstCase{"BelowWindowsOfD", at("d:\\windows\\system"), false},
        DeleteFirstCase{"TopLevelNameBeginningWithWindows", at("c:\\windowsxp"), false},
        DeleteFirstCase{"HoldingHome", at("d:\\people"), false},
        DeleteFirstCase{"Home", at("d:\\people\\staff\\op"), false},
        DeleteFirstCase{"DriveFolderThroughAnotherLetter", at("d:\\work\\e"), false},
        DeleteFirstCase{"HoldingADriveFolder", at("d:\\work"), false},
        DeleteFirstCase{"SourceFolder", at("d:\\zips\\new"), false},
        DeleteFirstCase{"HoldingTheSource", at("d:\\zips"), false},
        DeleteFirstCase{"ProgramFolder",
                        [](const WindowTest&) {
                          std::string p = settings::ProgramFolder();
                          // ProgramFolder() ends in a backslash, which the directory list's own
                          // folder names lack, so it is cut off.
                          p.pop_back();
                          return p;
                        },
                        false},
        DeleteFirstCase{"OtherFolderOfC", at("c:\\work\\keep"), true},
        DeleteFirstCase{"HomeSibling", at("d:\\people\\staff\\other"), true},
        DeleteFirstCase{"BelowTheSource", at("d:\\zips\\new\\sub"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Save

TEST_F(ConfigPanel, SaveWritesEveryKeyAndReturnsToNormalMode) {
  configured("thefile=d:\\zips\\old.zip\r\n");
  // One archive in the source folder gives a count of 1, which shows that the list was filled from
  // the saved folder. The stored file name old.zip gives way to that folder.
  Sandbox::writeFile(d("ZIPS/one.zip"), "PK");
  Tmainform& f = open();
  click(ui(f).config);
  click(ui(f).createdestcheck, QPoint(6, 6));
  click(ui(f).getbutton);

  EXPECT_EQ(get("thefile"), "d:\\zips");
  EXPECT_EQ(get("sources"), "d:\\zips");
  EXPECT_EQ(get("dests"), "d:\\class");
  EXPECT_EQ(get("creates"), "no");
  EXPECT_EQ(get("deletes"), "d:\\old");
  EXPECT_EQ(ui(f).Edit1->Text(), "d:\\zips");
  EXPECT_EQ(ui(f).explorerbox1->Count(), 1);
  EXPECT_FALSE(shown(ui(f).configpan));
  EXPECT_EQ(ui(f).getbutton->caption(), "Unzip");
  EXPECT_EQ(ui(f).closebutton->caption(), "Close");
  EXPECT_TRUE(ui(f).config->isEnabled());
  EXPECT_FALSE(shown(ui(f).messpan));

  // Ticked again, creates is stored empty.
  click(ui(f).config);
  click(ui(f).createdestcheck, QPoint(6, 6));
  click(ui(f).getbutton);
  // The raw text is searched because it shows that the key is present with an empty value.
  EXPECT_EQ(iniText().find("creates=\r\n") != std::string::npos, true);
}

TEST_F(ConfigPanel, SaveWithAnEmptyDestinationWritesNothingAndCanBePressedAgain) {
  writeIni("sources=d:\\zips\r\n");
  const std::string before = iniText();
  Tmainform& f = open();
  click(ui(f).config);
  // With no destination the Save is refused before anything is written, and the panel stays in its
  // Save state so that the operator can correct the field and press again.
  click(ui(f).getbutton);
  EXPECT_EQ(ui(f).messlabel->caption(), "Invalid Source Location and/or Destination Location");
  EXPECT_TRUE(shown(ui(f).configpan));
  EXPECT_EQ(ui(f).getbutton->caption(), "Save");
  EXPECT_EQ(iniText(), before);

  click(ui(f).messclosebut);
  click(ui(f).destcheck, QPoint(5, 8));
  // Nothing needs to be selected first, because the destination field is still empty.
  QTest::keyClicks(focused(), "d:\\class");
  click(ui(f).getbutton);
  EXPECT_EQ(get("dests"), "d:\\class");
  EXPECT_FALSE(shown(ui(f).configpan));
}

TEST_F(ConfigPanel, ADestinationNoToolCouldUseIsRefusedBeforeAnythingIsWritten) {
  // The last path is split into two literals because a hex escape takes in every hex digit that
  // follows: "\x01ass" would read the a as part of the escape.
  struct {
    const char* dest;
    const char* report;
    bool pasted = false;  // no key types a control character
  } cases[] = {
      {"d:\\cla\"ss", "A path holding a double quote cannot be handed to PKUNZIP"},
      {"d:\\class\\*", "Destination Location is currently invalid - Aborting"},
      {"d:\\cl?ss", "Destination Location is currently invalid - Aborting"},
      {"d:\\cl\x01" "ass", "Destination Location is currently invalid - Aborting", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.dest);
    configured();
    const std::string before = iniText();
    Tmainform& f = open();
    carryMenu(f);
    click(ui(f).config);
    click(ui(f).destcheck, QPoint(5, 8));
    ui(f).destedit->selectAll();
    if (tc.pasted) {
      QGuiApplication::clipboard()->setText(QString::fromUtf8(tc.dest));
      key(Qt::Key_V, Qt::ControlModifier);
    } else {
      QTest::keyClicks(focused(), tc.dest);
    }
    // Makes sure the field holds exactly the intended text, control character included; otherwise
    // the report could be about a different path.
    ASSERT_EQ(ui(f).destedit->Text(), tc.dest);
    // Shift+Return asks for Save with a close to follow. A refusal must drop that close as well,
    // so the window, the pending action and the application state are all checked.
    key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(ui(f).messlabel->caption(), tc.report);
    EXPECT_EQ(iniText(), before);
    EXPECT_TRUE(f.isVisible()) << "a refused Save does not close";
    EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None);
    EXPECT_FALSE(vcl::Application::instance().Terminated());
  }
}

TEST_F(ConfigPanel, SaveWithASourceThatCannotBeListedStillWritesEveryKey) {
  writeIni("sources=d:\\gone\r\ndests=d:\\class\r\ndeletes=d:\\old\r\n");
  Tmainform& f = open();
  click(ui(f).config);
  click(ui(f).messclosebut);
  click(ui(f).getbutton);
  // An unlistable source is reported but does not stop the Save, in contrast to a bad destination:
  // every key is written and the panel closes. creates is empty because the box was ticked.
  EXPECT_EQ(ui(f).messlabel->caption(), kSourceInvalid);
  EXPECT_EQ(get("sources"), "d:\\gone");
  EXPECT_EQ(get("thefile"), "d:\\gone");
  EXPECT_EQ(get("dests"), "d:\\class");
  EXPECT_EQ(get("creates"), "");
  EXPECT_EQ(get("deletes"), "d:\\old");
  EXPECT_FALSE(shown(ui(f).configpan));
  EXPECT_EQ(ui(f).getbutton->caption(), "Unzip");
}

namespace {

// Here the folder comes from the settings and not from the directory list, so a value the list
// would have cleared can still reach Save.
struct StoredDeleteFirst {
  const char* name;
  std::function<std::string(const WindowTest&)> deletes;
  const char* report;
};

void PrintTo(const StoredDeleteFirst& c, std::ostream* os) { *os << c.name; }

class SaveKeepsDeletes : public ConfigPanel, public ::testing::WithParamInterface<StoredDeleteFirst> {};

}  // namespace

TEST_P(SaveKeepsDeletes, ReportsAndWritesTheOtherKeys) {
  const std::string deletes = GetParam().deletes(*this);
  writeIni("sources=d:\\zips\r\ndests=d:\\class\r\ndeletes=" + deletes + "\r\n");
  Tmainform& f = open();
  click(ui(f).config);
  click(ui(f).getbutton);
  EXPECT_EQ(ui(f).messlabel->caption(), GetParam().report);
  // The refused value stays in the settings letter for letter, including its capitals, while the
  // other keys are written around it.
  EXPECT_EQ(get("deletes"), deletes);
  EXPECT_EQ(get("thefile"), "d:\\zips");
  EXPECT_EQ(get("creates"), "");
  EXPECT_FALSE(shown(ui(f).configpan)) << "normal mode all the same";
}

// Each group of cases has its own message. The comparison ignores case, as D:\ZIPS against the
// source d:\zips shows, and c:windows counts as the Windows folder even without its backslash.
INSTANTIATE_TEST_SUITE_P(
    Stored, SaveKeepsDeletes,
    ::testing::Values(
        StoredDeleteFirst{"WindowsInCapitals", at("C:\\WINDOWS\\TEMP"), "I cannot delete anything from \\windows"},
        StoredDeleteFirst{"WindowsWithoutBackslash", at("c:windows"), "I cannot delete anything from \\windows"},
        StoredDeleteFirst{"WindowsPrefixed", at("d:\\windowsxp"), "I cannot delete anything from \\windows"},
        StoredDeleteFirst{"HoldingHome", at("d:\\people"), "I cannot delete a system folder"},
        StoredDeleteFirst{"SystemFolder", at("z:\\etc"), "I cannot delete a system folder"},
        StoredDeleteFirst{"TheSource", at("D:\\ZIPS"), "I cannot delete the folder of Tavro or of its archives"},
        StoredDeleteFirst{"ProgramFolder",
                          [](const WindowTest&) {
                            std::string p = settings::ProgramFolder();
                            p.pop_back();
                            return p;
                          },
                          "I cannot delete the folder of Tavro or of its archives"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigPanel, AnEmptyDeleteFirstClearsTheStoredOne) {
  configured();
  Sandbox::makeDirs(c("work"));
  Tmainform& f = open();
  click(ui(f).config);
  click(ui(f).deletecheck, QPoint(5, 8));
  // The root of a drive is not accepted, so moving the list there empties the field. Save then
  // stores that emptiness over d:\old; only a refused value that is still in the field leaves the
  // stored one alone.
  goTo(f, "c:\\");
  ASSERT_EQ(ui(f).deleteedit->caption(), "");
  click(ui(f).getbutton);
  EXPECT_EQ(get("deletes"), "");
  EXPECT_NE(iniText().find("deletes=\r\n"), std::string::npos);
}

TEST_F(ConfigPanel, ASettingsFileThatCannotBeWrittenIsReportedInTheErrorBox) {
  configured();
  const std::string before = iniText();
  Tmainform& f = open();
  carryMenu(f);
  click(ui(f).config);
  // The flag is set as late as possible, after the settings are written and read. Setting it can
  // fail for lack of rights or file system support, and the test is then skipped.
  if (!jobs_test::setImmutable(sb.iniPath(), true)) GTEST_SKIP() << "no immutable flag here";
  key(Qt::Key_Return, Qt::ShiftModifier);
  // Cleared before the first assertion, because a failing ASSERT leaves the test at once and a
  // file still immutable could not be removed afterwards.
  jobs_test::setImmutable(sb.iniPath(), false);

  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Tavro|Unable to write to " + settings::ProgramFolder() + "tavro.ini.");
  EXPECT_EQ(iniText(), before);
  EXPECT_TRUE(f.isVisible()) << "the failed Save neither closes";
  EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None) << "nor leaves the close for later";
}

// ---------------------------------------------------------------- help and about over the panel

TEST_F(ConfigPanel, HelpOverThePanelLeavesSaveWithCloseAndCloseEndsUnsaved) {
  configured();
  const std::string before = iniText();
  Tmainform& f = open();
  click(ui(f).config);
  // The same button opens and closes the help. Afterwards closebutton reads Close instead of
  // Cancel, so pressing it ends the program and discards the panel's changes.
  click(ui(f).BitBtn1);
  EXPECT_TRUE(shown(ui(f).helper));
  click(ui(f).BitBtn1);
  EXPECT_TRUE(shown(ui(f).configpan));
  EXPECT_EQ(ui(f).getbutton->caption(), "Save");
  EXPECT_EQ(ui(f).closebutton->caption(), "Close");
  click(ui(f).closebutton);
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(vcl::Application::instance().Terminated());
  EXPECT_EQ(iniText(), before);
}

// Both ways out of the about box bring back the panel with Save and Cancel, but they differ in UC:
// it stays disabled after a click on the box and is enabled after Return.
TEST_F(ConfigPanel, AboutOverThePanelIsDismissedByAClickOrByReturn) {
  configured();
  Tmainform& f = open();
  click(ui(f).config);
  click(ui(f).BitBtn2);
  EXPECT_FALSE(shown(ui(f).configpan));
  click(ui(f).about, QPoint(10, 10));
  EXPECT_TRUE(shown(ui(f).configpan));
  EXPECT_EQ(ui(f).getbutton->caption(), "Save");
  EXPECT_EQ(ui(f).closebutton->caption(), "Cancel");
  EXPECT_FALSE(ui(f).UC->isEnabled());

  click(ui(f).BitBtn2);
  click(ui(f).closebutton);  // Return
  EXPECT_TRUE(shown(ui(f).configpan));
  EXPECT_EQ(ui(f).getbutton->caption(), "Save");
  EXPECT_EQ(ui(f).closebutton->caption(), "Cancel");
  EXPECT_TRUE(ui(f).UC->isEnabled());
}

// ---------------------------------------------------------------- bad input

TEST_F(ConfigPanel, ADriveWhoseFolderIsGoneLeavesTheListWhereItWas) {
  sb.setDrive('e', sb.root() + "/gone-e", std::nullopt, false);
  dos::reloadConfig();
  configured();
  Tmainform& f = open();
  click(ui(f).config);
  ui(f).drivelist->BuildList();
  // The box stores each drive letter as an int, so the letter is wrapped as an int for the lookup;
  // findData gives -1 when there is no such entry.
  const int e = ui(f).drivelist->findData(QVariant(static_cast<int>('e')));
  ASSERT_GE(e, 0);
  // One key press onto e:, from a neighbour.
  ui(f).drivelist->setFocus();
  // The entry above e: is used when there is one: with e: at index 2 the start is 1 and Down
  // reaches it. At index 0 the start is 1 and Up is pressed.
  const bool fromAbove = e > 0;
  const int start = fromAbove ? e - 1 : e + 1;
  ASSERT_LT(start, ui(f).drivelist->count());
  const char neighbour = static_cast<char>(ui(f).drivelist->itemData(start).toInt());
  chooseDrive(f, neighbour);
  key(fromAbove ? Qt::Key_Down : Qt::Key_Up);

  // The selection has already moved to e: when the drive turns out to be unusable, so the box must
  // be set back to match the list, which stayed on the neighbour.
  EXPECT_EQ(ui(f).drivelist->Drive(), ui(f).dirlist->Drive()) << "the box goes back to the list's drive";
  EXPECT_NE(ui(f).dirlist->Drive(), 'e');
  EXPECT_EQ(ui(f).sourceedit->caption(), ui(f).dirlist->Directory());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ConfigPanel, TwoFoldersDifferingOnlyInCaseAreShownAndNeitherIsEntered) {
  Sandbox::makeDirs(d("Work"));
  Sandbox::makeDirs(d("work"));
  // The stored name matches both folders when case is ignored, so it cannot be resolved and is
  // reported like a missing one.
  writeIni("sources=d:\\work\r\ndests=d:\\class\r\n");
  Tmainform& f = open();
  click(ui(f).config);
  EXPECT_EQ(ui(f).messlabel->caption(), kSourceInvalid) << "an ambiguous name names nothing";
  click(ui(f).messclosebut);

  goTo(f, "d:\\");
  std::vector<int> rows;
  // The search starts below the row of the current folder, where its subfolders are listed. Two
  // matches prove that neither folder is hidden.
  for (int i = ui(f).dirlist->currentFolderRow() + 1; i < ui(f).dirlist->count(); ++i)
    if (dos::equalsNoCase(ui(f).dirlist->rowPath(i), "d:\\work")) rows.push_back(i);
  ASSERT_EQ(rows.size(), 2u);
  // The row numbers stay valid through both double clicks only because neither folder is entered
  // and the list remains at d:\.
  for (int row : rows) doubleClickRow(ui(f).dirlist, row);
  EXPECT_EQ(ui(f).dirlist->Directory(), "d:\\");
  EXPECT_EQ(ui(f).sourceedit->caption(), "d:\\");
  EXPECT_TRUE(errors.empty());
}
