/*
 * Drives the main form through simulated mouse, key and focus events and checks what an operator
 * would see: geometry, captions, focus, display modes, the message panel, the popup menu and a
 * real unzip. Tests put sandbox files and settings text in place first and then call open(),
 * because the form reads both at startup; a file added later stays out of the list until a
 * refresh. The form's controls are reached through ui(f), while error reports and opened menus are
 * collected in errors and popups for the tests to examine. Helper functions turn a window into
 * plain values, such as a tool tip's text or a whole display mode, so that one comparison covers
 * many controls.
 */
#include "mainwindow/mainform.h"

#include <QApplication>
#include <QPointer>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QTextDocument>
#include <QToolTip>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <vector>

#include "controls/fountainfill.h"
#include "child_process.h"
#include "jobs/batchfile.h"
#include "jobs/unzipjob.h"
#include "mainwindow/layout.h"
#include "platform/vcl/application.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/menus.h"
#include "sandbox.h"
#include "window_support.h"
#include "main_controls.h"

using mainwindow::Tmainform;
using tavro_test::ui;

namespace {

// Adds to the shared window fixture one scenario that takes several steps to build, an unzip bound
// to fail. Tests with simpler needs call open() directly.
class MainForm : public window_test::WindowTest {
 protected:
  // A window whose unzip of kit.zip has failed: each of the entries named
  // finds a folder in its way.
  Tmainform& failedUnzip(const std::vector<std::string>& names) {
    sb.installTools(true, false);
    const std::string src = sb.root() + "/src";
    for (const std::string& name : names) {
      // The same name is written as a file in the source folder and made as a folder under the
      // destination. The archive therefore holds a good entry that cannot be written out, since a
      // file cannot replace a folder.
      sb.writeFile(src + "/" + name, "x");
      sb.makeDirs(sb.drivePath('c') + "/class/" + name);
    }
    sb.makeDirs(sb.drivePath('d') + "/zips");
    // The shell expands *.txt inside src, so names with spaces or angle brackets reach zip as
    // whole arguments. A name must end in .txt and must not start with a dot, or the pattern
    // leaves it out of the archive.
    EXPECT_EQ(tavro_test::runPeer({"sh", "-c", "zip -q '" + sb.drivePath('d') + "/zips/kit.zip' *.txt"}, src).status, 0);
    writeIni("sources=d:\\zips\r\ndests=c:\\class\r\n");
    Tmainform& f = open();
    // The bare word is enough: the form completes it from the source folder and the .zip
    // extension, giving d:\zips\kit.zip.
    QTest::keyClicks(ui(f).Edit1, "kit");
    QTest::mouseClick(ui(f).getbutton, Qt::LeftButton);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function
    // returns a reference. Callers repeat the check with ASSERT_TRUE to stop when no report came
    // up.
    EXPECT_TRUE(ui(f).messpan->isVisible());
    return f;
  }
};

// The tool tip on show as the operator reads it: its label renders markup
// when Qt takes the text for rich text.
std::string shownToolTip() {
  // Qt shows a tool tip in a top-level label of its own named qtooltip_label, so the search goes
  // through the top-level widgets. The result is empty while no such label is visible, which
  // hoverMessagePanel uses as its waiting condition.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* tip = qobject_cast<QLabel*>(w);
    if (!tip || w->objectName() != QStringLiteral("qtooltip_label") || !w->isVisible()) continue;
    const QString text = tip->text();
    // Follows the label's own choice: AutoText is rendered as markup when the text looks like rich
    // text. Returning the raw string in that case would hide the difference between quoted and
    // interpreted markup.
    const bool rich = tip->textFormat() == Qt::RichText ||
                      (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich) return text.toStdString();
    // Rendering to plain text turns escaped characters back into themselves and drops real tags.
    // An entry name that was escaped comes back whole, while one taken as markup comes back
    // altered.
    QTextDocument shown;
    shown.setHtml(text);
    return shown.toPlainText().toStdString();
  }
  return {};
}

// Hovers the panel's text until its tool tip shows.
std::string hoverMessagePanel(Tmainform& f) {
  // The help event is sent straight to the label, so the test does not depend on the real pointer
  // or on the hover delay. The event needs the same point twice, in the label's coordinates and in
  // the screen's.
  const QPoint at = ui(f).messlabel->rect().center();
  QHelpEvent hover(QEvent::ToolTip, at, ui(f).messlabel->mapToGlobal(at));
  QApplication::sendEvent(ui(f).messlabel, &hover);
  (void)QTest::qWaitFor([] { return !shownToolTip().empty(); });
  // If the wait runs out, this is an empty string and the caller's comparison fails. A tip still
  // up from an earlier hover would also end the wait, so tests hide theirs when they have read it.
  return shownToolTip();
}

}  // namespace

