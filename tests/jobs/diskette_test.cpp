// Make A: disk against a stand-in main window: every step, the choice
// between one diskette and spanning, and how each tool outcome ends it.
#include "jobs/diskette.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "jobs/batchfile.h"
#include "jobs/copyfile.h"
#include "jobs/jobscope.h"
#include "jobs/unzipjob.h"
#include "platform/dos/dos.h"
#include "platform/proc/eventloop.h"
#include "platform/proc/process.h"
#include "sandbox.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using jobs_test::FakeHost;
using tavro_test::Sandbox;

namespace {

constexpr std::int64_t kTool = 3000;    // bytes of the stand-in pkunzip.exe
constexpr std::int64_t kArchive = 5000;

class DisketteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The terminated flag belongs to the process and one test sets it, so it is cleared before and
    // after each test.
    win::resetTerminatedForTesting();
    Sandbox::writeFile(sb_.prog() + "/pkunzip.exe", std::string(kTool, 'u'));
    ::chmod((sb_.prog() + "/pkunzip.exe").c_str(), 0755);
    Sandbox::writeFile(sb_.prog() + "/pkzip.exe", "zip stand-in");
    Sandbox::writeFile(d("zips/foo.zip"), std::string(kArchive, 'z'));
    floppy(1457664);
    // The trailing backslash is needed, because folder and file name are joined without a
    // separator being added.
    Sandbox::writeFile(sb_.iniPath(), "[Lindqor - 1997]\r\nsources=d:\\zips\\\r\n");
    host_.fileName = "foo.zip";
  }
  void TearDown() override {
    win::resetTerminatedForTesting();
  }

  void floppy(std::int64_t capacity) { sb_.setDrive('a', sb_.root() + "/floppy", capacity); }
  std::string a(const std::string& rel) const { return sb_.drivePath('a') + "/" + rel; }
  std::string c(const std::string& rel) const { return sb_.drivePath('c') + "/" + rel; }
  std::string d(const std::string& rel) const { return sb_.drivePath('d') + "/" + rel; }
  std::string batch() const { return sb_.prog() + "/ribbo.bat"; }
  // 253 bytes for the built-in text, so the plain kit is 3000 + 5000 + 253 = 8253 bytes.
  static std::int64_t templateSize() { return static_cast<std::int64_t>(jobs::batchFileBytes().size()); }

  // Runs the command as the handler guard would, giving the error text.
  std::string run() {
    // An empty result says that no exception came out, not that the kit was made: refusals and
    // tool errors are reported through the host and also give an empty string.
    try {
      jobs::CopytoAClick(host_);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  std::string unzipLine() const {
    return settings::ProgramFolder() + "pkunzip.exe -d -o d:\\zips\\foo.zip c:\\ribbo\\tavrozip";
  }
  std::string zipLine() const {
    return settings::ProgramFolder() + "pkzip.exe -p -r -& a:\\foo.zip c:\\ribbo\\tavrozip\\*.*";
  }

  Sandbox sb_;
  FakeHost host_;
};

// ---------------------------------------------------------------- before anything is made

TEST_F(DisketteTest, RefusedWhileAnotherJobRunsBeforeTheDriveIsAsked) {
  // With a: gone, asking for the drive would log a box, so the empty box list at the end shows
  // that the busy check comes first.
  sb_.removeDrive('a');
  {
    jobs::JobScope running;
    host_.opts.afterUnzip = jobs::AfterAction::Close;  // the running job's
    EXPECT_EQ(run(), "");
    EXPECT_EQ(host_.reports, std::vector<std::string>{jobs::kBusy});
    // A missing archive resets this option to None, but here it belongs to the job that is still
    // running and must survive.
    EXPECT_EQ(host_.opts.afterUnzip, jobs::AfterAction::Close);
  }
  // Another Tavro of this user holds the lock.
  const int other = ::open(win::JobLockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  // A flock belongs to the open file and not to the process, so a second descriptor in this same
  // process blocks the command just as another Tavro would. It has to stay open until run has
  // returned, since closing it gives the lock up.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  host_.reports.clear();
  EXPECT_EQ(run(), "");
  ::close(other);
  EXPECT_EQ(host_.reports, std::vector<std::string>{jobs::kBusy});
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_TRUE(host_.progress.empty());
}

TEST_F(DisketteTest, AnUnusableDriveAShowsTheBoxAndNothingElse) {
  host_.opts.afterUnzip = jobs::AfterAction::Close;
  for (bool configured : {false, true}) {
    SCOPED_TRACE(configured ? "folder missing" : "no drive a:");
    host_.boxes.clear();
    if (configured)
      sb_.setDrive('a', sb_.root() + "/no-floppy", 1457664, false);
    else
      sb_.removeDrive('a');
    EXPECT_EQ(run(), "");
    EXPECT_EQ(host_.boxes, std::vector<std::string>{"The A: drive appears to be invalid"});
  }
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_TRUE(host_.progress.empty());
  EXPECT_FALSE(Sandbox::exists(batch()));
  EXPECT_EQ(host_.opts.afterUnzip, jobs::AfterAction::Close);
}

struct NameCase {
  const char* label;
  const char* sources;
  const char* typed;
  const char* landsAs;  // nullptr: "That file seems to not exist"
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class DisketteNames : public DisketteTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DisketteNames, TheArchiveIsNamedByTheBuildersOwnRule) {
  const NameCase& nc = GetParam();
  // Lookalikes are placed where a wrong joining rule would look, and the current directory is set
  // to d:\work so that a relative name has a place of its own to resolve from.
  Sandbox::writeFile(d("foo.zip"), "root archive");
  Sandbox::writeFile(d("zips/foo"), "no extension");
  Sandbox::writeFile(d("work/sub/foo.zip"), "relative archive");
  ASSERT_TRUE(dos::ChDir("d:\\work"));
  Sandbox::writeFile(sb_.iniPath(), std::string("[Lindqor - 1997]\r\nsources=") + nc.sources + "\r\n");
  host_.fileName = nc.typed;
  host_.opts.afterUnzip = jobs::AfterAction::Close;

  EXPECT_EQ(run(), "");

  if (!nc.landsAs) {
    EXPECT_EQ(host_.reports, std::vector<std::string>{jobs::kNoArchive});
    EXPECT_EQ(host_.opts.afterUnzip, jobs::AfterAction::None);
    EXPECT_TRUE(host_.progress.empty());
    EXPECT_TRUE(fs::is_empty(a("")));
    return;
  }
  EXPECT_EQ(host_.reports, std::vector<std::string>{jobs::kKitReady});
  EXPECT_TRUE(Sandbox::exists(a(nc.landsAs))) << nc.landsAs;
}

// d:\zips and foo.zip join to d:\zipsfoo.zip, which does not exist. A typed path with a folder
// leaves sources out: sub\foo.zip is looked for as d:\work\sub\foo.zip, not under d:\zips. On the
// diskette the file gets the last part of the name.
INSTANTIATE_TEST_SUITE_P(
    Names, DisketteNames,
    ::testing::Values(NameCase{"BareNameOnADriveRoot", "d:\\", "foo.zip", "foo.zip"},
                      NameCase{"NoSeparatorIsInserted", "d:\\zips", "foo.zip", nullptr},
                      NameCase{"NoExtensionIsAdded", "d:\\zips\\", "foo", "foo"},
                      NameCase{"ABareNameWithoutItsExtensionIsNotFound", "d:\\", "foo", nullptr},
                      NameCase{"FullPathKeepsItsName", "d:\\", "d:\\zips\\foo.zip", "foo.zip"},
                      NameCase{"RelativeFolderFromTheCurrentDirectory", "d:\\zips\\", "sub\\foo.zip", "foo.zip"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- one diskette

TEST_F(DisketteTest, AKitThatFitsIsCopiedAndMarked) {
  host_.opts.afterUnzip = jobs::AfterAction::Close;
  host_.opts.unzipToA = true;
  const std::string ini = Sandbox::readFile(sb_.iniPath());

  EXPECT_EQ(run(), "");

  EXPECT_EQ(host_.progress, std::vector<std::string>{jobs::kMakingDisk});
  EXPECT_EQ(host_.reports, std::vector<std::string>{jobs::kKitReady});
  EXPECT_EQ(host_.marks, 1);
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_EQ(Sandbox::readFile(a("pkunzip.exe")), std::string(kTool, 'u'));
  EXPECT_EQ(Sandbox::readFile(a("ribbo.bat")), jobs::batchFileBytes());
  EXPECT_EQ(Sandbox::readFile(a("foo.zip")), std::string(kArchive, 'z'));
  EXPECT_EQ(host_.opts.afterUnzip, jobs::AfterAction::Close);
  EXPECT_TRUE(host_.opts.unzipToA);
  EXPECT_EQ(Sandbox::readFile(sb_.iniPath()), ini);
  EXPECT_FALSE(jobs::jobRunning());
}

TEST_F(DisketteTest, TheTemplateIsTwelveLinesEndingInCrLf) {
  EXPECT_EQ(run(), "");
  const std::string bytes = Sandbox::readFile(batch());
  EXPECT_EQ(bytes.size(), 253u);
  std::string lines;
  // Carriage returns are stripped so that the rest can be compared with the template constant,
  // which lacks the final line end. A carriage return as the last byte fails before the byte after
  // it is read.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      ASSERT_LT(i + 1, bytes.size());
      EXPECT_EQ(bytes[i + 1], '\n') << "at " << i;
      continue;
    }
    lines += bytes[i];
  }
  EXPECT_EQ(lines, std::string(jobs::kBatchTemplate) + "\n");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 12);
  EXPECT_EQ(lines.substr(0, 10), "@echo off\n");
  EXPECT_NE(lines.find("\necho     FINISHED -- YOU CAN CLOSE THIS WINDOW\nexit\n"), std::string::npos);
}

TEST_F(DisketteTest, TheOperatorsOwnBatchFileIsNeverOverwritten) {
  const std::string own = "@echo off\r\nrem the operator's own install\r\n";
  struct Case {
    const char* label;
    std::function<bool()> make;  // false: this file system cannot
    const char* onA;             // nullptr: the copy fails
  } cases[] = {
      {"Plain", [&] { Sandbox::writeFile(batch(), own); return true; }, own.c_str()},
      {"Hidden",
       [&] {
         Sandbox::writeFile(batch(), own);
         // The hidden file is still on disk although dos::FileExists does not see it, so a bare
         // existence test would take the name for free and overwrite it. The second condition
         // proves that the case is really of this kind.
         return dos::FileSetAttr(batch(), dos::faHidden) == 0 && !dos::FileExists(batch());
       },
       own.c_str()},
      {"LinkToASharedOne",
       [&] {
         Sandbox::writeFile(d("shared.bat"), own);
         return ::symlink(d("shared.bat").c_str(), batch().c_str()) == 0;
       },
       own.c_str()},
      {"DanglingLink", [&] { return ::symlink(d("nowhere.bat").c_str(), batch().c_str()) == 0; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // fs::remove deletes a link and not its target, so shared.bat has to go separately. Clearing
    // a: too makes sure that the copy checked below comes from this round.
    fs::remove(batch());
    fs::remove(d("shared.bat"));
    fs::remove(a("ribbo.bat"));
    if (!c.make()) {
      ADD_FAILURE() << "cannot make the case here";
      continue;
    }
    const std::string error = run();
    if (c.onA) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(Sandbox::readFile(a("ribbo.bat")), c.onA);
    } else {
      EXPECT_EQ(error, "Cannot open file " + settings::ProgramFolder() + "ribbo.bat");
    }
    // Writing the template through the dangling link would create its target; nothing may appear
    // there.
    EXPECT_FALSE(Sandbox::exists(d("nowhere.bat")));
    if (Sandbox::exists(d("shared.bat"))) {
      EXPECT_EQ(Sandbox::readFile(d("shared.bat")), own);
    }
  }
}

// ---------------------------------------------------------------- the batch file in a shared folder

// The program folder and its ribbo.bat as another user may have left them.
struct SharedBatchCase {
  const char* name;
  mode_t folder;                                          // the program folder's mode
  std::function<bool(const std::string& batch, const std::string& d)> make;  // false: cannot here
  bool copied;                                            // a:\ribbo.bat holds the shared text
};

void PrintTo(const SharedBatchCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kSecret = "only its owner may read this\r\n";
constexpr const char* kShared = "@echo off\r\nrem the lab's install\r\n";

// The link leads to a file of mode 0600, so a copy on a: would make its text readable to whoever
// holds the diskette.
bool secretBehind(const std::string& batch, const std::string& d) {
  Sandbox::writeFile(d + "/secret.txt", kSecret);
  return ::chmod((d + "/secret.txt").c_str(), 0600) == 0 && ::symlink((d + "/secret.txt").c_str(), batch.c_str()) == 0;
}

// The group's folder holding the file, and a link to it.
bool sharedBehind(const std::string& batch, const std::string& d) {
  Sandbox::writeFile(d + "/lab/ribbo.bat", kShared);
  return ::chmod((d + "/lab").c_str(), 02775) == 0 && ::symlink((d + "/lab/ribbo.bat").c_str(), batch.c_str()) == 0;
}

class DisketteSharedBatch : public DisketteTest, public ::testing::WithParamInterface<SharedBatchCase> {};

// The case is built while the folder still has its normal mode, and the tested mode is set
// afterwards; 0755 is put back before the checks so that a failure leaves the folder usable.
TEST_P(DisketteSharedBatch, OnlyAFileNoOtherUserCouldHavePlantedIsRead) {
  const SharedBatchCase& c = GetParam();
  if (!c.make(batch(), sb_.drivePath('d'))) GTEST_SKIP() << "cannot make the case here";
  ASSERT_EQ(::chmod(sb_.prog().c_str(), c.folder), 0);
  const std::string error = run();
  ::chmod(sb_.prog().c_str(), 0755);
  if (c.copied) {
    EXPECT_EQ(error, "");
    EXPECT_EQ(Sandbox::readFile(a("ribbo.bat")), kShared);
  } else {
    EXPECT_EQ(error, "Cannot open file " + settings::ProgramFolder() + "ribbo.bat");
    EXPECT_FALSE(Sandbox::exists(a("ribbo.bat")));
  }
  if (Sandbox::exists(d("secret.txt"))) {
    EXPECT_EQ(Sandbox::readFile(d("secret.txt")), kSecret);
  }
}

// A link counts if it is not another user's and the folder holding it can be written by its owner
// alone, and the same goes for a further link behind it; the file at the end may lie in a group's
// folder. A plain file is taken even from a folder open to everyone. The FIFO would block an
// ordinary open until a writer came, so it has to be turned away without waiting.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisketteSharedBatch,
    ::testing::Values(
        SharedBatchCase{"LinkInWorldWritableFolder", 01777, secretBehind, false},
        SharedBatchCase{"LinkInGroupFolder", 02775, secretBehind, false},
        SharedBatchCase{"FifoInWorldWritableFolder", 01777,
                        [](const std::string& b, const std::string&) { return ::mkfifo(b.c_str(), 0666) == 0; }, false},
        SharedBatchCase{"FileInWorldWritableFolder", 01777,
                        [](const std::string& b, const std::string&) {
                          Sandbox::writeFile(b, kShared);
                          return true;
                        },
                        true},
        SharedBatchCase{"LinkFromAFolderOnlyWeWrite", 0755, sharedBehind, true},
        SharedBatchCase{"RelativeLinkFromAFolderOnlyWeWrite", 0755,
                        [](const std::string& b, const std::string& d) {
                          Sandbox::writeFile(d + "/lab/ribbo.bat", kShared);
                          // The system resolves the relative target from the folder of the link,
                          // not from the current directory, so the code that inspects it has to
                          // arrive at the same file.
                          return ::symlink("../d/lab/ribbo.bat", b.c_str()) == 0;
                        },
                        true},
        SharedBatchCase{"LinkToALinkInTheGroupsFolder", 0755,
                        [](const std::string& b, const std::string& d) {
                          Sandbox::makeDirs(d + "/lab");
                          // The first link is acceptable, but it leads to a second one in a folder
                          // the group can write to, so checking the first alone would let the
                          // secret through.
                          return secretBehind(d + "/lab/ribbo.bat", d) && ::chmod((d + "/lab").c_str(), 02775) == 0 &&
                                 ::symlink((d + "/lab/ribbo.bat").c_str(), b.c_str()) == 0;
                        },
                        false},
        SharedBatchCase{"LinkOfAnotherUser", 0755,
                        [](const std::string& b, const std::string& d) {
                          // Giving a link to another user needs root, so elsewhere the case is
                          // skipped. lchown changes the link itself; chown would follow it to the
                          // shared file.
                          return ::geteuid() == 0 && sharedBehind(b, d) && ::lchown(b.c_str(), 61234, 61234) == 0;
                        },
                        false}),
    [](const ::testing::TestParamInfo<SharedBatchCase>& info) { return std::string(info.param.name); });

TEST_F(DisketteTest, ANewBatchFileInASetgidFolderIsWritableByTheGroup) {
  ASSERT_EQ(::chmod(sb_.prog().c_str(), 02775), 0);
  // With umask 022 a new file would come out as 0644; the expected 0664 shows that the group's
  // write bit is added on purpose. The umask is process-wide and is put back before the checks can
  // leave the test.
  const mode_t saved = ::umask(022);
  const std::string error = run();
  ::umask(saved);
  EXPECT_EQ(error, "");
  struct stat st {};
  ASSERT_EQ(::stat(batch().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// ---------------------------------------------------------------- the size test

struct FitCase {
  const char* label;
  std::int64_t capacityLessSum;  // the diskette's free space less the kit's bytes
  std::int64_t batchBytes;       // 0: the template
  bool spans;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.label; }

class DisketteFit : public DisketteTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(DisketteFit, OnlyAKitSmallerThanTheFreeSpaceGoesOnOneDiskette) {
  const FitCase& fc = GetParam();
  std::int64_t batchBytes = templateSize();
  if (fc.batchBytes) {
    Sandbox::writeFile(batch(), std::string(fc.batchBytes, 'b'));
    batchBytes = fc.batchBytes;
  }
  // The comparison is strict. With the template the sum is 8253: 8254 bytes free fit, while 8253
  // and 8252 span. With an own batch file of 4000 bytes it is 12000: 12000 free span and 12001
  // fit.
  const std::int64_t sum = kTool + kArchive + batchBytes;
  floppy(sum + fc.capacityLessSum);

  EXPECT_EQ(run(), "");

  EXPECT_EQ(host_.commands.empty(), !fc.spans);
  // When spanning, foo.zip on a: is PKZIP's work, and the host runs no real tool, so the file is
  // missing then.
  EXPECT_EQ(Sandbox::exists(a("foo.zip")), !fc.spans);
  EXPECT_EQ(host_.reports, std::vector<std::string>{jobs::kKitReady});
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DisketteFit,
    ::testing::Values(FitCase{"OneByteToSpare", 1, 0, false}, FitCase{"ExactlyTheFreeSpace", 0, 0, true},
                      FitCase{"OneByteTooMany", -1, 0, true},
                      // A customised batch file's size is the one that counts.
                      FitCase{"LargeOwnBatchFileSpans", 0, 4000, true},
                      FitCase{"LargeOwnBatchFileThatFits", 1, 4000, false},
                      // Beyond 32 bits neither wraps nor reads as unusable.
                      FitCase{"FreeSpaceBeyondFourGigabytes", std::int64_t{5} << 30, 0, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Source and target are the same file, and a copy that opened the target for writing first would
// empty it before reading.
TEST_F(DisketteTest, AnArchiveOnTheDisketteItselfIsKept) {
  Sandbox::writeFile(a("foo.zip"), "the archive on the diskette");
  host_.fileName = "a:\\foo.zip";
  EXPECT_EQ(run(), "");
  EXPECT_EQ(host_.reports, std::vector<std::string>{jobs::kKitReady});
  EXPECT_EQ(Sandbox::readFile(a("foo.zip")), "the archive on the diskette");
}

// A diskette is anyone's: a link left on it must not lead the copy elsewhere.
struct LinkOnACase {
  const char* label;
  const char* onA;  // the kit file that is a link to a file elsewhere
};
void PrintTo(const LinkOnACase& c, std::ostream* os) { *os << c.label; }

class DisketteLinkOnA : public DisketteTest, public ::testing::WithParamInterface<LinkOnACase> {};

TEST_P(DisketteLinkOnA, ALinkOnTheDisketteIsReplacedNeverWrittenThrough) {
  const std::string elsewhere = d("private/notes.txt");
  Sandbox::writeFile(elsewhere, "the operator's notes");
  ::chmod(elsewhere.c_str(), 0600);
  ASSERT_EQ(::symlink(elsewhere.c_str(), a(GetParam().onA).c_str()), 0);

  EXPECT_EQ(run(), "");

  EXPECT_EQ(host_.reports, std::vector<std::string>{jobs::kKitReady});
  EXPECT_EQ(Sandbox::readFile(elsewhere), "the operator's notes");
  struct stat st {};
  // lstat looks at the name itself, where stat would follow a link and report the regular file
  // behind it, hiding the very thing the test is after.
  ASSERT_EQ(::lstat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (const char* name : {"pkunzip.exe", "ribbo.bat", "foo.zip"}) {
    ASSERT_EQ(::lstat(a(name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  }
  EXPECT_EQ(Sandbox::readFile(a("pkunzip.exe")), std::string(kTool, 'u'));
  EXPECT_EQ(Sandbox::readFile(a("ribbo.bat")), jobs::batchFileBytes());
  EXPECT_EQ(Sandbox::readFile(a("foo.zip")), std::string(kArchive, 'z'));
}

INSTANTIATE_TEST_SUITE_P(Links, DisketteLinkOnA,
                         ::testing::Values(LinkOnACase{"Pkunzip", "pkunzip.exe"}, LinkOnACase{"Batch", "ribbo.bat"},
                                           LinkOnACase{"Archive", "foo.zip"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A same-file test that followed links would call source and target one and leave the link in
// place, and the diskette would then hold no tool on another machine.
TEST_F(DisketteTest, ALinkOnTheDisketteToTheSourceItselfBecomesACopy) {
  ASSERT_EQ(::symlink((sb_.prog() + "/pkunzip.exe").c_str(), a("pkunzip.exe").c_str()), 0);
  EXPECT_EQ(run(), "");
  struct stat st {};
  ASSERT_EQ(::lstat(a("pkunzip.exe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Sandbox::readFile(a("pkunzip.exe")), std::string(kTool, 'u'));
  EXPECT_EQ(Sandbox::readFile(sb_.prog() + "/pkunzip.exe"), std::string(kTool, 'u'));
}

// The free space is 5253 bytes. Counting the missing tool as -1 gives 5252, which fits; counting
// it as 0 would give 5253, which spans. The command therefore goes on to the copies, and the first
// one fails, so a: stays empty.
TEST_F(DisketteTest, AMissingPkunzipCountsAsMinusOneAndFailsToOpen) {
  fs::remove(sb_.prog() + "/pkunzip.exe");
  // One byte short for the kit with the tool, enough without it: -1 makes it fit.
  floppy(kArchive + templateSize());
  host_.opts.afterUnzip = jobs::AfterAction::ExitWindows;
  EXPECT_EQ(run(), "Cannot open file " + settings::ProgramFolder() + "pkunzip.exe");
  EXPECT_EQ(host_.progress, std::vector<std::string>{jobs::kMakingDisk});
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_EQ(host_.marks, 0);
  EXPECT_TRUE(fs::is_empty(a("")));
  EXPECT_EQ(host_.opts.afterUnzip, jobs::AfterAction::None);
  EXPECT_FALSE(jobs::jobRunning());
}

// The pattern matches foo.zip when the archive is looked for, but the copy opens the name
// literally. The archive is the last of the three to be copied, so the other two are already on
// the diskette.
TEST_F(DisketteTest, AWildcardNameFailsAfterTheToolAndTheBatchFile) {
  Sandbox::writeFile(sb_.iniPath(), "[Lindqor - 1997]\r\nsources=d:\\zips\\\r\n");
  host_.fileName = "*.zip";
  EXPECT_EQ(run(), "Cannot open file d:\\zips\\*.zip");
  EXPECT_TRUE(Sandbox::exists(a("pkunzip.exe")));
  EXPECT_TRUE(Sandbox::exists(a("ribbo.bat")));
  EXPECT_EQ(host_.marks, 0);
}

TEST_F(DisketteTest, ThePauseHandlesMessagesForMoreThanAQuarterSecondBeforeTheCopies) {
  std::vector<bool> copiedYet;
  const std::uint32_t start = win::GetTickCount();
  std::uint32_t lastTick = 0;
  // Both timers can fire during run only if the pause handles messages, and each notes whether the
  // tool is on a: yet. Without message handling the list would still be empty afterwards and the
  // comparison would fail.
  for (int at : {0, 200}) {
    QTimer::singleShot(at, [&] {
      copiedYet.push_back(Sandbox::exists(a("pkunzip.exe")));
      lastTick = win::GetTickCount();
    });
  }
  EXPECT_EQ(run(), "");
  EXPECT_EQ(copiedYet, (std::vector<bool>{false, false}));
  EXPECT_GE(lastTick - start, 200u);
  EXPECT_GT(win::GetTickCount() - start, jobs::kPauseMs);
  EXPECT_TRUE(Sandbox::exists(a("pkunzip.exe")));
}

// ---------------------------------------------------------------- spanning

class DisketteSpanTest : public DisketteTest {
 protected:
  void SetUp() override {
    DisketteTest::SetUp();
    floppy(kTool + kArchive + templateSize());  // equal: spans
  }
};

TEST_F(DisketteSpanTest, UnzipsOntoCAndZipsOverTheDiskettes) {
  std::vector<std::string> seenOnA;
  std::vector<std::string> progressAtRun;
  // Called in place of starting a tool. It notes the state at that moment as three digits, the
  // tool on a:, the batch file on a: and the scratch folder on c:, so 111 twice means that the
  // copies and the folder come before the first tool.
  host_.onRun = [&](const std::string& line, jobs::ToolOutcome& out) {
    progressAtRun.push_back(host_.progress.back());
    seenOnA.push_back(std::to_string(fs::exists(a("pkunzip.exe"))) + std::to_string(fs::exists(a("ribbo.bat"))) +
                      std::to_string(fs::is_directory(c("ribbo/tavrozip"))));
    if (line == unzipLine()) Sandbox::writeFile(c("ribbo/tavrozip/lesson.txt"), "unzipped");
    out = {32, true, 0, 0, "", {}, {}};
    return std::uint16_t{32};
  };
  host_.opts.afterUnzip = jobs::AfterAction::Close;

  EXPECT_EQ(run(), "");

  EXPECT_EQ(host_.commands, (std::vector<std::string>{unzipLine(), zipLine()}));
  EXPECT_EQ(progressAtRun, (std::vector<std::string>{jobs::kMakingDisk, jobs::kZippingToA}));
  EXPECT_EQ(seenOnA, (std::vector<std::string>{"111", "111"}));
  EXPECT_EQ(Sandbox::readFile(a("pkunzip.exe")), std::string(kTool, 'u'));
  EXPECT_EQ(fs::status(a("pkunzip.exe")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_FALSE(Sandbox::exists(a("foo.zip")));  // PKZIP writes that one
  EXPECT_FALSE(Sandbox::exists(c("ribbo")));
  EXPECT_EQ(host_.reports, std::vector<std::string>{jobs::kKitReady});
  EXPECT_EQ(host_.marks, 1);
  EXPECT_EQ(host_.opts.afterUnzip, jobs::AfterAction::Close);
}

TEST_F(DisketteSpanTest, WhatAnEarlierRunLeftOnCNeverReachesTheDiskettes) {
  Sandbox::writeFile(c("ribbo/tavrozip/stale.txt"), "from an aborted run");
  Sandbox::writeFile(c("ribbo/other/more.txt"), "more");
  Sandbox::makeDirs(d("work"));
  ASSERT_TRUE(dos::ChDir("d:\\work"));
  std::vector<std::string> scratchAtUnzip;
  std::string cwdAtUnzip;
  host_.onRun = [&](const std::string& line, jobs::ToolOutcome& out) {
    if (line == unzipLine()) {
      cwdAtUnzip = dos::GetCurrentDir();
      for (auto& e : fs::recursive_directory_iterator(c("ribbo"))) scratchAtUnzip.push_back(e.path().string());
    }
    out = {32, true, 0, 0, "", {}, {}};
    return std::uint16_t{32};
  };
  EXPECT_EQ(run(), "");
  // The listing is taken as PKUNZIP starts and must hold one empty folder, so the clean-up covers
  // the folder named other, too, and not just tavrozip, whose leftovers PKZIP would pack with *.*.
  EXPECT_EQ(scratchAtUnzip, std::vector<std::string>{c("ribbo/tavrozip")});
  EXPECT_EQ(cwdAtUnzip, "D:\\work");
}

TEST_F(DisketteSpanTest, PathsWithBlanksAreQuoted) {
  const std::string prog = sb_.root() + "/Program Files/tavro";
  Sandbox::makeDirs(prog);
  fs::copy(sb_.prog() + "/pkunzip.exe", prog + "/pkunzip.exe");
  fs::copy(sb_.prog() + "/pkzip.exe", prog + "/pkzip.exe");
  // The program folder follows the executable's path, so both tools and the settings file are put
  // beside it. Quotes go round just the words with a blank: the scratch path stays bare.
  dos::overrideExecutablePath(prog + "/tavro");
  Sandbox::writeFile(d("zips/my course.zip"), std::string(kArchive, 'z'));
  Sandbox::writeFile(prog + "/tavro.ini", "[Lindqor - 1997]\r\nsources=d:\\zips\\\r\n");
  host_.fileName = "my course.zip";

  EXPECT_EQ(run(), "");

  const std::string folder = settings::ProgramFolder();
  ASSERT_NE(folder.find(' '), std::string::npos);
  EXPECT_EQ(host_.commands,
            (std::vector<std::string>{"\"" + folder + "pkunzip.exe\" -d -o \"d:\\zips\\my course.zip\" c:\\ribbo\\tavrozip",
                                      "\"" + folder + "pkzip.exe\" -p -r -& \"a:\\my course.zip\" c:\\ribbo\\tavrozip\\*.*"}));
}

// The quote could end a quoted argument early, so the name is refused while the command lines are
// still being prepared, before the first copy.
TEST_F(DisketteSpanTest, APathHoldingAQuoteIsRefusedBeforeAnythingIsCopied) {
  Sandbox::writeFile(d("zips/say \"hi\".zip"), std::string(kArchive, 'z'));
  host_.fileName = "say \"hi\".zip";
  host_.opts.afterUnzip = jobs::AfterAction::Close;
  EXPECT_EQ(run(), "");
  EXPECT_EQ(host_.reports, std::vector<std::string>{"A path holding a double quote cannot be handed to PKUNZIP"});
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_TRUE(fs::is_empty(a("")));
  EXPECT_EQ(host_.marks, 0);
  EXPECT_EQ(host_.opts.afterUnzip, jobs::AfterAction::None);

  // On one diskette no tool is involved: such a name is copied as it is.
  floppy(1457664);
  host_.reports.clear();
  EXPECT_EQ(run(), "");
  EXPECT_EQ(host_.reports, std::vector<std::string>{jobs::kKitReady});
  EXPECT_TRUE(Sandbox::exists(a("say \"hi\".zip")));
}

TEST_F(DisketteSpanTest, WithoutPkzipNothingIsCopied) {
  // PKZIP is needed last but looked for first; otherwise the diskette would be left with a kit
  // that lacks its archive.
  fs::remove(sb_.prog() + "/pkzip.exe");
  host_.opts.afterUnzip = jobs::AfterAction::Close;
  EXPECT_EQ(run(), "");
  EXPECT_EQ(host_.reports, std::vector<std::string>{jobs::kNoPkzip});
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_TRUE(fs::is_empty(a("")));
  EXPECT_EQ(host_.marks, 0);
  EXPECT_EQ(host_.opts.afterUnzip, jobs::AfterAction::None);
}

// A tool that anyone could have replaced is never started, and nothing is
// copied: the one line names it and why.
TEST_F(DisketteSpanTest, AToolOthersMayChangeIsRefusedBeforeAnythingIsCopied) {
  const std::string pkzip = sb_.prog() + "/pkzip.exe";
  ASSERT_EQ(::chmod(pkzip.c_str(), 0666), 0);
  host_.opts.afterUnzip = jobs::AfterAction::Close;
  EXPECT_EQ(run(), "");
  EXPECT_EQ(host_.reports, std::vector<std::string>{"Refusing to run " + pkzip + ": " + pkzip + " is writable by everyone"});
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_TRUE(fs::is_empty(a("")));
  EXPECT_EQ(host_.marks, 0);
  EXPECT_EQ(host_.opts.afterUnzip, jobs::AfterAction::None);
}

struct ToolCase {
  const char* label;
  const char* tool;     // the one that does not end well: "PKUNZIP" or "PKZIP"
  jobs::ToolOutcome outcome;
  std::uint16_t result;
  const char* report;  // nullptr: the wait was cut short, nothing is known of the tool
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.label; }

class DisketteToolEnds : public DisketteSpanTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(DisketteToolEnds, AToolThatDidNotFinishEndsTheCommand) {
  const ToolCase& tc = GetParam();
  const std::string badLine = std::string(tc.tool) == "PKUNZIP" ? unzipLine() : zipLine();
  bool removedDuringRun = false;
  host_.onRun = [&](const std::string& line, jobs::ToolOutcome& out) {
    // Checked at the start of each tool, so a scratch folder removed too early, between the two
    // tools, is noticed.
    removedDuringRun = removedDuringRun || !fs::exists(c("ribbo/tavrozip"));
    if (line != badLine) {
      out = {32, true, 0, 0, "", {}, {}};
      return std::uint16_t{32};
    }
    out = tc.outcome;
    return tc.result;
  };
  host_.opts.afterUnzip = jobs::AfterAction::Close;

  EXPECT_EQ(run(), "");

  const bool cutShort = tc.report == nullptr;
  EXPECT_EQ(host_.commands.back(), badLine) << "no tool after it";
  EXPECT_FALSE(removedDuringRun);
  EXPECT_EQ(host_.marks, 0);
  EXPECT_EQ(host_.opts.afterUnzip, jobs::AfterAction::None);
  // A tool that is cut off may still run, so its folder is kept and nothing is reported; after a
  // known end the scratch is removed and one line says why.
  if (cutShort) {
    EXPECT_TRUE(host_.reports.empty());
    EXPECT_TRUE(fs::exists(c("ribbo/tavrozip"))) << "a tool may still be writing there";
  } else {
    EXPECT_EQ(host_.reports, std::vector<std::string>{tc.report});
    EXPECT_FALSE(Sandbox::exists(c("ribbo")));
  }
}

// The outcome's first value repeats the return value: below 32 the tool did not start. With 32,
// the second value tells whether its end was seen, and false there means that the wait was cut
// short. Then come the exit status, the signal and the tool's output, as in 143 = 128 + 15 for
// signal 15. The report drops a leading "pkunzip: error:" or "pkzip:" from the output.
INSTANTIATE_TEST_SUITE_P(
    Ends, DisketteToolEnds,
    ::testing::Values(
        ToolCase{"PkunzipCouldNotStart", "PKUNZIP", {2, false, -1, 0, "", {}, {}}, 2,
                 "PKUNZIP reported an error: it could not be started"},
        ToolCase{"PkunzipFailed", "PKUNZIP", {32, true, 3, 0, "pkunzip: error: d:\\zips\\foo.zip is damaged", {}, {}}, 32,
                 "PKUNZIP reported an error: d:\\zips\\foo.zip is damaged"},
        ToolCase{"PkunzipStoppedBySignal", "PKUNZIP", {32, true, 143, 15, "", {}, {}}, 32,
                 "PKUNZIP reported an error: it was stopped by signal 15 (SIGTERM)"},
        ToolCase{"PkunzipCutShortByClosing", "PKUNZIP", {32, false, -1, 0, "", {}, {}}, 32, nullptr},
        ToolCase{"PkzipFailed", "PKZIP", {32, true, 4, 0, "pkzip: a:\\foo.zip: no disk 2", {}, {}}, 32,
                 "PKZIP reported an error: a:\\foo.zip: no disk 2"},
        ToolCase{"PkzipCouldNotStart", "PKZIP", {8, false, -1, 0, "", {}, {}}, 8,
                 "PKZIP reported an error: it could not be started"},
        ToolCase{"PkzipCutShortByClosing", "PKZIP", {32, false, -1, 0, "", {}, {}}, 32, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DisketteSpanTest, ClosingTavroDuringThePauseStartsNoTool) {
  // Fires in the pause's event handling, so the program is told to end before the first tool.
  // TearDown clears the flag again.
  QTimer::singleShot(0, [] { win::Terminate(); });
  const std::uint32_t start = win::GetTickCount();
  EXPECT_EQ(run(), "");
  EXPECT_LT(win::GetTickCount() - start, jobs::kPauseMs) << "the pause ends at once";
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_EQ(host_.marks, 0);
}

// ---------------------------------------------------------------- the record

struct KitEnd {
  const char* name;
  // Takes the base fixture, and the cases cast it to KitRecord, which works because the test
  // object is one; an empty function means nothing is changed.
  std::function<void(DisketteTest&)> arrange;
  jobs::JobOutcome outcome;
  const char* report;
  const char* archive = "d:\\zips\\foo.zip";
};
void PrintTo(const KitEnd& k, std::ostream* os) { *os << k.name; }

// The members of the fixture are protected, and the lambdas in the case list stand outside the
// class, so these two accessors open them up.
class KitRecord : public DisketteTest, public ::testing::WithParamInterface<KitEnd> {
 public:
  Sandbox& sandbox() { return sb_; }
  FakeHost& host() { return host_; }
};

TEST_P(KitRecord, EachEndLeavesOne) {
  if (GetParam().arrange) GetParam().arrange(*this);
  // The returned text is not looked at; what counts is the one record, which is left even when a:
  // is unusable and the command ends before it has begun.
  run();
  ASSERT_EQ(host_.records.size(), 1u);
  const jobs::JobRecord& r = host_.records[0];
  EXPECT_EQ(r.kind, jobs::JobKind::Kit);
  EXPECT_EQ(r.outcome, GetParam().outcome);
  EXPECT_EQ(r.status, GetParam().outcome == jobs::JobOutcome::Done ? 0 : 1);
  EXPECT_EQ(r.report, GetParam().report);
  EXPECT_EQ(r.archive, GetParam().archive);
  EXPECT_EQ(r.destination, "a:\\");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, KitRecord,
    ::testing::Values(KitEnd{"Fits", nullptr, jobs::JobOutcome::Done, jobs::kKitReady},
                      KitEnd{"NoArchive", [](DisketteTest& t) { static_cast<KitRecord&>(t).host().fileName = "gone.zip"; },
                             jobs::JobOutcome::Failed, jobs::kNoArchive, "d:\\zips\\gone.zip"},
                      KitEnd{"UnusableA", [](DisketteTest& t) { static_cast<KitRecord&>(t).sandbox().removeDrive('a'); },
                             jobs::JobOutcome::Failed, jobs::kInvalidA}),
    [](const ::testing::TestParamInfo<KitEnd>& info) { return std::string(info.param.name); });

}  // namespace
