// Open: the unzip into the folder field with the real pkunzip.exe, the
// folder question, the reports, the history rewrite and the refusals.
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../jobs/immutable.h"
#include "browser_fixture.h"
#include "fake_journal.h"
#include "jobs/toolpath.h"
#include "jobs/unzipjob.h"
#include "platform/dos/dos.h"
#include "platform/vcl/application.h"
#include "platform/vcl/combobox.h"
#include "platform/vcl/controls.h"
#include "platform/win/win.h"
#include "settings/settings.h"
#include "main_controls.h"

namespace fs = std::filesystem;
using browser::Tgotoform;
using tavro_test::Sandbox;
using tavro_test::ui;

namespace browser_test {
namespace {

// Drives the folder dialog of the main window through its widgets and checks what is left on the
// sandbox's disk, in the settings file and on the main window. A test writes tavro.ini, opens the
// main window, types an archive name, right-presses the unzip control to get a dialog, types a
// folder and presses Open. Question and error boxes go to lists that the checks read, and replies
// come from answers, which must be filled before Open is pressed. Success shows as files in the
// folder, a red file name field, a rewritten history and a hidden dialog.
constexpr const char* kQuestion = "Destination?|That folder does not exist. Create it?|36";
constexpr const char* kMain = "sources=D:\\ZIPS\r\ndests=D:\\CLASS\r\n";

class Open : public Browser {
 protected:
  // When the base SetUp skips, it only returns from itself, so the skip has to be tested here
  // before the sandbox is touched. The folder class/week1 is made so that tests which unzip into
  // it meet no question.
  void SetUp() override {
    Browser::SetUp();
    if (IsSkipped()) return;
    Sandbox::makeDirs(d("class/week1"));
  }
  // The main window with course1 in its file name field, and a dialog.
  Tgotoform* start(const std::string& folders = "") {
    // The settings must be on disk before the window and its dialog exist, since the dialog lists
    // the history it finds there. The folders text is the body of the history section, one
    // key=path line per entry, and empty for no history.
    writeIni(kMain, folders);
    openMain();
    typeFileName("course1");
    return rightPressUnzip();
  }
  // Looks for one file at the top and one in a subfolder, so a true answer also shows that the
  // archive's folders were kept. A false answer means that at least one of the two is missing, not
  // that the folder is empty.
  bool unzippedInto(const std::string& dosFolder) const {
    const std::string h = host(dosFolder);
    return Sandbox::exists(h + "/readme.txt") && Sandbox::exists(h + "/lesson/one.txt");
  }
  // The caption alone proves nothing, because a hidden panel can still hold an old text; the panel
  // has to be visible as well and the text has to match in full.
  bool reported(const std::string& text) const {
    return ui(*form).messpan->isVisible() && ui(*form).messlabel->caption() == text;
  }
  bool marked() const { return ui(*form).Edit1->Color() == vcl::clRed; }
  // The main window in its configuration mode, and a dialog.
  Tgotoform* startConfiguring(const std::string& folders) {
    writeIni(kMain, folders);
    openMain();
    typeFileName("course1");
    QTest::mouseClick(ui(*form).config, Qt::LeftButton, {}, QPoint(10, 10));
    // A changed button caption is the sign that the click did switch modes. EXPECT is used here
    // and below because ASSERT returns without a value and cannot stand in a function that returns
    // a pointer.
    EXPECT_EQ(ui(*form).getbutton->caption(), "Save");
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }));
    return rightPressUnzip();
  }
};

struct Way {
  const char* name;
  std::function<void(Tgotoform*)> press;
};
// GoogleTest finds this by its name and prints the label; without it a failing parameter would be
// shown as raw bytes.
void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

class OpenEachWay : public Open, public ::testing::WithParamInterface<Way> {};