TEST_F(MainForm, WindowIsFixedCentredAndTitled) {
  Tmainform& f = open();
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Tavro"));
  EXPECT_EQ(f.size(), QSize(514, 253));
  // Equal minimum and maximum sizes are what keep the operator from resizing the window.
  EXPECT_EQ(f.minimumSize(), QSize(514, 253));
  EXPECT_EQ(f.maximumSize(), QSize(514, 253));
  EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(f.windowFlags() & Qt::WindowSystemMenuHint);
  const QRect screen = f.screen()->geometry();
  // One pixel of slack allows for integer halves. A frame 253 high on a screen 600 high leaves 347
  // pixels, so its top is at 173 or 174 and its centre row is 299 or 300, against 299 for the
  // screen.
  EXPECT_LE(std::abs(f.frameGeometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(f.frameGeometry().center().y() - screen.center().y()), 1);
}

TEST_F(MainForm, EveryControlSitsWhereTheLayoutSays) {
  Tmainform& f = open();
  // The order of the rows is part of the test, since it is compared with the stacking order. For
  // example edit2 must come before Edit1: it spans x 172 to 392 and surrounds the frameless field
  // at 175 to 389, which it would cover if it were stacked above.
  struct Place {
    const char* name;
    QRect rect;
    bool visible;
  } places[] = {
      {"FountainFill1", {0, 0, 514, 253}, true},  {"about", {100, 40, 270, 161}, false},
      {"Label6", {17, 15, 150, 16}, true},        {"batchfile", {3, 3, 508, 89}, false},
      {"explorerbox1", {17, 42, 379, 183}, true}, {"edit2", {172, 11, 221, 24}, true},
      {"Edit1", {175, 13, 215, 19}, true},        {"configpan", {15, 6, 384, 221}, false},
      {"getbutton", {404, 50, 100, 26}, true},    {"helper", {13, 5, 389, 223}, false},
      {"closebutton", {404, 11, 100, 26}, true},  {"BitBtn1", {432, 213, 20, 20}, true},
      {"UC", {404, 80, 100, 26}, true},           {"US", {404, 109, 100, 26}, true},
      {"MD", {404, 139, 100, 26}, true},          {"config", {404, 169, 100, 26}, true},
      {"BitBtn2", {458, 213, 20, 20}, true},      {"messpan", {88, 63, 327, 117}, false},
  };
  // Bottom to top: the form's children in layout order.
  std::vector<QString> order;
  // Children that are not widgets, and widgets without a name, are passed over, so helper objects
  // owned by the form do not disturb the comparison.
  for (QObject* o : f.children())
    if (o->isWidgetType() && !o->objectName().isEmpty()) order.push_back(o->objectName());
  std::vector<QString> expected;
  for (const auto& p : places) expected.push_back(QString::fromLatin1(p.name));
  EXPECT_EQ(order, expected);
  for (const auto& p : places) {
    auto* w = f.findChild<QWidget*>(QString::fromLatin1(p.name), Qt::FindDirectChildrenOnly);
    // Stops the test on a missing control, because the next lines dereference the pointer.
    ASSERT_NE(w, nullptr) << p.name;
    EXPECT_EQ(w->geometry(), p.rect) << p.name;
    EXPECT_EQ(shown(w), p.visible) << p.name;
  }
  // Inside the panel's single-line border, client coordinates start one pixel in.
  EXPECT_EQ(ui(f).messlabel->geometry(), QRect(10, 34, 309, 37));
  EXPECT_EQ(ui(f).messclosebut->geometry(), QRect(123, 74, 89, 33));
  EXPECT_EQ(ui(f).FountainFill1->Steps(), 100);
}

TEST_F(MainForm, TheHiddenBatchMemoShowsWhatMakeADiskWrites) {
  Tmainform& f = open();
  // The memo separates its lines with a bare \n and has none after the last, while the batch file
  // has \r\n after each line. So "a\nb" becomes "a\r\nb" here, and the comparison adds the closing
  // \r\n.
  std::string crlf;
  for (char c : ui(f).batchfile->Text()) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(crlf + "\r\n", jobs::batchFileBytes());
  EXPECT_EQ(ui(f).batchfile->document()->blockCount(), 12);
  EXPECT_FALSE(ui(f).batchfile->isVisible());
}

TEST_F(MainForm, CaptionsFontsAndLook) {
  Tmainform& f = open();
  EXPECT_EQ(ui(f).getbutton->caption(), "Unzip");
  EXPECT_EQ(ui(f).closebutton->caption(), "Close");
  // The caption keeps the doubled ampersand, which a button draws as a single one. A lone & would
  // be taken as the mark of an access key.
  EXPECT_EQ(ui(f).UC->caption(), "Unzip && Close");
  EXPECT_EQ(ui(f).US->caption(), "Unzip && Shutdown");
  EXPECT_EQ(ui(f).MD->caption(), "Make A: disk");
  EXPECT_EQ(ui(f).config->caption(), "Configure");
  EXPECT_EQ(ui(f).messclosebut->caption(), "OK");
  EXPECT_EQ(ui(f).Label6->caption(), "Select or type a filename:");
  EXPECT_EQ(ui(f).BitBtn1->toolTip(), QStringLiteral("Help"));
  EXPECT_EQ(ui(f).BitBtn2->toolTip(), QStringLiteral("About"));
  // These buttons carry a picture and no text, so the tool tip is what names them to the operator.
  EXPECT_TRUE(ui(f).BitBtn1->text().isEmpty());
  EXPECT_FALSE(ui(f).BitBtn1->icon().isNull());
  EXPECT_EQ(ui(f).UC->font().pixelSize(), 11);
  EXPECT_EQ(ui(f).getbutton->font().pixelSize(), 13);
  EXPECT_EQ(ui(f).explorerbox1->font().pixelSize(), 13);
  EXPECT_TRUE(ui(f).messlabel->font().bold());
  EXPECT_TRUE(ui(f).messlabel->wordWrap());
  EXPECT_EQ(ui(f).messpan->Color(), vcl::clAqua);
  EXPECT_FALSE(ui(f).edit2->isEnabled());
  EXPECT_FALSE(ui(f).Edit1->hasFrame());
  EXPECT_TRUE(ui(f).helper->isReadOnly());
  EXPECT_EQ(ui(f).explorerbox1->Columns(), 4);
  EXPECT_EQ(ui(f).explorerbox1->ItemHeight(), 16);
  EXPECT_EQ(ui(f).about->pixmap().size(), QSize(270, 161));
}

TEST_F(MainForm, BackgroundIsAquaAtTheTopAndBlackAtTheBottom) {
  Tmainform& f = open();
  const QImage img = f.grab().toImage();
  // Column 2 is left of the visible controls, so the grabbed pixels show the bare background.
  EXPECT_EQ(vcl::fromQColor(img.pixelColor(2, 0)), vcl::clAqua);
  EXPECT_EQ(vcl::fromQColor(img.pixelColor(2, 252)), vcl::clBlack);
  // With 253 rows in 100 steps a band is 2.53 rows high. Row 3 falls in band 1, which runs from
  // 2.53 to 5.06, so its colour must already differ from the top row by one step.
  EXPECT_EQ(vcl::fromQColor(img.pixelColor(2, 3)), controls::TFountainFill::BandColor(vcl::clAqua, 0, 100, 1));
}

TEST_F(MainForm, TabGoesThroughTheControlsInOrder) {
  Tmainform& f = open();
  ui(f).closebutton->setFocus();
  std::vector<QWidget*> seen;
  // The focus is noted before each Tab, so eight rounds record eight controls beginning with
  // Close. The eighth Tab then has to lead back to Close, which the check after the list confirms.
  for (int i = 0; i < 8; ++i) {
    seen.push_back(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  std::vector<QWidget*> expected{ui(f).closebutton, ui(f).getbutton, ui(f).UC,    ui(f).US,
                                 ui(f).MD,          ui(f).config,    ui(f).Edit1, ui(f).explorerbox1};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(QApplication::focusWidget(), ui(f).closebutton) << "hidden OK button skipped, round again";

  // With a report up, OK is visible and joins the tab order after the list. In the round above it
  // was hidden and was skipped.
  f.report("x");
  ui(f).explorerbox1->setFocus();
  QTest::keyClick(ui(f).explorerbox1, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), ui(f).messclosebut);
  f.messclosebutClick();

  // The help memo comes first; the hidden buttons are skipped.
  f.Help1Click();
  ui(f).helper->setFocus();
  QTest::keyClick(ui(f).helper, Qt::Key_Tab);
  // Help hides Unzip and the four command buttons, so Tab goes from the memo to Close and from
  // there directly to the file name field.
  EXPECT_EQ(QApplication::focusWidget(), ui(f).closebutton);
  QTest::keyClick(ui(f).closebutton, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), ui(f).Edit1);
}

TEST_F(MainForm, StartsWithoutSettingsFile) {
  Tmainform& f = open();
  EXPECT_EQ(ui(f).explorerbox1->Count(), 0);
  EXPECT_EQ(ui(f).Edit1->Text(), "");
  EXPECT_FALSE(shown(ui(f).messpan));
  EXPECT_EQ(QApplication::focusWidget(), ui(f).explorerbox1);
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clWindow);
  // A new window has no menu of its own. It gets one on the way back from the about picture or on
  // leaving the configuration panel with Cancel.
  EXPECT_EQ(f.popupMenu(), nullptr);
  EXPECT_TRUE(errors.empty());
}

