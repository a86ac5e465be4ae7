#include <QClipboard>
#include <QGuiApplication>

#include <filesystem>
#include <functional>

#include "../jobs/immutable.h"
#include "window_support.h"

namespace fs = std::filesystem;
using window_test::WindowTest;
using window_test::Sandbox;
using window_test::Tmainform;

namespace {

const std::string kSourceInvalid = "Source Location is currently invalid";

class ConfigPanel : public WindowTest {
 public:
  void SetUp() override {
    WindowTest::SetUp();
    Sandbox::makeDirs(d("ZIPS"));
    Sandbox::makeDirs(d("CLASS"));
    Sandbox::makeDirs(d("old"));
    Sandbox::makeDirs(home());
  }
  // A configuration with every location in place.
  void configured(const std::string& more = "") {
    writeIni("sources=D:\\ZIPS\r\ndests=d:\\class\r\ndeletes=d:\\old\r\n" + more);
  }
};

}  // namespace

// ---------------------------------------------------------------- layout

TEST_F(ConfigPanel, ControlsSitInThePanelWithTheirLooks) {
  Tmainform& f = open();
  struct Place {
    QWidget* w;
    const char* name;
    QWidget* parent;
    QRect rect;
  } places[] = {
      {f.Label1, "Label1", f.configpan, {15, 6, 146, 16}},
      {f.drivelist, "drivelist", f.configpan, {16, 26, 145, 22}},
      {f.dirlist, "dirlist", f.configpan, {16, 53, 145, 151}},
      {f.sourcecheck, "sourcecheck", f.configpan, {195, 42, 176, 17}},
      {f.sourcepan, "sourcepan", f.configpan, {215, 61, 152, 23}},
      {f.sourceedit, "sourceedit", f.sourcepan, {4, 3, 143, 16}},
      {f.destcheck, "destcheck", f.configpan, {195, 90, 176, 17}},
      {f.destpan, "destpan", f.configpan, {215, 109, 152, 23}},
      {f.destedit, "destedit", f.destpan, {4, 2, 146, 18}},
      {f.Label5, "Label5", f.configpan, {273, 132, 77, 13}},
      {f.createdestcheck, "createdestcheck", f.configpan, {352, 132, 15, 13}},
      {f.deletecheck, "deletecheck", f.configpan, {195, 151, 176, 17}},
      {f.deletepan, "deletepan", f.configpan, {216, 168, 152, 23}},
      {f.deleteedit, "deleteedit", f.deletepan, {4, 3, 143, 16}},
  };
  for (const auto& p : places) {
    EXPECT_EQ(p.w->objectName().toStdString(), p.name);
    EXPECT_EQ(p.w->parentWidget(), p.parent) << p.name;
    EXPECT_EQ(p.w->geometry(), p.rect) << p.name;
  }
  EXPECT_EQ(f.Label1->caption(), "Source Location");
  EXPECT_EQ(f.Label1->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  EXPECT_EQ(f.sourcecheck->text(), QStringLiteral(" Source Location"));
  EXPECT_EQ(f.destcheck->text(), QStringLiteral(" Destination Location"));
  EXPECT_EQ(f.deletecheck->text(), QStringLiteral(" Delete First"));
  EXPECT_TRUE(f.sourcecheck->font().bold());
  EXPECT_FALSE(f.destcheck->font().bold());
  EXPECT_EQ(f.Label5->caption(), "create if needed");
  EXPECT_EQ(f.Label5->font().pixelSize(), 11);
  EXPECT_TRUE(f.createdestcheck->isChecked());
  EXPECT_EQ(f.sourcepan->Color(), vcl::clWhite);
  EXPECT_EQ(f.destpan->Color(), vcl::clBtnFace);
  EXPECT_FALSE(f.destedit->hasFrame());
  EXPECT_EQ(f.destedit->Color(), vcl::clBtnFace);
  EXPECT_FALSE(f.destedit->focusPolicy() & Qt::TabFocus);
  EXPECT_EQ(f.deleteedit->toolTip(), QStringLiteral("Select a root dir to clear"));
  EXPECT_EQ(f.dirlist->ItemHeight(), 16);
  for (QWidget* r : {static_cast<QWidget*>(f.sourcecheck), static_cast<QWidget*>(f.destcheck),
                     static_cast<QWidget*>(f.deletecheck)})
    EXPECT_FALSE(static_cast<QRadioButton*>(r)->isChecked());
}

TEST_F(ConfigPanel, AClickOnTheSourceLabelIsNotAClickOnItsPanel) {
  configured();
  Tmainform& f = open();
  click(f.config);
  click(f.destcheck, QPoint(5, 8));
  ASSERT_TRUE(f.destcheck->isChecked());

  click(f.sourceedit, QPoint(10, 8));
  EXPECT_TRUE(f.destcheck->isChecked()) << "the label takes the click";

  click(f.sourcepan, QPoint(150, 20));
  EXPECT_TRUE(f.sourcecheck->isChecked()) << "the panel around it checks the source";
  EXPECT_FALSE(f.destcheck->isChecked());
}

// ---------------------------------------------------------------- opening

TEST_F(ConfigPanel, FirstOpeningChecksTheSourceAndShowsItInLowerCase) {
  configured("creates=\r\n");
  Sandbox::makeDirs(c("elsewhere"));
  ASSERT_TRUE(dos::ChDir("c:\\elsewhere"));
  Tmainform& f = open();
  const std::string before = dos::GetCurrentDir();

  click(f.config);

  EXPECT_TRUE(shown(f.configpan));
  EXPECT_TRUE(f.sourcecheck->isChecked());
  EXPECT_EQ(f.sourceedit->caption(), "d:\\zips");
  EXPECT_EQ(f.destedit->Text(), "d:\\class");
  EXPECT_EQ(f.deleteedit->caption(), "d:\\old");
  EXPECT_EQ(f.dirlist->Directory(), "d:\\zips");
  EXPECT_EQ(f.drivelist->Drive(), 'd');
  EXPECT_EQ(f.getbutton->caption(), "Save");
  EXPECT_EQ(f.closebutton->caption(), "Cancel");
  for (QWidget* b : {static_cast<QWidget*>(f.UC), static_cast<QWidget*>(f.US), static_cast<QWidget*>(f.MD),
                     static_cast<QWidget*>(f.config)})
    EXPECT_FALSE(b->isEnabled());
  EXPECT_EQ(dos::GetCurrentDir(), before) << "the working directory comes back";
  EXPECT_FALSE(shown(f.messpan));

  // Saving stores the directory list's form.
  click(f.getbutton);
  EXPECT_EQ(get("sources"), "d:\\zips");
}

TEST_F(ConfigPanel, AnInvalidSourceIsReportedAndTheListStays) {
  writeIni("sources=d:\\gone\r\ndests=d:\\class\r\n");
  Tmainform& f = open();
  const std::string listBefore = f.dirlist->Directory();
  click(f.config);
  EXPECT_TRUE(shown(f.configpan));
  EXPECT_TRUE(shown(f.messpan));
  EXPECT_EQ(f.messlabel->caption(), kSourceInvalid);
  EXPECT_EQ(f.dirlist->Directory(), listBefore);
  EXPECT_EQ(f.sourceedit->caption(), "d:\\gone");
}

TEST_F(ConfigPanel, AnUnreadableDriveASourceIsReportedOnlyWhenTheSourceIsFirstChecked) {
  sb.setDrive('a', sb.root() + "/floppy", 1457664, false);
  dos::reloadConfig();
  writeIni("sources=a:\\\r\ndests=d:\\class\r\n");
  Tmainform& f = open();

  click(f.config);
  EXPECT_EQ(f.messlabel->caption(), kSourceInvalid) << "the first check of the source";
  click(f.messclosebut);
  click(f.closebutton);  // Cancel
  ASSERT_FALSE(shown(f.configpan));

  click(f.config);
  EXPECT_TRUE(shown(f.configpan));
  EXPECT_FALSE(shown(f.messpan)) << "moving the list to a:\\ adds no report";
}

TEST_F(ConfigPanel, TheCreateBoxIsOnlyEverUncheckedByAnOpening) {
  configured("creates=no\r\n");
  Tmainform& f = open();
  click(f.config);
  EXPECT_FALSE(f.createdestcheck->isChecked());
  click(f.closebutton);

  configured("creates=\r\n");
  click(f.config);
  EXPECT_FALSE(f.createdestcheck->isChecked()) << "not checked again";

  click(f.createdestcheck, QPoint(6, 6));
  ASSERT_TRUE(f.createdestcheck->isChecked());
  click(f.closebutton);
  configured("creates=No\r\n");
  click(f.config);
  EXPECT_TRUE(f.createdestcheck->isChecked()) << "only the exact value no unchecks";

  click(f.createdestcheck, QPoint(6, 6));
  click(f.closebutton);
  configured("creates=\r\n");
  click(f.config);
  EXPECT_FALSE(f.createdestcheck->isChecked()) << "unchecked and cancelled stays unchecked";
}

TEST_F(ConfigPanel, CancelWritesNothing) {
  configured();
  const std::string before = iniText();
  Tmainform& f = open();
  click(f.config);
  click(f.destcheck, QPoint(5, 8));
  f.destedit->selectAll();
  QTest::keyClicks(focused(), "d:\\other");
  click(f.createdestcheck, QPoint(6, 6));
  click(f.closebutton);
  EXPECT_FALSE(shown(f.configpan));
  EXPECT_EQ(f.getbutton->caption(), "Unzip");
  EXPECT_EQ(iniText(), before);
}

// ---------------------------------------------------------------- radio buttons and focus

TEST_F(ConfigPanel, TheDestinationButtonMovesTheFocusIntoItsField) {
  configured();
  Tmainform& f = open();
  click(f.config);
  click(f.destcheck, QPoint(5, 8));
  EXPECT_EQ(focused(), f.destedit);
  EXPECT_EQ(f.Label1->caption(), "Destination Location");
  EXPECT_TRUE(f.destcheck->font().bold());
  EXPECT_FALSE(f.sourcecheck->font().bold());
  EXPECT_EQ(f.destpan->Color(), vcl::clWhite);
  EXPECT_EQ(f.destedit->Color(), vcl::clWhite);
  EXPECT_EQ(f.sourcepan->Color(), vcl::clBtnFace);
  EXPECT_EQ(f.dirlist->Directory(), "d:\\class") << "the list follows the checked field";

  f.destedit->selectAll();
  QTest::keyClicks(focused(), "D:\\NEW  ");
  EXPECT_EQ(f.destedit->Text(), "D:\\NEW  ");
  click(f.getbutton);
  EXPECT_NE(iniText().find("\r\ndests=D:\\NEW  \r\n"), std::string::npos) << "stored as typed";
}

TEST_F(ConfigPanel, AFieldNamingNoFolderIsReportedWhenItsButtonIsChosen) {
  writeIni("sources=d:\\zips\r\ndests=d:\\nowhere\r\ndeletes=d:\\gone\r\n");
  Tmainform& f = open();
  click(f.config);
  click(f.destcheck, QPoint(5, 8));
  EXPECT_EQ(f.messlabel->caption(), "Destination Location is currently invalid");
  EXPECT_EQ(f.destedit->Text(), "d:\\nowhere");
  click(f.messclosebut);
  click(f.deletecheck, QPoint(5, 8));
  EXPECT_EQ(f.messlabel->caption(), "Delete First directory is currently invalid");
  EXPECT_EQ(f.deleteedit->caption(), "d:\\gone");
  EXPECT_EQ(f.dirlist->Directory(), "d:\\zips");
}

TEST_F(ConfigPanel, TabGoesThroughThePanelAndStopsOnlyAtTheCheckedButton) {
  configured();
  for (auto pick : {&Tmainform::destcheck, &Tmainform::deletecheck, &Tmainform::sourcecheck}) {
    Tmainform& f = open();
    click(f.config);
    vcl::RadioButton* chosen = f.*pick;
    click(chosen, QPoint(5, 8));
    if (f.messpan->isVisible()) click(f.messclosebut);
    ASSERT_TRUE(chosen->isChecked());
    f.drivelist->setFocus();
    std::vector<QWidget*> seen;
    for (int i = 0; i < 6; ++i) {
      seen.push_back(focused());
      key(Qt::Key_Tab);
    }
    const std::vector<QWidget*> expected{f.drivelist, f.dirlist, f.createdestcheck, chosen, f.closebutton,
                                         f.getbutton};
    EXPECT_EQ(seen, expected) << chosen->objectName().toStdString();
  }
}

// ---------------------------------------------------------------- Delete First from the directory list

namespace {

struct DeleteFirstCase {
  const char* name;
  std::function<std::string(const WindowTest&)> folder;  // where the list goes
  bool kept;                                            // the field takes the folder
};

void PrintTo(const DeleteFirstCase& c, std::ostream* os) { *os << c.name; }

std::function<std::string(const WindowTest&)> at(const char* path) {
  return [path](const WindowTest&) { return std::string(path); };
}

class DeleteFirstField : public ConfigPanel, public ::testing::WithParamInterface<DeleteFirstCase> {};

}  // namespace

TEST_P(DeleteFirstField, ClearedForWhatNoRemovalMayTake) {
  for (const char* dir : {"windows/system", "windowsxp", "work/keep", "people/staff/other", "work/e"}) {
    Sandbox::makeDirs(c(dir));
    Sandbox::makeDirs(d(dir));
  }
  Sandbox::makeDirs(d("ZIPS/new/sub"));
  sb.setDrive('e', d("work/e"));
  dos::reloadConfig();
  writeIni("sources=d:\\zips\\new\r\ndests=d:\\class\r\ndeletes=d:\\old\r\n");
  Tmainform& f = open();
  click(f.config);
  click(f.deletecheck, QPoint(5, 8));
  ASSERT_EQ(f.deleteedit->caption(), "d:\\old");

  const std::string folder = GetParam().folder(*this);
  goTo(f, folder);

  EXPECT_EQ(f.deleteedit->caption(), GetParam().kept ? dos::lowerUnicode(folder) : std::string());
}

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
  Sandbox::writeFile(d("ZIPS/one.zip"), "PK");
  Tmainform& f = open();
  click(f.config);
  click(f.createdestcheck, QPoint(6, 6));
  click(f.getbutton);

  EXPECT_EQ(get("thefile"), "d:\\zips");
  EXPECT_EQ(get("sources"), "d:\\zips");
  EXPECT_EQ(get("dests"), "d:\\class");
  EXPECT_EQ(get("creates"), "no");
  EXPECT_EQ(get("deletes"), "d:\\old");
  EXPECT_EQ(f.Edit1->Text(), "d:\\zips");
  EXPECT_EQ(f.explorerbox1->Count(), 1);
  EXPECT_FALSE(shown(f.configpan));
  EXPECT_EQ(f.getbutton->caption(), "Unzip");
  EXPECT_EQ(f.closebutton->caption(), "Close");
  EXPECT_TRUE(f.config->isEnabled());
  EXPECT_FALSE(shown(f.messpan));

  // Ticked again, creates is stored empty.
  click(f.config);
  click(f.createdestcheck, QPoint(6, 6));
  click(f.getbutton);
  EXPECT_EQ(iniText().find("creates=\r\n") != std::string::npos, true);
}

