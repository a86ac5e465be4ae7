// pkunzip.exe run as the jobs run it: command lines, targets, prompts, and
// archives made by the peer tools extracting to the trees they came from.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>

#include "sandbox.h"
#include "tools/zip/cp437.h"
#include "tools/zip/summary.h"
#include "unzip_helpers.h"

namespace fs = std::filesystem;
using namespace unzip_test;

namespace {

// Runs the real pkunzip executable in a throwaway sandbox and judges it from outside, by exit
// status, the text on its two streams and the tree it leaves. A test packs an archive with zip, a
// peer tool or Python's zipraw, calls unzip() with DOS style arguments, then compares the files
// with what went in. Status 0 is success, 1 a warning and 2 or more an error. The sandbox is a
// member, so a test starts with drives of its own, but rounds looped inside one test share them
// and clear the target folder first.
class PkunzipTest : public ::testing::Test {
 protected:
  tavro_test::Sandbox sb;
  std::string c() const { return sb.drivePath('c'); }

  // The program path goes in front of args, so a test lists just what a user would type. An empty
  // cwd means the root of drive C, which is therefore where files land when a test names no
  // target. The input text answers the overwrite prompts; left empty, the tool meets end of input
  // at its first question.
  RunResult unzip(const std::vector<std::string>& args, const std::string& input = "", std::string cwd = "") {
    std::vector<std::string> argv{pkunzip()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, cwd.empty() ? c() : cwd, input);
  }

