// Multi-volume archives: split sets in one folder are read without asking;
// sets spanned over diskettes are read by asking for each disk, with the
// test changing the "diskette" in drive a: between prompts.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "sandbox.h"
#include "unzip_helpers.h"

namespace fs = std::filesystem;
using namespace unzip_test;

namespace {

// The tests that only read a set give drive a: this capacity, far above the 64k volumes they put
// in it. The pkzip test passes 64 KiB instead, so that writing has to move on to another disk.
constexpr std::int64_t kDiskette = 1457664;

// Under the sandbox root, src holds the tree to pack, floppy is what drive a: shows, and disks/1,
// disks/2 and so on hold the contents of each diskette. Changing a disk means replacing the files
// in floppy with those of one numbered folder.
class SpanTest : public ::testing::Test {
 protected:
  tavro_test::Sandbox sb;
  std::string c() const { return sb.drivePath('c'); }
  std::string src() const { return sb.root() + "/src"; }
  std::string drive() const { return sb.root() + "/floppy"; }
  std::string disk(int n) const { return sb.root() + "/disks/" + std::to_string(n); }

  // Incompressible data so the volumes fill, plus a small tree.
  void makeSource(std::size_t noiseBytes) {
    std::string noise;
    // The seed is fixed, so each run yields the same bytes and the same number of volumes. It must
    // not be zero: shifts and exclusive-ors would keep a zero state at zero, and the noise would
    // compress to almost nothing.
    std::uint32_t x = 2463534242u;
    while (noise.size() < noiseBytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      noise.append(reinterpret_cast<const char*>(&x), 4);
    }
    writeFile(src() + "/data/noise.bin", noise);
    writeFile(src() + "/readme.txt", "course kit\n");
    // Sizes run from 500 to 1203 bytes, each file one repeated letter, so these shrink to little
    // and the noise decides how many volumes there are.
    for (int i = 0; i < 20; ++i)
      writeFile(src() + "/lessons/l" + std::to_string(i) + ".txt", std::string(500 + i * 37, 'a' + i % 26));
  }

  // Info-ZIP split volumes, each put on its own "diskette" under the name of the set.
  int splitOntoDisks(const std::string& volumeSize) {
    std::string split = sb.root() + "/split";
    tavro_test::Sandbox::makeDirs(split);
    sh("zip -qr -s " + volumeSize + " '" + split + "/kit.zip' .", src());
    std::vector<std::string> parts;
    for (auto& e : fs::directory_iterator(split)) parts.push_back(e.path().filename().string());
    // Directory iteration has no set order, and the position in this list becomes the disk number.
    std::sort(parts.begin(), parts.end());  // kit.z01 < kit.z02 < ... < kit.zip
    // With three parts, kit.z01 goes to disks/1, kit.z02 to disks/2 and kit.zip to disks/3. The
    // returned count is therefore also the number of the last disk.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      tavro_test::Sandbox::makeDirs(disk(static_cast<int>(i) + 1));
      fs::copy_file(split + "/" + parts[i], disk(static_cast<int>(i) + 1) + "/KIT.ZIP");
    }
    return static_cast<int>(parts.size());
  }

  // The drive is emptied first, so files of two disks never mix. It gets copies, which leaves the
  // numbered folder unchanged for a later insert of the same disk. The folder for n must exist, or
  // the iterator throws.
  void insert(int n) {
    for (auto& e : fs::directory_iterator(drive())) fs::remove_all(e.path());
    for (auto& e : fs::directory_iterator(disk(n))) fs::copy(e.path(), drive() + "/" + e.path().filename().string());
  }