TEST_F(ConfigPanel, SaveWithAnEmptyDestinationWritesNothingAndCanBePressedAgain) {
  writeIni("sources=d:\\zips\r\n");
  const std::string before = iniText();
  Tmainform& f = open();
  click(f.config);
  click(f.getbutton);
  EXPECT_EQ(f.messlabel->caption(), "Invalid Source Location and/or Destination Location");
  EXPECT_TRUE(shown(f.configpan));
  EXPECT_EQ(f.getbutton->caption(), "Save");
  EXPECT_EQ(iniText(), before);

  click(f.messclosebut);
  click(f.destcheck, QPoint(5, 8));
  QTest::keyClicks(focused(), "d:\\class");
  click(f.getbutton);
  EXPECT_EQ(get("dests"), "d:\\class");
  EXPECT_FALSE(shown(f.configpan));
}

TEST_F(ConfigPanel, ADestinationNoToolCouldUseIsRefusedBeforeAnythingIsWritten) {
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
    click(f.config);
    click(f.destcheck, QPoint(5, 8));
    f.destedit->selectAll();
    if (tc.pasted) {
      QGuiApplication::clipboard()->setText(QString::fromUtf8(tc.dest));
      key(Qt::Key_V, Qt::ControlModifier);
    } else {
      QTest::keyClicks(focused(), tc.dest);
    }
    ASSERT_EQ(f.destedit->Text(), tc.dest);
    key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(f.messlabel->caption(), tc.report);
    EXPECT_EQ(iniText(), before);
    EXPECT_TRUE(f.isVisible()) << "a refused Save does not close";
    EXPECT_TRUE(jobs::options().afterUnzip.empty());
    EXPECT_FALSE(vcl::Application::instance().Terminated());
  }
}

