/*
 * Drives the main window and the dialogs it opens inside a sandbox, with message boxes answered
 * from a scripted queue. SetUp prepares the application, drives and archive; a test then calls
 * openMain before the helpers that dereference form. The dialog that rightPressUnzip returns is
 * what typeFolder and pickHistory work on, while key goes to whichever widget holds the focus.
 * TearDown destroys the window before it resets the application and drops the hooks.
 */
#include "browser_fixture.h"

#include <QAbstractItemView>

#include <cstdlib>
#include <filesystem>

#include "child_process.h"
#include "jobs/unzipjob.h"
#include "platform/dos/dos.h"
#include "platform/vcl/application.h"
#include "platform/vcl/combobox.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/menus.h"
#include "platform/win/win.h"
#include "fresh_app.h"
#include "settings/settings.h"
#include "main_controls.h"

namespace fs = std::filesystem;
using tavro_test::Sandbox;
using tavro_test::ui;

namespace browser_test {

void Browser::SetUp() {
  // gtest still runs TearDown after a skip; form is null then, and resetting it does nothing.
  const std::string missing = tavro_test::missingForMainWindow({"pkunzip.exe"});
  if (!missing.empty()) GTEST_SKIP() << missing;
  tavro_test::freshApplication(errors);
  // Answers are used up from the front: with {IDYES, IDNO} the first question gets yes, the second
  // no, and a third fails the test but still gets IDNO, so the code that asked can carry on.
  win::setMessageBoxHook([this](const std::string& text, const std::string& caption, win::UINT type) {
    questions.push_back(caption + "|" + text + "|" + std::to_string(type));
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return win::IDNO;
    }
    const int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  });
  browser::browseStartDir().clear();

  sb.installTools();
  makeArchive(d("zips/course1.zip"));
  Sandbox::makeDirs(d("class"));
  Sandbox::makeDirs(sb.drivePath('c') + "/start");
  ASSERT_TRUE(dos::ChDir("c:\\start"));
}

void Browser::TearDown() {
  form.reset();
  auto& app = vcl::Application::instance();
  app.setErrorHook({});
  app.resetForTesting();
  vcl::PopupMenu::setPopupHookForTesting({});
  // The hook captures this, so it must not outlive the fixture object.
  win::setMessageBoxHook({});
}

std::string Browser::host(const std::string& dosPath) { return dos::toHost(dosPath).path; }

void Browser::makeArchive(const std::string& zipPath) {
  const std::string content = sb.root() + "/content";
  Sandbox::writeFile(content + "/readme.txt", "hello class");
  Sandbox::writeFile(content + "/lesson/one.txt", "lesson one");
  Sandbox::makeDirs(fs::path(zipPath).parent_path());
  // The names are relative to the content directory, so the archive stores readme.txt and
  // lesson/one.txt without any sandbox path.
  ASSERT_EQ(tavro_test::runPeer({"zip", "-q", "-r", zipPath, "readme.txt", "lesson"}, content).status, 0);
}

// Replaces the whole settings file. mainEntries must end with its own line break, or the [Folders]
// header would run on from the last entry.
void Browser::writeIni(const std::string& mainEntries, const std::string& folders) {
  std::string text = "[Lindqor - 1997]\r\n" + mainEntries;
  if (!folders.empty()) text += "[Folders]\r\n" + folders;
  Sandbox::writeFile(sb.iniPath(), text);
}

Pairs Browser::history() { return settings::SettingsFile().ReadSectionPairs(settings::kFoldersSection); }

mainwindow::Tmainform& Browser::openMain() {
  form = std::make_unique<mainwindow::Tmainform>();
  form->show();
  form->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
  return *form;
}

void Browser::typeFileName(const std::string& text) {
  QTest::mouseClick(ui(*form).Edit1, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::keyClick(ui(*form).Edit1, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(ui(*form).Edit1, Qt::Key_Delete);
  QTest::keyClicks(ui(*form).Edit1, QString::fromStdString(text));
}

std::vector<browser::Tgotoform*> Browser::dialogs() const {
  const auto found = form->findChildren<browser::Tgotoform*>(QString(), Qt::FindDirectChildrenOnly);
  return {found.begin(), found.end()};
}

browser::Tgotoform* Browser::rightPressUnzip() {
  // A new dialog shows up as one more direct child of the window, and Qt lists children in
  // creation order: going from one to two makes back() the second. Hidden dialogs count too.
  // Callers get null on failure.
  const auto before = dialogs();
  QTest::mouseClick(ui(*form).getbutton, Qt::RightButton, {}, QPoint(10, 10));
  const auto after = dialogs();
  if (after.size() != before.size() + 1) {
    ADD_FAILURE() << "the right press opened no dialog";
    return nullptr;
  }
  browser::Tgotoform* dlg = after.back();
  // A dialog counts as active with its owner; wait for the dialog itself.
  EXPECT_TRUE(QTest::qWaitFor([dlg] { return QApplication::activeWindow() == dlg; }));
  return dlg;
}

void Browser::typeFolder(browser::Tgotoform* dlg, const std::string& text) {
  ASSERT_EQ(QApplication::focusWidget(), dlg->Edit1);
  QTest::keyClick(dlg->Edit1, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(dlg->Edit1, Qt::Key_Delete);
  QTest::keyClicks(dlg->Edit1, QString::fromStdString(text));
  ASSERT_EQ(dlg->Edit1->Text(), text);
}

void Browser::pickHistory(browser::Tgotoform* dlg, int row) {
  vcl::ComboBox* combo = dlg->ComboBox1;
  // Only the right end of the box shows beside the folder field.
  QTest::mouseClick(combo, Qt::LeftButton, {}, QPoint(combo->width() - 6, combo->height() / 2));
  QAbstractItemView* view = combo->view();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
  // With the keys: on a loaded machine a click in the list can be taken for
  // the end of the press that opened it.
  QTest::keyClick(view, Qt::Key_Home);
  // Home has selected the first row, so row counts from zero: row 2 takes two Downs, then Return.
  for (int i = 0; i < row; ++i) QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Return);
  // Waits for the list to close, so that later keys don't land in it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }));
}

void Browser::key(int k, Qt::KeyboardModifiers mods) {
  QWidget* w = QApplication::focusWidget();
  ASSERT_NE(w, nullptr);
  QTest::keyClick(w, Qt::Key(k), mods);
}

}  // namespace browser_test