  // Runs pkunzip and answers every disk prompt by inserting the disk that
  // `choose` names (the asked-for one unless it says otherwise).
  RunResult unzipFromDrive(int disks, std::vector<std::string>& prompts,
                           std::function<int(const std::string& prompt, int asked)> choose = nullptr) {
    // Counts the characters of output already dealt with. The callback gets the output from its
    // start each time, so without this an old prompt would be answered again. A prompt that has
    // only partly arrived does not match and waits for the next call.
    std::size_t seen = 0;
    return runInteractive({pkunzip(), "-d", "-o", "a:*.zip", "c:\\class"}, c(), [&](const std::string& out) {
      std::string reply;
      static const std::regex ask(R"(Insert (the LAST disk|disk (\d+)) of the set in drive A: and press Enter|Insert disk (\d+) in drive A: and press Enter)");
      std::string rest = out.substr(seen);
      std::smatch m;
      while (std::regex_search(rest, m, ask)) {
        std::string text = m.str(0);
        prompts.push_back(text);
        // The number is in group 2 when the prompt says "of the set" and in group 3 when it does
        // not. The LAST prompt carries no number, so the count of disks stands in for it.
        int asked = text.find("LAST") != std::string::npos ? disks : std::stoi(m[3].matched ? m[3].str() : m[2].str());
        int give = choose ? choose(text, asked) : asked;
        // Below 1 means there is no disk to give: the answer is Ctrl-D, the end-of-input character
        // of a terminal, in place of Enter.
        if (give < 1) return std::string("\x04");
        // The files are swapped before the newline is handed back, so the disk is in place when
        // Enter arrives.
        insert(give);
        reply += "\n";
        // The match position is relative to rest, hence the addition. This must come before rest
        // is assigned again, because the match refers into that string.
        seen += static_cast<std::size_t>(m.position(0) + m.length(0));
        rest = out.substr(seen);
      }
      return reply;
    });
  }

  // Equal counts plus each wanted name being present mean that the two sets of names are the same.
  // Contents are compared inside EXPECT_TRUE so that a mismatch does not print the binary noise.
  void expectSameTree() {
    Tree want = readTree(src()), got = readTree(c() + "/class");
    ASSERT_EQ(got.size(), want.size());
    for (auto& [rel, w] : want) {
      ASSERT_TRUE(got.count(rel)) << rel;
      EXPECT_TRUE(got[rel].content == w.content) << rel;
    }
  }
};

TEST_F(SpanTest, SplitSetInOneFolderIsReadWithoutAsking) {
  makeSource(300000);
  std::string split = sb.root() + "/split";
  tavro_test::Sandbox::makeDirs(split);
  sh("zip -qr -s 64k '" + split + "/kit.zip' .", src());
  // 300000 bytes of noise fill four volumes of 65536 and leave a rest for kit.zip, so a fourth
  // numbered part must exist.
  ASSERT_TRUE(fs::exists(split + "/kit.z04"));
  // Letter case of the parts does not matter.
  fs::rename(split + "/kit.z02", split + "/KIT.Z02");
  RunResult r = run({pkunzip(), "-d-o", split + "/kit.zip", "c:\\class"}, c(), "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Insert"), std::string::npos) << r.out;
  expectSameTree();
}

TEST_F(SpanTest, SplitSetNamedByItsFirstPart) {
  makeSource(150000);
  std::string split = sb.root() + "/split";
  tavro_test::Sandbox::makeDirs(split);
  sh("zip -qr -s 64k '" + split + "/kit.zip' .", src());
  // The central directory of a split set is at its end, so starting from kit.z01 still requires
  // finding kit.zip.
  RunResult r = run({pkunzip(), "-d-o", split + "/kit.z01", "c:\\class"}, c(), "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Insert"), std::string::npos) << r.out;
  expectSameTree();
}

TEST_F(SpanTest, SplitSetWithAMissingPartFails) {
  makeSource(200000);
  std::string split = sb.root() + "/split";
  tavro_test::Sandbox::makeDirs(split);
  sh("zip -qr -s 64k '" + split + "/kit.zip' .", src());
  // 200000 bytes make kit.z01 to kit.z03 and kit.zip, so this leaves a gap in the middle while the
  // first and last parts are present.
  fs::remove(split + "/kit.z02");
  RunResult r = run({pkunzip(), "-d-o", split + "/kit.zip", "c:\\class"}, c(), "");
  EXPECT_GE(r.status, 2);
  EXPECT_NE(r.err.find("missing"), std::string::npos) << r.err;
}