// Starts with c:\older under key 1 and types the folder in mixed case. Afterwards the typed folder
// stands under key 1 in lower case and c:\older has moved to key 2.
TEST_P(OpenEachWay, UnzipsIntoTheTypedFolderMarksAndRecordsIt) {
  Tgotoform* dlg = start("1=c:\\older\r\n");
  ASSERT_NE(dlg, nullptr);
  ASSERT_EQ(dos::lowerUnicode(dos::GetCurrentDir()), "d:\\class");
  typeFolder(dlg, "D:\\Class\\Week1");

  GetParam().press(dlg);

  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(questions.empty());
  EXPECT_TRUE(unzippedInto("d:\\class\\week1"));
  EXPECT_FALSE(unzippedInto("d:\\class"));
  EXPECT_TRUE(marked());
  EXPECT_FALSE(ui(*form).messpan->isVisible()) << ui(*form).messlabel->caption();
  EXPECT_EQ(history(), (Pairs{{"1", "d:\\class\\week1"}, {"2", "c:\\older"}}));
  EXPECT_EQ(settings::SettingsFile().ReadValue(settings::kMainSection, "thefile"), "");
  EXPECT_TRUE(dlg->isHidden());
  // The folder shown when Open was pressed, where closing went back to.
  EXPECT_EQ(dos::lowerUnicode(browser::browseStartDir()), "d:\\class");
  EXPECT_EQ(dos::lowerUnicode(dos::GetCurrentDir()), "d:\\class");
}

INSTANTIATE_TEST_SUITE_P(Ways, OpenEachWay,
                         ::testing::Values(Way{"Enter", [](Tgotoform*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }},
                                           Way{"Click", [](Tgotoform* dlg) {
                                                 QTest::mouseClick(dlg->Button1, Qt::LeftButton, {}, QPoint(10, 10));
                                               }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The Open is a job of its own kind: its entry names the typed folder.
TEST_F(Open, TheUnzipLeavesItsJournalEntry) {
  std::string why;
  if (!tavro_test::FakeJournal::enter(&why)) GTEST_SKIP() << why;
  sb.setJournal(true);
  dos::reloadConfig();
  tavro_test::FakeJournal j(tavro_test::FakeJournal::Kind::Journal);
  Tgotoform* dlg = start();
  ASSERT_NE(dlg, nullptr);
  typeFolder(dlg, "D:\\Class\\Week1");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(unzippedInto("d:\\class\\week1"));
  auto f = j.next();
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["TAVRO_JOB"], "open");
  EXPECT_EQ((*f)["TAVRO_OUTCOME"], "done");
  EXPECT_EQ((*f)["PRIORITY"], "6");
  EXPECT_EQ((*f)["TAVRO_ARCHIVE"], "D:\\ZIPS\\course1.zip");
  // The entry keeps the folder as it was typed, capitals included, unlike the history, which
  // stores it in lower case.
  EXPECT_EQ((*f)["TAVRO_DESTINATION"], "D:\\Class\\Week1");
  EXPECT_EQ((*f)["TAVRO_FILES"], "2");
  EXPECT_EQ((*f)["TAVRO_BYTES"], "21");
  EXPECT_TRUE(j.empty()) << "one entry, though the history is written after it";
}

TEST_F(Open, AMissingFolderIsCreatedAfterYesAndUnzippedInto) {
  Tgotoform* dlg = start();
  ASSERT_NE(dlg, nullptr);
  typeFolder(dlg, "d:\\new\\place");
  // The operator answers the real question box with the mouse.
  win::setMessageBoxHook({});
  QString asked;
  // The real box blocks pressOpen in its own event loop, so the answer has to be queued
  // beforehand; the timer fires inside that loop. A failed ASSERT in the lambda leaves just the
  // lambda, and asked then stays empty and fails the comparison below.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    asked = box->windowTitle() + "|" + box->text();
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
  });
  pressOpen();
  EXPECT_EQ(asked, QStringLiteral("Destination?|That folder does not exist. Create it?"));
  EXPECT_TRUE(unzippedInto("d:\\new\\place"));
  EXPECT_TRUE(marked());
  EXPECT_EQ(history(), (Pairs{{"1", "d:\\new\\place"}}));
  EXPECT_TRUE(dlg->isHidden());
}

TEST_F(Open, NoToTheQuestionCreatesNothingAndKeepsTheDialogOpen) {
  Tgotoform* dlg = start("1=c:\\older\r\n");
  ASSERT_NE(dlg, nullptr);
  typeFolder(dlg, "d:\\new\\place");
  answers = {win::IDNO};
  pressOpen();
  EXPECT_EQ(questions, std::vector<std::string>{kQuestion});
  EXPECT_FALSE(Sandbox::exists(d("new")));
  EXPECT_FALSE(marked());
  EXPECT_EQ(history(), (Pairs{{"1", "c:\\older"}}));
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), dlg->Edit1);
}

