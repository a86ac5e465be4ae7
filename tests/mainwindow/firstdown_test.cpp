// The first Down in the archive list selects the first archive, whatever
// the list went through before: Enter then unzips the course the operator saw
// highlighted, not the one below it.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "main_controls.h"
#include "window_support.h"

namespace {

using tavro_test::ui;

using window_test::WindowTest;

void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { WindowTest::key(k, mods); }

struct Before {
  const char* name;
  void (*reach)();  // what happened before the first Down
};
void PrintTo(const Before& b, std::ostream* os) { *os << b.name; }

// Shift+Tab into the file name field and Tab back into the list.
void leaveAndComeBack() {
  key(Qt::Key_Tab, Qt::ShiftModifier);
  key(Qt::Key_Tab);
}

class FirstDown : public WindowTest, public ::testing::WithParamInterface<Before> {};

TEST_P(FirstDown, SelectsTheFirstArchive) {
  for (const char* n : {"alpha.zip", "beta.zip", "gamma.zip"}) sb.writeFile(d("zips/") + n, "");
  writeIni("sources=d:\\zips\r\n");
  mainwindow::Tmainform& f = open();
  ASSERT_EQ(ui(f).explorerbox1->Count(), 3);
  ASSERT_EQ(focused(), ui(f).explorerbox1);
  GetParam().reach();
  ASSERT_EQ(focused(), ui(f).explorerbox1);
  ASSERT_EQ(ui(f).explorerbox1->selectedText(), "") << "nothing is selected before the first Down";

  key(Qt::Key_Down);
  EXPECT_EQ(ui(f).explorerbox1->selectedText(), "alpha.zip");
  EXPECT_EQ(ui(f).Edit1->Text(), "d:\\zips\\alpha.zip");
  key(Qt::Key_Down);
  EXPECT_EQ(ui(f).explorerbox1->selectedText(), "beta.zip") << "the next Down goes on from there";
  EXPECT_EQ(ui(f).Edit1->Text(), "d:\\zips\\beta.zip");
}

INSTANTIATE_TEST_SUITE_P(
    ArchiveList, FirstDown,
    ::testing::Values(Before{"AtStartUp", [] {}},
                      Before{"AfterF5", [] { key(Qt::Key_F5); }},
                      Before{"AfterLeavingAndComingBack", [] { leaveAndComeBack(); }},
                      Before{"AfterF5LeavingAndComingBack",
                             [] {
                               key(Qt::Key_F5);
                               leaveAndComeBack();
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