TEST_F(ConfigPanel, SaveWithASourceThatCannotBeListedStillWritesEveryKey) {
  writeIni("sources=d:\\gone\r\ndests=d:\\class\r\ndeletes=d:\\old\r\n");
  Tmainform& f = open();
  click(f.config);
  click(f.messclosebut);
  click(f.getbutton);
  EXPECT_EQ(f.messlabel->caption(), kSourceInvalid);
  EXPECT_EQ(get("sources"), "d:\\gone");
  EXPECT_EQ(get("thefile"), "d:\\gone");
  EXPECT_EQ(get("dests"), "d:\\class");
  EXPECT_EQ(get("creates"), "");
  EXPECT_EQ(get("deletes"), "d:\\old");
  EXPECT_FALSE(shown(f.configpan));
  EXPECT_EQ(f.getbutton->caption(), "Unzip");
}

namespace {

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
  click(f.config);
  click(f.getbutton);
  EXPECT_EQ(f.messlabel->caption(), GetParam().report);
  EXPECT_EQ(get("deletes"), deletes);
  EXPECT_EQ(get("thefile"), "d:\\zips");
  EXPECT_EQ(get("creates"), "");
  EXPECT_FALSE(shown(f.configpan)) << "normal mode all the same";
}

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
  click(f.config);
  click(f.deletecheck, QPoint(5, 8));
  goTo(f, "c:\\");
  ASSERT_EQ(f.deleteedit->caption(), "");
  click(f.getbutton);
  EXPECT_EQ(get("deletes"), "");
  EXPECT_NE(iniText().find("deletes=\r\n"), std::string::npos);
}