// The archive name is typed after the dialog was opened, so Open has to read the main window's
// field at the time it is pressed. Keys go to the active window, which is why each window is
// activated and waited for before its field is filled.
TEST_F(Open, BlanksInTheArchiveAndTheFolderStayOneWordEach) {
  makeArchive(d("zips/course two.zip"));
  Tgotoform* dlg = start();
  ASSERT_NE(dlg, nullptr);
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }));
  typeFileName("course two");
  dlg->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([dlg] { return QApplication::activeWindow() == dlg; }));
  typeFolder(dlg, "d:\\my class\\week 1  ");
  answers = {win::IDYES};
  pressOpen();
  EXPECT_TRUE(errors.empty()) << errors.front();
  // Trailing blanks name no other folder: the one created, unzipped into and
  // recorded is the same.
  EXPECT_TRUE(unzippedInto("d:\\my class\\week 1"));
  EXPECT_FALSE(Sandbox::exists(d("my class/week 1  ")));
  EXPECT_EQ(history(), (Pairs{{"1", "d:\\my class\\week 1"}}));
}

TEST_F(Open, ADamagedArchiveReportsTheToolsErrorAndChangesNothing) {
  Sandbox::writeFile(d("zips/course1.zip"), "this is not a zip archive at all");
  Tgotoform* dlg = start("1=c:\\older\r\n");
  ASSERT_NE(dlg, nullptr);
  typeFolder(dlg, "d:\\class\\week1");
  pressOpen();
  EXPECT_TRUE(ui(*form).messpan->isVisible());
  const std::string text = ui(*form).messlabel->caption();
  EXPECT_EQ(text.rfind("PKUNZIP reported an error: ", 0), 0u) << text;
  EXPECT_NE(text.find("course1.zip"), std::string::npos) << text;
  EXPECT_FALSE(marked());
  EXPECT_EQ(history(), (Pairs{{"1", "c:\\older"}}));
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dos::lowerUnicode(browser::browseStartDir()), "d:\\class");
  EXPECT_EQ(dos::lowerUnicode(dos::GetCurrentDir()), "d:\\class");
}

struct Stop {
  const char* name;
  // Runs after the dialog is open, so the obstacle is met by Open itself and not by the steps that
  // lead up to it.
  std::function<void(Open&, Sandbox&)> arrange;
  const char* fileName;
  const char* report;
};
void PrintTo(const Stop& s, std::ostream* os) { *os << s.name; }

class OpenStops : public Open, public ::testing::WithParamInterface<Stop> {};

TEST_P(OpenStops, ReportsInTheMainWindowAndLeavesTheDialogOpen) {
  const Stop& s = GetParam();
  Tgotoform* dlg = start("1=c:\\older\r\n");
  ASSERT_NE(dlg, nullptr);
  s.arrange(*this, sb);
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }));
  typeFileName(s.fileName);
  dlg->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([dlg] { return QApplication::activeWindow() == dlg; }));
  typeFolder(dlg, "d:\\class\\week1");
  // A close is asked for beforehand to show that a failed Open cancels it: the option must fall
  // back to None, and the application must not be terminated.
  form->jobOptions().afterUnzip = jobs::AfterAction::Close;

  pressOpen();

  EXPECT_TRUE(reported(s.report)) << ui(*form).messlabel->caption();
  EXPECT_EQ(form->jobOptions().afterUnzip, jobs::AfterAction::None);
  EXPECT_FALSE(unzippedInto("d:\\class\\week1"));
  EXPECT_FALSE(marked());
  EXPECT_EQ(history(), (Pairs{{"1", "c:\\older"}}));
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_FALSE(vcl::Application::instance().Terminated());
}