TEST_F(SpanTest, DisketteSetIsReadWithScriptedDiskChanges) {
  makeSource(150000);
  int disks = splitOntoDisks("64k");
  ASSERT_EQ(disks, 3);
  sb.setDrive('a', drive(), kDiskette);
  // Starting with the first disk in the drive forces the request for the last one.
  insert(1);
  std::vector<std::string> prompts;
  RunResult r = unzipFromDrive(disks, prompts);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_GE(prompts.size(), 3u) << r.out;
  EXPECT_EQ(prompts[0], "Insert the LAST disk of the set in drive A: and press Enter");
  EXPECT_EQ(prompts[1], "Insert disk 1 in drive A: and press Enter");
  expectSameTree();
  // Each disk is asked for once, in order, after the last one.
  std::vector<std::string> want = {"Insert the LAST disk of the set in drive A: and press Enter",
                                   "Insert disk 1 in drive A: and press Enter",
                                   "Insert disk 2 in drive A: and press Enter",
                                   "Insert disk 3 in drive A: and press Enter"};
  // Three disks take four prompts: the last is wanted once before the others and again when its
  // turn comes. Comparing the whole list also rejects extra prompts.
  EXPECT_EQ(prompts, want) << r.out;
}

TEST_F(SpanTest, WrongDiskIsAskedForAgain) {
  makeSource(150000);
  int disks = splitOntoDisks("64k");
  sb.setDrive('a', drive(), kDiskette);
  insert(1);
  std::vector<std::string> prompts;
  bool fooled = false;
  RunResult r = unzipFromDrive(disks, prompts, [&](const std::string&, int asked) {
    // The wrong disk is given only once; otherwise the same request would come back without end.
    if (asked == 2 && !fooled) {
      fooled = true;
      return 1;  // the operator puts the first disk back in
    }
    return asked;
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  int askedFor2 = 0;
  for (auto& p : prompts)
    if (p == "Insert disk 2 in drive A: and press Enter") ++askedFor2;
  EXPECT_EQ(askedFor2, 2) << r.out;
  expectSameTree();
}

TEST_F(SpanTest, NoMoreDisksEndsWithErrorAndNoPartialFile) {
  makeSource(150000);
  int disks = splitOntoDisks("64k");
  sb.setDrive('a', drive(), kDiskette);
  insert(1);
  std::vector<std::string> prompts;
  // Returning 0 makes unzipFromDrive send Ctrl-D at the request for disk 2. The noise is larger
  // than one volume, so noise.bin cannot be complete by then.
  RunResult r = unzipFromDrive(disks, prompts, [&](const std::string&, int asked) { return asked == 2 ? 0 : asked; });
  EXPECT_GE(r.status, 2);
  EXPECT_NE(r.err.find("disk 2"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(c() + "/class/data/noise.bin"));
  EXPECT_TRUE(leftoverTemps(c()).empty());
}

// Our own pkzip writes the set across three small diskettes; pkunzip reads
// it back with the disk changes scripted the same way.
TEST_F(SpanTest, PkzipSetAcrossThreeDiskettesReadsBack) {
  if (access(pkzip().c_str(), X_OK) != 0) GTEST_SKIP() << "pkzip.exe is not built";
  makeSource(150000);
  const std::int64_t capacity = 64 * 1024;
  sb.setDrive('a', drive(), capacity);
  tavro_test::Sandbox::makeDirs(c() + "/ribbo");
  fs::copy(src(), c() + "/ribbo/tavrozip", fs::copy_options::recursive);
  int volume = 1;
  std::size_t seen = 0;
  RunResult z = runInteractive(
      {pkzip(), "-p", "-r", "-&", "a:\\kit.zip", "c:\\ribbo\\tavrozip\\*.*"}, c(), [&](const std::string& out) {
        std::string reply;
        static const std::regex ask(R"(Insert disk (\d+) in drive A: and press Enter)");
        std::string rest = out.substr(seen);
        std::smatch m;
        while (std::regex_search(rest, m, ask)) {
          // Take the full diskette out and put in an empty one.
          tavro_test::Sandbox::makeDirs(disk(volume));
          for (auto& e : fs::directory_iterator(drive())) {
            fs::copy(e.path(), disk(volume) + "/" + e.path().filename().string());
            fs::remove(e.path());
          }
          // Tracks the disk now in the drive, whatever number the prompt names: two prompts take
          // it from 1 to 3.
          ++volume;
          reply += "\n";
          seen += static_cast<std::size_t>(m.position(0) + m.length(0));
          rest = out.substr(seen);
        }
        return reply;
      });
  ASSERT_EQ(z.status, 0) << z.out << z.err;
  // No prompt follows the last disk, so its files are still in the drive and are saved here.
  tavro_test::Sandbox::makeDirs(disk(volume));
  for (auto& e : fs::directory_iterator(drive())) fs::copy(e.path(), disk(volume) + "/" + e.path().filename().string());
  ASSERT_EQ(volume, 3) << "the set should need three diskettes\n" << z.out;

  insert(1);
  std::vector<std::string> prompts;
  RunResult r = unzipFromDrive(volume, prompts);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(prompts.front(), "Insert the LAST disk of the set in drive A: and press Enter");
  expectSameTree();
}

// One entry, and an end record that calls its disk the fourth of a set.
void makeFakeFourthDisk(const std::string& folder) {
  // Without an archive comment the end record is the last 22 bytes, so this slice covers its bytes
  // 4 to 7: the number of this disk and of the disk where the central directory starts. Both count
  // from zero, so 3 means the fourth.
  python("zipraw('fake.zip', [dict(name=b'a.txt', data=b'a')])\n"
         "b = bytearray(open('fake.zip', 'rb').read())\n"
         "b[-18:-14] = struct.pack('<HH', 3, 3)\n"
         "open('fake.zip', 'wb').write(b)\n",
         folder);
}

// A fixed drive cannot have another disk put in: an error at once, however
// many answers would come.
TEST_F(SpanTest, SetOnAFixedDriveIsAnErrorWithoutAPrompt) {
  makeFakeFourthDisk(c());
  RunResult r = run({pkunzip(), "-d-o", "c:\\fake.zip", "c:\\out"}, c(), std::string(100000, '\n'));
  EXPECT_GE(r.status, 2) << r.err;
  EXPECT_EQ(r.out.find("Insert"), std::string::npos) << r.out.substr(0, 500);
  EXPECT_NE(r.err.find("the other disks are missing"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(c() + "/out/a.txt"));
}

// The label becomes part of the test name, so it may hold only letters, digits and underscores.
// The answer includes its newline.
struct GiveUp {
  const char* label;
  const char* answer;
};

const GiveUp kGiveUps[] = {{"q", "q\n"}, {"capital_q", "  Q\n"}, {"escape", "\x1b\n"}};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GiveUp.
void PrintTo(const GiveUp& g, std::ostream* os) { *os << g.label; }

class DiskPromptGiveUp : public SpanTest, public ::testing::WithParamInterface<GiveUp> {};

// The prompt says how to give up, and giving up ends the run with an error.
TEST_P(DiskPromptGiveUp, EndsTheRunWithAnError) {
  sb.setDrive('a', drive(), kDiskette);
  makeFakeFourthDisk(drive());
  std::string input;
  for (int i = 0; i < 10; ++i) input += "\n";  // wrong disks first: asked again
  input += GetParam().answer;
  input += std::string(100000, '\n');  // never read
  RunResult r = run({pkunzip(), "-d-o", "a:fake.zip", "c:\\out"}, c(), input);
  EXPECT_GE(r.status, 2) << r.err;
  EXPECT_NE(r.out.find("Insert disk 1 in drive A: and press Enter (Esc or Q to give up)"), std::string::npos) << r.out;
  std::size_t prompts = 0;
  for (std::size_t at = 0; (at = r.out.find("Insert disk", at)) != std::string::npos; ++at) ++prompts;
  // Ten bare newlines each bring the request back and the eleventh answer ends it. If giving up
  // were ignored, the newlines after it would push the count higher.
  EXPECT_EQ(prompts, 11u);
  EXPECT_NE(r.err.find("disk 1 of the set is needed"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(c() + "/out/a.txt"));
}

// The generator turns the label into the suffix, as in
// Answers/DiskPromptGiveUp.EndsTheRunWithAnError/escape.
INSTANTIATE_TEST_SUITE_P(Answers, DiskPromptGiveUp, ::testing::ValuesIn(kGiveUps),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
