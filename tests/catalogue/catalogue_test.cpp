// The archive list refresh, the selection text, name resolution and the
// existence test, against a fake list and message panel.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/dos/dos.h"
#include "sandbox.h"
#include "settings/settings.h"

namespace {

using tavro_test::Sandbox;
using Names = std::vector<std::string>;

class FakeList : public catalogue::ArchiveListView {
 public:
  void clear() override {
    names.clear();
    ++clears;
  }
  void add(const std::string& name) override { names.push_back(name); }
  void setColumns(int count) override { columns = count; }
  std::string selectedText() const override { return selected; }

  // Folder entries come back in no fixed order, so tests with several archives compare a sorted
  // copy and leave names in arrival order. The sort goes by bytes: a leading dot comes before the
  // letters, and a UTF-8 letter such as Ä comes after z.
  Names sorted() const {
    Names n = names;
    std::sort(n.begin(), n.end());
    return n;
  }
  Names names;
  int columns = 4;
  int clears = 0;
  std::string selected;
};

class FakeReporter : public catalogue::Reporter {
 public:
  void report(const std::string& text) override { lines.push_back(text); }
  Names lines;
};

// Each test gets its own sandbox with an empty zips folder on drive d:. No source is written
// during set-up, so a test that needs one must call setSources before refresh; the source travels
// through the settings file, not through an argument.
class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override { Sandbox::makeDirs(zips()); }
  std::string zips() const { return sb.drivePath('d') + "/zips"; }
  void setSources(const std::string& s) { settings::SettingsFile().WriteValue(settings::kMainSection, "sources", s); }
  // Two bytes are enough, because the results expected here turn on the name, kind and attributes
  // of a file and not on its being a readable archive.
  void touch(const std::string& hostPath) { Sandbox::writeFile(hostPath, "PK"); }
  void refresh() { catalogue::freshdir(list, reporter); }

  Sandbox sb;
  FakeList list;
  FakeReporter reporter;
};