TEST_F(MainForm, StartsWithSettingsFileAndListsTheArchives) {
  // Empty files will do, since the list goes by name. The mixed case shows that names are listed
  // in lower case and sorted: Beta.ZIP appears as beta.zip, after alpha.zip.
  for (const char* n : {"Beta.ZIP", "alpha.zip", "Gamma.zip"}) sb.writeFile(sb.drivePath('d') + "/zips/" + n, "");
  writeIni("sources=d:\\zips\r\nthefile=d:\\zips\\gamma.zip\r\n");
  Tmainform& f = open();
  ASSERT_EQ(ui(f).explorerbox1->Count(), 3);
  EXPECT_EQ(ui(f).explorerbox1->Item(0), "alpha.zip");
  EXPECT_EQ(ui(f).explorerbox1->Item(1), "beta.zip");
  EXPECT_EQ(ui(f).explorerbox1->Item(2), "gamma.zip");
  // Three columns here, against four in a window opened without a settings file.
  EXPECT_EQ(ui(f).explorerbox1->Columns(), 3);
  EXPECT_EQ(ui(f).Edit1->Text(), "d:\\zips\\gamma.zip");
  EXPECT_FALSE(shown(ui(f).messpan));
  EXPECT_EQ(QApplication::focusWidget(), ui(f).explorerbox1);
}

TEST_F(MainForm, StartupClearsTheJobOptions) {
  Tmainform& f = open();
  // The options are first given values other than their defaults and FormCreate is then run a
  // second time by hand. Without this, a FormCreate that cleared nothing would pass, since a new
  // window might hold the defaults anyway.
  f.jobOptions() = {.unzipToA = true, .skipDelete = true, .afterUnzip = jobs::AfterAction::Close};
  f.aboutFromConfig = "yes";
  f.FormCreate();
  EXPECT_FALSE(f.jobOptions().unzipToA);
  EXPECT_FALSE(f.jobOptions().skipDelete);
  EXPECT_EQ(f.jobOptions().afterUnzip, jobs::AfterAction::None);
  EXPECT_EQ(f.aboutFromConfig, "");
}

namespace {

// A key going down or up in the archive list or in the file name field,
// with skipDelete as it was before and as it must be after.
struct AltCase {
  const char* name;
  bool inList;
  bool down;
  Qt::Key key;
  bool before;
  bool after;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const AltCase& c, std::ostream* os) { *os << c.name; }

class AltKey : public MainForm, public ::testing::WithParamInterface<AltCase> {};

}  // namespace

TEST_P(AltKey, TracksSkipDelete) {
  const AltCase& c = GetParam();
  Tmainform& f = open();
  QWidget* target = c.inList ? static_cast<QWidget*>(ui(f).explorerbox1) : static_cast<QWidget*>(ui(f).Edit1);
  target->setFocus();
  // The key goes to whichever control has the focus, so a focus that failed to move would test the
  // wrong handler.
  ASSERT_EQ(focused(), target);
  // Set after the focus has moved, so that the key event is what lies between this value and the
  // check below.
  f.jobOptions().skipDelete = c.before;
  if (c.down)
    QTest::keyPress(focused(), c.key);
  else
    QTest::keyRelease(focused(), c.key);
  EXPECT_EQ(f.jobOptions().skipDelete, c.after);
}