// Each case breaks one need of the command: the tool, the sources setting, or the archive. In the
// second, start has already written a valid sources value, and emptying it afterwards still
// counts, so the setting is read when Open is pressed.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenStops,
    ::testing::Values(
        Stop{"NoPkunzip", [](Open&, Sandbox& sb) { fs::remove(sb.prog() + "/pkunzip.exe"); }, "course1",
             "Pkunzip.exe must be in the same folder as Tavro.exe to continue"},
        Stop{"NoSource",
             [](Open&, Sandbox& sb) {
               settings::SettingsFile().WriteValue(settings::kMainSection, "sources", "");
             },
             "course1", "Press F9 to configure Tavro"},
        Stop{"NoSuchArchive", [](Open&, Sandbox&) {}, "course9", "That file seems to not exist"}),
    [](const auto& info) { return std::string(info.param.name); });

// A pkunzip.exe that anyone could have replaced never runs: the one line
// names it and why, and nothing is unzipped.
TEST_F(Open, APkunzipOthersMayChangeIsRefused) {
  const std::string pkunzip = sb.prog() + "/pkunzip.exe";
  // The script would create this file, so its absence shows that the script was never started,
  // which the report alone would not prove.
  const std::string ran = sb.root() + "/planted-ran";
  fs::remove(pkunzip);
  Sandbox::writeFile(pkunzip, "#!/bin/sh\ntouch '" + ran + "'\n");
  ASSERT_EQ(::chmod(pkunzip.c_str(), 0777), 0);
  Tgotoform* dlg = start("1=c:\\older\r\n");
  ASSERT_NE(dlg, nullptr);
  typeFolder(dlg, "d:\\class\\week1");
  pressOpen();
  EXPECT_TRUE(reported("Refusing to run " + pkunzip + ": " + pkunzip + " is writable by everyone"))
      << ui(*form).messlabel->caption();
  EXPECT_FALSE(Sandbox::exists(ran));
  EXPECT_FALSE(marked());
  EXPECT_EQ(history(), (Pairs{{"1", "c:\\older"}}));
}

TEST_F(Open, DestsNeedNotBeSet) {
  writeIni("sources=D:\\ZIPS\r\n");
  openMain();
  typeFileName("course1");
  Tgotoform* dlg = rightPressUnzip();
  ASSERT_NE(dlg, nullptr);
  typeFolder(dlg, "d:\\class\\week1");
  pressOpen();
  EXPECT_TRUE(unzippedInto("d:\\class\\week1"));
  EXPECT_TRUE(marked());
}

// The limit is 15 places, the new folder included: c:\f1 to c:\f14 move from keys 1-14 to 2-15 and
// c:\f15 falls out.
TEST_F(Open, AFolderOfFifteenDropsTheOldestAndACapitalRepeatIsLeftOut) {
  std::string folders;
  for (int i = 1; i <= 15; ++i) folders += std::to_string(i) + "=c:\\f" + std::to_string(i) + "\r\n";
  Tgotoform* dlg = start(folders);
  ASSERT_NE(dlg, nullptr);
  ASSERT_EQ(dlg->ComboBox1->Count(), 15);
  typeFolder(dlg, "d:\\class\\week1");
  pressOpen();
  Pairs expected{{"1", "d:\\class\\week1"}};
  for (int i = 1; i <= 14; ++i) expected.emplace_back(std::to_string(i + 1), "c:\\f" + std::to_string(i));
  EXPECT_EQ(history(), expected) << "c:\\f15 is gone";

  // The next dialog: the same folder typed in capitals is not repeated; its
  // old place leaves a gap in the keys.
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }));
  dlg = rightPressUnzip();
  ASSERT_NE(dlg, nullptr);
  typeFolder(dlg, "D:\\CLASS\\WEEK1");
  pressOpen();
  expected.erase(expected.begin() + 1, expected.end());
  // The list now holds week1 at place 1 and c:\f1 to c:\f14 at places 2 to 15, and each moves down
  // by one. Key 2 would be the old week1 and is left out, c:\f13 lands on key 15, and c:\f14 would
  // need key 16 and is dropped. The limit thus counts places and not entries, which leaves 14
  // entries.
  for (int i = 1; i <= 13; ++i) expected.emplace_back(std::to_string(i + 2), "c:\\f" + std::to_string(i));
  EXPECT_EQ(history(), expected);
}

