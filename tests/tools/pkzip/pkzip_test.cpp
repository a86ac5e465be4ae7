// pkzip.exe run as the jobs run it: a child process in a sandbox, its
// archives checked by reading them back and by the peer tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "pkzip_support.h"
#include "platform/dos/progress.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using pkzip_test::CentralDirectory;
using pkzip_test::havePeer;
using pkzip_test::pkzip;
using pkzip_test::readCentral;
using pkzip_test::run;
using tavro_test::Sandbox;

namespace {

// Keeps the order of the records, because the option tests compare archive order as well as names.
std::vector<std::string> namesOf(const CentralDirectory& cd) {
  std::vector<std::string> v;
  for (auto& r : cd.records) v.push_back(r.name);
  return v;
}

// Works on a copy, so expectSameTree can still walk its own list after the comparison.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Compares two trees: the same names, kinds and bytes.
void expectSameTree(const std::string& want, const std::string& got) {
  std::vector<std::string> a, b;
  for (auto& e : fs::recursive_directory_iterator(want)) a.push_back(fs::relative(e.path(), want).string());
  for (auto& e : fs::recursive_directory_iterator(got)) b.push_back(fs::relative(e.path(), got).string());
  // Folder iteration has no fixed order, hence the sorting. A failed ASSERT leaves only this
  // function, so the loop below can count on every name being in both trees, but the calling test
  // goes on.
  ASSERT_EQ(sorted(a), sorted(b));
  for (auto& rel : a) {
    fs::path pa = fs::path(want) / rel, pb = fs::path(got) / rel;
    // Links are tested for first because is_regular_file follows them: the other way round, a link
    // to a file would be compared by the bytes it leads to and a copy in its place would pass.
    if (fs::is_symlink(pa)) {
      ASSERT_TRUE(fs::is_symlink(pb)) << rel;
      EXPECT_EQ(fs::read_symlink(pa), fs::read_symlink(pb)) << rel;
    } else if (fs::is_regular_file(pa)) {
      EXPECT_EQ(Sandbox::readFile(pa), Sandbox::readFile(pb)) << rel;
    }
  }
}

// Gives each test a sandbox with its own c: and d: drives. The tool is mostly handed DOS paths,
// while c_ and d_ are the host folders behind those drives, through which a test prepares files
// and looks at results.
class PkzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = sb_.drivePath('c');
    d_ = sb_.drivePath('d');
  }
  // c:\src with two files, a folder and a folder in that.
  void smallTree() {
    Sandbox::writeFile(c_ + "/src/a.txt", "alpha alpha alpha alpha\n");
    Sandbox::writeFile(c_ + "/src/b.dat", "bravo");
    Sandbox::writeFile(c_ + "/src/sub/c.txt", "charlie");
    Sandbox::writeFile(c_ + "/src/sub/deep/d.txt", "delta");
  }
  Sandbox sb_;
  std::string c_, d_;
};

// ---------------------------------------------------------------- command lines

struct LineCase {
  // Also becomes the name of the test, so it has to be unique and made of letters, digits and
  // underscores.
  const char* label;
  std::vector<std::string> args;  // between the zip file and the filespecs
  std::string filespec;
  // Anything but 0 also means that no archive may be left behind.
  int status;
  std::vector<std::string> names;  // in archive order
};

// Found by GoogleTest through the argument's type; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class PkzipLineTest : public PkzipTest, public ::testing::WithParamInterface<LineCase> {};

// Runs one command line over smallTree and compares the stored names in order. The working folder
// is c_, which is what gives the relative filespec "src\*.*" its meaning.
TEST_P(PkzipLineTest, StoresTheNamesTheOptionsAskFor) {
  smallTree();
  const LineCase& c = GetParam();
  // The options go first on the command line, then the archive, then the filespec.
  std::vector<std::string> args = c.args;
  args.push_back("d:\\out.zip");
  args.push_back(c.filespec);
  auto r = run(pkzip(), args, c_);
  ASSERT_EQ(r.status, c.status) << r.out << r.err;
  if (c.status != 0) {
    EXPECT_FALSE(Sandbox::exists(d_ + "/out.zip"));
    return;
  }
  CentralDirectory cd = readCentral(d_ + "/out.zip");
  ASSERT_TRUE(cd.ok);
  EXPECT_EQ(namesOf(cd), c.names);
}

// Names are relative to the folder in the filespec, so "src" itself does not appear. Folders have
// entries of their own, ending in a slash and standing before what they contain.
const std::vector<std::string> kAllWithPaths = {"a.txt", "b.dat", "sub/", "sub/c.txt", "sub/deep/", "sub/deep/d.txt"};