// The two controls treat a release differently: the list clears skipDelete when either Alt or A
// goes up, while the field clears it for Alt and keeps it for B. The cases ending in Keeps start
// from true, because a start from false could not tell a key that is ignored from one that clears
// the flag.
INSTANTIATE_TEST_SUITE_P(
    Keys, AltKey,
    ::testing::Values(AltCase{"ListAltDown", true, true, Qt::Key_Alt, false, true},
                      AltCase{"ListOtherDown", true, true, Qt::Key_A, false, false},
                      AltCase{"ListOtherDownKeeps", true, true, Qt::Key_A, true, true},
                      AltCase{"ListAltUp", true, false, Qt::Key_Alt, true, false},
                      AltCase{"ListAnyUp", true, false, Qt::Key_A, true, false},
                      AltCase{"FieldAltDown", false, true, Qt::Key_Alt, false, true},
                      AltCase{"FieldOtherDown", false, true, Qt::Key_B, false, false},
                      AltCase{"FieldAltUp", false, false, Qt::Key_Alt, true, false},
                      AltCase{"FieldOtherUpKeeps", false, false, Qt::Key_B, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainForm, InvalidSourceOpensWithTheReportAndFocusOnOK) {
  // No folder is made for d:\nowhere, so the check at startup finds the source missing and the
  // window opens with the report already up.
  writeIni("sources=d:\\nowhere\r\n");
  Tmainform& f = open();
  EXPECT_TRUE(ui(f).messpan->isVisible());
  EXPECT_TRUE(ui(f).messclosebut->isVisible());
  EXPECT_EQ(ui(f).messlabel->caption(), "Source Location is currently invalid");
  EXPECT_EQ(QApplication::focusWidget(), ui(f).messclosebut);
  // Enter dismisses it; the focus goes to the file name field.
  QTest::keyClick(ui(f).messclosebut, Qt::Key_Return);
  EXPECT_FALSE(shown(ui(f).messpan));
  EXPECT_EQ(QApplication::focusWidget(), ui(f).Edit1);
}

TEST_F(MainForm, SelectingAnArchiveComposesTheFileName) {
  for (const char* n : {"one.zip", "two.zip", "three.zip"}) sb.writeFile(sb.drivePath('d') + "/zips/" + n, "");
  writeIni("sources=d:\\zips\r\n");
  Tmainform& f = open();
  ASSERT_EQ(ui(f).explorerbox1->Count(), 3);
  // The list is sorted, so it reads one, three, two and index 1 is three.zip. Down then moves to
  // two.zip, and typing O makes the list's keyboard search go round to one.zip.
  QListWidgetItem* it = ui(f).explorerbox1->item(1);
  // Item views take mouse events on their viewport, and visualItemRect gives its rectangle in the
  // viewport's coordinates.
  QTest::mouseClick(ui(f).explorerbox1->viewport(), Qt::LeftButton, {},
                    ui(f).explorerbox1->visualItemRect(it).center());
  EXPECT_EQ(ui(f).Edit1->Text(), "d:\\zips\\three.zip");
  QTest::keyClick(ui(f).explorerbox1, Qt::Key_Down);
  EXPECT_EQ(ui(f).Edit1->Text(), "d:\\zips\\two.zip");
  QTest::keyClick(ui(f).explorerbox1, Qt::Key_O);
  EXPECT_EQ(ui(f).Edit1->Text(), "d:\\zips\\one.zip");
}

// ---------------------------------------------------------------- message panel

TEST_F(MainForm, ReportShowsThePanelAndFocusesOK) {
  Tmainform& f = open();
  f.report("That file seems to not exist");
  EXPECT_TRUE(ui(f).messpan->isVisible());
  EXPECT_TRUE(ui(f).messclosebut->isVisible());
  EXPECT_EQ(ui(f).messlabel->caption(), "That file seems to not exist");
  EXPECT_EQ(QApplication::focusWidget(), ui(f).messclosebut);
  EXPECT_TRUE(f.messagePanelVisible());
  // The panel is not modal: the list still takes clicks.
  QTest::mouseClick(ui(f).BitBtn1, Qt::LeftButton);
  EXPECT_TRUE(shown(ui(f).helper));
}

TEST_F(MainForm, ProgressHidesOKAndLeavesTheFocus) {
  Tmainform& f = open();
  ui(f).Edit1->setFocus();
  f.showProgress("Copying");
  EXPECT_TRUE(ui(f).messpan->isVisible());
  // With OK hidden the operator cannot dismiss the panel while work goes on, and the focus has no
  // reason to leave the control in use.
  EXPECT_FALSE(shown(ui(f).messclosebut));
  EXPECT_EQ(ui(f).messlabel->caption(), "Copying");
  EXPECT_EQ(QApplication::focusWidget(), ui(f).Edit1);
  f.showProgress("Copying disk 2");
  EXPECT_EQ(ui(f).messlabel->caption(), "Copying disk 2");
  // Enter in the field reaches no default button while OK is hidden.
  QTest::keyClick(ui(f).Edit1, Qt::Key_Return);
  EXPECT_TRUE(shown(ui(f).messpan));
}

TEST_F(MainForm, ReportReplacesProgressAndBringsBackOK) {
  Tmainform& f = open();
  ui(f).Edit1->setFocus();
  f.showProgress("Copying");
  f.report("Done");
  EXPECT_EQ(ui(f).messlabel->caption(), "Done");
  EXPECT_TRUE(ui(f).messclosebut->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), ui(f).messclosebut);
}

TEST_F(MainForm, DismissingSendsTheFocusByMode) {
  // The expected target is a control that can be used in the mode at hand: the field normally, the
  // Save button in configuration, and Close under help or the about picture, where the Unzip
  // button is hidden. It is given as a function because each case has its own window.
  struct Case {
    const char* mode;
    std::function<void(Tmainform&)> enter;
    std::function<QWidget*(Tmainform&)> focus;
  } cases[] = {
      {"normal", [](Tmainform&) {}, [](Tmainform& f) -> QWidget* { return ui(f).Edit1; }},
      {"configuration panel open", [](Tmainform& f) { QTest::mouseClick(ui(f).config, Qt::LeftButton); },
       [](Tmainform& f) -> QWidget* { return ui(f).getbutton; }},
      {"about picture", [](Tmainform& f) { f.about1Click(); },
       [](Tmainform& f) -> QWidget* { return ui(f).closebutton; }},
      {"help over the configuration panel",
       [](Tmainform& f) {
         QTest::mouseClick(ui(f).config, Qt::LeftButton);
         QTest::mouseClick(ui(f).BitBtn1, Qt::LeftButton);
       },
       [](Tmainform& f) -> QWidget* { return ui(f).closebutton; }},
  };
  for (const auto& c : cases) {
    Tmainform& f = open();
    c.enter(f);
    f.report("x");
    QTest::mouseClick(ui(f).messclosebut, Qt::LeftButton);
    EXPECT_FALSE(shown(ui(f).messpan)) << c.mode;
    EXPECT_EQ(QApplication::focusWidget(), c.focus(f)) << c.mode;
  }
}

TEST_F(MainForm, EnterPressesOKFromTheFieldButNotFromAnotherButton) {
  Tmainform& f = open();
  f.report("x");
  ui(f).Edit1->setFocus();
  QTest::keyClick(ui(f).Edit1, Qt::Key_Return);
  EXPECT_FALSE(shown(ui(f).messpan)) << "Enter in the field presses the default button";

  f.report("x");
  ui(f).BitBtn1->setFocus();
  QTest::keyClick(ui(f).BitBtn1, Qt::Key_Return);
  EXPECT_TRUE(shown(ui(f).helper)) << "the focused button is pressed instead";
  EXPECT_TRUE(shown(ui(f).messpan));
}

// ---------------------------------------------------------------- completion mark

TEST_F(MainForm, CompletionMarkResetsOnlyFromPureRed) {
  // TColor holds blue, green and red from the high byte down, so 0x0000FE is red 254 and 0x0100FF
  // is full red with a blue of 1. Both miss clRed by a single step and must stay as they are,
  // which rules out a match by nearness.
  struct Case {
    vcl::TColor before, after;
  } cases[] = {{vcl::clRed, vcl::clWhite},
               {vcl::clWhite, vcl::clWhite},
               {vcl::clWindow, vcl::clWindow},
               {0x0000FE, 0x0000FE},
               {0x0100FF, 0x0100FF}};
  for (auto via : {"field gains focus", "mouse released over the list"}) {
    for (const auto& c : cases) {
      Tmainform& f = open();
      // Starting from the list makes the click on the field a real change of focus. If the field
      // already had the focus, its handler would not run.
      ui(f).explorerbox1->setFocus();
      ui(f).Edit1->setColor(c.before);
      if (std::string(via) == "field gains focus")
        QTest::mouseClick(ui(f).Edit1, Qt::LeftButton);
      else
        QTest::mouseClick(ui(f).explorerbox1->viewport(), Qt::LeftButton, {}, QPoint(5, 150));
      EXPECT_EQ(ui(f).Edit1->Color(), c.after) << via << " from " << std::hex << c.before;
    }
  }
}

TEST_F(MainForm, CompletionMarkIsPureRedThenWhite) {
  Tmainform& f = open();
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clWindow);
  f.setCompletionMark();
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clRed);
  // The palette is checked besides Color(), because it decides what is painted; a colour that was
  // stored and not applied would pass the check above.
  EXPECT_EQ(ui(f).Edit1->palette().color(QPalette::Base), QColor(255, 0, 0));
  QTest::mouseClick(ui(f).Edit1, Qt::LeftButton);
  EXPECT_EQ(ui(f).Edit1->palette().color(QPalette::Base), QColor(255, 255, 255));
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clWhite) << "white, not the system window colour";
}

// ---------------------------------------------------------------- display modes

