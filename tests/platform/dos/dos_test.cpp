/*
 * Checks the layer that lets the program use drive-letter paths on a host file system. Most tests
 * make a Sandbox, lay out real files under its drive folders, call the dos functions with DOS
 * paths and then look at the host side to see what really happened. The Sandbox comes first in
 * such a test because the drives the dos calls see are set up through it. The current drive and
 * each drive's folder are state shared between dos calls, so the order of ChDir calls matters. The
 * pure text functions are tested without a sandbox.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/dos/dos.h"
#include "sandbox.h"

using tavro_test::Sandbox;

namespace {

// Gives the process's real working directory, or "" when getcwd fails, to compare with what the
// dos side reports.
std::string hostCwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// Tells whether files in this very folder can hold user attributes, which depends on the file
// system under it. The probe file is removed again so that later listings do not meet it.
bool userXattrs(const std::string& dir) {
  std::string f = dir + "/.xattr-probe";
  Sandbox::writeFile(f, "");
  bool ok = setxattr(f.c_str(), "user.probe", "1", 1, 0) == 0;
  unlink(f.c_str());
  return ok;
}

// Runs a whole search and keeps the order in which entries came. A search that fails at once gives
// an empty list, so a missing folder looks the same as no match.
std::vector<std::pair<std::string, int>> listAll(const std::string& pattern, int mask) {
  std::vector<std::pair<std::string, int>> out;
  dos::SearchRec rec;
  for (int rc = dos::FindFirst(pattern, mask, rec); rc == 0; rc = dos::FindNext(rec))
    out.emplace_back(rec.Name, rec.Attr);
  dos::FindClose(rec);
  return out;
}

// Compares names exactly, letter case included, so it also checks the spelling the search gives
// back.
bool listed(const std::vector<std::pair<std::string, int>>& v, const std::string& name) {
  return std::any_of(v.begin(), v.end(), [&](auto& p) { return p.first == name; });
}

}  // namespace

// The path part keeps its last backslash or colon, and the extension keeps its dot. Only a dot in
// the last component counts: "d:\zips.old\foo" has no extension, while "foo." has ".".
TEST(DosText, PathParts) {
  struct Case {
    const char* s;
    const char* path;
    const char* name;
    const char* ext;
  } cases[] = {
      {"d:\\zips\\foo.zip", "d:\\zips\\", "foo.zip", ".zip"},
      {"a:foo", "a:", "foo", ""},
      {"foo.", "", "foo.", "."},
      {"sub\\foo", "sub\\", "foo", ""},
      {"d:\\zips.old\\foo", "d:\\zips.old\\", "foo", ""},
      {"foo.tar.gz", "", "foo.tar.gz", ".gz"},
      {"", "", "", ""},
      {"d:\\", "d:\\", "", ""},
  };
  for (auto& c : cases) {
    EXPECT_EQ(dos::ExtractFilePath(c.s), c.path) << c.s;
    EXPECT_EQ(dos::ExtractFileName(c.s), c.name) << c.s;
    EXPECT_EQ(dos::ExtractFileExt(c.s), c.ext) << c.s;
    // A name has a path part exactly when ExtractFilePath would give something.
    EXPECT_EQ(dos::hasPathPart(c.s), std::strlen(c.path) > 0) << c.s;
  }
}

// A root is one letter, a colon and a backslash, nothing less or more; a forward slash does not
// do.
TEST(DosText, DriveRootsAndCasing) {
  for (const char* yes : {"d:\\", "A:\\"}) EXPECT_TRUE(dos::isDriveRoot(yes)) << yes;
  for (const char* no : {"d:", "d:\\x", "1:\\", "d:/", ""}) EXPECT_FALSE(dos::isDriveRoot(no)) << no;
  EXPECT_EQ(dos::lowerAscii("FOO.ZIP \xC3\x84"), "foo.zip \xC3\x84");  // Ä stays
  EXPECT_EQ(dos::lowerUnicode("FOO \xC3\x84"), "foo \xC3\xA4");         // Ä becomes ä
  // The literals are split because the "e" after \x84 is a hex digit and would be read as part of
  // the escape.
  EXPECT_TRUE(dos::equalsNoCase("Stra\xC3\x84" "e", "STRA\xC3\xA4" "E"));
  EXPECT_FALSE(dos::equalsNoCase("abc", "abcd"));
}

// The limit is 255 bytes. Here 254 letters and a two-byte character make 256, and a plain cut at
// 255 would keep half of it, so the whole character goes and 254 bytes stay. With one-byte letters
// the full 255 are used.
TEST(DosText, CutNeverSplitsACharacter) {
  std::string s(254, 'x');
  s += "\xC3\xA4";  // two bytes straddling the limit
  EXPECT_EQ(dos::cutShort(s), std::string(254, 'x'));
  EXPECT_EQ(dos::cutShort("short"), "short");
  EXPECT_EQ(dos::cutShort(std::string(300, 'y')).size(), 255u);
}

// The DOS rules differ from a shell's: "*.*" also takes names without a dot, "*." takes only those
// without an extension, and "foo.*" takes plain "foo". Letter case is ignored and "?" stands for
// one character.
TEST(DosText, WildcardMasks) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"foo.zip", "*.zip", true},   {"FOO.ZIP", "*.zip", true},  {"a.b.zip", "*.zip", true},
      {"foo.zipx", "*.zip", false}, {"zip", "*.zip", false},     {"foo", "*.*", true},
      {".", "*.*", true},           {"foo", "*.", true},         {"foo.txt", "*.", false},
      {"foo", "foo.*", true},       {"foo.c", "f?o.c", true},    {"fo.c", "f?o.c", false},
      {"course1.zip", "c*1.zip", true},
  };
  for (auto& c : cases) EXPECT_EQ(dos::matchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(DosDrives, DefaultsAndConfig) {
  Sandbox sb;
  EXPECT_EQ(dos::drive('c')->folder, sb.drivePath('c'));
  EXPECT_EQ(dos::drive('z')->folder, "/");
  // A letter nobody configured gives an empty optional, so callers must test it before use.
  EXPECT_FALSE(dos::drive('q').has_value());
  EXPECT_TRUE(dos::systemNT());
  sb.setNT(false);
  EXPECT_FALSE(dos::systemNT());
  sb.setDrive('a', sb.root() + "/floppy", 1457664);
  // The third argument of setDrive comes back as the drive's capacity, which is optional.
  EXPECT_EQ(dos::drive('a')->capacity.value(), 1457664);
  sb.removeDrive('c');
  // Without a configured c:, the default lives under XDG_DATA_HOME and is made on first use.
  EXPECT_TRUE(dos::driveUsable('c'));
  EXPECT_EQ(dos::drive('c')->folder, sb.root() + "/data/tavro/drive_c");
  EXPECT_TRUE(Sandbox::exists(sb.root() + "/data/tavro/drive_c"));
}

// Each component that exists is found in any letter case and takes its host spelling; from the
// first missing one on, the text is kept as written. So "d:\zips\new\file.txt" becomes
// Zips/new/file.txt. Steps above the root stay at the root, which keeps a DOS path inside its
// drive's folder.
TEST(DosDrives, MappingBothWaysIgnoresCase) {
  Sandbox sb;
  std::string d = sb.drivePath('d');
  Sandbox::makeDirs(d + "/Zips/Course");
  Sandbox::writeFile(d + "/Zips/Course/Foo.ZIP", "x");
  struct Case {
    const char* dos;
    std::string host;
  } cases[] = {
      {"d:\\zips\\course\\foo.zip", d + "/Zips/Course/Foo.ZIP"},
      {"D:\\ZIPS\\COURSE", d + "/Zips/Course"},
      {"d:/zips/course/../course/./foo.zip", d + "/Zips/Course/Foo.ZIP"},
      {"d:\\zips\\new\\file.txt", d + "/Zips/new/file.txt"},  // new names as written
      {"d:\\..\\..", d},
  };
  for (auto& c : cases) {
    auto h = dos::toHost(c.dos);
    ASSERT_TRUE(h.ok) << c.dos;
    EXPECT_EQ(h.path, c.host) << c.dos;
    EXPECT_EQ(h.drive, 'd');
  }
  EXPECT_EQ(dos::toDos(d + "/Zips/Course"), "d:\\Zips\\Course");
  // A host path under no other drive is shown on z:, whose folder is "/".
  EXPECT_EQ(dos::toDos("/usr/bin"), "z:\\usr\\bin");
  EXPECT_FALSE(dos::toHost("q:\\foo").ok);
  // A drive can be configured and still not be usable; a path on it fails just like one on an
  // unknown letter.
  sb.setDrive('a', sb.root() + "/no-floppy", std::nullopt, false);
  EXPECT_FALSE(dos::toHost("a:\\foo").ok);
}

// Where two host names differ only in case, a DOS path could mean either, so it names neither,
// even when one is spelt exactly. Refusing matters most for DeleteFile, which might otherwise
// remove the wrong file.
TEST(DosDrives, ComponentSpeltTwoWaysNamesNothing) {
  Sandbox sb;
  std::string d = sb.drivePath('d');
  Sandbox::writeFile(d + "/Work/a.zip", "1");
  Sandbox::writeFile(d + "/work/b.zip", "2");
  EXPECT_FALSE(dos::toHost("d:\\work\\b.zip").ok);
  EXPECT_FALSE(dos::toHost("d:\\WORK").ok);
  EXPECT_FALSE(dos::FileExists("d:\\work\\b.zip"));
  // The wildcard does not help here, because the doubtful component is the folder in front of it.
  EXPECT_FALSE(dos::FileExists("d:\\work\\*.zip"));
  EXPECT_FALSE(dos::ChDir("d:\\work"));
  EXPECT_FALSE(dos::DirectoryExists("d:\\Work"));
  EXPECT_FALSE(dos::DeleteFile("d:\\work\\b.zip"));
  EXPECT_TRUE(Sandbox::exists(d + "/work/b.zip"));
  Sandbox::writeFile(d + "/x/File.txt", "1");
  Sandbox::writeFile(d + "/x/file.txt", "2");
  EXPECT_FALSE(dos::FileExists("d:\\x\\file.txt"));
  EXPECT_EQ(listAll("d:\\x\\*.txt", 0).size(), 2u);  // a wildcard listing still shows both
}

// Each drive remembers its own folder, and the process's working directory follows the current
// drive. Changing to "d:" alone returns to the folder d: was left in, not to its root. The current
// directory is given with a capital drive letter and the host's spelling of the folders.
TEST(DosWorkingDir, PerDriveAndHostFollows) {
  Sandbox sb;
  std::string d = sb.drivePath('d'), c = sb.drivePath('c');
  Sandbox::makeDirs(d + "/Work/Old");
  Sandbox::makeDirs(c + "/tmp");
  ASSERT_TRUE(dos::ChDir("d:\\work\\old"));
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\Work\\Old");
  EXPECT_EQ(hostCwd(), d + "/Work/Old");
  ASSERT_TRUE(dos::ChDir("c:\\tmp"));
  EXPECT_EQ(dos::GetCurrentDir(), "C:\\tmp");
  EXPECT_EQ(dos::GetDriveDir('d'), "D:\\Work\\Old");  // d: keeps its own
  ASSERT_TRUE(dos::ChDir("d:"));
  EXPECT_EQ(hostCwd(), d + "/Work/Old");
  ASSERT_TRUE(dos::ChDir(".."));
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\Work");
  ASSERT_TRUE(dos::ChDir("\\"));
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\");
}

// The drive is selected even when the folder on it is missing, and that drive keeps the folder it
// had. Only a drive that does not exist leaves everything as it was.
TEST(DosWorkingDir, FailedChangeStillSelectsTheDrive) {
  Sandbox sb;
  Sandbox::makeDirs(sb.drivePath('d') + "/keep");
  ASSERT_TRUE(dos::ChDir("d:\\keep"));
  ASSERT_TRUE(dos::ChDir("c:\\"));
  EXPECT_FALSE(dos::ChDir("d:\\missing"));
  EXPECT_EQ(dos::currentDrive(), 'd');
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\keep");
  EXPECT_FALSE(dos::ChDir("q:\\"));  // no such drive: nothing changes
  EXPECT_EQ(dos::currentDrive(), 'd');
  EXPECT_FALSE(dos::ChDir(""));
}

// After the reload the current folder can only come from the process's working directory, mapped
// back to a DOS path. The other drives start at their roots.
TEST(DosWorkingDir, ChildStartsWhereParentWas) {
  Sandbox sb;
  Sandbox::makeDirs(sb.drivePath('d') + "/zips");
  ASSERT_TRUE(dos::ChDir("d:\\zips"));
  dos::reloadConfig();  // as a freshly started program would
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\zips");
  EXPECT_EQ(dos::GetDriveDir('c'), "C:\\");
}

// The label becomes part of the test's name, so it must be unique and made of letters and digits
// only.
struct ExpandCase {
  const char* label;
  const char* name;
  const char* full;
};

// Without this, a failing case is printed as the raw bytes of the struct.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.label; }

class DosExpandFileName : public ::testing::TestWithParam<ExpandCase> {};

// The current directory is d:\Work\Old; c: stays at c:\tmp.
TEST_P(DosExpandFileName, GivesTheFullPath) {
  Sandbox sb;
  Sandbox::makeDirs(sb.drivePath('d') + "/Work/Old");
  Sandbox::makeDirs(sb.drivePath('c') + "/tmp");
  // The order decides the current drive: c: gets its folder first, then d: becomes current.
  ASSERT_TRUE(dos::ChDir("c:\\tmp"));
  ASSERT_TRUE(dos::ChDir("d:\\work\\old"));
  // A drive letter in the name is kept as written, while one filled in from the current directory
  // is a capital: "c:notes.txt" gives "c:\tmp\notes.txt", but "\x\y" gives "D:\x\y".
  EXPECT_EQ(dos::ExpandFileName(GetParam().name), GetParam().full);
}

// None of the files named here is created: the answer comes from the text and the working
// directories, and a name need not exist to be expanded.
INSTANTIATE_TEST_SUITE_P(
    Names, DosExpandFileName,
    ::testing::Values(ExpandCase{"Absolute", "a:\\pkunzip.exe", "a:\\pkunzip.exe"},
                      ExpandCase{"Relative", "sub\\foo.zip", "D:\\Work\\Old\\sub\\foo.zip"},
                      ExpandCase{"RootedOnTheCurrentDrive", "\\x\\y", "D:\\x\\y"},
                      ExpandCase{"DriveRelative", "c:notes.txt", "c:\\tmp\\notes.txt"},
                      ExpandCase{"DotsResolved", "a:\\one\\.\\two\\..\\three", "a:\\one\\three"},
                      ExpandCase{"NeverAboveTheRoot", "..\\..\\..\\up", "D:\\up"},
                      ExpandCase{"ADriveRootStaysARoot", "a:\\", "a:\\"},
                      ExpandCase{"TrailingSeparatorKept", "c:\\ribbo\\", "c:\\ribbo\\"},
                      ExpandCase{"HostPathStaysAHostPath", "/srv/./kits/../x", "/srv/x"},
                      ExpandCase{"LongerThan79NotCut",
                                 "a:\\a-folder-name-of-forty-characters-long\\another-folder-of-forty-characters\\k.zip",
                                 "a:\\a-folder-name-of-forty-characters-long\\another-folder-of-forty-characters\\k.zip"}),
    [](const auto& info) { return std::string(info.param.label); });

// With mask 0 a search gives ordinary files, read-only ones among them; hidden files, system files
// and folders appear only when their bits are asked for. A name that starts with a dot counts as
// hidden without any stored attribute, and a link to a file is listed like a file.
TEST(DosSearch, MasksOverEveryKindOfEntry) {
  Sandbox sb;
  std::string d = sb.drivePath('d') + "/s";
  Sandbox::writeFile(d + "/plain.zip", "p");
  Sandbox::writeFile(d + "/ro.zip", "r");
  chmod((d + "/ro.zip").c_str(), 0444);
  Sandbox::writeFile(d + "/.dot.zip", "h");
  Sandbox::makeDirs(d + "/dir.zip");
  symlink("/etc/passwd", (d + "/link.zip").c_str());
  // Hidden and system marks on ordinary names need user attributes on the host. Where the file
  // system has none, the entries that start with "x" are not made, and the loop below skips them.
  bool xattrs = userXattrs(d);
  if (xattrs) {
    Sandbox::writeFile(d + "/xhidden.zip", "x");
    Sandbox::writeFile(d + "/xsystem.zip", "s");
    ASSERT_EQ(dos::FileSetAttr("d:\\s\\xhidden.zip", dos::faHidden | dos::faArchive), 0);
    ASSERT_EQ(dos::FileSetAttr("d:\\s\\xsystem.zip", dos::faSysFile | dos::faArchive), 0);
  }
  auto none = listAll("d:\\s\\*.zip", 0);
  // 63 sets all six low bits, 1+2+4+8+16+32, so nothing is filtered out by its attributes.
  auto all = listAll("d:\\s\\*.zip", 63);
  struct Case {
    const char* name;
    bool inMask0;
    int attrBits;
  } cases[] = {
      {"plain.zip", true, dos::faArchive},
      {"ro.zip", true, dos::faArchive | dos::faReadOnly},
      {".dot.zip", false, dos::faArchive | dos::faHidden},
      {"dir.zip", false, dos::faDirectory},
      {"link.zip", true, dos::faArchive},
      {"xhidden.zip", false, dos::faArchive | dos::faHidden},
      {"xsystem.zip", false, dos::faArchive | dos::faSysFile},
  };
  for (auto& c : cases) {
    if (!xattrs && c.name[0] == 'x') continue;
    EXPECT_EQ(listed(none, c.name), c.inMask0) << c.name;
    EXPECT_TRUE(listed(all, c.name)) << c.name;
    EXPECT_EQ(dos::FileGetAttr(std::string("d:\\s\\") + c.name), c.attrBits) << c.name;
  }
  EXPECT_FALSE(listed(all, ".")) << "*.zip does not match the dot entries";
}

// In a subfolder "." and ".." come before everything else, so code may meet them first and has to
// skip them. A drive's root has neither.
TEST(DosSearch, DotEntriesFirstOutsideARoot) {
  Sandbox sb;
  Sandbox::writeFile(sb.drivePath('d') + "/sub/a.txt", "a");
  auto sub = listAll("d:\\sub\\*.*", 63);
  ASSERT_GE(sub.size(), 3u);
  EXPECT_EQ(sub[0].first, ".");
  EXPECT_EQ(sub[1].first, "..");
  EXPECT_EQ(sub[2].first, "a.txt");
  auto root = listAll("d:\\*.*", 63);
  EXPECT_FALSE(listed(root, "."));
  EXPECT_FALSE(listed(root, ".."));
  EXPECT_TRUE(listed(root, "sub"));
  // Searching a missing folder gives an error code and does not throw. The temporary record lives
  // until the end of the full expression, long enough for the call.
  EXPECT_NE(dos::FindFirst("d:\\nowhere\\*.*", 63, *std::make_unique<dos::SearchRec>()), 0);
}

// Read-only is kept in the host's permission bits: setting it takes away write access for
// everyone, and clearing it gives it back at least to the owner.
TEST(DosAttributes, SetAndClear) {
  Sandbox sb;
  std::string f = sb.drivePath('d') + "/f.txt";
  Sandbox::writeFile(f, "x");
  ASSERT_EQ(dos::FileSetAttr("d:\\f.txt", dos::faReadOnly | dos::faArchive), 0);
  struct stat st;
  stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(dos::FileSetAttr("d:\\f.txt", dos::faArchive), 0);
  stat(f.c_str(), &st);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(dos::FileGetAttr("d:\\f.txt"), dos::faArchive);
  // Plain archive-only on a fresh file writes no attribute at all.
  char buf[16];
  EXPECT_LT(getxattr(f.c_str(), "user.DOSATTRIB", buf, sizeof buf), 0);
  // -1 means no such file; it has every bit set, so test for it before testing single attributes.
  EXPECT_EQ(dos::FileGetAttr("d:\\missing"), -1);
  Sandbox::makeDirs(sb.drivePath('d') + "/dd");
  // The folder bit cannot be lost by setting attributes without it.
  ASSERT_EQ(dos::FileSetAttr("d:\\dd", dos::faArchive), 0);
  EXPECT_TRUE(dos::FileGetAttr("d:\\dd") & dos::faDirectory);
}

// ForceDirectories reports failure by throwing, while RemoveDir, DeleteFile and ChDir return
// false. It makes every missing level and accepts a trailing backslash.
TEST(DosFolders, CreateRemoveDelete) {
  Sandbox sb;
  std::string d = sb.drivePath('d');
  dos::ForceDirectories("d:\\a\\b\\c\\");
  EXPECT_TRUE(dos::DirectoryExists("d:\\a\\b\\c"));
  EXPECT_TRUE(dos::DirectoryExists("d:\\A\\B\\"));
  dos::ForceDirectories("d:\\a\\b\\c");  // existing: no error
  dos::ForceDirectories("d:");           // too short: nothing, no error
  Sandbox::writeFile(d + "/file", "x");
  // A file stands where a folder is needed, so the path cannot be made.
  EXPECT_THROW(dos::ForceDirectories("d:\\file\\sub"), dos::InOutError);
  EXPECT_THROW(dos::ForceDirectories("q:\\x"), dos::InOutError);
  EXPECT_FALSE(dos::RemoveDir("d:\\a\\b"));  // not empty
  ASSERT_TRUE(dos::ChDir("d:\\a\\b\\c"));
  EXPECT_FALSE(dos::RemoveDir("d:\\a\\b\\c"));  // the working directory
  // Stepping out of the folder is what makes it removable in the next step.
  ASSERT_TRUE(dos::ChDir(".."));
  EXPECT_TRUE(dos::RemoveDir("d:\\a\\b\\c"));
  EXPECT_TRUE(dos::DeleteFile("d:\\FILE"));
  EXPECT_FALSE(dos::DeleteFile("d:\\a"));  // a folder is not a file
}

// The link itself is removed even though it leads to a folder, and what it points to is left
// alone. Following it would delete outside the drive.
TEST(DosFolders, DeletingALinkKeepsItsTarget) {
  Sandbox sb;
  std::string d = sb.drivePath('d');
  Sandbox::writeFile(sb.root() + "/outside/keep.txt", "keep");
  symlink((sb.root() + "/outside").c_str(), (d + "/link").c_str());
  EXPECT_TRUE(dos::DeleteFile("d:\\link"));
  EXPECT_FALSE(Sandbox::exists(d + "/link"));
  EXPECT_EQ(Sandbox::readFile(sb.root() + "/outside/keep.txt"), "keep");
}

// Free space is the capacity less what the files in the folder take: 10000 - 3000 = 7000. DiskFree
// counts drives from 1 for a:.
TEST(DosSpace, CapacityDriveFillsUp) {
  Sandbox sb;
  std::string a = sb.root() + "/floppy";
  sb.setDrive('a', a, 10000);
  Sandbox::writeFile(a + "/old.bin", std::string(3000, 'o'));
  EXPECT_EQ(dos::DiskFree(1), 7000);
  dos::File f;
  ASSERT_EQ(f.open(a + "/new.bin", dos::File::Mode::Create), 0);
  std::string chunk(4000, 'n');
  EXPECT_EQ(f.write(chunk.data(), chunk.size()), 0);
  // Only 3000 bytes are left for these 4000. The write is refused as a whole, so the file stays at
  // 4000 bytes and no part of the chunk is kept.
  EXPECT_EQ(f.write(chunk.data(), chunk.size()), dos::errDiskFull);
  EXPECT_EQ(f.size(), 4000);
  f.close();
  EXPECT_EQ(dos::DiskFree(1), 3000);
  // Re-creating a file gives its old bytes back first.
  ASSERT_EQ(f.open(a + "/new.bin", dos::File::Mode::Create), 0);
  // The 4000 old bytes are free again, which makes 7000, so 6900 fit and leave 100. Deleting
  // old.bin then adds 3000, giving 3100.
  EXPECT_EQ(f.write(std::string(6900, 'x').data(), 6900), 0);
  f.close();
  EXPECT_TRUE(dos::DeleteFile("a:\\old.bin"));
  EXPECT_EQ(dos::DiskFree(1), 3100);
}

// CreateNew must fail on any name already taken, links included. The dangling link is the hard
// case: its target does not exist, and an open that followed it would create a file outside the
// drive.
TEST(DosFiles, CreateNewMakesOnlyAFreshFile) {
  Sandbox sb;
  std::string d = sb.drivePath('d');
  Sandbox::writeFile(d + "/old.txt", "old");
  Sandbox::writeFile(sb.root() + "/outside/victim.txt", "victim");
  symlink((sb.root() + "/outside/victim.txt").c_str(), (d + "/to_file").c_str());
  symlink((sb.root() + "/outside/absent.txt").c_str(), (d + "/dangling").c_str());
  for (const char* name : {"old.txt", "to_file", "dangling"}) {
    SCOPED_TRACE(name);
    dos::File f;
    EXPECT_EQ(f.open(d + "/" + name, dos::File::Mode::CreateNew), dos::errFileExists);
    // After a failed open the object holds no file.
    EXPECT_FALSE(f.isOpen());
  }
  EXPECT_EQ(Sandbox::readFile(d + "/old.txt"), "old");
  EXPECT_EQ(Sandbox::readFile(sb.root() + "/outside/victim.txt"), "victim");
  EXPECT_FALSE(Sandbox::exists(sb.root() + "/outside/absent.txt"));

  dos::File f;
  // The mode is set at creation, so the file is never readable by others for a moment. An ordinary
  // umask takes nothing away from 0600, so the exact bits can be checked below.
  ASSERT_EQ(f.open(d + "/new.txt", dos::File::Mode::CreateNew, 0600), 0);
  EXPECT_EQ(f.write("abc", 3), 0);
  char back[3] = {};
  EXPECT_EQ(f.pread(back, 3, 0), 3);  // read-write, for a mapping
  EXPECT_EQ(std::string(back, 3), "abc");
  EXPECT_EQ(f.close(), 0);
  struct stat st;
  // Uses lstat so that the entry itself is examined and not something it might link to.
  ASSERT_EQ(lstat((d + "/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The file is made relative to the open descriptor. The path given beside it leads through a link
// to another folder by now, and the new file must still land in the folder that was opened.
TEST(DosFiles, OpenAtStaysInTheFolderItWasGiven) {
  Sandbox sb;
  std::string d = sb.drivePath('d');
  Sandbox::makeDirs(d + "/sub");
  Sandbox::makeDirs(sb.root() + "/outside");
  int dirFd = open((d + "/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  // The path text now leads elsewhere; the descriptor does not.
  ASSERT_EQ(rename((d + "/sub").c_str(), (d + "/real").c_str()), 0);
  ASSERT_EQ(symlink((sb.root() + "/outside").c_str(), (d + "/sub").c_str()), 0);
  dos::File f;
  ASSERT_EQ(f.openAt(dirFd, "x.txt", d + "/sub/x.txt", dos::File::Mode::CreateNew), 0);
  EXPECT_EQ(f.write("x", 1), 0);
  EXPECT_EQ(f.close(), 0);
  // Works on the same descriptor again: closing the File does not close the folder, which stays
  // the caller's to close. The name is taken by now, so CreateNew refuses.
  EXPECT_EQ(f.openAt(dirFd, "x.txt", d + "/sub/x.txt", dos::File::Mode::CreateNew), dos::errFileExists);
  close(dirFd);
  EXPECT_EQ(Sandbox::readFile(d + "/real/x.txt"), "x");
  EXPECT_FALSE(Sandbox::exists(sb.root() + "/outside/x.txt"));
}

// Files opened with CreateNew count against the capacity as those opened with Create do: 6000 of
// 10000 fit, the next 6000 do not, and 4000 stay free.
TEST(DosSpace, CreateNewCountsOnACapacityDrive) {
  Sandbox sb;
  std::string a = sb.root() + "/floppy";
  sb.setDrive('a', a, 10000);
  dos::File f;
  ASSERT_EQ(f.open(a + "/new.bin", dos::File::Mode::CreateNew), 0);
  EXPECT_EQ(f.write(std::string(6000, 'n').data(), 6000), 0);
  EXPECT_EQ(f.write(std::string(6000, 'n').data(), 6000), dos::errDiskFull);
  f.close();
  EXPECT_EQ(dos::DiskFree(1), 4000);
}

// An unusable drive gives -1, which keeps it apart from a full one with 0 bytes left. The number
// is the letter's place in the alphabet: 1 is a:, 4 is d:, 17 is q:.
TEST(DosSpace, UnusableDrives) {
  Sandbox sb;
  EXPECT_EQ(dos::DiskFree(17), -1);  // q: not configured
  sb.setDrive('a', sb.root() + "/gone", 100, false);
  EXPECT_EQ(dos::DiskFree(1), -1);
  EXPECT_GT(dos::DiskFree(4), 0);  // d: is a real folder
}

// A path that starts with "/" is taken letter for letter. With both Work and work present, a DOS
// path to either would name nothing, yet the host path still reaches exactly one, and its last
// part need not exist.
TEST(DosDrives, HostPathsAreTakenAsWritten) {
  Sandbox sb;
  std::string d = sb.drivePath('d');
  Sandbox::makeDirs(d + "/Work");
  Sandbox::makeDirs(d + "/work");
  auto h = dos::toHost(d + "/work/x");
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(h.path, d + "/work/x");
  EXPECT_EQ(h.drive, 'd');
  EXPECT_TRUE(dos::ChDir(d + "/Work"));
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\Work");
}

// Here host holds the raw bytes of a file name and shown the UTF-8 text expected for it.
struct ShownCase {
  const char* name;
  std::string host;
  std::string shown;
};

void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

class DosShownName : public ::testing::TestWithParam<ShownCase> {};

// The choice is made for the whole name, not byte by byte. Valid UTF-8 passes unchanged; otherwise
// each byte is read as Windows-1252, so a lone 0x80 becomes the euro sign, E2 82 AC. Overlong
// forms and sequences cut short count as invalid: "ab" with E2 82 after it turns into "ab" and two
// separate characters.
TEST_P(DosShownName, IsUtf8AsItIsElseWindows1252) {
  EXPECT_EQ(dos::shownName(GetParam().host), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DosShownName,
    ::testing::Values(ShownCase{"Ascii", "readme.txt", "readme.txt"},
                      ShownCase{"Utf8Kept", "caf\xC3\xA9", "caf\xC3\xA9"},
                      ShownCase{"Latin1Letter", "caf\xE9", "caf\xC3\xA9"},
                      ShownCase{"EuroSign", "\x80uro", "\xE2\x82\xACuro"},
                      ShownCase{"UnassignedByteKeepsItsCode", "a\x81", "a\xC2\x81"},
                      // One bad byte makes the whole name Windows-1252.
                      ShownCase{"Utf8BesideABadByte", "\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"},
                      ShownCase{"OverlongForm", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
                      ShownCase{"CutSequence", "ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A"}),
    [](const auto& info) { return std::string(info.param.name); });

// A host name that is not UTF-8 is shown converted, and that shown name must lead back to the
// original bytes. The lookup therefore has to compare shown names, as the converted text exists
// nowhere on disk.
TEST(DosDrives, NamesThatAreNotUtf8AreShownAndLeadBackToTheirHostNames) {
  Sandbox sb;
  const std::string d = sb.drivePath('d');
  Sandbox::makeDirs(d + "/Caf\xE9/sub");
  Sandbox::writeFile(d + "/Caf\xE9/\x80uro.zip", "x");

  auto top = listAll("d:\\*.*", dos::faDirectory);
  EXPECT_TRUE(listed(top, "Caf\xC3\xA9"));
  EXPECT_EQ(listAll("d:\\caf\xC3\xA9\\*.zip", 0), (std::vector<std::pair<std::string, int>>{
                                                      {"\xE2\x82\xACuro.zip", dos::faArchive}}));
  // Found again in any letter case, Unicode's rules for the accented one.
  auto h = dos::toHost("d:\\CAF\xC3\x89\\\xE2\x82\xAC" "URO.ZIP");
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(h.path, d + "/Caf\xE9/\x80uro.zip");
  EXPECT_TRUE(dos::FileExists("d:\\caf\xC3\xA9\\\xE2\x82\xACuro.zip"));
  EXPECT_TRUE(dos::FileExists("d:\\caf\xC3\xA9\\\xE2\x82\xAC*.zip"));
  EXPECT_EQ(dos::toDos(d + "/Caf\xE9/sub"), "d:\\Caf\xC3\xA9\\sub");

  ASSERT_TRUE(dos::ChDir("d:\\caf\xC3\xA9\\sub"));
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\Caf\xC3\xA9\\sub");
  EXPECT_EQ(hostCwd(), d + "/Caf\xE9/sub");
  // The text from GetCurrentDir can be fed back to ChDir, even with a converted name in it.
  ASSERT_TRUE(dos::ChDir(dos::GetCurrentDir() + "\\.."));
  EXPECT_EQ(hostCwd(), d + "/Caf\xE9");
}

// One host name has the byte E9, the other the UTF-8 pair C3 A9, and both are shown with the same
// accented letter. A DOS path cannot tell them apart, so it names neither, just as with names that
// differ only in case, and nothing is deleted.
TEST(DosDrives, TwoHostNamesThatShowAlikeNameNothing) {
  Sandbox sb;
  const std::string d = sb.drivePath('d');
  Sandbox::writeFile(d + "/caf\xE9/a.zip", "1");
  Sandbox::writeFile(d + "/caf\xC3\xA9/b.zip", "2");
  Sandbox::writeFile(d + "/x/r\xE9sum\xE9.zip", "1");
  Sandbox::writeFile(d + "/x/r\xC3\xA9sum\xC3\xA9.zip", "2");

  EXPECT_FALSE(dos::toHost("d:\\caf\xC3\xA9\\b.zip").ok);
  EXPECT_FALSE(dos::ChDir("d:\\caf\xC3\xA9"));
  EXPECT_FALSE(dos::FileExists("d:\\x\\r\xC3\xA9sum\xC3\xA9.zip"));
  EXPECT_FALSE(dos::DeleteFile("d:\\x\\r\xC3\xA9sum\xC3\xA9.zip"));
  EXPECT_TRUE(Sandbox::exists(d + "/x/r\xE9sum\xE9.zip"));
  EXPECT_TRUE(Sandbox::exists(d + "/x/r\xC3\xA9sum\xC3\xA9.zip"));
  // A listing still shows both.
  EXPECT_EQ(listAll("d:\\x\\*.zip", 0).size(), 2u);
}
