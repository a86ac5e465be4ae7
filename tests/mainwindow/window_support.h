// The main window as the operator meets it: a window in a sandbox, and the
// mouse and keys that reach it.
#pragma once

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "jobs/protect.h"
#include "jobs/unzipjob.h"
#include "mainwindow/mainform.h"
#include "platform/dos/dos.h"
#include "platform/vcl/application.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/filectrls.h"
#include "platform/vcl/menus.h"
#include "platform/win/testing.h"
#include "sandbox.h"
#include "settings/settings.h"
#include "main_controls.h"

namespace window_test {

using tavro_test::ui;

using mainwindow::Tmainform;
using tavro_test::Sandbox;

class WindowTest : public ::testing::Test {
 public:
  void SetUp() override {
    vcl::Application::instance().resetForTesting();
    vcl::Application::instance().setTitle("Tavro");
    vcl::Application::instance().setErrorHook([this](const std::string& caption, const std::string& text) {
      errors.push_back(caption + "|" + text);
    });
    vcl::PopupMenu::setPopupHookForTesting([this](vcl::PopupMenu& m, QPoint) -> vcl::MenuItem* {
      popups.push_back(&m);
      return nullptr;
    });
    jobs::overrideHomeFolder(home());
  }
  void TearDown() override {
    form.reset();
    // A program a test left running, and its outcome, are not the next one's.
    win::testing::resetProcesses();
    jobs::overrideHomeFolder(std::nullopt);
    vcl::Application::instance().setErrorHook({});
    vcl::PopupMenu::setPopupHookForTesting({});
    vcl::Application::instance().resetForTesting();
  }

  std::string d(const std::string& rel) const { return sb.drivePath('d') + "/" + rel; }
  std::string c(const std::string& rel) const { return sb.drivePath('c') + "/" + rel; }
  std::string home() const { return d("people/staff/op"); }

  // The body follows the section line directly, so it must bring its own line ends.
  void writeIni(const std::string& body) { Sandbox::writeFile(sb.iniPath(), "[Lindqor - 1997]\r\n" + body); }
  // A missing file and an empty one both read as "" here.
  std::string iniText() const { return Sandbox::exists(sb.iniPath()) ? Sandbox::readFile(sb.iniPath()) : ""; }
  // Reads through the settings code, with a new SettingsFile for each call, where iniText gives
  // the raw text.
  static std::string get(const std::string& key) {
    return settings::SettingsFile().ReadValue(settings::kMainSection, key);
  }

  // Waits until the window is active, because key() needs a focus widget and an inactive window
  // gives none. A second call builds the new form before the old one is destroyed.
  Tmainform& open() {
    form = std::make_unique<Tmainform>();
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return *form;
  }

  // Asks isHidden, not isVisible, so a child counts as shown even while its parent is not on
  // screen.
  static bool shown(const QWidget* w) { return !w->isHidden(); }
  static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
  static void click(QWidget* w, QPoint at) { QTest::mouseClick(w, Qt::LeftButton, {}, at); }
  static QWidget* focused() { return QApplication::focusWidget(); }
  // A key pressed and released where the focus is.
  static void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* w = focused();
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w, k, mods);
  }

  // The window carries its own menu after the first click on the about picture.
  void carryMenu(Tmainform& f) {
    click(ui(f).BitBtn2);
    click(ui(f).about, QPoint(10, 10));
    ASSERT_EQ(f.popupMenu(), ui(f).PopupMenu1);
  }

  // Picks a drive in the drive box with the keyboard.
  static void chooseDrive(Tmainform& f, char letter) {
    ui(f).drivelist->setFocus();
    // The limit ends the loop when the letter is not in the box: findData then gives -1 and Up is
    // pressed until the count runs out.
    for (int i = 0; i < 30 && ui(f).drivelist->Drive() != letter; ++i) {
      const int want = ui(f).drivelist->findData(QVariant(static_cast<int>(letter)));
      QTest::keyClick(ui(f).drivelist, want > ui(f).drivelist->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
    }
    ASSERT_EQ(ui(f).drivelist->Drive(), letter);
  }

  static void doubleClickRow(vcl::TDirectoryListBox* list, int row) {
    // Item rectangles are in viewport coordinates, so the click must go to the viewport and not to
    // the list.
    const QRect r = list->visualItemRect(list->item(row));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
  }

  // Opens a folder in the directory list by double clicks, from its drive's root.
  static void goTo(Tmainform& f, const std::string& dosPath) {
    chooseDrive(f, dos::lowerAscii(dosPath.substr(0, 1))[0]);
    // A root such as "d:\" is three characters long; anything longer is a folder below it, and row
    // 0 leads back to the root.
    if (ui(f).dirlist->Directory().size() > 3) doubleClickRow(ui(f).dirlist, 0);
    ASSERT_EQ(ui(f).dirlist->Directory().size(), 3u);
    std::size_t pos = 3;
    while (pos < dosPath.size()) {
      std::size_t end = dosPath.find('\\', pos);
      if (end == std::string::npos) end = dosPath.size();
      // For "d:\zips\old" the first pass takes characters 3 to 6 and wants "d:\zips", the second
      // wants "d:\zips\old". The root already ends in a backslash, so none is added there.
      const std::string want = ui(f).dirlist->Directory() + (ui(f).dirlist->Directory().size() > 3 ? "\\" : "") +
                               dosPath.substr(pos, end - pos);
      int row = -1;
      // Only rows below the current folder's can be its subfolders.
      for (int i = ui(f).dirlist->currentFolderRow() + 1; i < ui(f).dirlist->count(); ++i)
        if (dos::equalsNoCase(ui(f).dirlist->rowPath(i), want)) row = i;
      ASSERT_GE(row, 0) << "no row for " << want;
      // The click lands on the row's centre, which must be scrolled into view first.
      ui(f).dirlist->scrollToItem(ui(f).dirlist->item(row));
      doubleClickRow(ui(f).dirlist, row);
      ASSERT_TRUE(dos::equalsNoCase(ui(f).dirlist->Directory(), want)) << ui(f).dirlist->Directory();
      pos = end + 1;
    }
  }

  // Declared first and so destroyed last: the folders outlive the form that uses them.
  Sandbox sb;
  std::unique_ptr<Tmainform> form;
  std::vector<std::string> errors;
  // Bare pointers, not owned here; do not follow them once the form is gone.
  std::vector<vcl::PopupMenu*> popups;
};

}  // namespace window_test
