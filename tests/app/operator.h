// The main window as the operator meets it, for the end-to-end tests.
#pragma once

#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "mainwindow/mainform.h"
#include "platform/vcl/controls.h"
#include "main_controls.h"

namespace app_test {

using tavro_test::ui;

// Shows a new main window in slot and waits until it is the active window.
inline mainwindow::Tmainform& openMainForm(std::unique_ptr<mainwindow::Tmainform>& slot) {
  slot = std::make_unique<mainwindow::Tmainform>();
  slot->show();
  slot->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(slot.get()));
  return *slot;
}

// Clicks the first entry of the archive list with the mouse; it must be name.
inline void clickFirstArchive(mainwindow::Tmainform& f, const char* name) {
  ASSERT_GE(ui(f).explorerbox1->Count(), 1);
  ASSERT_EQ(ui(f).explorerbox1->Item(0), name);
  const QRect cell = ui(f).explorerbox1->visualItemRect(ui(f).explorerbox1->item(0));
  QTest::mouseClick(ui(f).explorerbox1->viewport(), Qt::LeftButton, {}, cell.center());
}

}  // namespace app_test
