// The main window and its destination browsers, driven by real keys and
// clicks, with the real pkunzip.exe of the build unzipping real archives.
#pragma once

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/gotoform.h"
#include "mainwindow/mainform.h"
#include "sandbox.h"

namespace browser_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class Browser : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of d:\<rel>.
  std::string d(const std::string& rel) const { return sb.drivePath('d') + "/" + rel; }
  static std::string host(const std::string& dosPath);
  // A zip archive holding readme.txt and lesson/one.txt.
  void makeArchive(const std::string& hostZipPath);
  void writeIni(const std::string& mainEntries, const std::string& folders = "");
  static Pairs history();

  mainwindow::Tmainform& openMain();
  // Types into the main window's file name field.
  void typeFileName(const std::string& text);
  // A right press on getbutton; the dialog it opened, active.
  browser::Tgotoform* rightPressUnzip();
  // The dialog's folder field, emptied and typed into.
  void typeFolder(browser::Tgotoform* dlg, const std::string& text);
  // Opens the history's drop-down with the mouse and chooses row `row`.
  static void pickHistory(browser::Tgotoform* dlg, int row);
  void pressOpen() { key(Qt::Key_Return); }
  static void key(int k, Qt::KeyboardModifiers mods = {});
  std::vector<browser::Tgotoform*> dialogs() const;

  tavro_test::Sandbox sb;
  std::unique_ptr<mainwindow::Tmainform> form;
  std::vector<std::string> errors;
  // Each question asked, and the answers the operator gives, in order.
  std::vector<std::string> questions;
  std::vector<int> answers;
};

}  // namespace browser_test