struct ColumnCase {
  const char* name;
  int archives;
  int before;
  int after;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages.
// Without it the struct would be printed as raw bytes.
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class CatalogueColumns : public Catalogue, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(CatalogueColumns, ThreeColumnsUpToThirtyEntriesFourFromThirtyOne) {
  const ColumnCase& c = GetParam();
  for (int i = 0; i < c.archives; ++i) touch(zips() + "/a" + std::to_string(i) + ".zip");
  // The text file must not count towards the columns. In the case with thirty archives, counting
  // it would make thirty-one entries and give four columns instead of three.
  touch(zips() + "/notes.txt");
  setSources("d:\\zips");
  list.columns = c.before;
  refresh();
  EXPECT_EQ(static_cast<int>(list.names.size()), c.archives);
  EXPECT_EQ(list.columns, c.after);
  EXPECT_TRUE(reporter.lines.empty());
}

// The limits 30 and 31 sit on either side of the switch. Where archives exist, the starting value
// differs from the expected one, so a refresh that never set the columns would fail. With no
// archives the old value must survive, which takes one case starting at 4 and one at 3.
INSTANTIATE_TEST_SUITE_P(Cases, CatalogueColumns,
                         ::testing::Values(ColumnCase{"NoneKeepsFour", 0, 4, 4}, ColumnCase{"NoneKeepsThree", 0, 3, 3}, ColumnCase{"OneTakesThree", 1, 4, 3},
                                           ColumnCase{"ThirtyTakeThree", 30, 4, 3}, ColumnCase{"ThirtyOneTakeFour", 31, 3, 4}, ColumnCase{"FortyFiveTakeFour", 45, 3, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Hidden files, read-only files and even a folder are listed as long as the name ends in .zip in
// whatever case. The list is therefore wider than what ArchiveExists accepts.
TEST_F(Catalogue, ListsEveryKindOfZipEntryInLowerCase) {
  touch(zips() + "/FOO.ZIP");
  touch(zips() + "/Mixed.Zip");
  touch(zips() + "/Ärger.ZIP");     // only A to Z are lowered
  touch(zips() + "/.hidden.zip");
  Sandbox::makeDirs(zips() + "/folder.zip");
  touch(zips() + "/readme.txt");
  // The extension has to be the last one, so old.zip.bak stays out, and so does the next file,
  // whose whole name is zip without a dot.
  touch(zips() + "/old.zip.bak");
  touch(zips() + "/zip");
  touch(zips() + "/readonly.zip");
  ASSERT_EQ(::chmod((zips() + "/readonly.zip").c_str(), 0444), 0);
  // An entry from an earlier fill must be gone afterwards, and the list has to be cleared exactly
  // once, not once per file found.
  list.add("stale.zip");
  setSources("d:\\zips");
  refresh();
  EXPECT_EQ(list.sorted(), (Names{".hidden.zip", "folder.zip", "foo.zip", "mixed.zip", "readonly.zip", "Ärger.zip"}));
  EXPECT_EQ(list.clears, 1);
  EXPECT_EQ(list.columns, 3);
}

// Follows a name through the whole chain: refresh lists it, selectionText puts the source in
// front, ResolveArchiveName leaves the complete path as it is, and ArchiveExists looks it up. The
// file is stored as FOO.ZIP but asked for as foo.zip, so the lookup has to ignore case.
TEST_F(Catalogue, ListedNamesLeadBackToTheStoredFiles) {
  touch(zips() + "/FOO.ZIP");
  touch(zips() + "/.secret.zip");
  setSources("d:\\zips");
  refresh();
  ASSERT_EQ(list.sorted(), (Names{".secret.zip", "foo.zip"}));
  list.selected = "foo.zip";
  std::string chosen = catalogue::selectionText(list);
  EXPECT_EQ(chosen, "d:\\zips\\foo.zip");
  EXPECT_TRUE(catalogue::ArchiveExists(catalogue::ResolveArchiveName(chosen, "d:\\zips")));
  // A hidden archive is listed and can be chosen, but is not taken as existing.
  list.selected = ".secret.zip";
  chosen = catalogue::selectionText(list);
  EXPECT_EQ(chosen, "d:\\zips\\.secret.zip");
  EXPECT_FALSE(catalogue::ArchiveExists(catalogue::ResolveArchiveName(chosen, "d:\\zips")));
}

// A host name that is not UTF-8 is listed as Windows-1252 and the listed
// name finds that very file; beside a UTF-8 name that shows alike it finds
// nothing.
TEST_F(Catalogue, ANameThatIsNotUtf8IsListedAndLeadsBackToItsFile) {
  // The single byte E9 followed by a dot is not valid UTF-8. Read as Windows-1252 it is é, which
  // the list then holds in UTF-8 as the two bytes C3 A9.
  touch(zips() + "/Caf\xE9.zip");
  setSources("d:\\zips");
  refresh();
  ASSERT_EQ(list.sorted(), (Names{"caf\xC3\xA9.zip"}));
  list.selected = list.names[0];
  const std::string chosen = catalogue::ResolveArchiveName(catalogue::selectionText(list), "d:\\zips");
  EXPECT_EQ(chosen, "d:\\zips\\caf\xC3\xA9.zip");
  EXPECT_TRUE(catalogue::ArchiveExists(chosen));
  // The way back restores the single byte and also the capital C that was lowered for the list.
  EXPECT_EQ(dos::toHost(chosen).path, zips() + "/Caf\xE9.zip");

  touch(zips() + "/caf\xC3\xA9.zip");
  refresh();
  // Both files produce the same listed text, and the list keeps both entries instead of merging
  // them.
  EXPECT_EQ(list.sorted(), (Names{"caf\xC3\xA9.zip", "caf\xC3\xA9.zip"}));
  EXPECT_FALSE(catalogue::ArchiveExists(chosen));
}

// A refresh has a lasting side effect: it changes the current drive and directory to the source,
// even when nothing is found there. Relative archive names depend on this later.
TEST_F(Catalogue, RefreshLeavesTheSourceFolderCurrent) {
  Sandbox::makeDirs(sb.drivePath('c') + "/work");
  ASSERT_TRUE(dos::ChDir("c:\\work"));
  setSources("d:\\zips");  // holds no archive
  refresh();
  EXPECT_TRUE(list.names.empty());
  EXPECT_EQ(dos::currentDrive(), 'd');
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\zips");
  EXPECT_TRUE(reporter.lines.empty());
}

// A missing setting and an empty one behave alike: the current directory is listed and stays
// current. The archive in the root of d: must not appear, which shows that the directory is used
// and not the drive's root.
TEST_F(Catalogue, EmptySourceListsTheCurrentDirectory) {
  touch(zips() + "/here.zip");
  touch(sb.drivePath('d') + "/root.zip");
  ASSERT_TRUE(dos::ChDir("d:\\zips"));
  refresh();  // no tavro.ini at all
  EXPECT_EQ(list.names, Names{"here.zip"});
  setSources("");
  // Put back to 4 so that the second refresh has to set three columns itself; otherwise the value
  // left by the first one would satisfy the check.
  list.columns = 4;
  refresh();
  EXPECT_EQ(list.names, Names{"here.zip"});
  EXPECT_EQ(list.columns, 3);
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\zips");
  EXPECT_TRUE(reporter.lines.empty());
}

TEST_F(Catalogue, DriveRootAndBareDrive) {
  touch(sb.drivePath('d') + "/root.zip");
  touch(zips() + "/inner.zip");
  setSources("d:\\");
  refresh();
  EXPECT_EQ(list.names, Names{"root.zip"});
  // A bare drive lists that drive's own working directory.
  ASSERT_TRUE(dos::ChDir("d:\\zips"));
  // Leaving d: does not disturb its own directory, which stays at \zips. Finding inner.zip
  // afterwards shows that "d:" stands neither for the root of d: nor for the directory of c:.
  ASSERT_TRUE(dos::ChDir("c:\\"));
  setSources("d:");
  refresh();
  EXPECT_EQ(list.names, Names{"inner.zip"});
  EXPECT_EQ(dos::currentDrive(), 'd');
}

struct InvalidCase {
  const char* name;
  const char* sources;
  bool reported;
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

class CatalogueInvalid : public Catalogue, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(CatalogueInvalid, OnlyLowerCaseDisketteRootsAreSilent) {
  // Drive a: is configured, but its folder (the diskette) is not there.
  sb.setDrive('a', sb.root() + "/floppy", 1457664, false);
  touch(sb.drivePath('c') + "/c.zip");
  const InvalidCase& c = GetParam();
  setSources(c.sources);
  // This entry must disappear although the refresh fails, so that the list never shows archives of
  // an earlier source under an invalid one.
  list.add("left.zip");
  list.columns = 3;
  refresh();
  EXPECT_TRUE(list.names.empty()) << c.sources;
  EXPECT_EQ(list.columns, 3) << c.sources;
  EXPECT_EQ(reporter.lines, c.reported ? Names{"Source Location is currently invalid"} : Names{}) << c.sources;
}

INSTANTIATE_TEST_SUITE_P(Cases, CatalogueInvalid,
                         ::testing::Values(InvalidCase{"MissingDisketteAIsSilent", "a:\\", false}, InvalidCase{"MissingDisketteBIsSilent", "b:\\", false},
                                           InvalidCase{"CapitalARootIsReported", "A:\\", true}, InvalidCase{"CapitalBRootIsReported", "B:\\", true},
                                           InvalidCase{"BareLetterIsReported", "a:", true}, InvalidCase{"FolderOnMissingDisketteIsReported", "a:\\zips", true},
                                           InvalidCase{"UnknownDriveIsReported", "q:\\", true}, InvalidCase{"MissingFolderIsReported", "d:\\missing", true},
                                           InvalidCase{"MissingSubfolderIsReported", "d:\\zips\\nothere", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct SelectionCase {
  const char* name;
  std::string sources;
  std::string selected;
  std::string expected;
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class CatalogueSelection : public Catalogue, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(CatalogueSelection, ComposesSourceAndEntry) {
  const SelectionCase& c = GetParam();
  setSources(c.sources);
  list.selected = c.selected;
  EXPECT_EQ(catalogue::selectionText(list), c.expected);
}

// The two long cases mark a limit of 255 characters. With 244 x the sum is 3 + 244 + 1 + 7 = 255
// and everything fits; with 250 x only the separator and the first letter of the entry still do.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueSelection,
    ::testing::Values(SelectionCase{"Folder", "d:\\zips", "foo.zip", "d:\\zips\\foo.zip"},
                      SelectionCase{"DriveRoot", "d:\\", "foo.zip", "d:\\foo.zip"},
                      SelectionCase{"FolderWithTrailingSeparator", "d:\\zips\\", "foo.zip", "d:\\zips\\\\foo.zip"},
                      SelectionCase{"BareDrive", "d:", "foo.zip", "d:foo.zip"},
                      SelectionCase{"NoSource", "", "foo.zip", "foo.zip"},
                      SelectionCase{"MultibyteSource", "d:é", "foo.zip", "d:éfoo.zip"},  // three characters, four bytes
                      SelectionCase{"LongSourceJustFits", "d:\\" + std::string(244, 'x'), "foo.zip",
                                    "d:\\" + std::string(244, 'x') + "\\foo.zip"},
                      SelectionCase{"LongSourceIsCut", "d:\\" + std::string(250, 'x'), "foo.zip",
                                    "d:\\" + std::string(250, 'x') + "\\f"}),
    [](const auto& info) { return std::string(info.param.name); });

// The source is read at the time of the call and not remembered from the refresh. After a change
// of source without a new refresh, the path names a folder whose contents the list does not show.
TEST_F(Catalogue, SelectionReadsTheSourceAfresh) {
  setSources("d:\\zips");
  refresh();
  setSources("e:\\other");
  list.selected = "foo.zip";
  EXPECT_EQ(catalogue::selectionText(list), "e:\\other\\foo.zip");
}

struct ResolveCase {
  const char* name;
  std::string text;
  std::string source;
  std::string expected;
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

// Needs no sandbox, because the source is passed as an argument and the result depends on the two
// texts alone.
class CatalogueResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(CatalogueResolve, TurnsTheTypedNameIntoAnArchivePath) {
  const ResolveCase& c = GetParam();
  EXPECT_EQ(catalogue::ResolveArchiveName(c.text, c.source), c.expected) << c.text;
}

// A backslash or colon in the text makes it a path of its own, and the source is then ignored. A
// dot after the last separator, even a trailing one, prevents .zip from being added. Results end
// at 255 characters: 8 + 247 in the long name, which loses its extension entirely, and 3 + 250 + 2
// in the long path, which keeps just ".z".
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueResolve,
    ::testing::Values(ResolveCase{"BareName", "foo", "d:\\zips", "d:\\zips\\foo.zip"},
                      ResolveCase{"BareNameInRoot", "foo", "d:\\", "d:\\foo.zip"},
                      ResolveCase{"SourceWithTrailingSeparator", "foo", "d:\\zips\\", "d:\\zips\\\\foo.zip"},
                      ResolveCase{"NameWithExtension", "foo.zip", "d:\\zips", "d:\\zips\\foo.zip"},
                      ResolveCase{"RelativePathIgnoresSource", "sub\\foo", "d:\\zips", "sub\\foo.zip"},
                      ResolveCase{"DriveRelativeName", "a:foo", "d:\\zips", "a:foo.zip"},
                      ResolveCase{"TrailingDotKept", "foo.", "d:\\zips", "d:\\zips\\foo."},
                      ResolveCase{"WildcardGetsExtension", "*", "d:\\zips", "d:\\zips\\*.zip"},
                      ResolveCase{"FullPathKeepsItsExtension", "d:\\zips\\foo.arj", "e:\\", "d:\\zips\\foo.arj"},
                      ResolveCase{"DotInFolderName", "d:\\v1.0\\foo", "d:\\zips", "d:\\v1.0\\foo.zip"},
                      ResolveCase{"NoSource", "foo", "", "foo.zip"},
                      ResolveCase{"EmptyName", "", "d:\\zips", "d:\\zips\\.zip"},
                      ResolveCase{"LongNameIsCut", std::string(250, 'n'), "d:\\zips", "d:\\zips\\" + std::string(247, 'n')},
                      ResolveCase{"LongPathIsCut", "d:\\" + std::string(250, 'n'), "d:\\zips", "d:\\" + std::string(250, 'n') + ".z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Catalogue, ExistenceCountsOnlyOrdinaryFiles) {
  touch(zips() + "/plain.zip");
  touch(zips() + "/locked.zip");
  ASSERT_EQ(::chmod((zips() + "/locked.zip").c_str(), 0444), 0);
  touch(zips() + "/.dot.zip");
  Sandbox::makeDirs(zips() + "/folder.zip");
  touch(zips() + "/UPPER.ZIP");
  touch(zips() + "/marked.zip");
  ASSERT_EQ(::mkfifo((zips() + "/fifo.zip").c_str(), 0644), 0);
  // Not every file system accepts user attributes, so the outcome is kept and marked.zip is
  // checked only if the attribute could be set. The size of 3 stores the text without its
  // terminating null.
  bool xattrs = ::setxattr((zips() + "/marked.zip").c_str(), "user.DOSATTRIB", "0x2", 3, 0) == 0;

  // A pattern is true as soon as one ordinary file matches. p*.zip finds plain.zip, while f*.zip
  // meets only a folder and a FIFO and is false. An unknown drive simply counts as not existing.
  struct {
    const char* path;
    bool exists;
  } cases[] = {
      {"d:\\zips\\plain.zip", true},   {"d:\\zips\\locked.zip", true}, {"d:\\zips\\upper.zip", true},
      {"d:\\zips\\.dot.zip", false},   {"d:\\zips\\folder.zip", false}, {"d:\\zips\\gone.zip", false},
      {"d:\\zips\\p*.zip", true},      {"d:\\zips\\f*.zip", false},     {"q:\\plain.zip", false},
      {"d:\\zips\\pla?n.zip", true},    {"d:\\zips\\fifo.zip", false},   {"d:\\zips\\fi*.zip", false},
  };
  for (auto& c : cases) EXPECT_EQ(catalogue::ArchiveExists(c.path), c.exists) << c.path;
  if (xattrs) {
    EXPECT_FALSE(catalogue::ArchiveExists("d:\\zips\\marked.zip"));
  }
}

// A folder and a dot file both match *.zip, yet neither makes the pattern exist. The same text
// turns true once real.zip is written, so the answer comes from the disk on each call.
TEST_F(Catalogue, StarExistsOnlyWithAnOrdinaryZip) {
  Sandbox::makeDirs(zips() + "/folder.zip");
  touch(zips() + "/.dot.zip");
  const std::string all = catalogue::ResolveArchiveName("*", "d:\\zips");
  EXPECT_FALSE(catalogue::ArchiveExists(all));
  touch(zips() + "/real.zip");
  EXPECT_TRUE(catalogue::ArchiveExists(all));
}

TEST_F(Catalogue, RelativeNameIsTestedAgainstTheCurrentDirectory) {
  touch(zips() + "/sub/foo.zip");
  // The backslash makes the source drop out, leaving sub\foo.zip. What that names is decided only
  // when it is tested, so the same string fails on c: and succeeds after the refresh.
  const std::string t = catalogue::ResolveArchiveName("sub\\foo", "d:\\zips");
  ASSERT_TRUE(dos::ChDir("c:\\"));
  EXPECT_FALSE(catalogue::ArchiveExists(t));
  setSources("d:\\zips");
  refresh();  // makes d:\zips current
  EXPECT_TRUE(catalogue::ArchiveExists(t));
}

}  // namespace
