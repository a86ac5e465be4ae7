// The first Down in the archive list selects the first archive, whatever
// the list went through before: Enter then unzips the course the operator saw
// highlighted, not the one below it. End and PageDown pick after a refill
// what they pick at start-up.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>

#include "main_controls.h"
#include "window_support.h"

namespace {

using tavro_test::ui;

using window_test::WindowTest;

// Forwards to the fixture's static helper, so that the lambdas in the case tables, which have no
// fixture object, can send keys.
void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { WindowTest::key(k, mods); }

// A plain function pointer is enough because the steps capture nothing; they act on the window the
// test has opened.
struct Before {
  const char* name;
  void (*reach)();  // what happened before the first Down
};
void PrintTo(const Before& b, std::ostream* os) { *os << b.name; }

// Shift+Tab into the file name field and Tab back into the list.
void leaveAndComeBack() {
  // Relies on the focus being in the list at the start. The tests assert that it is there again
  // afterwards, since a wrong Tab order would send their next key elsewhere.
  key(Qt::Key_Tab, Qt::ShiftModifier);
  key(Qt::Key_Tab);
}

class FirstDown : public WindowTest, public ::testing::WithParamInterface<Before> {};

TEST_P(FirstDown, SelectsTheFirstArchive) {
  // The files are empty because only their names matter here; the names are in alphabetical order,
  // so alpha.zip is expected first.
  for (const char* n : {"alpha.zip", "beta.zip", "gamma.zip"}) sb.writeFile(d("zips/") + n, "");
  writeIni("sources=d:\\zips\r\n");
  mainwindow::Tmainform& f = open();
  ASSERT_EQ(ui(f).explorerbox1->Count(), 3);
  ASSERT_EQ(focused(), ui(f).explorerbox1);
  GetParam().reach();
  ASSERT_EQ(focused(), ui(f).explorerbox1);
  // Without this check a selection left over from the earlier steps could pass for the work of the
  // Down key.
  ASSERT_EQ(ui(f).explorerbox1->selectedText(), "") << "nothing is selected before the first Down";

  // Were the first row already current though not selected, plain stepping would land on beta.zip.
  // The second Down shows that normal stepping resumes after the first.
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

struct FirstKeyCase {
  const char* name;
  Qt::Key key;
};
void PrintTo(const FirstKeyCase& k, std::ostream* os) { *os << k.name; }

// Each case pairs a key with a history, so two keys and three histories give six tests.
class FirstKey : public WindowTest, public ::testing::WithParamInterface<std::tuple<FirstKeyCase, Before>> {
 protected:
  // More archives than the list shows at once: a page is less than the list.
  mainwindow::Tmainform& openWithManyArchives() {
    // Two digits keep the alphabetical order equal to the numeric one, from course00.zip to
    // course59.zip, so Item(59) is the last archive.
    for (int i = 0; i < 60; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "course%02d.zip", i);
      sb.writeFile(d("zips/") + name, "");
    }
    writeIni("sources=d:\\zips\r\n");
    mainwindow::Tmainform& f = open();
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a reference cannot do.
    EXPECT_EQ(ui(f).explorerbox1->Count(), 60);
    EXPECT_EQ(focused(), ui(f).explorerbox1);
    return f;
  }
};

TEST_P(FirstKey, PicksWhatItPicksAtStartUp) {
  const auto& [k, before] = GetParam();
  // The start-up result is recorded instead of written out, because where PageDown lands depends
  // on how many rows the list shows.
  std::string atStartUp;
  {
    mainwindow::Tmainform& f = openWithManyArchives();
    key(k.key);
    atStartUp = ui(f).explorerbox1->selectedText();
    ASSERT_NE(atStartUp, "");
    ASSERT_NE(atStartUp, ui(f).explorerbox1->Item(0)) << "the key moves on from the first archive";
    if (k.key == Qt::Key_End) {
      ASSERT_EQ(atStartUp, ui(f).explorerbox1->Item(59));
    }
    // The first window is destroyed before the second opens on the same files and settings, so the
    // steps in between are the only difference. The inner scope keeps its reference from being
    // used afterwards.
    form.reset();
  }
  mainwindow::Tmainform& f = open();
  ASSERT_EQ(focused(), ui(f).explorerbox1);
  before.reach();
  ASSERT_EQ(focused(), ui(f).explorerbox1);
  ASSERT_EQ(ui(f).explorerbox1->selectedText(), "");

  key(k.key);
  EXPECT_EQ(ui(f).explorerbox1->selectedText(), atStartUp);
  EXPECT_EQ(ui(f).Edit1->Text(), "d:\\zips\\" + atStartUp);
}

// Start-up itself is not listed as a history, since it supplies the result the others are compared
// with.
INSTANTIATE_TEST_SUITE_P(
    ArchiveList, FirstKey,
    ::testing::Combine(::testing::Values(FirstKeyCase{"End", Qt::Key_End}, FirstKeyCase{"PageDown", Qt::Key_PageDown}),
                       ::testing::Values(Before{"AfterF5", [] { key(Qt::Key_F5); }},
                                         Before{"AfterLeavingAndComingBack", [] { leaveAndComeBack(); }},
                                         Before{"AfterF5LeavingAndComingBack",
                                                [] {
                                                  key(Qt::Key_F5);
                                                  leaveAndComeBack();
                                                }})),
    [](const auto& info) {
      // Joins both names into one, for example EndAfterF5, which keeps the six names unique.
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

}  // namespace