// The masked recursion case keeps "sub/" and "sub/deep/" although neither matches *.txt, and drops
// only b.dat. With c:\SRC\sub\*.* the names start below sub, giving "deep/d.txt". The failures use
// two statuses: 3 for a bad option, 2 when there is nothing to zip.
INSTANTIATE_TEST_SUITE_P(
    Options, PkzipLineTest,
    ::testing::Values(
        LineCase{"PathsAndRecursion", {"-p", "-r"}, "c:\\src\\*.*", 0, kAllWithPaths},
        LineCase{"JoinedOptions", {"-pr"}, "c:\\src\\*.*", 0, kAllWithPaths},
        LineCase{"CapitalsAndDashes", {"-P-R"}, "c:\\src\\*.*", 0, kAllWithPaths},
        LineCase{"OptionsInEitherOrder", {"-r", "-p"}, "c:\\src\\*.*", 0, kAllWithPaths},
        LineCase{"RecursionWithoutPaths", {"-r"}, "c:\\src\\*.*", 0, {"a.txt", "b.dat", "c.txt", "d.txt"}},
        LineCase{"PathsWithoutRecursion", {"-p"}, "c:\\src\\*.*", 0, {"a.txt", "b.dat"}},
        LineCase{"NoOptions", {}, "c:\\src\\*.*", 0, {"a.txt", "b.dat"}},
        LineCase{"RecursionMatchesTheMaskInSubfolders", {"-p", "-r"}, "c:\\src\\*.txt", 0,
                 {"a.txt", "sub/", "sub/c.txt", "sub/deep/", "sub/deep/d.txt"}},
        LineCase{"FolderInOtherCase", {"-p", "-r"}, "c:\\SRC\\sub\\*.*", 0, {"c.txt", "deep/", "deep/d.txt"}},
        LineCase{"NameInOtherCase", {}, "c:\\src\\A.TXT", 0, {"a.txt"}},
        LineCase{"QuestionMark", {}, "c:\\src\\?.dat", 0, {"b.dat"}},
        LineCase{"BareFolder", {"-p", "-r"}, "c:\\src", 0, kAllWithPaths},
        LineCase{"RelativeFolder", {"-p", "-r"}, "src\\*.*", 0, kAllWithPaths},
        LineCase{"RootedFolder", {"-p", "-r"}, "\\src\\*.*", 0, kAllWithPaths},
        LineCase{"UnknownOption", {"-x"}, "c:\\src\\*.*", 3, {}},
        LineCase{"NothingMatches", {}, "c:\\src\\*.none", 2, {}},
        LineCase{"UnknownDrive", {}, "q:\\src\\*.*", 2, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PkzipTest, TakesHostPathsAndAddsTheZipExtension) {
  smallTree();
  // The archive is named without an extension here and looked for as host.zip below.
  auto r = run(pkzip(), {"-p", "-r", d_ + "/host", c_ + "/src/*.*"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(namesOf(readCentral(d_ + "/host.zip")), kAllWithPaths);
}

TEST_F(PkzipTest, BadCommandLinesAreUsageErrors) {
  // In turn: nothing at all, an option alone, an archive without a filespec, and a wildcard in the
  // archive's name.
  for (auto args : std::vector<std::vector<std::string>>{{}, {"-p"}, {"d:\\x.zip"}, {"d:\\*.zip", "c:\\*.*"}}) {
    auto r = run(pkzip(), args);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_FALSE(r.err.empty());
  }
}

TEST_F(PkzipTest, SeveralFilespecsAddUpAndAMissOnlyWarns) {
  smallTree();
  // *.txt is given twice and the last filespec finds nothing. Status 1 stands for warnings: the
  // archive is still written with what was found.
  auto r = run(pkzip(), {"d:\\out.zip", "c:\\src\\*.txt", "c:\\src\\b.dat", "c:\\src\\*.txt", "c:\\nothing\\*.*"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("c:\\nothing\\*.*"), std::string::npos) << r.err;
  // The file matched twice goes in once.
  EXPECT_EQ(namesOf(readCentral(d_ + "/out.zip")), (std::vector<std::string>{"a.txt", "b.dat"}));
}

TEST_F(PkzipTest, FlatNamesThatClashAreSkippedWithAWarning) {
  Sandbox::writeFile(c_ + "/src/x.txt", "top");
  Sandbox::writeFile(c_ + "/src/sub/x.txt", "below");
  // Without -p the folders are dropped, so src/x.txt and src/sub/x.txt both want to be "x.txt".
  // One entry must remain; which of the two it is, the test leaves open.
  auto r = run(pkzip(), {"-r", "d:\\out.zip", "c:\\src\\*.*"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("x.txt"), std::string::npos);
  EXPECT_EQ(namesOf(readCentral(d_ + "/out.zip")), std::vector<std::string>{"x.txt"});
}

TEST_F(PkzipTest, SkipsWhatIsNotAFileWithAWarning) {
  Sandbox::writeFile(c_ + "/k/a.txt", "alpha");
  // Opening a fifo for reading blocks until a writer comes. A tool that tried it would hang here
  // until run's time limit, and its status would be -1 instead of 1.
  ASSERT_EQ(mkfifo((c_ + "/k/pipe").c_str(), 0644), 0);
  auto r = run(pkzip(), {"d:\\out.zip", "c:\\k\\*.*"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("pipe"), std::string::npos) << r.err;
  EXPECT_EQ(namesOf(readCentral(d_ + "/out.zip")), std::vector<std::string>{"a.txt"});
}

TEST_F(PkzipTest, NeverAddsTheArchiveToItself) {
  smallTree();
  // The old file lies in the folder being zipped and matches *.*, so it would be picked up unless
  // the tool leaves out its own target. Its content is no zip archive either, so it has to be
  // replaced rather than read.
  Sandbox::writeFile(c_ + "/src/out.zip", "an old archive");
  auto r = run(pkzip(), {"-p", "c:\\src\\out.zip", "c:\\src\\*.*"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(namesOf(readCentral(c_ + "/src/out.zip")), (std::vector<std::string>{"a.txt", "b.dat"}));
}

TEST_F(PkzipTest, PrintsALinePerFileAndASummary) {
  smallTree();
  auto r = run(pkzip(), {"-p", "-r", "d:\\out.zip", "c:\\src\\*.*"});
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.empty()) << r.err;
  // A name comes after ": " in its line. For a folder nothing may follow the name, while a file's
  // line may go on.
  for (auto& n : kAllWithPaths) EXPECT_NE(r.out.find(": " + n + (n.back() == '/' ? "\n" : "")), std::string::npos) << n;
  // Four files and the two folders sub/ and sub/deep/.
  EXPECT_NE(r.out.find("6 entries"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------- what is stored

TEST_F(PkzipTest, StoresWhatDeflateCannotShrinkAndDeflatesTheRest) {
  pkzip_test::writeText(c_ + "/k/text.txt", 200000, 1);
  pkzip_test::writeNoise(c_ + "/k/noise.bin", 200000, 2);
  Sandbox::writeFile(c_ + "/k/empty", "");
  pkzip_test::writeText(c_ + "/k/bigtext.txt", 9 << 20, 3);   // compressed in chunks
  pkzip_test::writeNoise(c_ + "/k/bignoise.bin", 5 << 20, 4);  // chunked, stored
  auto r = run(pkzip(), {"d:\\out.zip", "c:\\k\\*.*"});
  ASSERT_EQ(r.status, 0) << r.err;
  CentralDirectory cd = readCentral(d_ + "/out.zip");
  ASSERT_TRUE(cd.ok);
  std::map<std::string, int> method;
  for (auto& e : cd.records) {
    method[e.name] = e.method;
    // Stored entries have equal sizes, and deflated ones must really be smaller. An empty file has
    // nothing to gain, so it is expected among the stored.
    if (e.method == 0) {
      EXPECT_EQ(e.csize, e.usize) << e.name;
    } else {
      EXPECT_EQ(e.method, 8) << e.name;
      EXPECT_LT(e.csize, e.usize) << e.name;
    }
  }
  EXPECT_EQ(method["text.txt"], 8);
  EXPECT_EQ(method["bigtext.txt"], 8);
  EXPECT_EQ(method["noise.bin"], 0);
  EXPECT_EQ(method["bignoise.bin"], 0);
  EXPECT_EQ(method["empty"], 0);
  // A skip here comes after the checks that need no peer, and a failure in one of those still
  // makes the test fail.
  if (!havePeer("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed";
  auto t = run("unzip", {"-t", d_ + "/out.zip"});
  EXPECT_EQ(t.status, 0) << t.out;
}

TEST_F(PkzipTest, OutputIsTheSameWhateverTheThreadCount) {
  // Sizes run from 1000 to 118000 bytes. Together with the 7 MiB file below, the jobs take very
  // different times, so with several threads they can finish out of order.
  for (int i = 0; i < 40; ++i) pkzip_test::writeText(c_ + "/k/f" + std::to_string(i) + ".txt", 1000 + i * 3000, i);
  pkzip_test::writeText(c_ + "/k/sub/big.txt", 7 << 20, 99);
  pkzip_test::writeNoise(c_ + "/k/sub/noise.bin", 300000, 98);
  std::string first;
  // The first pass, on one thread, gives the reference; the others write over the same archive and
  // must match it byte for byte, order of entries included.
  for (const char* j : {"-j1", "-j2", "-j5", "-j16"}) {
    auto r = run(pkzip(), {j, "-p", "-r", "d:\\out.zip", "c:\\k\\*.*"});
    ASSERT_EQ(r.status, 0) << j << r.err;
    std::string bytes = Sandbox::readFile(d_ + "/out.zip");
    if (first.empty())
      first = bytes;
    else
      EXPECT_TRUE(bytes == first) << j << " differs from -j1";
  }
}

TEST_F(PkzipTest, KeepsUnixModesTimesAndUtf8Names) {
  Sandbox::writeFile(c_ + "/k/plain.txt", "plain");
  Sandbox::writeFile(c_ + "/k/run.sh", "#!/bin/sh\n");
  Sandbox::writeFile(c_ + "/k/locked.txt", "read only");
  Sandbox::writeFile(c_ + "/k/grüße €.txt", "utf-8 name");
  chmod((c_ + "/k/plain.txt").c_str(), 0640);
  chmod((c_ + "/k/run.sh").c_str(), 0755);
  chmod((c_ + "/k/locked.txt").c_str(), 0444);
  // The DOS fields hold local time, so the moment is built with mktime, and tm_isdst = -1 lets it
  // work out summer time. The odd second is on purpose: DOS time cannot hold it, the Unix time
  // can.
  std::tm tm{};
  tm.tm_year = 2001 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  std::time_t when = std::mktime(&tm);
  for (auto n : {"plain.txt", "run.sh", "locked.txt", "grüße €.txt"}) {
    timespec ts[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, (c_ + "/k/" + n).c_str(), ts, 0);
  }
  auto r = run(pkzip(), {"d:\\out.zip", "c:\\k\\*.*"});
  ASSERT_EQ(r.status, 0) << r.err;
  CentralDirectory cd = readCentral(d_ + "/out.zip");
  ASSERT_TRUE(cd.ok);
  std::map<std::string, std::uint32_t> mode;
  for (auto& e : cd.records) {
    EXPECT_EQ(e.madeBy >> 8, 3) << e.name;  // made on Unix
    // The upper 16 bits hold the Unix mode with its file type, the low byte the DOS attributes,
    // whose bit 0 (read-only) is checked further down.
    mode[e.name] = e.externalAttr >> 16;
    bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char ch) { return (ch & 0x80) == 0; });
    // Bit 0x800 marks a UTF-8 name. It must be set for the name with umlauts and stay clear for
    // plain ASCII ones.
    EXPECT_EQ((e.flags & 0x800) != 0, !ascii) << e.name;
    // DOS time: 04:05:06 (two-second steps), 2001-02-03.
    EXPECT_EQ(e.dosDate, ((2001 - 1980) << 9) | (2 << 5) | 3) << e.name;
    // Second 7 is stored as 7 / 2 = 3 steps, which reads back as 6; the whole field is 8192 + 160
    // + 3 = 8355.
    EXPECT_EQ(e.dosTime, (4 << 11) | (5 << 5) | 3) << e.name;
    ASSERT_EQ(e.extra.count(0x5455), 1u) << e.name;
    const std::string& ut = e.extra.at(0x5455);
    // One byte of flags and one 32-bit time: the modification time alone.
    ASSERT_EQ(ut.size(), 5u);
    std::uint32_t t = 0;
    // Goes from the last byte down because the time is little-endian, and stops at 1 to leave out
    // the flags byte. Bytes 04 03 02 01 after the flags would give 0x01020304.
    for (int k = 4; k >= 1; --k) t = (t << 8) | static_cast<unsigned char>(ut[k]);
    EXPECT_EQ(static_cast<std::time_t>(t), when) << e.name;
    EXPECT_EQ((e.externalAttr & 0x01) != 0, e.name == "locked.txt") << e.name;
  }
  // Octal: 0100000 says regular file, and 0640 is what chmod set.
  EXPECT_EQ(mode["plain.txt"], 0100640u);
  EXPECT_EQ(mode["run.sh"], 0100755u);
  EXPECT_EQ(mode["locked.txt"], 0100444u);
  EXPECT_EQ(mode.count("grüße €.txt"), 1u);

  if (!havePeer("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed";
  std::string x = sb_.root() + "/x";
  fs::create_directories(x);
  auto u = run("unzip", {"-q", d_ + "/out.zip", "-d", x});
  ASSERT_EQ(u.status, 0) << u.out << u.err;
  struct stat st;
  ASSERT_EQ(stat((x + "/grüße €.txt").c_str(), &st), 0);
  // The odd second survives, so unzip must have taken the time from the extra field and not from
  // the DOS one.
  EXPECT_EQ(st.st_mtime, when);
  ASSERT_EQ(stat((x + "/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(PkzipTest, MoreThan65535EntriesTakeZip64EndRecords) {
  // Small files in many folders: the entry count alone needs ZIP64.
  for (int d = 0; d < 66; ++d) {
    std::string folder = c_ + "/k/d" + std::to_string(d);
    Sandbox::makeDirs(folder);
    for (int i = 0; i < 1000; ++i) {
      FILE* f = std::fopen((folder + "/f" + std::to_string(i)).c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputc('x', f);
      std::fclose(f);
    }
  }
  auto r = run(pkzip(), {"-p", "-r", "d:\\many.zip", "c:\\k\\*.*"});
  ASSERT_EQ(r.status, 0) << r.err;
  CentralDirectory cd = readCentral(d_ + "/many.zip");
  ASSERT_TRUE(cd.ok);
  EXPECT_TRUE(cd.zip64);
  // 66 folders of 1000 files make 66000 entries, and the folders add 66 of their own. Either
  // number is over the 65535 that a 16-bit count can hold.
  EXPECT_EQ(cd.entries, 66066u);
  EXPECT_EQ(cd.records.size(), 66066u);
  // With no archive comment the end record is the last 22 bytes. Bytes 8 to 11 of it are two
  // 16-bit counts, the entries on this disk and in all.
  std::string bytes = Sandbox::readFile(d_ + "/many.zip");
  // The classic end record says "look at the ZIP64 one".
  EXPECT_EQ(bytes.substr(bytes.size() - 22 + 8, 4), std::string("\xff\xff\xff\xff"));
  if (!havePeer("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed";
  auto t = run("unzip", {"-tq", d_ + "/many.zip"});
  EXPECT_EQ(t.status, 0) << t.out;
}

// ---------------------------------------------------------------- peers

struct PeerCase {
  const char* tool;
  // These also have to make the tool name the entries it goes through, since the test looks for
  // the names in its output.
  std::vector<std::string> before;  // arguments before the archive
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.tool; }

class PkzipPeerTest : public PkzipTest, public ::testing::WithParamInterface<PeerCase> {};

// Puts the awkward kinds of entry into one archive: an empty file, an empty folder, non-ASCII
// names, a file of several MiB and a symbolic link. The peer must accept it and also name them, so
// an entry that it silently passed over would be noticed.
TEST_P(PkzipPeerTest, PeerToolPassesTheArchive) {
  const PeerCase& p = GetParam();
  if (!havePeer(p.tool)) GTEST_SKIP() << p.tool << " is not installed";
  pkzip_test::writeText(c_ + "/k/text.txt", 100000, 1);
  pkzip_test::writeNoise(c_ + "/k/noise.bin", 70000, 2);
  Sandbox::writeFile(c_ + "/k/empty.txt", "");
  Sandbox::makeDirs(c_ + "/k/empty folder");
  Sandbox::writeFile(c_ + "/k/ünï/cödé.txt", "names");
  pkzip_test::writeText(c_ + "/k/big/chunked.txt", 5 << 20, 3);
  symlink("../text.txt", (c_ + "/k/big/link").c_str());
  auto r = run(pkzip(), {"-p", "-r", "d:\\out.zip", "c:\\k\\*.*"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> args = p.before;
  args.push_back(d_ + "/out.zip");
  auto t = run(p.tool, args);
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  for (auto n : {"text.txt", "empty folder", "cödé.txt", "big/chunked.txt", "big/link"})
    EXPECT_NE(t.out.find(n), std::string::npos) << n << "\n" << t.out;
}

INSTANTIATE_TEST_SUITE_P(Tools, PkzipPeerTest,
                         ::testing::Values(PeerCase{"unzip", {"-t"}}, PeerCase{"bsdtar", {"-tvf"}},
                                           PeerCase{"7z", {"t", "-bb1"}}),
                         [](const auto& info) { return std::string(info.param.tool); });

TEST_F(PkzipTest, UnzipRestoresTheSameTree) {
  if (!havePeer("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed";
  pkzip_test::writeText(c_ + "/k/a/text.txt", 300000, 1);
  pkzip_test::writeNoise(c_ + "/k/a/b/noise.bin", 90000, 2);
  pkzip_test::writeText(c_ + "/k/big.txt", 6 << 20, 3);
  // *.* has to take this one too, as well as names without a dot such as "a" and "link".
  Sandbox::writeFile(c_ + "/k/.hidden", "dot file");
  Sandbox::makeDirs(c_ + "/k/a/empty");
  // The target is relative and compared as text, so the link must come back as a link and not as a
  // copy of the file.
  symlink("a/text.txt", (c_ + "/k/link").c_str());
  auto r = run(pkzip(), {"-p", "-r", "d:\\out.zip", "c:\\k\\*.*"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string x = sb_.root() + "/x";
  fs::create_directories(x);
  auto u = run("unzip", {"-q", d_ + "/out.zip", "-d", x});
  ASSERT_EQ(u.status, 0) << u.out << u.err;
  // Also covers a/empty, which holds no file and can only come back through an entry of its own.
  expectSameTree(c_ + "/k", x);
}

// ---------------------------------------------------------------- full disks and spanning

TEST_F(PkzipTest, AFullDiskWithoutSpanningFailsAndLeavesNoArchive) {
  std::string a = sb_.root() + "/floppy";
  sb_.setDrive('a', a, 64 * 1024);
  // Each file would fit the 65536-byte drive alone, but 80000 bytes of noise do not, so the disk
  // fills up while the archive is being written.
  pkzip_test::writeNoise(c_ + "/k/one.bin", 40000, 1);
  pkzip_test::writeNoise(c_ + "/k/two.bin", 40000, 2);
  auto r = run(pkzip(), {"-p", "-r", "a:\\SET.zip", "c:\\k\\*.*"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("disk is full"), std::string::npos) << r.err;
  EXPECT_FALSE(Sandbox::exists(a + "/SET.zip"));
  // Without -& the tool may not ask for another disk, even on a drive where it could.
  EXPECT_EQ(r.out.find("Insert disk"), std::string::npos);
}

TEST_F(PkzipTest, AnArchiveThatFitsNeedsNoSecondDisk) {
  std::string a = sb_.root() + "/floppy";
  sb_.setDrive('a', a, 64 * 1024);
  Sandbox::writeFile(a + "/pkunzip.exe", std::string(20000, 'x'));  // the kit's other files
  // The file already there leaves 65536 - 20000 = 45536 bytes. The 100000 bytes of text have to
  // compress to less than that for the archive to stay on one disk.
  pkzip_test::writeText(c_ + "/k/text.txt", 100000, 1);
  auto r = run(pkzip(), {"-p", "-r", "-&", "a:\\SET.zip", "c:\\k\\*.*"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Insert disk"), std::string::npos);
  std::string bytes = Sandbox::readFile(a + "/SET.zip");
  // A set that stayed on one volume carries the one-volume marker.
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK00"));
  CentralDirectory cd = readCentral(a + "/SET.zip");
  ASSERT_TRUE(cd.ok);
  EXPECT_EQ(cd.thisDisk, 0u);
  if (!havePeer("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed";
  EXPECT_EQ(run("unzip", {"-t", a + "/SET.zip"}).status, 0);
}

// Plays the user who changes diskettes. Drive a: is a host folder limited to 64 KiB; at each
// prompt the volume is moved from there to the shelf, which leaves the drive empty for the next
// one. Afterwards the shelf holds the set under the names that Info-ZIP zip looks for.
class PkzipSpanTest : public PkzipTest {
 protected:
  void SetUp() override {
    // Has to come first: it fills in c_, which the files below are written to.
    PkzipTest::SetUp();
    a_ = sb_.root() + "/floppy";
    shelf_ = sb_.root() + "/shelf";
    Sandbox::makeDirs(shelf_);
    sb_.setDrive('a', a_, 64 * 1024);
    // About 150 KiB that does not compress, in entries smaller than a volume:
    // Info-ZIP zip 3.0 cannot join an entry that runs over more than two
    // volumes (not even of its own split archives).
    for (int i = 0; i < 4; ++i) pkzip_test::writeNoise(c_ + "/k/r" + std::to_string(i) + ".bin", 38000, i);
    // With the noise this makes 4 * 38000 + 20000 = 172000 bytes, the "172 kB" that the test of
    // the figures looks for.
    pkzip_test::writeText(c_ + "/k/sub/notes.txt", 20000, 7);
  }
  // Takes the diskette out: the volume goes to the shelf as SET.z01, SET.z02 ...
  void takeOut(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "SET.z%02d", n);
    fs::rename(a_ + "/SET.zip", shelf_ + "/" + name);
  }
  // Zips c:\k onto a:, changing disks at every prompt; the last volume ends
  // on the shelf as SET.zip. Gives the prompts.
  std::vector<std::string> spanOntoDiskettes() {
    std::vector<std::string> prompts;
    // The callback runs while pkzip waits for its answer, so the old volume is gone from the drive
    // before Enter is sent.
    auto r = run(pkzip(), {"-p", "-r", "-&", "a:\\SET.zip", "c:\\k\\*.*"}, c_,
                 [&](const std::string& line) -> std::optional<std::string> {
                   // Other output lines get no reply. An Enter sent for one of them could be taken
                   // as the answer to a later prompt, before the disk was changed.
                   if (line.rfind("Insert disk", 0) != 0) return std::nullopt;
                   prompts.push_back(line);
                   // The nth prompt asks for disk n + 1 while disk n is still in the drive, so
                   // "Insert disk 2" sends a volume to SET.z01.
                   takeOut(static_cast<int>(prompts.size()));
                   return std::string("\n");
                 });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The last volume is followed by no prompt, so it is still in the drive when the tool ends.
    fs::rename(a_ + "/SET.zip", shelf_ + "/SET.zip");
    return prompts;
  }
  // Joins the set with Info-ZIP zip, tests it and compares what comes out.
  void expectZipJoinsTheSet() {
    // A skip or a failed ASSERT ends only this helper and not the test that calls it, so the tests
    // call it last.
    if (!havePeer("zip") || !havePeer("unzip")) GTEST_SKIP() << "Info-ZIP zip and unzip are not installed";
    // -s 0 turns a split set into a single archive. zip finds the .z01 and .z02 volumes beside
    // SET.zip, hence the shelf as working folder.
    auto j = run("zip", {"-s", "0", "SET.zip", "--out", "joined.zip"}, shelf_);
    ASSERT_EQ(j.status, 0) << j.out << j.err;
    auto t = run("unzip", {"-t", shelf_ + "/joined.zip"});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    std::string x = sb_.root() + "/x";
    fs::create_directories(x);
    ASSERT_EQ(run("unzip", {"-q", shelf_ + "/joined.zip", "-d", x}).status, 0);
    expectSameTree(c_ + "/k", x);
  }
  std::string a_, shelf_;
};

TEST_F(PkzipSpanTest, SpansThreeDiskettesThatZipJoins) {
  std::vector<std::string> prompts = spanOntoDiskettes();
  EXPECT_EQ(prompts, (std::vector<std::string>{"Insert disk 2 in drive A: and press Enter",
                                               "Insert disk 3 in drive A: and press Enter"}));
  for (auto n : {"SET.z01", "SET.z02", "SET.zip"})
    EXPECT_LE(fs::file_size(shelf_ + "/" + n), 64u * 1024) << n;
  // A set that really spans starts with the marker PK\x07\x08, directly followed by the first
  // entry's local header.
  EXPECT_EQ(Sandbox::readFile(shelf_ + "/SET.z01").substr(0, 8), std::string("PK\x07\x08PK\x03\x04", 8));
  CentralDirectory last = readCentral(shelf_ + "/SET.zip");
  // Disks are counted from 0, so the third one is 2. The six entries are the four noise files,
  // sub/ and sub/notes.txt.
  EXPECT_EQ(last.thisDisk, 2u);
  EXPECT_EQ(last.entries, 6u);
  expectZipJoinsTheSet();
}

// The status lines pkzip sends to a console, as the console receives them,
// while it spans c:\k onto the diskettes.
class Figures {
 public:
  // Has to be made before the tool is started, since the child gets the descriptor and its number,
  // passed in the environment, from this process. A thread of its own reads the other end, so
  // lines are collected while the test is busy inside run.
  Figures() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_), 0);
    // Both ends of the pair are close-on-exec. F_DUPFD makes a copy without that flag, on the
    // first free number from 10 up, so this end alone outlives the exec.
    toolEnd_ = ::fcntl(sv_[1], F_DUPFD, 10);  // inherited, as a console hands it over
    ::close(sv_[1]);
    ::setenv(dos::kProgressFdVariable, std::to_string(toolEnd_).c_str(), 1);
    ::setenv(dos::kProgressAfterVariable, "0", 1);
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      // read gives 0 once every copy of the tool's end is closed, in this process and in the
      // child; that is how the thread comes to stop.
      while ((n = ::read(sv_[0], buf, sizeof buf)) > 0) {
        std::lock_guard lock(m_);
        seen_.append(buf, static_cast<std::size_t>(n));
        more_.notify_all();
      }
    });
  }
  // After the run: every line seen.
  std::string end() {
    ::unsetenv(dos::kProgressFdVariable);
    ::unsetenv(dos::kProgressAfterVariable);
    ::close(toolEnd_);
    // Our copy of the tool's end must be closed before this: while it is open the reader gets no
    // end of file and the join would wait forever.
    reader_.join();
    ::close(sv_[0]);
    // The reader has ended, so no lock is needed any more.
    return seen_;
  }
  // Waits for the nth whole line holding `part` that begins after the first
  // `from` bytes; gives that line, or nothing.
  std::string lineAfter(std::size_t from, const std::string& part, int nth = 1) {
    std::unique_lock lock(m_);
    std::string found;
    // The condition scans again from `from` each time something arrives, so the count starts
    // afresh and no line is counted twice. Text without its newline yet is not looked at.
    more_.wait_for(lock, std::chrono::seconds(10), [&] {
      int count = 0;
      for (std::size_t at = from, stop; (stop = seen_.find('\n', at)) != std::string::npos; at = stop + 1) {
        const std::string line = seen_.substr(at, stop - at);
        if (line.find(part) != std::string::npos && ++count == nth) {
          found = line;
          return true;
        }
      }
      return false;
    });
    // Still empty when ten seconds went by without the line; percentOf then gives -1.
    return found;
  }
  std::size_t size() {
    std::lock_guard lock(m_);
    return seen_.size();
  }

 private:
  int sv_[2] = {-1, -1};
  int toolEnd_ = -1;
  std::mutex m_;
  std::condition_variable more_;
  std::string seen_;
  // end() has to be called before the object goes away, because destroying a thread that was not
  // joined ends the whole program.
  std::thread reader_;
};

// The percent of a status line ("disk 2, whole kit: 22%, ..."), or -1.
int percentOf(const std::string& line) {
  const std::size_t colon = line.find(": ");
  if (colon == std::string::npos) return -1;
  // atoi stops at the first character that is no digit: from "22%, ..." it gives 22.
  return std::atoi(line.c_str() + colon + 2);
}

TEST_F(PkzipSpanTest, TheFiguresNameTheDisketteBeingWritten) {
  Figures figures;
  int prompts = 0;
  auto r = run(pkzip(), {"-p", "-r", "-&", "a:\\SET.zip", "c:\\k\\*.*"}, c_,
               [&](const std::string& line) -> std::optional<std::string> {
                 if (line.rfind("Insert disk", 0) != 0) return std::nullopt;
                 takeOut(++prompts);
                 // While the next disk is asked for, the figures still name
                 // the one just written; the answer waits until they are seen.
                 if (prompts <= 2) figures.lineAfter(0, prompts == 1 ? "disk 1, whole kit: " : "disk 2, whole kit: ");
                 // If the awaited line does not come within its ten seconds, Enter is sent all the
                 // same, so the run can finish and the checks below tell what was missing.
                 return std::string("\n");
               });
  const std::string seen = figures.end();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Found at position 0: no other line may come before the first disk's figures.
  EXPECT_EQ(seen.rfind("disk 1, whole kit: ", 0), 0u) << seen;
  EXPECT_NE(seen.find("\ndisk 2, whole kit: "), std::string::npos) << seen;
  EXPECT_NE(seen.find(" of 172 kB, "), std::string::npos) << "the whole kit's bytes: " << seen;
  EXPECT_EQ(seen.substr(seen.size() - 2), "\n\n") << "an empty line takes them away";
  EXPECT_EQ(r.out.find(" left"), std::string::npos) << "no figures in the output: " << r.out;
}

// The compression runs far ahead of the diskettes: the figures count what
// is on them, so a kit with diskettes still to come is never at 100%.
TEST_F(PkzipSpanTest, TheFiguresCountWhatIsOnTheDiskettesSoFar) {
  Figures figures;
  std::vector<int> whileAsked;
  auto r = run(pkzip(), {"-p", "-r", "-&", "a:\\SET.zip", "c:\\k\\*.*"}, c_,
               [&](const std::string& line) -> std::optional<std::string> {
                 if (line.rfind("Insert disk", 0) != 0) return std::nullopt;
                 // Pushed before the wait so that the size is already the number of the disk in
                 // the drive, which takeOut needs below. The -1 is replaced once a line was seen.
                 whileAsked.push_back(-1);
                 // A line drawn while the question waits for its answer: the
                 // first one seen now may have been drawn just before it.
                 const std::string shown = figures.lineAfter(figures.size(), ", whole kit: ", 2);
                 whileAsked.back() = percentOf(shown);
                 takeOut(static_cast<int>(whileAsked.size()));
                 return std::string("\n");
               });
  const std::string seen = figures.end();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(whileAsked.size(), 2u) << "three diskettes";
  // A line that did not come in time counts as -1 and fails here. The figure must then grow from
  // one prompt to the next, as one more full diskette lies on the shelf.
  EXPECT_GT(whileAsked[0], 0) << seen;
  EXPECT_LT(whileAsked[0], whileAsked[1]) << seen;
  EXPECT_LT(whileAsked[1], 100) << "a diskette is still to come: " << seen;
}

TEST_F(PkzipSpanTest, BigFilesRunOntoTheNextDiskette) {
  // Files compressed in chunks, with their sizes in data descriptors.
  sb_.setDrive('a', a_, 3 << 20);
  // 5 MiB of noise cannot fit on a 3 MiB volume, so this one entry has to run over a change of
  // disks.
  pkzip_test::writeNoise(c_ + "/k/big.bin", 5 << 20, 11);
  pkzip_test::writeText(c_ + "/k/sub/long.txt", 6 << 20, 12);
  std::vector<std::string> prompts = spanOntoDiskettes();
  EXPECT_EQ(prompts.size(), 2u);
  CentralDirectory last = readCentral(shelf_ + "/SET.zip");
  // Counting from 0, the last disk's number equals the number of changes.
  EXPECT_EQ(last.thisDisk, prompts.size());
  expectZipJoinsTheSet();
}

TEST_F(PkzipSpanTest, TheCentralDirectoryCrossesDiskettesRecordByRecord) {
  // Removes what SetUp wrote, so that the small files below are all there is and the directory
  // makes up much of the archive.
  fs::remove_all(c_ + "/k");
  // Each name takes 60 bytes in the archive, so a central record is at least 46 + 60 = 106 bytes
  // and 700 of them at least 74200, more than one 65536-byte diskette. Wherever the directory
  // begins, it has to cross a border.
  for (int i = 0; i < 700; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "/k/a_rather_long_name_that_fills_the_central_directory_%04d.txt", i);
    Sandbox::writeFile(c_ + name, std::string(static_cast<std::size_t>(i % 50), 'x'));
  }
  std::vector<std::string> prompts = spanOntoDiskettes();
  ASSERT_EQ(prompts.size(), 2u);
  // The directory starts on an earlier volume, so readCentral gives up before the records and
  // leaves ok false. Only the fields of the end record are used here.
  CentralDirectory last = readCentral(shelf_ + "/SET.zip");
  EXPECT_EQ(last.thisDisk, 2u);
  EXPECT_LT(last.cdDisk, last.thisDisk);
  // entriesHere counts the records on the last volume alone, entries those of the whole set.
  EXPECT_GT(last.entriesHere, 0u);
  EXPECT_LT(last.entriesHere, 700u);
  EXPECT_EQ(last.entries, 700u);
  expectZipJoinsTheSet();
}

TEST_F(PkzipSpanTest, AsksAgainWhenTheDiskWasNotChanged) {
  // Counts prompts, two for each change: 1 and 3 are answered with the old disk still in, 2 and 4
  // after taking out disk 1 and disk 2.
  int asked = 0;
  auto r = run(pkzip(), {"-p", "-r", "-&", "a:\\SET.zip", "c:\\k\\*.*"}, c_,
               [&](const std::string& line) -> std::optional<std::string> {
                 if (line.rfind("Insert disk", 0) != 0) return std::nullopt;
                 // The first time for each disk the old one stays in the drive.
                 if (++asked % 2 == 0) takeOut(asked / 2);
                 return std::string("\n");
               });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(asked, 4);
  EXPECT_NE(r.err.find("still holds disk 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("still holds disk 2"), std::string::npos) << r.err;
  // Exactly full: the answer given too early neither cut the volume in the drive short nor added
  // to it.
  EXPECT_EQ(fs::file_size(shelf_ + "/SET.z01"), 64u * 1024);
  EXPECT_EQ(fs::file_size(shelf_ + "/SET.z02"), 64u * 1024);
}

TEST_F(PkzipSpanTest, NoNextDiskEndsWithAnError) {
  // Input is closed: the prompt for disk 2 gets no answer.
  auto r = run(pkzip(), {"-p", "-r", "-&", "a:\\SET.zip", "c:\\k\\*.*"}, c_);
  // Status 1 would be a mere warning. A tool that kept waiting for the disk would be killed by run
  // and give -1, which fails here too.
  EXPECT_GE(r.status, 2);
  EXPECT_NE(r.out.find("Insert disk 2 in drive A: and press Enter"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("no disk 2"), std::string::npos) << r.err;
}

}  // namespace