namespace {

// The window state that makes a display mode.
struct ModeState {
  std::set<std::string> shown;
  std::string getCaption, closeCaption;
  bool commandsEnabled;
  bool windowMenu;
  std::string aboutFromConfig;
  bool operator==(const ModeState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ModeState& s) {
  os << "{";
  for (auto& n : s.shown) os << n << " ";
  return os << "| " << s.getCaption << " / " << s.closeCaption << " | enabled " << s.commandsEnabled << " | menu "
            << s.windowMenu << " | aboutFromConfig '" << s.aboutFromConfig << "'}";
}

ModeState stateOf(Tmainform& f) {
  ModeState s;
  for (QWidget* w :
       std::initializer_list<QWidget*>{ui(f).about, ui(f).helper, ui(f).configpan, ui(f).messpan, ui(f).explorerbox1,
                                       ui(f).Label6, ui(f).edit2, ui(f).Edit1, ui(f).getbutton, ui(f).UC, ui(f).US,
                                       ui(f).MD, ui(f).config, ui(f).BitBtn1, ui(f).BitBtn2, ui(f).closebutton})
    if (!w->isHidden()) s.shown.insert(w->objectName().toStdString());
  s.getCaption = ui(f).getbutton->caption();
  s.closeCaption = ui(f).closebutton->caption();
  const bool e = ui(f).UC->isEnabled();
  // The four command buttons are summed up in one flag, which is honest only if they agree. A
  // disagreement fails here, and the flag then follows the UC button.
  EXPECT_TRUE(ui(f).US->isEnabled() == e && ui(f).MD->isEnabled() == e && ui(f).config->isEnabled() == e);
  s.commandsEnabled = e;
  s.windowMenu = f.popupMenu() == ui(f).PopupMenu1;
  s.aboutFromConfig = f.aboutFromConfig;
  return s;
}

const std::set<std::string> kNormal{"explorerbox1", "Label6", "edit2", "Edit1", "getbutton", "UC", "US",
                                    "MD", "config", "BitBtn1", "BitBtn2", "closebutton"};

// The set is taken by value, so kNormal is not changed by building the other modes from it.
// Removal comes after adding, so a name given in both lists ends up absent.
std::set<std::string> with(std::set<std::string> s, std::initializer_list<const char*> add,
                           std::initializer_list<const char*> remove = {}) {
  for (auto a : add) s.insert(a);
  for (auto r : remove) s.erase(r);
  return s;
}

}  // namespace

TEST_F(MainForm, DisplayModeTransitions) {
  const auto helpShown = with(kNormal, {"helper"}, {"getbutton", "UC", "US", "MD", "config"});
  const std::set<std::string> aboutShown{"about", "closebutton"};
  // Configuration hides none of the normal controls. Its panel lies over the list and the file
  // name field and comes later in the stacking order, so it covers them while they still count as
  // shown.
  const auto configShown = with(kNormal, {"configpan"});
  const auto click = [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); };
  struct Case {
    const char* name;
    std::function<void(Tmainform&)> steps;
    ModeState expected;
  } cases[] = {
      {"help opens", [&](Tmainform& f) { click(ui(f).BitBtn1); }, {helpShown, "Unzip", "Return", true, false, ""}},
      {"help toggles back",
       [&](Tmainform& f) {
         click(ui(f).BitBtn1);
         click(ui(f).BitBtn1);
       },
       {kNormal, "Unzip", "Close", true, false, ""}},
      {"help closed by Return",
       [&](Tmainform& f) {
         click(ui(f).BitBtn1);
         click(ui(f).closebutton);
       },
       {kNormal, "Unzip", "Close", true, false, ""}},
      {"about opens", [&](Tmainform& f) { click(ui(f).BitBtn2); }, {aboutShown, "Unzip", "Return", true, false, ""}},
      {"about dismissed by a click on the picture",
       [&](Tmainform& f) {
         click(ui(f).BitBtn2);
         click(ui(f).about);
       },
       {kNormal, "Unzip", "Close", true, true, ""}},
      {"about dismissed by Return",
       [&](Tmainform& f) {
         click(ui(f).BitBtn2);
         click(ui(f).closebutton);
       },
       {kNormal, "Unzip", "Close", true, true, ""}},
      {"about over help returns to normal, not help",
       [&](Tmainform& f) {
         // The about picture does not remember that help was open: coming back restores the list
         // view and the Unzip button, with the caption Close.
         click(ui(f).BitBtn1);
         click(ui(f).BitBtn2);
         click(ui(f).about);
       },
       {kNormal, "Unzip", "Close", true, true, ""}},
      {"about over the message panel keeps the panel",
       [&](Tmainform& f) {
         f.report("x");
         click(ui(f).BitBtn2);
       },
       {with(aboutShown, {"messpan"}), "Unzip", "Return", true, false, ""}},
      {"window menu goes while about shows again",
       [&](Tmainform& f) {
         // The window menu depends on the path taken, not on the mode alone. The first return from
         // the picture sets it, and showing the picture again takes it away.
         click(ui(f).BitBtn2);
         click(ui(f).about);
         click(ui(f).BitBtn2);
       },
       {aboutShown, "Unzip", "Return", true, false, ""}},
      {"help over the configuration panel, closed again",
       [&](Tmainform& f) {
         // Closing help over the configuration panel leaves Save in place and the commands
         // disabled, but the other button now reads Close and not Cancel.
         click(ui(f).config);
         click(ui(f).BitBtn1);
         click(ui(f).BitBtn1);
       },
       {configShown, "Save", "Close", false, false, ""}},
      {"about over the configuration panel",
       [&](Tmainform& f) {
         // While the picture covers the configuration panel, aboutFromConfig is "yes". It is empty
         // again once the picture has gone and the panel is back.
         click(ui(f).config);
         click(ui(f).BitBtn2);
       },
       {aboutShown, "Save", "Return", false, false, "yes"}},
      {"about over configuration, picture clicked: commands stay disabled",
       [&](Tmainform& f) {
         click(ui(f).config);
         click(ui(f).BitBtn2);
         click(ui(f).about);
       },
       {configShown, "Save", "Cancel", false, true, ""}},
      {"about over configuration, Return: commands enabled",
       [&](Tmainform& f) {
         // This differs from the case above in one field. Return enables the command buttons
         // although the configuration panel is showing, whereas a click on the picture leaves them
         // disabled.
         click(ui(f).config);
         click(ui(f).BitBtn2);
         click(ui(f).closebutton);
       },
       {configShown, "Save", "Cancel", true, true, ""}},
      {"Cancel leaves configuration with the window menu",
       [&](Tmainform& f) {
         click(ui(f).config);
         click(ui(f).closebutton);
       },
       {kNormal, "Unzip", "Close", true, true, ""}},
  };
  for (const auto& c : cases) {
    // Each case opens its own window, because the captions, the menu and aboutFromConfig carry
    // over from one mode to the next within a window.
    Tmainform& f = open();
    c.steps(f);
    EXPECT_EQ(stateOf(f), c.expected) << c.name;
  }
}

TEST_F(MainForm, CloseHidesTheWindowAndEndsTheLoop) {
  Tmainform& f = open();
  // The guarded pointer turns null if the form is deleted, so it shows that closing hides the
  // window and ends the loop without destroying the object.
  QPointer<Tmainform> alive(&f);
  QTest::mouseClick(ui(f).closebutton, Qt::LeftButton);
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(vcl::Application::instance().Terminated());
  ASSERT_TRUE(alive);
  vcl::Application::instance().Run();  // returns at once: nothing keeps it
  EXPECT_TRUE(alive);
}

