// Open while the main window is in its configuration mode (the Unzip button
// reads "Save"): the folder is only recorded. The dialog learns the mode from
// the host interface alone, so a host that reads "Save" stands in for the
// main window here.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../jobs/fake_host.h"
#include "browser/gotoform.h"
#include "jobs/jobscope.h"
#include "platform/dos/dos.h"
#include "platform/vcl/application.h"
#include "platform/vcl/controls.h"
#include "platform/win/win.h"
#include "sandbox.h"
#include "settings/settings.h"

using browser::Tgotoform;
using tavro_test::Sandbox;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

// Runs one parentless dialog against a fake host and compares the settings file before and after
// Open. The seeded history entry, 1=c:\older, shows whether a folder was recorded: it moves to 2
// when one is and stays at 1 when none is.
class ConfigMode : public ::testing::Test {
 protected:
  void SetUp() override {
    vcl::Application::instance().setErrorHook(
        [this](const std::string&, const std::string& text) { errors.push_back(text); });
    win::setMessageBoxHook([this](const std::string& text, const std::string&, win::UINT) {
      questions.push_back(text);
      return answer;
    });
    sb.installTools();
    Sandbox::makeDirs(sb.drivePath('d') + "/class");
    Sandbox::writeFile(sb.iniPath(), "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndests=D:\\CLASS\r\n[Folders]\r\n1=c:\\older\r\n");
    // Set before the dialog is built, so the values are in place however early it reads them.
    host.caption = "Save";
    host.fileName = "course1";
    dlg = std::make_unique<Tgotoform>(nullptr, host);
    EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == dlg.get(); }));
  }
  void TearDown() override {
    dlg.reset();
    vcl::Application::instance().setErrorHook({});
    win::setMessageBoxHook({});
  }
  // Types without clearing first, so it relies on the folder field starting out empty.
  void typeAndOpen(const std::string& folder) {
    ASSERT_EQ(QApplication::focusWidget(), dlg->Edit1);
    QTest::keyClicks(dlg->Edit1, QString::fromStdString(folder));
    QTest::keyClick(dlg->Edit1, Qt::Key_Return);
  }
  static Pairs history() { return settings::SettingsFile().ReadSectionPairs(settings::kFoldersSection); }

  Sandbox sb;
  jobs_test::FakeHost host;
  std::unique_ptr<Tgotoform> dlg;
  std::vector<std::string> errors, questions;
  // The hook reads this when a question is asked, so a test can change it after SetUp.
  int answer = win::IDYES;
};

// D:\Class is recorded in lower case as d:\class. The folder was made as "class", and the absence
// of a question shows it was found despite the different case.
TEST_F(ConfigMode, OpenRecordsTheFolderAndUnzipsNothing) {
  typeAndOpen("D:\\Class");
  EXPECT_TRUE(host.commands.empty());
  EXPECT_EQ(host.marks, 0);
  EXPECT_TRUE(host.reports.empty());
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(history(), (Pairs{{"1", "d:\\class"}, {"2", "c:\\older"}}));
  EXPECT_TRUE(dlg->isHidden());
}

// Neither new nor place exists beforehand; a single yes creates both levels.
TEST_F(ConfigMode, AMissingFolderIsStillAskedAboutAndCreatedOnYes) {
  typeAndOpen("d:\\new\\place");
  EXPECT_EQ(questions, std::vector<std::string>{"That folder does not exist. Create it?"});
  EXPECT_TRUE(Sandbox::exists(sb.drivePath('d') + "/new/place"));
  EXPECT_TRUE(host.commands.empty());
  EXPECT_EQ(history(), (Pairs{{"1", "d:\\new\\place"}, {"2", "c:\\older"}}));
}

TEST_F(ConfigMode, RecordingIsNoJobAndRunsWhileOneDoes) {
  jobs::JobScope running;
  // Unless the scope really holds the job, the test would prove nothing about recording during
  // one. It stays held until the test ends.
  ASSERT_TRUE(running.held());
  typeAndOpen("d:\\class");
  EXPECT_TRUE(host.reports.empty());
  EXPECT_EQ(history(), (Pairs{{"1", "d:\\class"}, {"2", "c:\\older"}}));
}

TEST_F(ConfigMode, AnEmptyFieldIsAMissingFolderRecordedEmptyOnYes) {
  QTest::keyClick(dlg->Edit1, Qt::Key_Return);
  EXPECT_EQ(questions, std::vector<std::string>{"That folder does not exist. Create it?"});
  EXPECT_TRUE(host.commands.empty());
  EXPECT_TRUE(host.reports.empty());
  // Looks at the raw text because reading the section back drops the empty entry: the file has 1=
  // and 2=c:\older, while history() returns just the second.
  EXPECT_NE(Sandbox::readFile(sb.iniPath()).find("[Folders]\r\n1=\r\n2=c:\\older\r\n"), std::string::npos)
      << Sandbox::readFile(sb.iniPath());
  EXPECT_EQ(history(), (Pairs{{"2", "c:\\older"}})) << "an empty entry is not read back";
  EXPECT_TRUE(dlg->isHidden());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ConfigMode, NoToAnEmptyFieldLeavesTheHistoryAlone) {
  answer = win::IDNO;
  const std::string before = Sandbox::readFile(sb.iniPath());
  QTest::keyClick(dlg->Edit1, Qt::Key_Return);
  EXPECT_EQ(questions, std::vector<std::string>{"That folder does not exist. Create it?"});
  // Compares the whole file, since history() would not reveal an empty entry written by mistake.
  EXPECT_EQ(Sandbox::readFile(sb.iniPath()), before);
  EXPECT_TRUE(dlg->isVisible());
}

TEST_F(ConfigMode, NoLeavesTheFolderUnmadeAndTheHistoryAlone) {
  answer = win::IDNO;
  typeAndOpen("d:\\new\\place");
  // Checks the parent d:\new rather than d:\new\place, so a path created halfway would also fail.
  EXPECT_FALSE(Sandbox::exists(sb.drivePath('d') + "/new"));
  EXPECT_EQ(history(), (Pairs{{"1", "c:\\older"}}));
  EXPECT_TRUE(dlg->isVisible());
}

}  // namespace