TEST_F(Open, AHistoryOfMoreThanFifteenShowsAllAndKeepsTheFirstFourteen) {
  std::string folders;
  for (int i = 1; i <= 18; ++i) folders += std::to_string(i) + "=c:\\f" + std::to_string(i) + "\r\n";
  Tgotoform* dlg = start(folders);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->ComboBox1->Count(), 18);
  typeFolder(dlg, "d:\\class\\week1");
  pressOpen();
  // Reading a long history does not cut it; the rewrite does. c:\f15 to c:\f18 are shown in the
  // list and are gone after Open.
  Pairs expected{{"1", "d:\\class\\week1"}};
  for (int i = 1; i <= 14; ++i) expected.emplace_back(std::to_string(i + 1), "c:\\f" + std::to_string(i));
  EXPECT_EQ(history(), expected);
}

TEST_F(Open, AFolderLongerThanAShortTextIsUnzippedIntoWhole) {
  std::string folder = "d:\\deep";
  // Adds five parts of 61 characters to the 7 of d:\deep, 312 in all, past what a one-byte length
  // could count, while a single part stays short enough for a file name.
  for (int i = 0; i < 5; ++i) folder += "\\" + std::string(60, static_cast<char>('a' + i));
  ASSERT_GT(folder.size(), 255u);
  Tgotoform* dlg = start();
  ASSERT_NE(dlg, nullptr);
  typeFolder(dlg, folder);
  answers = {win::IDYES};
  pressOpen();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(unzippedInto(folder));
  EXPECT_TRUE(marked());
}

TEST_F(Open, AFolderPickedFromTheHistoryMovesToTheHead) {
  Tgotoform* dlg = start("1=c:\\newer\r\n2=d:\\class\\week1\r\n3=c:\\older\r\n");
  ASSERT_NE(dlg, nullptr);
  // The index counts from 0, so this is key 2. c:\newer moves from key 1 to 2, the old place of
  // week1 would be key 3 and is left out, and c:\older goes from 3 to 4.
  pickHistory(dlg, 1);
  ASSERT_EQ(QApplication::focusWidget(), dlg->Edit1);
  pressOpen();
  EXPECT_TRUE(unzippedInto("d:\\class\\week1"));
  EXPECT_EQ(history(), (Pairs{{"1", "d:\\class\\week1"}, {"2", "c:\\newer"}, {"4", "c:\\older"}}));
}

// In this mode the missing folder is still asked about and created, but no tool runs: the folder
// goes to the head of the history, the file name is not marked and the window stays in its mode.
TEST_F(Open, InTheConfigurationPanelOpenOnlyRecordsTheFolder) {
  Tgotoform* dlg = startConfiguring("1=c:\\older\r\n");
  ASSERT_NE(dlg, nullptr);
  typeFolder(dlg, "d:\\new\\place");
  answers = {win::IDYES};
  pressOpen();
  EXPECT_EQ(questions, std::vector<std::string>{kQuestion});
  EXPECT_TRUE(Sandbox::exists(d("new/place")));
  EXPECT_FALSE(unzippedInto("d:\\new\\place"));
  EXPECT_FALSE(marked());
  EXPECT_EQ(history(), (Pairs{{"1", "d:\\new\\place"}, {"2", "c:\\older"}}));
  EXPECT_TRUE(dlg->isHidden());
  EXPECT_EQ(ui(*form).getbutton->caption(), "Save");
}

// The tool would unzip into the working directory: refused before the
// question, and the operator is told why.
TEST_F(Open, AnEmptyFieldIsRefusedWithItsReason) {
  Tgotoform* dlg = start("1=c:\\older\r\n");
  ASSERT_NE(dlg, nullptr);
  const std::string iniBefore = Sandbox::readFile(sb.iniPath());
  ASSERT_EQ(dlg->Edit1->Text(), "");
  form->jobOptions().afterUnzip = jobs::AfterAction::Close;
  pressOpen();
  EXPECT_TRUE(reported(jobs::kBadDestination)) << ui(*form).messlabel->caption();
  EXPECT_EQ(form->jobOptions().afterUnzip, jobs::AfterAction::None);

  // The first report has to be dismissed, otherwise its text would still be showing and would
  // satisfy the second check.
  QTest::mouseClick(ui(*form).messclosebut, Qt::LeftButton);
  dlg->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([dlg] { return QApplication::activeWindow() == dlg; }));
  QTest::mouseClick(dlg->Edit1, Qt::LeftButton, {}, QPoint(5, 5));
  typeFolder(dlg, "   ");
  QTest::mouseClick(dlg->Button1, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(reported(jobs::kBadDestination)) << "blanks name no folder either";

  EXPECT_TRUE(questions.empty());
  EXPECT_FALSE(unzippedInto("d:\\class"));
  EXPECT_FALSE(unzippedInto("c:\\start"));
  EXPECT_FALSE(marked());
  EXPECT_EQ(Sandbox::readFile(sb.iniPath()), iniBefore);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_FALSE(vcl::Application::instance().Terminated());
}