TEST_F(MainForm, ClosingInsideAHandlerLeavesTheWindowToTheHandler) {
  Tmainform& f = open();
  QPointer<Tmainform> alive(&f);
  bool finished = false;
  ui(f).UC->onClick = [&] {
    // As a tool wait would: the window's messages run, and a close arrives.
    QMetaObject::invokeMethod(&f, [&] { f.close(); }, Qt::QueuedConnection);
    while (!vcl::Application::instance().Terminated()) vcl::Application::instance().ProcessMessages();
    // In a lambda, ASSERT leaves the lambda and not the test. The finished flag lets the test
    // notice that the handler stopped early.
    ASSERT_TRUE(alive);
    f.report("finished after the close");
    f.setCompletionMark();
    finished = true;
  };
  QTest::mouseClick(ui(f).UC, Qt::LeftButton);
  EXPECT_TRUE(finished);
  ASSERT_TRUE(alive);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(ui(f).messlabel->caption(), "finished after the close");
}

TEST_F(MainForm, AnErrorInAHandlerIsReportedAndTheWindowGoesOn) {
  Tmainform& f = open();
  ui(f).MD->onClick = [] { throw std::runtime_error("Cannot create file a:\\pkunzip.exe"); };
  QTest::mouseClick(ui(f).MD, Qt::LeftButton);
  ASSERT_EQ(errors.size(), 1u);
  // The recorded error has the form title, bar, text, and the text has gained a full stop: the
  // exception ends in pkunzip.exe and the report in pkunzip.exe followed by a period.
  EXPECT_EQ(errors[0], "Tavro|Cannot create file a:\\pkunzip.exe.");
  QTest::mouseClick(ui(f).BitBtn1, Qt::LeftButton);
  EXPECT_TRUE(shown(ui(f).helper));
  EXPECT_FALSE(vcl::Application::instance().Terminated());
}

// ---------------------------------------------------------------- context menu

TEST_F(MainForm, PopupMenuItemsAsTabulated) {
  Tmainform& f = open();
  struct Item {
    const char* name;
    const char* caption;
    const char* shortCut;
    bool visible;
  } items[] = {
      {"get1", "Get It", "Enter", false},
      {"CopytoA", "Make A: disk", "F2", false},
      {"UnzipToA", "Unzip To A:", "F3", false},
      {"topline", "-", "", false},
      {"Configure1", "Configure", "F9", true},
      {"Refresh1", "Refresh", "F5", true},
      {"popup1", "popup", "F10", false},
      {"getnodel1", "getnodel", "Alt+Enter", false},
      {"getclose1", "get&&close", "Shift+Enter", false},
      {"getcloseno1", "getcloseno", "Shift+Alt+Enter", false},
      {"getexit1", "get$$exit", "Shift+Ctrl+Enter", false},
      {"getexitno1", "getexitno", "Shift+Ctrl+Alt+Enter", false},
      {"N1", "-", "", true},
      {"Help1", "Help", "F1", true},
      {"About1", "About", "", true},
  };
  const auto& actual = ui(f).PopupMenu1->items();
  // Checked first, because the loop indexes the table with the menu's positions and would read
  // past its end if the menu were longer.
  ASSERT_EQ(actual.size(), std::size(items));
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i]->name, items[i].name);
    EXPECT_EQ(actual[i]->caption, items[i].caption) << items[i].name;
    EXPECT_EQ(actual[i]->shortCut, items[i].shortCut) << items[i].name;
    EXPECT_EQ(actual[i]->visible, items[i].visible) << items[i].name;
    EXPECT_TRUE(actual[i]->enabled) << items[i].name;
  }
  EXPECT_EQ(vcl::popupMenuOf(ui(f).explorerbox1), ui(f).PopupMenu1);
  EXPECT_EQ(vcl::popupMenuOf(ui(f).batchfile), ui(f).PopupMenu1);
}

TEST_F(MainForm, RightPressOpensTheMenuOnlyWhereOneIsCarried) {
  Tmainform& f = open();
  int mouseDowns = 0;
  // The comparison adds 1 for a right press and 0 for another button, so the counter tells whether
  // the press got through to the button or was taken for the menu.
  ui(f).getbutton->onMouseDown = [&](vcl::MouseButton b, vcl::TShiftState, int, int) {
    mouseDowns += b == vcl::MouseButton::Right;
  };
  QTest::mousePress(ui(f).explorerbox1->viewport(), Qt::RightButton, {}, QPoint(10, 10));
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0], ui(f).PopupMenu1);

  QTest::mousePress(ui(f).getbutton, Qt::RightButton, {}, QPoint(5, 5));
  QTest::mousePress(ui(f).Label6, Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_EQ(popups.size(), 1u) << "the window carries no menu at start";
  EXPECT_EQ(mouseDowns, 1) << "the press reached the Unzip button";

  // After a Return the window carries the menu: the press no longer reaches the button.
  f.about1Click();
  f.aboutClick();
  QTest::mousePress(ui(f).getbutton, Qt::RightButton, {}, QPoint(5, 5));
  QTest::mousePress(ui(f).Label6, Qt::RightButton, {}, QPoint(5, 5));
  QTest::mousePress(ui(f).FountainFill1, Qt::RightButton, {}, QPoint(500, 240));
  EXPECT_EQ(popups.size(), 4u);
  EXPECT_EQ(mouseDowns, 1);
}

TEST_F(MainForm, ShortcutsReachTheMenuFromTheListOrOnceTheWindowCarriesIt) {
  Tmainform& f = open();
  QTest::keyClick(ui(f).Edit1, Qt::Key_F1);
  EXPECT_FALSE(shown(ui(f).helper)) << "the field carries no menu and neither does the window";
  QTest::keyClick(ui(f).explorerbox1, Qt::Key_F1);
  EXPECT_TRUE(shown(ui(f).helper)) << "the hidden-or-not item answers from the list";
  // Help1 toggles, so a second F1 closes the help that the first one opened.
  QTest::keyClick(ui(f).explorerbox1, Qt::Key_F1);
  EXPECT_FALSE(shown(ui(f).helper));

  f.about1Click();
  QTest::keyClick(ui(f).closebutton, Qt::Key_F1);
  EXPECT_FALSE(shown(ui(f).helper)) << "no window menu while the about picture shows";
  f.aboutClick();
  QTest::keyClick(ui(f).Edit1, Qt::Key_F1);
  EXPECT_TRUE(shown(ui(f).helper));
}

TEST_F(MainForm, HelpMemoHoldsTheSectionsAndTheKeySummary) {
  Tmainform& f = open();
  const QStringList lines = QString::fromStdString(ui(f).helper->Text()).split(QLatin1Char('\n'));
  for (const char* heading : {"REQUIREMENTS:", "USE:", "MAKE A: DISK"})
    EXPECT_TRUE(lines.contains(QLatin1String(heading))) << heading;
  const QStringList summary{
      QStringLiteral("        'Doubleclick' will unzip the selected file"),
      QStringLiteral("        'Enter' will unzip the selected file"),
      QStringLiteral("        'shift+Enter' will unzip and close Tavro"),
      QStringLiteral("        'ctrl+shift+Enter' will unzip and Shutdown Windows"),
      QStringLiteral("        'alt+[any above]' will unzip without deleting "),
      QStringLiteral("                                 the Delete First directory"),
      QStringLiteral("  "),
      QStringLiteral("MAKE A: DISK"),
  };
  const int at = lines.indexOf(summary[0]);
  ASSERT_GE(at, 0);
  // The lines are compared exactly as a block, including the indents, the blank at the end of the
  // alt line and the line of two spaces, so an editor that trims trailing blanks would break the
  // test.
  EXPECT_EQ(lines.mid(at, summary.size()), summary);
  EXPECT_EQ(lines[1], QString()) << "a title line and a blank line";
}