TEST_F(ConfigPanel, ASettingsFileThatCannotBeWrittenIsReportedInTheErrorBox) {
  configured();
  const std::string before = iniText();
  Tmainform& f = open();
  carryMenu(f);
  click(f.config);
  if (!jobs_test::setImmutable(sb.iniPath(), true)) GTEST_SKIP() << "no immutable flag here";
  key(Qt::Key_Return, Qt::ShiftModifier);
  jobs_test::setImmutable(sb.iniPath(), false);

  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Tavro|Unable to write to " + settings::ProgramFolder() + "tavro.ini.");
  EXPECT_EQ(iniText(), before);
  EXPECT_TRUE(f.isVisible()) << "the failed Save neither closes";
  EXPECT_TRUE(jobs::options().afterUnzip.empty()) << "nor leaves the close for later";
}

// ---------------------------------------------------------------- help and about over the panel

TEST_F(ConfigPanel, HelpOverThePanelLeavesSaveWithCloseAndCloseEndsUnsaved) {
  configured();
  const std::string before = iniText();
  Tmainform& f = open();
  click(f.config);
  click(f.BitBtn1);
  EXPECT_TRUE(shown(f.helper));
  click(f.BitBtn1);
  EXPECT_TRUE(shown(f.configpan));
  EXPECT_EQ(f.getbutton->caption(), "Save");
  EXPECT_EQ(f.closebutton->caption(), "Close");
  click(f.closebutton);
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(vcl::Application::instance().Terminated());
  EXPECT_EQ(iniText(), before);
}