// Recording is no unzip: the empty field is a missing folder, asked about,
// and on Yes stored empty under key 1, which the next dialog does not show.
TEST_F(Open, InTheConfigurationPanelAnEmptyFieldIsAskedAboutAndRecordedEmpty) {
  Tgotoform* dlg = startConfiguring("1=c:\\older\r\n");
  ASSERT_NE(dlg, nullptr);
  ASSERT_EQ(dlg->Edit1->Text(), "");

  answers = {win::IDNO};
  pressOpen();
  EXPECT_EQ(questions, std::vector<std::string>{kQuestion});
  EXPECT_EQ(history(), (Pairs{{"1", "c:\\older"}})) << "No records nothing";
  ASSERT_TRUE(dlg->isVisible());

  answers = {win::IDYES};
  pressOpen();
  EXPECT_EQ(questions, (std::vector<std::string>{kQuestion, kQuestion}));
  EXPECT_NE(Sandbox::readFile(sb.iniPath()).find("[Folders]\r\n1=\r\n2=c:\\older\r\n"), std::string::npos)
      << Sandbox::readFile(sb.iniPath());
  EXPECT_TRUE(dlg->isHidden());
  EXPECT_FALSE(ui(*form).messpan->isVisible());
  EXPECT_FALSE(marked());
  EXPECT_TRUE(errors.empty()) << errors.front();

  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }));
  Tgotoform* next = rightPressUnzip();
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(next->ComboBox1->Count(), 1);
  EXPECT_EQ(next->ComboBox1->Item(0), "c:\\older");
}