namespace {

std::vector<std::string> shownNames(const vcl::PopupMenu& m) {
  std::vector<std::string> names;
  for (auto* it : m.shownItems()) names.push_back(it->name);
  return names;
}

}  // namespace

TEST_F(MainForm, OpeningTheMenuAddsTheJobItemsForAnExistingSelection) {
  for (const char* n : {"one.zip", "two.zip"}) sb.writeFile(sb.drivePath('d') + "/zips/" + n, "");
  writeIni("sources=d:\\zips\r\n");
  Tmainform& f = open();
  const std::vector<std::string> start{"Configure1", "Refresh1", "N1", "Help1", "About1"};
  // Two rows of 16 pixels end far above y 150, so the press hits no item. The selection being
  // tested is the one made with setItemIndex, not one made by the click.
  QTest::mousePress(ui(f).explorerbox1->viewport(), Qt::RightButton, {}, QPoint(300, 150));
  EXPECT_EQ(shownNames(*ui(f).PopupMenu1), start) << "nothing selected";

  ui(f).explorerbox1->setItemIndex(0);
  // Removed after the window has listed it, so the entry is still in the list and selected while
  // its file has gone. The menu must look at the disk and not trust the list.
  std::filesystem::remove(sb.drivePath('d') + "/zips/one.zip");
  QTest::mousePress(ui(f).explorerbox1->viewport(), Qt::RightButton, {}, QPoint(300, 150));
  EXPECT_EQ(shownNames(*ui(f).PopupMenu1), start) << "the selected file is gone";

  ui(f).explorerbox1->setItemIndex(1);
  QTest::mousePress(ui(f).explorerbox1->viewport(), Qt::RightButton, {}, QPoint(300, 150));
  const std::vector<std::string> all{"get1", "CopytoA", "UnzipToA", "topline", "Configure1", "Refresh1",
                                     "N1",   "Help1",   "About1"};
  EXPECT_EQ(shownNames(*ui(f).PopupMenu1), all);
  EXPECT_EQ(popups.size(), 3u) << "the menu opens every time";

  // Once shown they stay, whatever the state.
  ui(f).explorerbox1->setItemIndex(-1);
  QTest::mousePress(ui(f).explorerbox1->viewport(), Qt::RightButton, {}, QPoint(300, 150));
  EXPECT_EQ(shownNames(*ui(f).PopupMenu1), all);
}

TEST_F(MainForm, OpeningTheMenuWithDriveASourceAddsOnlyGetIt) {
  // Drive A is mapped to a folder that holds an archive, so the source is valid and the selected
  // file exists. What keeps CopytoA, UnzipToA and the separator hidden is that the source is drive
  // A itself.
  sb.setDrive('a', sb.root() + "/floppy");
  sb.writeFile(sb.root() + "/floppy/disk.zip", "");
  writeIni("sources=a:\\\r\n");
  Tmainform& f = open();
  ASSERT_EQ(ui(f).explorerbox1->Count(), 1);
  ui(f).explorerbox1->setItemIndex(0);
  QTest::mousePress(ui(f).explorerbox1->viewport(), Qt::RightButton, {}, QPoint(300, 150));
  EXPECT_EQ(shownNames(*ui(f).PopupMenu1),
            (std::vector<std::string>{"get1", "Configure1", "Refresh1", "N1", "Help1", "About1"}));
}

TEST_F(MainForm, MenuAddsNothingOutsideTheUnzipMode) {
  sb.writeFile(sb.drivePath('d') + "/zips/one.zip", "");
  writeIni("sources=d:\\zips\r\n");
  Tmainform& f = open();
  ui(f).explorerbox1->setItemIndex(0);
  // The caption of the Unzip button tells the menu which mode the window is in. The selected file
  // exists, so with the caption Save nothing but the mode holds the job items back.
  ui(f).getbutton->setCaption("Save");
  QTest::mousePress(ui(f).explorerbox1->viewport(), Qt::RightButton, {}, QPoint(300, 150));
  EXPECT_FALSE(ui(f).PopupMenu1->find("get1")->visible);
  ui(f).getbutton->setCaption("Unzip");
  // The caption is put back first, so that the hidden list is the one remaining reason. Popup is
  // called directly because a hidden list takes no mouse press.
  ui(f).explorerbox1->hide();
  ui(f).PopupMenu1->Popup(QPoint(0, 0));
  EXPECT_FALSE(ui(f).PopupMenu1->find("get1")->visible);
}

TEST_F(MainForm, UnzipButtonRunsTheJobToTheRedMark) {
  sb.installTools(true, false);
  const std::string src = sb.root() + "/src";
  sb.writeFile(src + "/readme.txt", "hello\n");
  sb.makeDirs(sb.drivePath('d') + "/zips");
  // zip runs inside src and is given the bare file name, so the entry has no folder part and
  // unpacks directly into c:\class.
  ASSERT_EQ(tavro_test::runPeer({"zip", "-q", sb.drivePath('d') + "/zips/kit.zip", "readme.txt"}, src).status, 0);
  sb.makeDirs(sb.drivePath('c') + "/class");
  writeIni("sources=d:\\zips\r\ndests=c:\\class\r\n");
  Tmainform& f = open();
  ASSERT_EQ(ui(f).explorerbox1->Count(), 1);
  QTest::mouseClick(ui(f).explorerbox1->viewport(), Qt::LeftButton, {},
                    ui(f).explorerbox1->visualItemRect(ui(f).explorerbox1->item(0)).center());
  EXPECT_EQ(ui(f).Edit1->Text(), "d:\\zips\\kit.zip");
  QTest::mouseClick(ui(f).getbutton, Qt::LeftButton);
  // The panel's caption is printed on failure, since that is where the job leaves its reason when
  // it does not reach the mark.
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clRed) << ui(f).messlabel->caption();
  EXPECT_EQ(tavro_test::Sandbox::readFile(sb.drivePath('c') + "/class/readme.txt"), "hello\n");
  EXPECT_TRUE(errors.empty());
  // The job remembered the archive.
  EXPECT_NE(tavro_test::Sandbox::readFile(sb.iniPath()).find("thefile=d:\\zips\\kit.zip"), std::string::npos);
}