  // A small archive with folders, made by Info-ZIP zip.
  void makeNested(const std::string& zipPath) {
    // Three files of 4, 4 and 5 bytes at depths 0, 1 and 2. Other tests rely on those figures: "3
    // files extracted" and "13 bytes" are expected word for word, so a change here must be carried
    // there. The archive path is put between single quotes for the shell and so must not hold one.
    std::string src = sb.root() + "/nested-src";
    writeFile(src + "/top.txt", "top\n");
    writeFile(src + "/a/mid.txt", "mid\n");
    writeFile(src + "/a/b/deep.txt", "deep\n");
    sh("zip -qr '" + zipPath + "' .", src);
  }
};

// ------------------------------------------------------------ command line

TEST_F(PkunzipTest, OptionFormsAllRecreateFoldersAndOverwrite) {
  makeNested(c() + "/kit.zip");
  // Joined or separate, in either order and in either case: all six must mean the same two
  // switches.
  const std::vector<std::vector<std::string>> forms = {
      {"-d-o"}, {"-d", "-o"}, {"-D-O"}, {"-o", "-d"}, {"-dO"}, {"-O-d"},
  };
  for (const auto& opts : forms) {
    std::string label;
    for (auto& o : opts) label += o + " ";
    SCOPED_TRACE(label);
    std::string out = c() + "/out";
    // Without this, a form that extracted nothing would pass on the files the form before it left
    // behind.
    fs::remove_all(out);
    // The old text is 4 bytes long, as is the entry's "mid\n", so a look at the size alone would
    // not show that the file has to be replaced.
    writeFile(out + "/a/mid.txt", "old\n");
    std::vector<std::string> args = opts;
    args.push_back("c:\\kit.zip");
    args.push_back("c:\\out");
    RunResult r = unzip(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(tavro_test::Sandbox::readFile(out + "/a/b/deep.txt"), "deep\n");
    EXPECT_EQ(tavro_test::Sandbox::readFile(out + "/a/mid.txt"), "mid\n");
    EXPECT_EQ(r.out.find("Overwrite"), std::string::npos) << "-o must not ask";
  }
}

TEST_F(PkunzipTest, BadCommandLinesFailWithUsage) {
  makeNested(c() + "/kit.zip");
  // A message is looked for on stderr as a part of the text, so wording around it may change. The
  // drive is typed as q: but reported as Q:, in upper case.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {
      {{}, "Usage"},
      {{"-d-x", "c:\\kit.zip"}, "Usage"},
      {{"-q", "c:\\kit.zip"}, "Unknown option: -q"},
      {{"-d", "q:\\kit.zip"}, "Q:"},                // a drive that does not exist
      {{"-d", "c:\\kit.zip", "q:\\out"}, "Q:"},
      {{"-d", "c:\\missing.zip"}, "missing.zip"},
  };
  for (const auto& cs : bad) {
    SCOPED_TRACE(cs.message);
    RunResult r = unzip(cs.args);
    EXPECT_GE(r.status, 2);
    EXPECT_NE(r.err.find(cs.message), std::string::npos) << r.err;
  }
  // The cases without a target would extract into the current folder, here the root of C, so a
  // stray top.txt there would show that a rejected command line had still been acted on.
  EXPECT_FALSE(fs::exists(c() + "/top.txt"));
}

// A file where the target folder or one above it should be: nothing is
// written, and the error names the target as it was typed.
struct FileInTheWay {
  const char* name;
  const char* target;
};
void PrintTo(const FileInTheWay& f, std::ostream* os) { *os << f.name; }

// Joins the shared fixture with a parameter, so the TEST_P body keeps unzip() and makeNested() and
// reads its case through GetParam().
class TargetNotAFolder : public PkunzipTest, public ::testing::WithParamInterface<FileInTheWay> {};

TEST_P(TargetNotAFolder, FailsBeforeWritingAndSaysWhy) {
  makeNested(c() + "/kit.zip");
  writeFile(c() + "/plain", "a file\n");
  RunResult r = unzip({"-d", "c:\\kit.zip", GetParam().target});
  EXPECT_GE(r.status, 2);
  // The whole line is matched, with its newline. For UnderAFile it must name c:\plain\out as
  // typed, though the file in the way is c:\plain.
  const std::string said = std::string("pkunzip: error: ") + GetParam().target + ": the target is not a folder\n";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  // The file in the way has to survive with its content, and top.txt must not have gone to the
  // current folder instead.
  EXPECT_EQ(tavro_test::Sandbox::readFile(c() + "/plain"), "a file\n");
  EXPECT_FALSE(fs::exists(c() + "/top.txt"));
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetNotAFolder,
                         ::testing::Values(FileInTheWay{"IsAFile", "c:\\plain"},
                                           FileInTheWay{"UnderAFile", "c:\\plain\\out"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PkunzipTest, FlatWithoutDAndTreeWithD) {
  makeNested(c() + "/kit.zip");
  // The absent list does half the work: a flat run must not make folder a as well, and a run with
  // -d must not leave a second copy of mid.txt at the top.
  struct Case {
    std::vector<std::string> opts;
    std::vector<std::string> present, absent;
  } cases[] = {
      {{"-o"}, {"top.txt", "mid.txt", "deep.txt"}, {"a", "a/b"}},
      {{"-d", "-o"}, {"top.txt", "a/mid.txt", "a/b/deep.txt"}, {"mid.txt", "deep.txt"}},
  };
  for (const auto& cs : cases) {
    // The number of options is enough to tell the rounds apart in a failure: 1 is the flat run, 2
    // the one with folders.
    SCOPED_TRACE(cs.opts.size());
    std::string out = c() + "/out";
    fs::remove_all(out);
    auto args = cs.opts;
    args.insert(args.end(), {"c:\\kit.zip", "c:\\out"});
    RunResult r = unzip(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (auto& p : cs.present) EXPECT_TRUE(fs::exists(out + "/" + p)) << p;
    for (auto& p : cs.absent) EXPECT_FALSE(fs::exists(out + "/" + p)) << p;
    // One line per file and a summary.
    EXPECT_NE(r.out.find("3 files extracted"), std::string::npos) << r.out;
  }
}

// The closing line the unzip job reads its figures from: the files and
// their bytes (4 + 4 + 5), as its man page gives it.
// A directory of thousands of records is read in slices on every core:
// each entry keeps its own name, data, time and mode, and its place in the
// archive's order, in which pkunzip tells them.
TEST_F(PkunzipTest, ManyEntriesKeepTheirOwnNamesDataTimesModesAndOrder) {
  // Everything about an entry follows from its index, so one that took a neighbour's data or time
  // is found out. Entry 7 is d0/f9992.txt with data "7;7;7;", mode 0640 and time 1000000259. With
  // 2600 entries the number in the name runs from 9999 down to 7400 and keeps its four digits.
  constexpr int kEntries = 2600;
  // Names run backwards, so no sorting can pass for the archive's order.
  python("zipraw('many.zip', [dict(name=b'd%d/f%04d.txt' % (i % 7, 9999 - i), data=b'%d;' % i * (i % 5 + 1),"
         " made_by=0x0314, ext_attr=(0o100000 | (0o644, 0o600, 0o755, 0o640)[i % 4]) << 16,"
         " extra=struct.pack('<HHBi', 0x5455, 5, 1, 1000000000 + 37 * i)) for i in range(" +
             std::to_string(kEntries) + ")])\n",
         c());
  RunResult r = unzip({"-d", "c:\\many.zip", "c:\\out"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Tree tree = readTree(c() + "/out");
  const unsigned modes[] = {0644, 0600, 0755, 0640};
  // Where the line of the entry before was found. Each search starts here, so a name printed too
  // early is not found and the order is proved without collecting the lines.
  std::size_t told = 0;
  for (int i = 0; i < kEntries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%d/f%04d.txt", i % 7, 9999 - i);
    std::string data;
    for (int k = 0; k < i % 5 + 1; ++k) data += std::to_string(i) + ";";
    const auto it = tree.find(name);
    ASSERT_NE(it, tree.end()) << name;
    EXPECT_EQ(it->second.content, data) << name;
    // Compared exactly, not within two seconds: the extra field holds whole seconds, and odd
    // values such as 1000000037 for entry 1 cannot be stored in a DOS time.
    EXPECT_EQ(it->second.mtime, 1000000000 + 37 * i) << name;
    EXPECT_EQ(it->second.mode & 07777, modes[i % 4]) << name;
    // The colon and space before the name and the newline after it tie the match to a complete
    // name at the end of a line.
    const std::size_t at = r.out.find(std::string(": ") + name + "\n", told);
    ASSERT_NE(at, std::string::npos) << name << " not told after the entry before it";
    told = at;
  }
}

TEST_F(PkunzipTest, LastLineIsTheSummaryWithFilesAndBytes) {
  makeNested(c() + "/kit.zip");
  RunResult r = unzip({"-d-o", "c:\\kit.zip", "c:\\out"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  // The search starts at size - 2 to step over the newline that ends the output, and so finds the
  // one before the last line. If there is no other, npos + 1 wraps to 0 and the whole output is
  // taken.
  const std::size_t from = r.out.rfind('\n', r.out.size() - 2) + 1;
  EXPECT_EQ(r.out.substr(from), "3 files extracted from c:\\kit.zip: 3 written, 0 kept, 13 bytes\n");
}

// Any name may lie in a shared folder, and a wildcard (as the kit's
// ribbo.bat gives) matches it: the archive's own name is shown as entry
// names are, and its summary line still gives the run's own figures, not
// the ones the name seems to hold.
TEST_F(PkunzipTest, AnArchivesOwnNameIsShownPrintableAndItsSummaryStillReads) {
  tavro_test::Sandbox::makeDirs(c() + "/kits");
  // The name holds an escape and a bell byte, then text in the form of a summary's figures. It
  // claims 9 bytes where the run really extracts 13, so the two cannot be mixed up unnoticed.
  makeNested(c() + "/kits/e\x1b[31mred\x07: 3 written, 0 kept, 9 bytes.zip");
  RunResult r = unzip({"-d-o", "c:\\kits\\*.zip", "c:\\out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find_first_of("\x1b\x07"), std::string::npos) << r.out;
  // The form expected in the output: each control byte becomes four printable characters, a
  // backslash, an x and two hex digits. The doubled backslashes here are single ones in the
  // string.
  const std::string shown = "c:\\kits\\e\\x1b[31mred\\x07: 3 written, 0 kept, 9 bytes.zip";
  EXPECT_NE(r.out.find("Searching ZIP: " + shown + "\n"), std::string::npos) << r.out;
  const std::size_t from = r.out.rfind('\n', r.out.size() - 2) + 1;
  // The final newline is cut off, as readSummaryLine is given the line alone.
  const std::string last = r.out.substr(from, r.out.size() - from - 1);
  EXPECT_EQ(last, "3 files extracted from " + shown + ": 3 written, 0 kept, 13 bytes");
  const std::optional<tavrozip::Summary> figures = tavrozip::readSummaryLine(last);
  ASSERT_TRUE(figures) << last;
  EXPECT_EQ(figures->written, 3u);
  // A reader that took the first figures in the line would return 9, from the archive's name. 13
  // shows that it used those after the name.
  EXPECT_EQ(figures->bytes, 13u);
}

TEST_F(PkunzipTest, TargetDefaultsToCurrentFolderAndIsCreated) {
  makeNested(c() + "/kit.zip");
  // The folder must exist before the run, because the child process is started in it. The next
  // command, by contrast, names three levels that have to be created.
  tavro_test::Sandbox::makeDirs(c() + "/here");
  RunResult r = unzip({"-d", "c:\\kit.zip"}, "", c() + "/here");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(c() + "/here/a/b/deep.txt"));

  r = unzip({"-d-o", "c:\\kit.zip", "d:\\new\\deeper\\class"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(sb.drivePath('d') + "/new/deeper/class/a/b/deep.txt"));

  // Host paths beginning with '/' work as well.
  r = unzip({"-d-o", c() + "/kit.zip", sb.root() + "/hostout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(sb.root() + "/hostout/a/mid.txt"));
}

TEST_F(PkunzipTest, WildcardZipspecsUnzipEveryMatch) {
  std::string kits = c() + "/kits";
  tavro_test::Sandbox::makeDirs(kits);
  // Each archive holds one file named after itself, so the names in the target tell which archives
  // were matched. The mixed case lets the patterns show that letters match in either case.
  for (auto name : {"ONE", "two", "Three"}) {
    std::string src = sb.root() + "/src-" + name;
    writeFile(src + "/" + name + ".txt", name);
    sh("zip -q '" + kits + "/" + name + ".zip' " + name + ".txt", src);
  }
  // Not an archive, so trying it would fail the run. The case with a bare * expects status 0 and
  // thereby shows that ".zip" is added to a wildcard too and this file is passed over.
  writeFile(kits + "/notes.txt", "not a zip");
  struct Case {
    const char* zipspec;
    int status;
    std::vector<std::string> files;
  } cases[] = {
      {"c:\\kits\\*.zip", 0, {"ONE.txt", "two.txt", "Three.txt"}},
      {"c:\\KITS\\t*.ZIP", 0, {"two.txt", "Three.txt"}},
      {"c:\\kits\\one", 0, {"ONE.txt"}},  // no extension: ".zip" is added
      {"c:\\kits\\*", 0, {"ONE.txt", "two.txt", "Three.txt"}},
      {"c:\\kits\\none*.zip", 2, {}},
      {"q:\\kits\\*.zip", 2, {}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.zipspec);
    std::string out = c() + "/out";
    fs::remove_all(out);
    RunResult r = unzip({"-o", cs.zipspec, "c:\\out"});
    if (cs.status == 0)
      EXPECT_EQ(r.status, 0) << r.err;
    else
      EXPECT_GE(r.status, cs.status) << r.out;
    // The count and the test for each name together demand exactly the listed files; the names
    // alone would let an extra archive go unnoticed. The target may be missing when nothing
    // matched, and directory_iterator would throw on it.
    std::size_t count = 0;
    if (fs::exists(out))
      for ([[maybe_unused]] auto& e : fs::directory_iterator(out)) ++count;
    EXPECT_EQ(count, cs.files.size());
    for (auto& f : cs.files) EXPECT_TRUE(fs::exists(out + "/" + f)) << f;
    if (cs.status) {
      EXPECT_FALSE(r.err.empty());
    }
  }
}

TEST_F(PkunzipTest, AFailingRunEndsWithItsError) {
  // Tavro reports the last line a tool wrote; with stdout and stderr in one
  // pipe, that must be the error, whatever came after the broken archive.
  std::string kits = c() + "/kits";
  writeFile(kits + "/bad.zip", "this is not a zip archive");
  writeFile(sb.root() + "/src/good.txt", "good");
  sh("zip -q '" + kits + "/good.zip' good.txt", sb.root() + "/src");
  for (const char* zipspec : {"c:\\kits\\*.zip", "c:\\kits\\bad.zip"}) {
    SCOPED_TRACE(zipspec);
    // The shell is here for 2>&1: r.out then holds both streams in the order they were written,
    // which two separate pipes could not show.
    RunResult r = run({"/bin/sh", "-c", "'" + pkunzip() + "' -o '" + zipspec + "' c:\\out 2>&1"}, c());
    EXPECT_GE(r.status, 2);
    std::string text = r.out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // With a single line of output rfind gives npos, and npos + 1 is 0, so that line is taken
    // whole.
    std::string last = text.substr(text.rfind('\n') + 1);
    // rfind with position 0 can match at the very start only, so this asks whether the line begins
    // with the prefix.
    EXPECT_EQ(last.rfind("pkunzip: error: ", 0), 0u) << r.out;
    EXPECT_NE(last.find("bad.zip"), std::string::npos) << r.out;
  }
}

// Anyone may leave a FIFO in a shared folder: opening it must not wait for
// a writer, whether it is named or matched.
struct FifoCase {
  const char* label;
  const char* zipspec;
  const char* link;  // a link to the FIFO under this name, or nullptr
};
void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.label; }

class PkunzipFifo : public PkunzipTest, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(PkunzipFifo, AFifoIsNoArchiveAndNeverBlocks) {
  const FifoCase& fc = GetParam();
  const std::string kits = c() + "/kits";
  tavro_test::Sandbox::makeDirs(kits);
  writeFile(sb.root() + "/src/good.txt", "good");
  sh("zip -q '" + kits + "/good.zip' good.txt", sb.root() + "/src");
  // No process opens the FIFO for writing, so a plain open for reading would wait without end.
  ASSERT_EQ(::mkfifo((kits + "/fifo.zip").c_str(), 0644), 0);
  if (fc.link) {
    ASSERT_EQ(::symlink((kits + "/fifo.zip").c_str(), (kits + "/" + fc.link).c_str()), 0);
  }

  // Bounded only so that a hang fails here rather than at CTest's timeout.
  RunResult r = run({"/usr/bin/timeout", "-s", "KILL", "60", pkunzip(), "-o", fc.zipspec, "c:\\out"}, c());

  EXPECT_GE(r.status, 2) << r.err;
  // timeout sends SIGKILL after 60 seconds and the status is then 137. That is also at least 2, so
  // the check above would take a hang for a proper error if this one were not here.
  EXPECT_NE(r.status, 128 + SIGKILL) << "blocked on the FIFO";
  EXPECT_NE(r.err.find(" is not a file"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Fifos, PkunzipFifo,
                         ::testing::Values(FifoCase{"Named", "c:\\kits\\fifo.zip", nullptr},
                                           FifoCase{"ThroughALink", "c:\\kits\\door.zip", "door.zip"},
                                           FifoCase{"MatchedByAWildcard", "c:\\kits\\*.zip", nullptr}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PkunzipTest, FilespecsPickEntries) {
  std::string src = sb.root() + "/src";
  writeFile(src + "/a.txt", "a");
  writeFile(src + "/b.doc", "b");
  writeFile(src + "/sub/c.txt", "c");
  writeFile(src + "/sub/d.doc", "d");
  sh("zip -qr '" + c() + "/kit.zip' .", src);
  // A pattern without a folder also picks files below the top, as *.txt does sub/c.txt. A
  // backslash in a pattern matches the slash in the stored name, and case does not count, so B.DOC
  // finds b.doc.
  struct Case {
    std::vector<std::string> specs;
    std::vector<std::string> files;
  } cases[] = {
      {{"*.txt"}, {"a.txt", "sub/c.txt"}},
      {{"*.doc", "a.*"}, {"a.txt", "b.doc", "sub/d.doc"}},
      {{"sub\\*.*"}, {"sub/c.txt", "sub/d.doc"}},
      {{"B.DOC"}, {"b.doc"}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.specs[0]);
    std::string out = c() + "/out";
    fs::remove_all(out);
    std::vector<std::string> args{"-d-o", "c:\\kit.zip", "c:\\out"};
    args.insert(args.end(), cs.specs.begin(), cs.specs.end());
    RunResult r = unzip(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    for (auto& [rel, e] : readTree(out))
      if (e.type == 'f') got.push_back(rel);
    auto want = cs.files;
    // The tree is walked in name order, so the expected names are put in that order before the
    // lists are compared.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// A pattern that picks nothing has not done what was asked: an error naming
// it, whatever the other patterns did. A destination holding a wildcard is
// read as such a pattern.
TEST_F(PkunzipTest, FilespecThatMatchesNothingIsAnError) {
  python("zipraw('kit.zip', [dict(name=b'a.txt', data=b'a'), dict(name=b'sub/b.doc', data=b'b')])\n", c());
  // In one_of_two the run fails but a.txt is still extracted: the pattern that matched is carried
  // out, and the other one makes the error.
  struct Case {
    const char* label;
    std::vector<std::string> args;  // after -d-o c:\kit.zip
    const char* unmatched;
    std::vector<std::string> files;  // under c:\out
  } cases[] = {
      {"only_pattern", {"c:\\out", "*.xls"}, "*.xls", {}},
      {"one_of_two", {"c:\\out", "*.txt", "*.xls"}, "*.xls", {"a.txt"}},
      {"destination_with_wildcard", {"c:\\out?x"}, "c:\\out?x", {}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.label);
    fs::remove_all(c() + "/out");
    std::vector<std::string> args{"-d-o", "c:\\kit.zip"};
    args.insert(args.end(), cs.args.begin(), cs.args.end());
    RunResult r = unzip(args);
    EXPECT_GE(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(std::string("pkunzip: error: no entry matches ") + cs.unmatched), std::string::npos) << r.err;
    std::vector<std::string> got;
    for (auto& [rel, e] : readTree(c() + "/out"))
      if (e.type == 'f') got.push_back(rel);
    EXPECT_EQ(got, cs.files);
    // Matters for the destination read as a pattern. No target is left on that command line, so
    // the current folder is the target, and a.txt would appear here if the pattern were ignored.
    EXPECT_FALSE(fs::exists(c() + "/a.txt")) << "extracted into the current folder";
  }
}

// ------------------------------------------------------------ overwrite prompt

TEST_F(PkunzipTest, OverwritePromptAnswers) {
  std::string src = sb.root() + "/src";
  writeFile(src + "/one.txt", "new one");
  writeFile(src + "/two.txt", "new two");
  writeFile(src + "/three.txt", "new three");
  sh("zip -q '" + c() + "/kit.zip' one.txt two.txt three.txt", src);
  // The answers go in as one stream, and the number of prompts shows how they were used. With
  // "n\nALL\n" the first file is refused, the second is asked about and answered with all, and the
  // third is replaced unasked: two prompts. The word "maybe" costs one more question about the
  // same file, so that case has four.
  struct Case {
    const char* input;
    const char* one;
    const char* two;
    const char* three;
    int prompts;
  } cases[] = {
      {"y\ny\ny\n", "new one", "new two", "new three", 3},
      {"n\nn\nn\n", "old", "old", "old", 3},
      {"Yes\nno\nYES\n", "new one", "old", "new three", 3},
      {"a\n", "new one", "new two", "new three", 1},
      {"n\nALL\n", "old", "new two", "new three", 2},
      {"maybe\ny\nn\nn\n", "new one", "old", "old", 4},  // an unknown answer asks again
      {"", "old", "old", "old", 3},                      // end of input: keep the files
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.input);
    std::string out = c() + "/out";
    fs::remove_all(out);
    for (auto n : {"one", "two", "three"}) writeFile(out + "/" + n + ".txt", "old");
    RunResult r = unzip({"c:\\kit.zip", "c:\\out"}, cs.input);
    // Declining is no failure: the status stays 0 even when all three files are left as they were.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tavro_test::Sandbox::readFile(out + "/one.txt"), cs.one);
    EXPECT_EQ(tavro_test::Sandbox::readFile(out + "/two.txt"), cs.two);
    EXPECT_EQ(tavro_test::Sandbox::readFile(out + "/three.txt"), cs.three);
    int prompts = 0;
    // The ++p steps past the start of the match just counted; without it the search would find the
    // same prompt for ever.
    for (std::size_t p = 0; (p = r.out.find("Overwrite ", p)) != std::string::npos; ++p) ++prompts;
    EXPECT_EQ(prompts, cs.prompts) << r.out;
    EXPECT_NE(r.out.find("Overwrite one.txt? (Yes/No/All)"), std::string::npos) << r.out;
    EXPECT_TRUE(leftoverTemps(out).empty());
  }
}

// In a flat run two entries can land on one name: the one not extracted is
// a warning whatever is answered, unless the answer let it replace the other.
TEST_F(PkunzipTest, FlatClashBetweenEntriesIsAWarning) {
  python("zipraw('clash.zip', [dict(name=b'a/x.txt', data=b'first'), dict(name=b'b/x.txt', data=b'second')])\n",
         c());
  // The target starts empty, so the first x.txt is written without a question and the single
  // answer goes to the second entry. Yes lets "second" replace "first" with status 0; no, or end
  // of input, leaves "first" and gives status 1.
  struct Case {
    const char* input;
    int status;
    const char* kept;
  } cases[] = {
      {"n\n", 1, "first"},
      {"", 1, "first"},  // end of input
      {"y\n", 0, "second"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.input);
    std::string out = c() + "/out";
    fs::remove_all(out);
    RunResult r = unzip({"c:\\clash.zip", "c:\\out"}, cs.input);
    EXPECT_EQ(r.status, cs.status) << r.out << r.err;
    EXPECT_EQ(tavro_test::Sandbox::readFile(out + "/x.txt"), cs.kept);
    bool warned = r.err.find("x.txt: an earlier entry was extracted under the same name") != std::string::npos;
    // Ties the warning to the status in both directions: it must be printed when the status is 1
    // and must not be when the second entry took the place of the first.
    EXPECT_EQ(warned, cs.status == 1) << r.err;
  }
}

TEST_F(PkunzipTest, NewFilesAreNotAskedAbout) {
  makeNested(c() + "/kit.zip");
  writeFile(c() + "/out/a/mid.txt", "old");
  // One answer is enough because just one of the three files exists already. It is spent on
  // a/mid.txt, and the other two are written without using up any input.
  RunResult r = unzip({"-d", "c:\\kit.zip", "c:\\out"}, "n\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Overwrite a/mid.txt? (Yes/No/All)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Overwrite top.txt"), std::string::npos);
  EXPECT_EQ(tavro_test::Sandbox::readFile(c() + "/out/a/mid.txt"), "old");
  EXPECT_EQ(tavro_test::Sandbox::readFile(c() + "/out/a/b/deep.txt"), "deep\n");
}

// ------------------------------------------------------------ peer archives

struct Peer {
  const char* label;
  const char* command;  // run in the source folder; ARCH is the archive path
  bool unixModes;       // the tool records Unix modes
  const char* tool;     // program that must exist
};

// One row for each way of writing an archive. A command that starts with PY is not run as it
// stands: the test puts the Python script's path in its place and adds ARCH at the end, so such a
// row names just the script's mode.
const Peer kPeers[] = {
    {"zip deflate", "zip -qr ARCH .", true, "zip"},
    {"zip stored", "zip -qr0 ARCH .", true, "zip"},
    {"zip zip64", "zip -qr -fz ARCH .", true, "zip"},
    {"zip data descriptors", "zip -qr - . > ARCH", true, "zip"},
    {"bsdtar deflate", "bsdtar --format zip -cf ARCH .", true, "bsdtar"},
    {"bsdtar stored", "bsdtar --format zip --options zip:compression=store -cf ARCH .", true, "bsdtar"},
    {"7z deflate", "7z a -tzip -bd -y ARCH . >/dev/null", false, "7z"},
    {"7z stored", "7z a -tzip -mm=Copy -bd -y ARCH . >/dev/null", false, "7z"},
    {"python deflated", "PY deflated", true, "python3"},
    {"python stored", "PY stored", true, "python3"},
    {"python zip64", "PY zip64", true, "python3"},
};

// Takes the mode and the archive path as arguments and packs the current folder. Folders get
// entries of their own, without which an empty one would be lost. In zip64 mode force_zip64 makes
// the writer use ZIP64 sizes although the files are small.
const char* kPythonZip = R"PY(
import os, sys, zipfile
mode, arch = sys.argv[1], sys.argv[2]
comp = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(arch, 'w', comp) as zf:
    for root, dirs, files in sorted(os.walk('.')):
        dirs.sort()
        for d in dirs:
            p = os.path.join(root, d)
            zf.write(p, os.path.relpath(p, '.'))
        for f in sorted(files):
            p = os.path.join(root, f)
            rel = os.path.relpath(p, '.')
            if mode == 'zip64':
                zi = zipfile.ZipInfo.from_file(p, rel)
                zi.compress_type = comp
                with open(p, 'rb') as src, zf.open(zi, 'w', force_zip64=True) as dst:
                    dst.write(src.read())
            else:
                zf.write(p, rel)
)PY";

void PrintTo(const Peer& p, std::ostream* os) { *os << p.label; }

class PeerArchives : public PkunzipTest, public ::testing::WithParamInterface<Peer> {};

// Files of every kind the peers must carry: empty, small, larger than one
// piece in memory, incompressible, read-only, executable, non-ASCII names,
// an empty folder.
void makeSourceTree(const std::string& src) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the course notes\n";
  std::string big;
  // A fixed seed and plain arithmetic give the same bytes on every run, so a failure can be
  // repeated. The multiplication overflows on purpose: for an unsigned 32-bit type it wraps, which
  // is well defined.
  std::uint32_t x = 12345;
  while (big.size() < 3 * 1024 * 1024 + 17) {
    x = x * 1103515245 + 12345;
    // About one step in three adds 64 characters of the text and the others a single byte, so the
    // file compresses in part. The loop tests the size before a step, so the result can pass 3 MB
    // + 17 by up to 63 bytes.
    big += (x >> 16) % 3 == 0 ? text.substr((x >> 8) % 1000, 64) : std::string(1, static_cast<char>(x >> 24));
  }
  std::string noise;
  for (int i = 0; i < 70000; ++i) {
    x = x * 1103515245 + 12345;
    // The top byte is taken because the low bits of such a generator repeat after a few steps and
    // would compress.
    noise += static_cast<char>(x >> 24);
  }
  writeFile(src + "/readme.txt", "Read me first.\n");
  writeFile(src + "/docs/guide.txt", text);
  writeFile(src + "/docs/deep/er/notes.txt", text.substr(0, 999));
  writeFile(src + "/data/big.bin", big);
  writeFile(src + "/data/noise.bin", noise);
  writeFile(src + "/empty.txt", "");
  writeFile(src + "/bin/run.sh", "#!/bin/sh\necho hi\n");
  writeFile(src + "/ro.txt", "read only\n");
  writeFile(src + "/ünïcödé €.txt", "names\n");
  writeFile(src + "/docs/Grüße/straße.txt", "more names\n");
  tavro_test::Sandbox::makeDirs(src + "/emptydir");
  chmod((src + "/bin/run.sh").c_str(), 0755);
  // The modes are set after the contents are written: an ordinary user could not open a file of
  // mode 0444 to fill it.
  chmod((src + "/ro.txt").c_str(), 0444);
  chmod((src + "/data/noise.bin").c_str(), 0640);
  std::int64_t t = 1615000000;  // even seconds suit DOS times
  // Times come last, since adding a file to a folder changes that folder's own time. The step of a
  // day and two seconds keeps every time even and gives each path a different one, so swapped
  // times would show.
  for (auto& [rel, e] : readTree(src)) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, (src + "/" + rel).c_str(), ts, 0);
    t += 3600 * 24 + 2;
  }
}

// "command -v" is built into the shell, hence the call through sh. It succeeds when the program is
// found on the PATH, and tests skip themselves when it is not.
bool haveTool(const std::string& tool) {
  return run({"/bin/sh", "-c", "command -v " + tool}, "/").status == 0;
}

TEST_P(PeerArchives, ExtractToTheSameTree) {
  const Peer& peer = GetParam();
  if (!haveTool(peer.tool)) GTEST_SKIP() << peer.tool << " is not installed";
  std::string src = sb.root() + "/src";
  makeSourceTree(src);
  std::string arch = c() + "/kit.zip";
  std::string cmd = peer.command;
  if (cmd.rfind("PY ", 0) == 0) {
    writeFile(sb.root() + "/pyzip.py", kPythonZip);
    std::string py = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // "PY zip64" becomes the interpreter, the quoted script path, "zip64" and ARCH. ARCH has to be
    // added before the replacement below, which needs to find it in the command.
    cmd = py + " '" + sb.root() + "/pyzip.py' " + cmd.substr(3) + " ARCH";
  }
  cmd.replace(cmd.find("ARCH"), 4, "'" + arch + "'");
  sh(cmd, src);

  RunResult r = unzip({"-d-o", "c:\\kit.zip", "c:\\class"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Stricter than the status: nothing at all may be said on stderr about a sound archive.
  EXPECT_TRUE(r.err.empty()) << r.err;

  Tree want = readTree(src), got = readTree(c() + "/class");
  std::vector<std::string> wantNames, gotNames;
  for (auto& [k, v] : want) wantNames.push_back(k);
  for (auto& [k, v] : got) gotNames.push_back(k);
  // Comparing the names first finds missing and extra paths alike. It must stop the test on a
  // difference, because got[rel] below would quietly add an empty entry for a path that is not
  // there.
  ASSERT_EQ(gotNames, wantNames);
  for (auto& [rel, w] : want) {
    SCOPED_TRACE(rel);
    const TreeEntry& g = got[rel];
    EXPECT_EQ(g.type, w.type);
    // A DOS time counts in steps of two seconds, so a peer that stores nothing finer may be off by
    // that much. Folders are held to it too, although their contents and modes are not compared.
    EXPECT_LE(std::llabs(g.mtime - w.mtime), 2) << "mtime";
    if (w.type != 'f') continue;
    EXPECT_TRUE(g.content == w.content) << "content differs";
    if (peer.unixModes) {
      EXPECT_EQ(g.mode, w.mode) << std::oct << g.mode << " vs " << w.mode;
    }
    // Checked for the tools without Unix modes as well: the owner's write bit is what a DOS
    // read-only attribute can carry, so ro.txt must come back without it.
    EXPECT_EQ(g.mode & 0200, w.mode & 0200) << "read-only";
  }
  EXPECT_TRUE(leftoverTemps(c()).empty());
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerArchives, ::testing::ValuesIn(kPeers), [](const auto& info) {
  std::string n = info.param.label;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// ------------------------------------------------------------ names

TEST_F(PkunzipTest, NameEncodings) {
  // Unflagged names are code page 437; flagged ones UTF-8.
  python(R"(
zipraw('names.zip', [
    dict(name=b'caf\x82.txt', data=b'cp437', method=0, made_by=0x0014, ext_attr=0x20),
    dict(name=b'\x8e\x99\x9a \xe1.txt', data=b'cp437 caps', made_by=0x0014, ext_attr=0x20),
    dict(name='naïve €.txt'.encode(), data=b'utf8', flags=0x800),
    dict(name='plain.txt'.encode(), data=b'ascii'),
    dict(name='unix ü.txt'.encode(), data=b'unix utf8', made_by=0x0314),
    dict(name=b'unix \xe9t\xe9.txt', data=b'unix latin1', made_by=0x0314),
])
)",
         c());
  RunResult r = unzip({"-d-o", "c:\\names.zip", "c:\\out"});
  EXPECT_EQ(r.status, 0) << r.err;
  Tree t = readTree(c() + "/out");
  EXPECT_EQ(t["café.txt"].content, "cp437");
  EXPECT_EQ(t["ÄÖÜ ß.txt"].content, "cp437 caps");
  EXPECT_EQ(t["naïve €.txt"].content, "utf8");
  EXPECT_EQ(t["plain.txt"].content, "ascii");
  // Unix tools write their own character set unflagged: UTF-8 stays UTF-8,
  // anything else is read as code page 437.
  EXPECT_EQ(t["unix ü.txt"].content, "unix utf8");
  // The byte E9 begins a three-byte sequence in UTF-8, but a plain t or a dot follows it here, so
  // the name is not valid UTF-8. Code page 437 then applies, where E9 is a capital theta.
  EXPECT_EQ(t["unix ΘtΘ.txt"].content, "unix latin1");
  // Also guards the lookups above: [] adds an entry for a name that is missing, which would raise
  // the count past 6.
  EXPECT_EQ(t.size(), 6u);
}

TEST_F(PkunzipTest, DosTimesAndAttributesOfNonUnixArchives) {
  python(R"(
zipraw('dos.zip', [
    dict(name=b'RO.TXT', data=b'read only', made_by=0x0014, ext_attr=0x21, time=(2020, 2, 29, 23, 59, 58)),
    dict(name=b'RW.TXT', data=b'writable', made_by=0x0014, ext_attr=0x20, time=(1999, 12, 31, 0, 0, 0)),
])
)",
         c());
  RunResult r = unzip({"-o", "c:\\dos.zip", "c:\\out"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat ro, rw;
  ASSERT_EQ(stat((c() + "/out/RO.TXT").c_str(), &ro), 0);
  ASSERT_EQ(stat((c() + "/out/RW.TXT").c_str(), &rw), 0);
  // The attribute 0x21 differs from 0x20 in its lowest bit, the DOS read-only flag, which has to
  // clear the write bits for owner, group and others. For the writable file just the owner's bit
  // is checked.
  EXPECT_EQ(ro.st_mode & 0222, 0u);
  EXPECT_NE(rw.st_mode & 0200, 0u);
  struct tm tm {};
  // A DOS time has no time zone and is taken as local time, so the fields are compared after
  // localtime_r; a fixed number of seconds would hold in one zone only.
  localtime_r(&ro.st_mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2020);
  EXPECT_EQ(tm.tm_mon + 1, 2);
  EXPECT_EQ(tm.tm_mday, 29);
  EXPECT_EQ(tm.tm_hour, 23);
  EXPECT_EQ(tm.tm_min, 59);
  EXPECT_EQ(tm.tm_sec, 58);
  localtime_r(&rw.st_mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 1999);
}

}  // namespace

namespace {

// A file whose name a folder of a later entry needs, with thousands of
// entries between them: the folder is made and the file fails, as when the
// whole archive is read before anything is written.
struct FolderAfterFile {
  const char* name;
  const char* file;    // python bytes: the early file entry
  const char* later;   // python dict: the entry that needs the folder
  const char* folder;  // under the target
  const char* inside;  // a file that ends in the folder, or empty
};
void PrintTo(const FolderAfterFile& f, std::ostream* os) { *os << f.name; }

class FolderAfterFileTest : public PkunzipTest, public ::testing::WithParamInterface<FolderAfterFile> {};

TEST_P(FolderAfterFileTest, TheFolderWins) {
  const FolderAfterFile& f = GetParam();
  // The 3000 empty entries keep the file and the entry that needs its name far apart, so the clash
  // cannot be seen by looking a few entries ahead.
  python(std::string("zipraw('late.zip', [dict(name=") + f.file + ", data=b'early')] + " +
             "[dict(name=b'fill/%04d' % i, data=b'') for i in range(3000)] + [" + f.later + "])\n",
         c());
  RunResult r = unzip({"-d", "-o", "c:\\late.zip", "c:\\out"});
  EXPECT_GE(r.status, 2) << r.err;
  const std::string out = c() + "/out/";
  EXPECT_TRUE(fs::is_directory(out + f.folder)) << r.err;
  // File and folder share one path, so f.folder is also the name of the file that failed, which is
  // what the error must report.
  const std::string said = std::string("pkunzip: error: ") + f.folder + ": cannot put the file in place";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  if (*f.inside) {
    EXPECT_EQ(tavro_test::Sandbox::readFile(out + f.inside), "late");
  }
  // The last filler, just before the late entry, must be there: one failed file does not stop the
  // rest of the run.
  EXPECT_TRUE(fs::exists(out + "fill/2999"));
}

// The four ways a later entry can claim the name: as the parent of a file, as a folder entry,
// through backslashes that act as separators, and behind a drive letter that is dropped, so that
// C:x/y.txt lands in x/y.txt. Four backslashes here are two in the Python text and one in the
// stored name.
INSTANTIATE_TEST_SUITE_P(
    Names, FolderAfterFileTest,
    ::testing::Values(FolderAfterFile{"FolderOfAFile", "b'x'", "dict(name=b'x/y.txt', data=b'late')", "x", "x/y.txt"},
                      FolderAfterFile{"FolderEntry", "b'x'", "dict(name=b'x/', data=b'')", "x", ""},
                      FolderAfterFile{"Backslashes", "b'sub/x'",
                                      "dict(name=b'sub\\\\x\\\\y.txt', data=b'late', made_by=0x0014, ext_attr=0x20)",
                                      "sub/x", "sub/x/y.txt"},
                      FolderAfterFile{"DriveLetter", "b'x'", "dict(name=b'C:x/y.txt', data=b'late')", "x",
                                      "x/y.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PkunzipTest, MessagesComeInArchiveOrder) {
  // Many entries of mixed sizes, so the workers finish out of order.
  python(R"(
import random
r = random.Random(7)
names = ['n%04d_%d.txt' % (i, r.randrange(10**6)) for i in range(400)]
r.shuffle(names)
zipraw('order.zip', [dict(name=n.encode(), data=(n * r.randrange(1, 3000)).encode()) for n in names])
open('order.txt', 'w').write('\n'.join(names))
)",
         c());
  RunResult r = unzip({"-o", "c:\\order.zip", "c:\\out"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want, got;
  std::string names = tavro_test::Sandbox::readFile(c() + "/order.txt");
  // The last name has no newline after it, so its end is taken as the end of the text; p then
  // moves past the size and the loop stops.
  for (std::size_t p = 0; p < names.size();) {
    std::size_t e = names.find('\n', p);
    if (e == std::string::npos) e = names.size();
    want.push_back(names.substr(p, e - p));
    p = e + 1;
  }
  for (std::size_t p = 0; (p = r.out.find("Inflating: ", p)) != std::string::npos;) {
    // "Inflating: " is 11 characters long; the name runs from there to the end of the line. Moving
    // p also carries the next search beyond this match.
    p += 11;
    got.push_back(r.out.substr(p, r.out.find('\n', p) - p));
  }
  EXPECT_EQ(got, want);
}

TEST(Cp437, EveryHighByteAsPythonDecodesIt) {
  tavro_test::Sandbox sb;
  std::string dir = sb.root();
  sh("/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(bytes(range(128, 256)).decode('cp437').encode())\" "
     "> cp437.txt",
     dir);
  std::string high;
  for (int b = 128; b < 256; ++b) high += static_cast<char>(b);
  // Python's own cp437 table is the reference, so the 128 upper characters need not be listed
  // here. The comparison is of one long string and covers them all at once.
  EXPECT_EQ(tavrozip::cp437ToUtf8(high), tavro_test::Sandbox::readFile(dir + "/cp437.txt"));
  EXPECT_EQ(tavrozip::cp437ToUtf8("plain ASCII"), "plain ASCII");
}

TEST_F(PkunzipTest, OtherCompressionMethods) {
  if (!haveTool("7z")) GTEST_SKIP() << "7z is not installed";
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "\n";
  writeFile(sb.root() + "/m/numbers.txt", text);
  // A status of 0 must be met exactly, while 2 is a lower bound. Each method gets its own archive
  // and target, so the check that a refused entry leaves no file cannot be upset by the round
  // before.
  struct Case {
    const char* method;
    int status;
    const char* message;
  } cases[] = {
      {"BZip2", 0, ""},                         // read through libzip
      {"Deflate64", 2, "method 9 is not supported"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.method);
    std::string arch = c() + "/" + cs.method + ".zip";
    sh(std::string("7z a -tzip -mm=") + cs.method + " -bd '" + arch + "' numbers.txt >/dev/null", sb.root() + "/m");
    std::string out = c() + "/out-" + cs.method;
    RunResult r = unzip({"-o", arch, out});
    if (cs.status == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(tavro_test::Sandbox::readFile(out + "/numbers.txt") == text);
    } else {
      EXPECT_GE(r.status, cs.status);
      EXPECT_NE(r.err.find(cs.message), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out + "/numbers.txt"));
    }
  }
}

}  // namespace

namespace {

TEST_F(PkunzipTest, ArchiveBehindAStubIsRead) {
  // A self-extractor keeps its program in front of the archive; the offsets
  // in the archive do not count it.
  makeNested(c() + "/plain.zip");
  std::string stub(3000, 'M');
  // Every offset stored in the archive is now 3000 too small: the first local header is recorded
  // at 0 but lies at 3000. The reader has to work out that difference before it can find any
  // entry.
  writeFile(c() + "/sfx.zip", stub + tavro_test::Sandbox::readFile(c() + "/plain.zip"));
  RunResult r = unzip({"-d-o", "c:\\sfx.zip", "c:\\out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tavro_test::Sandbox::readFile(c() + "/out/a/b/deep.txt"), "deep\n");
}

TEST_F(PkunzipTest, Zip64RecordsEverywhere) {
  // Sizes and offsets only in ZIP64 extra fields, counts only in the ZIP64
  // end record.
  python(R"(
zipraw('z64.zip', [dict(name=b'one.txt', data=b'first' * 999), dict(name=b'sub/two.bin', data=bytes(range(256)) * 40, method=0),
                   dict(name=b'empty', data=b'')], zip64=True)
)",
         c());
  RunResult r = unzip({"-d-o", "c:\\z64.zip", "c:\\out"});
  EXPECT_EQ(r.status, 0) << r.err;
  // All 256 byte values, forty times over, 10240 bytes in total: the content the Python line above
  // gives the stored entry.
  std::string bytes;
  for (int i = 0; i < 40; ++i)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  EXPECT_EQ(tavro_test::Sandbox::readFile(c() + "/out/one.txt").size(), 5u * 999);
  EXPECT_TRUE(tavro_test::Sandbox::readFile(c() + "/out/sub/two.bin") == bytes);
  EXPECT_TRUE(fs::exists(c() + "/out/empty"));
  EXPECT_EQ(fs::file_size(c() + "/out/empty"), 0u);
}

TEST_F(PkunzipTest, ReadOnlyFilesAreReplacedWithO) {
  makeNested(c() + "/kit.zip");
  writeFile(c() + "/out/top.txt", "old");
  // An ordinary user cannot open this file for writing. Putting a new file in its place needs
  // write permission on the folder alone, so the run can still succeed.
  chmod((c() + "/out/top.txt").c_str(), 0444);
  RunResult r = unzip({"-d-o", "c:\\kit.zip", "c:\\out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tavro_test::Sandbox::readFile(c() + "/out/top.txt"), "top\n");
}

TEST_F(PkunzipTest, OneBadArchiveAmongManyFailsTheRunButNotTheOthers) {
  std::string kits = c() + "/kits";
  tavro_test::Sandbox::makeDirs(kits);
  makeNested(kits + "/a.zip");
  // By name it lies between the two good archives, so a run that gave up at the first failure
  // would not print both summaries.
  writeFile(kits + "/b.zip", "this is no archive");
  makeNested(kits + "/c.zip");
  RunResult r = unzip({"-d-o", "c:\\kits\\*.zip", "c:\\out"});
  EXPECT_GE(r.status, 2);
  EXPECT_NE(r.err.find("b.zip"), std::string::npos) << r.err;
  std::size_t summaries = 0;
  for (std::size_t p = 0; (p = r.out.find("3 files extracted", p)) != std::string::npos; ++p) ++summaries;
  EXPECT_EQ(summaries, 2u) << r.out;
}

}  // namespace

namespace {

TEST_F(PkunzipTest, PkzipArchivesComeBackWhole) {
  if (access(pkzip().c_str(), X_OK) != 0) GTEST_SKIP() << "pkzip.exe is not built";
  // Built on drive C, unlike the source tree of the peer test, because pkzip is given it as the
  // DOS path c:\kit.
  std::string src = c() + "/kit";
  makeSourceTree(src);
  RunResult z = run({pkzip(), "-p", "-r", "c:\\kit.zip", "c:\\kit\\*.*"}, c());
  ASSERT_EQ(z.status, 0) << z.out << z.err;
  RunResult r = unzip({"-d-o", "c:\\kit.zip", "c:\\class"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Tree want = readTree(src), got = readTree(c() + "/class");
  for (auto& [rel, w] : want) {
    SCOPED_TRACE(rel);
    // Must stop the test when a path is missing, since got[rel] on the next line would create an
    // empty entry and hide the real cause behind a wrong type.
    ASSERT_TRUE(got.count(rel));
    const TreeEntry& g = got[rel];
    EXPECT_EQ(g.type, w.type);
    if (w.type != 'f') continue;
    EXPECT_TRUE(g.content == w.content);
    // The full mode is compared, not just the write bit, so 0755, 0444 and 0640 from the source
    // tree must survive the trip through both tools.
    EXPECT_EQ(g.mode, w.mode) << std::oct << g.mode;
    EXPECT_LE(std::llabs(g.mtime - w.mtime), 2);
  }
}

}  // namespace