struct Refusal {
  const char* name;
  const char* folder;
  const char* report;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class OpenRefuses : public Open, public ::testing::WithParamInterface<Refusal> {};

TEST_P(OpenRefuses, AFolderNoCommandLineCanCarryBeforeAnythingIsCreated) {
  Tgotoform* dlg = start("1=c:\\older\r\n");
  ASSERT_NE(dlg, nullptr);
  typeFolder(dlg, GetParam().folder);
  pressOpen();
  EXPECT_TRUE(questions.empty());
  EXPECT_TRUE(reported(GetParam().report)) << ui(*form).messlabel->caption();
  EXPECT_FALSE(Sandbox::exists(d("new")));
  EXPECT_EQ(history(), (Pairs{{"1", "c:\\older"}}));
  EXPECT_TRUE(dlg->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRefuses,
    ::testing::Values(Refusal{"Quote", "d:\\new\\a\" -o \"c:\\", "A path holding a double quote cannot be handed to PKUNZIP"},
                      Refusal{"Star", "d:\\new\\*", "Destination Location is currently invalid - Aborting"},
                      Refusal{"QuestionMark", "d:\\new\\we?k", "Destination Location is currently invalid - Aborting"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Open, AFolderThatCannotBeCreatedShowsTheErrorBoxAndTheDialogStays) {
  Sandbox::makeDirs(d("locked"));
  // Root is not held back by mode bits, so for root the folder gets the immutable flag, which
  // stops even root; where the flag cannot be set the test is skipped.
  const bool root = ::geteuid() == 0;
  if (root && !jobs_test::setImmutable(d("locked"), true)) GTEST_SKIP() << "root, and no immutable flag here";
  if (!root) {
    ASSERT_EQ(::chmod(d("locked").c_str(), 0555), 0);
  }
  struct Case {
    const char* folder;
  } cases[] = {{"d:\\locked\\new"}, {"q:\\nowhere"}};
  Tgotoform* dlg = start("1=c:\\older\r\n");
  ASSERT_NE(dlg, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    errors.clear();
    typeFolder(dlg, c.folder);
    answers = {win::IDYES};
    pressOpen();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Tavro|", 0), 0u) << errors[0];
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(marked());
    EXPECT_EQ(history(), (Pairs{{"1", "c:\\older"}}));
  }
  if (root) jobs_test::setImmutable(d("locked"), false);
  EXPECT_FALSE(Sandbox::exists(d("locked/new")));
}

TEST_F(Open, ASettingsFileThatCannotBeWrittenKeepsTheOldHistoryWhole) {
  Tgotoform* dlg = start("1=c:\\older\r\n2=c:\\oldest\r\n");
  ASSERT_NE(dlg, nullptr);
  const std::string before = Sandbox::readFile(sb.iniPath());
  const bool root = ::geteuid() == 0;
  if (root && !jobs_test::setImmutable(sb.iniPath(), true)) GTEST_SKIP() << "root, and no immutable flag here";
  if (!root) {
    // For an ordinary user the folder is locked and not the file: the failure expected below shows
    // that saving needs to create an entry in the folder. The dialog was opened first, so just the
    // saving is affected.
    ASSERT_EQ(::chmod(sb.prog().c_str(), 0555), 0);
  }
  typeFolder(dlg, "d:\\class\\week1");
  pressOpen();
  if (root) jobs_test::setImmutable(sb.iniPath(), false);
  ::chmod(sb.prog().c_str(), 0755);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Tavro|Unable to write to " + settings::ProgramFolder() + "tavro.ini.");
  EXPECT_EQ(Sandbox::readFile(sb.iniPath()), before);
  EXPECT_TRUE(unzippedInto("d:\\class\\week1"));
  EXPECT_TRUE(dlg->isVisible());
}

TEST_F(Open, ASecondOpenDuringTheFirstsRunIsRefusedBeforeItsQuestion) {
  Tgotoform* first = start();
  ASSERT_NE(first, nullptr);
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }));
  Tgotoform* second = rightPressUnzip();
  ASSERT_NE(second, nullptr);
  // The second dialog is filled first and the first is activated last, so that pressOpen, which
  // takes no dialog, acts on the first.
  typeFolder(second, "d:\\new\\place");
  first->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([first] { return QApplication::activeWindow() == first; }));
  typeFolder(first, "d:\\class\\week1");
  std::string during;
  // Runs on the first pass of the tool runner's wait.
  QTimer::singleShot(0, second, [&] {
    QTest::mouseClick(second->Button1, Qt::LeftButton, {}, QPoint(10, 10));
    during = ui(*form).messlabel->caption();
  });
  pressOpen();
  EXPECT_EQ(during, "Please wait until the current job has finished");
  EXPECT_TRUE(questions.empty());
  EXPECT_FALSE(Sandbox::exists(d("new")));
  EXPECT_TRUE(unzippedInto("d:\\class\\week1"));
  EXPECT_EQ(history(), (Pairs{{"1", "d:\\class\\week1"}}));
  EXPECT_TRUE(second->isVisible());
}

TEST_F(Open, ClosingTheMainWindowDuringTheRunWritesNoHistoryAndNoMark) {
  // A stand-in that takes its time, so the window closes while it runs.
  fs::remove(sb.prog() + "/pkunzip.exe");
  Sandbox::writeFile(sb.prog() + "/pkunzip.exe", "#!/bin/sh\nsleep 1\n");
  // The script must be executable but not writable by others, or it would be refused before it
  // ran. It unpacks nothing and ends well after one second, so the absent mark is due to the
  // closing, which comes after 100 ms, and not to a failed tool.
  ASSERT_EQ(::chmod((sb.prog() + "/pkunzip.exe").c_str(), 0755), 0);
  Tgotoform* dlg = start("1=c:\\older\r\n");
  ASSERT_NE(dlg, nullptr);
  typeFolder(dlg, "d:\\class\\week1");
  QTimer::singleShot(100, form.get(), [this] { form->close(); });
  pressOpen();
  EXPECT_TRUE(vcl::Application::instance().Terminated());
  EXPECT_FALSE(marked());
  EXPECT_EQ(history(), (Pairs{{"1", "c:\\older"}}));
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(dos::lowerUnicode(dos::GetCurrentDir()), "d:\\class");
}

}  // namespace
}  // namespace browser_test