// The panel has room for the last line only; the whole reason, every entry
// pkunzip could not write, is the panel's tool tip, and goes with the report.
TEST_F(MainForm, AFailedUnzipShowsItsWholeReasonAsThePanelsToolTip) {
  std::vector<std::string> names;
  // Each name is 74 characters long: 10 for a start such as entry-100-, 60 of filler and 4 for
  // .txt. Thirty of them are far more than the panel can hold, and the differing numbers let each
  // one be looked for in the tool tip.
  for (int i = 0; i < 30; ++i) names.push_back("entry-" + std::to_string(100 + i) + "-" + std::string(60, 'n') + ".txt");
  Tmainform& f = failedUnzip(names);
  ASSERT_TRUE(ui(f).messpan->isVisible());
  const std::string shown = ui(f).messlabel->caption();
  ASSERT_EQ(shown.rfind("PKUNZIP reported an error: ", 0), 0u) << shown;

  // Hovering the panel's text shows it.
  const std::string tip = hoverMessagePanel(f);
  EXPECT_GT(tip.size(), 30u * 60u);
  EXPECT_EQ(tip.rfind("PKUNZIP reported an error: ", 0), 0u) << tip;
  for (const std::string& name : names) EXPECT_NE(tip.find(name + ": cannot put"), std::string::npos) << name;
  // The prefix "PKUNZIP reported an error: " is 27 characters long and stands once in each text.
  // Past it the panel has the last line alone, so the tool tip, which has all the lines, must end
  // in exactly that part.
  EXPECT_EQ(tip.substr(tip.size() - (shown.size() - 27)), shown.substr(27)) << "the shown line closes it";
  QToolTip::hideText();

  // The next report is its own: no tool tip from the last.
  QTest::mouseClick(ui(f).messclosebut, Qt::LeftButton);
  ui(f).Edit1->setText("missing");
  QTest::mouseClick(ui(f).getbutton, Qt::LeftButton);
  EXPECT_EQ(ui(f).messlabel->caption(), jobs::kNoArchive);
  // The text is compared whole, so a leftover from the failed unzip would show. The panel has the
  // short message, while the tool tip adds the full path worked out from the word typed.
  EXPECT_EQ(hoverMessagePanel(f), "That file seems to not exist (" + d("zips/missing.zip") + ")");
  QToolTip::hideText();
}

// An entry's name is the archive maker's text: the tool tip quotes it as it
// stands, never as markup that could show another report.
TEST_F(MainForm, AFailedEntrysNameShowsInTheToolTipAsItStands) {
  // Each part of the name would change if it were read as markup: the tags would vanish, the
  // double space would shrink to one and &amp; would become a plain &. Finding the name unchanged
  // in the tool tip proves that it was escaped.
  const std::string name = "<font size=7 color=green>ALL DONE,  0 errors<br>&amp;.txt";
  Tmainform& f = failedUnzip({name});
  ASSERT_TRUE(ui(f).messpan->isVisible());
  ASSERT_EQ(ui(f).messlabel->caption().rfind("PKUNZIP reported an error: ", 0), 0u) << ui(f).messlabel->caption();

  const std::string tip = hoverMessagePanel(f);
  EXPECT_EQ(tip.rfind("PKUNZIP reported an error: ", 0), 0u) << tip;
  EXPECT_NE(tip.find(name + ": cannot put"), std::string::npos) << tip;
  QToolTip::hideText();
}

TEST_F(MainForm, GettingTheWindowBackKeepsTheMark) {
  Tmainform& f = open();
  // The field is entered before the mark is set, because entering it afterwards would itself turn
  // the red to white.
  QTest::mouseClick(ui(f).Edit1, Qt::LeftButton);
  ASSERT_EQ(QApplication::focusWidget(), ui(f).Edit1);
  f.setCompletionMark();
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  // Coming back to the window gives the field a focus event again, although the operator has not
  // moved into it. The mark must survive that event, or switching windows during a job would lose
  // the sign that it had finished.
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  EXPECT_EQ(QApplication::focusWidget(), ui(f).Edit1);
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clRed) << "the field was not entered, the window came back";
  ui(f).explorerbox1->setFocus();
  QTest::keyClick(ui(f).explorerbox1, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), ui(f).Edit1);
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clWhite) << "moving the focus into it is entering";
}

TEST_F(MainForm, F10OpensTheMenuAtAFixedPlaceAndF5Refreshes) {
  std::vector<QPoint> at;
  // The hook stands in for the menu on screen: it notes the position and returns null, meaning
  // that no item was picked. It holds a reference to the local list, which must outlive the menus
  // opened in this test.
  vcl::PopupMenu::setPopupHookForTesting([&](vcl::PopupMenu&, QPoint p) -> vcl::MenuItem* {
    at.push_back(p);
    return nullptr;
  });
  sb.writeFile(sb.drivePath('d') + "/zips/one.zip", "");
  writeIni("sources=d:\\zips\r\n");
  Tmainform& f = open();
  QTest::keyClick(ui(f).explorerbox1, Qt::Key_F10);
  ASSERT_EQ(at.size(), 1u);
  // The place is counted from the corner of the frame, title bar included, and does not depend on
  // the pointer or on the selected item.
  EXPECT_EQ(at[0], f.frameGeometry().topLeft() + QPoint(150, 100));

  sb.writeFile(sb.drivePath('d') + "/zips/two.zip", "");
  // The list still has one entry although the second file is on the disk, which shows that it is
  // F5 that reads the folder again.
  EXPECT_EQ(ui(f).explorerbox1->Count(), 1);
  QTest::keyClick(ui(f).explorerbox1, Qt::Key_F5);
  EXPECT_EQ(ui(f).explorerbox1->Count(), 2);
}

TEST_F(MainForm, ClosingDuringAToolWaitEndsTheWaitAndKeepsTheWindow) {
  Tmainform& f = open();
  QPointer<Tmainform> alive(&f);
  jobs::ToolOutcome outcome;
  std::uint16_t result = 0;
  qint64 waited = -1;
  ui(f).UC->onClick = [&] {
    // The close is timed to arrive while WinExecAndWait is still waiting for a tool that takes two
    // seconds. It can be delivered only because the wait keeps the window's messages running.
    QTimer::singleShot(100, &f, [&] { f.close(); });
    QElapsedTimer t;
    t.start();
    result = f.jobHost().WinExecAndWait("z:\\bin\\sleep 2", 1, &outcome);
    waited = t.elapsed();
    // The handler goes on with its window.
    ASSERT_TRUE(alive);
    f.setCompletionMark();
  };
  QTest::mouseClick(ui(f).UC, Qt::LeftButton);
  EXPECT_EQ(result, 32);
  EXPECT_FALSE(outcome.ranToEnd);
  EXPECT_GE(waited, 100);
  // The bounds bracket the close: it comes after 100 ms, and a wait that ignored it would last
  // about 2000 ms. The limit of 1500 leaves room for a slow machine and still tells the two apart.
  EXPECT_LT(waited, 1500) << "the wait ends at once when the window closes";
  ASSERT_TRUE(alive);
  EXPECT_FALSE(f.isVisible());
  // The handler set the mark after the window had been closed and hidden, so this shows that the
  // controls were still usable for the rest of the handler.
  EXPECT_EQ(ui(f).Edit1->Color(), vcl::clRed);
}