TEST_F(ConfigPanel, AboutOverThePanelIsDismissedByAClickOrByReturn) {
  configured();
  Tmainform& f = open();
  click(f.config);
  click(f.BitBtn2);
  EXPECT_FALSE(shown(f.configpan));
  click(f.about, QPoint(10, 10));
  EXPECT_TRUE(shown(f.configpan));
  EXPECT_EQ(f.getbutton->caption(), "Save");
  EXPECT_EQ(f.closebutton->caption(), "Cancel");
  EXPECT_FALSE(f.UC->isEnabled());

  click(f.BitBtn2);
  click(f.closebutton);  // Return
  EXPECT_TRUE(shown(f.configpan));
  EXPECT_EQ(f.getbutton->caption(), "Save");
  EXPECT_EQ(f.closebutton->caption(), "Cancel");
  EXPECT_TRUE(f.UC->isEnabled());
}

// ---------------------------------------------------------------- bad input

TEST_F(ConfigPanel, ADriveWhoseFolderIsGoneLeavesTheListWhereItWas) {
  sb.setDrive('e', sb.root() + "/gone-e", std::nullopt, false);
  dos::reloadConfig();
  configured();
  Tmainform& f = open();
  click(f.config);
  f.drivelist->BuildList();
  const int e = f.drivelist->findData(QVariant(static_cast<int>('e')));
  ASSERT_GE(e, 0);
  // One key press onto e:, from a neighbour.
  f.drivelist->setFocus();
  const bool fromAbove = e > 0;
  const int start = fromAbove ? e - 1 : e + 1;
  ASSERT_LT(start, f.drivelist->count());
  const char neighbour = static_cast<char>(f.drivelist->itemData(start).toInt());
  chooseDrive(f, neighbour);
  key(fromAbove ? Qt::Key_Down : Qt::Key_Up);

  EXPECT_EQ(f.drivelist->Drive(), f.dirlist->Drive()) << "the box goes back to the list's drive";
  EXPECT_NE(f.dirlist->Drive(), 'e');
  EXPECT_EQ(f.sourceedit->caption(), f.dirlist->Directory());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ConfigPanel, TwoFoldersDifferingOnlyInCaseAreShownAndNeitherIsEntered) {
  Sandbox::makeDirs(d("Work"));
  Sandbox::makeDirs(d("work"));
  writeIni("sources=d:\\work\r\ndests=d:\\class\r\n");
  Tmainform& f = open();
  click(f.config);
  EXPECT_EQ(f.messlabel->caption(), kSourceInvalid) << "an ambiguous name names nothing";
  click(f.messclosebut);

  goTo(f, "d:\\");
  std::vector<int> rows;
  for (int i = f.dirlist->currentFolderRow() + 1; i < f.dirlist->count(); ++i)
    if (dos::equalsNoCase(f.dirlist->rowPath(i), "d:\\work")) rows.push_back(i);
  ASSERT_EQ(rows.size(), 2u);
  for (int row : rows) doubleClickRow(f.dirlist, row);
  EXPECT_EQ(f.dirlist->Directory(), "d:\\");
  EXPECT_EQ(f.sourceedit->caption(), "d:\\");
  EXPECT_TRUE(errors.empty());
}
