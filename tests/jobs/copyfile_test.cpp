/*
 * Checks jobs::CopyFileTo and jobs::CreateFileWith against real files in a sandbox whose DOS
 * drives are host folders. A test lays out files through host paths, calls the job with DOS paths,
 * then reads the host files back, so the drive mapping is exercised on the way. Failures are
 * compared by exception type and by exact text through one shared helper. The fixture gives drive
 * a: its folder and fixes the umask before a test starts; the tests about a full diskette map a:
 * again with a size limit.
 */
#include "jobs/copyfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using tavro_test::Sandbox;

namespace {

// Masks off the file type, so a regular file of mode 0100644 gives 0644. A failed stat marks the
// test as failed without ending it, and the zeroed struct then gives 0.
mode_t modeOf(const std::string& hostPath) {
  struct stat st {};
  EXPECT_EQ(::stat(hostPath.c_str(), &st), 0) << hostPath;
  return st.st_mode & 07777;
}

template <class Error>
std::string raised(const std::function<void()>& f) {
  // The expected type comes first, since a std::exception handler ahead of it would take it too.
  // Another exception gets a prefix, so that the right text with the wrong type still fails the
  // comparison.
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other error: ") + e.what();
  }
  return "nothing raised";
}

class CopyFileTest : public ::testing::Test {
 protected:
  // The umask is set so that the exact modes expected below (0644 for a new file) don't depend on
  // the shell that started the tests.
  void SetUp() override {
    sb_.setDrive('a', sb_.root() + "/floppy");
    ::umask(022);
  }
  std::string a(const std::string& rel) const { return sb_.drivePath('a') + "/" + rel; }
  std::string d(const std::string& rel) const { return sb_.drivePath('d') + "/" + rel; }
  Sandbox sb_;
};

struct SizeCase {
  const char* label;
  std::size_t size;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }

class CopyFileSizes : public CopyFileTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CopyFileSizes, TheCopyHoldsExactlyTheSourceBytes) {
  const std::string bytes = Sandbox::noise(GetParam().size, 7);
  Sandbox::writeFile(d("kit.bin"), bytes);
  jobs::CopyFileTo("d:\\kit.bin", "a:\\kit.bin");
  EXPECT_EQ(Sandbox::readFile(a("kit.bin")), bytes);
}

// The sizes sit around the chunk boundary, where a copy loop can lose or repeat a piece: an exact
// multiple has no short last chunk, while 5 chunks and 17 bytes ends in one.
INSTANTIATE_TEST_SUITE_P(Sizes, CopyFileSizes,
                         ::testing::Values(SizeCase{"Empty", 0}, SizeCase{"OneByte", 1},
                                           SizeCase{"OneShortOfAChunk", jobs::kCopyChunk - 1},
                                           SizeCase{"ExactlyAChunk", jobs::kCopyChunk},
                                           SizeCase{"OneOverAChunk", jobs::kCopyChunk + 1},
                                           SizeCase{"SeveralChunksAndABit", 5 * jobs::kCopyChunk + 17}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CopyFileTest, AnExistingDestinationIsOverwrittenWhole) {
  Sandbox::writeFile(d("kit.bin"), "short");
  // The old file is far longer than the new one: without truncation 19995 of its bytes would
  // remain after "short".
  Sandbox::writeFile(a("kit.bin"), std::string(20000, 'x'));
  jobs::CopyFileTo("d:\\kit.bin", "a:\\kit.bin");
  EXPECT_EQ(Sandbox::readFile(a("kit.bin")), "short");
}

TEST_F(CopyFileTest, OpenAndCreateFailuresNameTheirPaths) {
  Sandbox::writeFile(d("kit.bin"), "k");
  Sandbox::makeDirs(d("folder.zip"));
  Sandbox::makeDirs(sb_.drivePath('c') + "/work");
  // Sets the folder that the relative case starts from: from C:\work, "..\missing\.\kit.bin" goes
  // up to C:\, into missing, and drops the ".", giving C:\missing\kit.bin in the message.
  ASSERT_TRUE(dos::ChDir("c:\\work"));
  struct Case {
    const char* label;
    const char* source;
    const char* destination;
    std::string expected;
    // Chooses the exception type to expect: true for a source that can't be opened, false for a
    // destination that can't be created.
    bool open;
  } cases[] = {
      {"MissingSource", "d:\\gone.bin", "a:\\gone.bin", "Cannot open file d:\\gone.bin", true},
      {"WildcardSource", "d:\\*.bin", "a:\\*.bin", "Cannot open file d:\\*.bin", true},
      {"FolderAsSource", "d:\\folder.zip", "a:\\folder.zip", "Cannot open file d:\\folder.zip", true},
      {"MissingFolderOnA", "d:\\kit.bin", "a:\\no\\kit.bin", "Cannot create file a:\\no\\kit.bin", false},
      {"RelativeDestinationExpanded", "d:\\kit.bin", "..\\missing\\.\\kit.bin",
       "Cannot create file C:\\missing\\kit.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto copy = [&] { jobs::CopyFileTo(c.source, c.destination); };
    EXPECT_EQ(c.open ? raised<jobs::EFOpenError>(copy) : raised<jobs::EFCreateError>(copy), c.expected);
  }
  // A source that fails to open must not leave an empty destination behind.
  EXPECT_FALSE(Sandbox::exists(a("gone.bin")));
}

TEST_F(CopyFileTest, ALongDestinationIsNotCut) {
  const std::string folder = "a-folder-name-of-forty-characters-long/another-folder-of-forty-characters";
  Sandbox::makeDirs(a(folder));
  Sandbox::writeFile(d("kit.bin"), "k");
  const std::string dest = "a:\\a-folder-name-of-forty-characters-long\\another-folder-of-forty-characters\\kit.bin";
  // Keeps the test meaningful if the folder names are ever shortened; the path is 84 characters
  // long now.
  ASSERT_GT(dest.size(), 79u);
  jobs::CopyFileTo("d:\\kit.bin", dest);
  EXPECT_EQ(Sandbox::readFile(a(folder + "/kit.bin")), "k");
}

TEST_F(CopyFileTest, TheCopyTakesTheSourcesExecuteBits) {
  Sandbox::writeFile(d("tool.exe"), "run me");
  ::chmod(d("tool.exe").c_str(), 0755);
  Sandbox::writeFile(d("notes.txt"), "read me");
  ::chmod(d("notes.txt").c_str(), 0644);

  jobs::CopyFileTo("d:\\tool.exe", "a:\\tool.exe");
  EXPECT_EQ(modeOf(a("tool.exe")), 0755u);

  // Also onto files that are there already, either way.
  Sandbox::writeFile(a("old.exe"), "old");
  ::chmod(a("old.exe").c_str(), 0644);
  jobs::CopyFileTo("d:\\tool.exe", "a:\\old.exe");
  EXPECT_EQ(modeOf(a("old.exe")), 0755u);
  // The same destination goes from 0755 back to 0644, so execute bits must be cleared as well as
  // set on a file that exists.
  jobs::CopyFileTo("d:\\notes.txt", "a:\\old.exe");
  EXPECT_EQ(modeOf(a("old.exe")), 0644u);
  EXPECT_EQ(Sandbox::readFile(a("old.exe")), "read me");
}

TEST_F(CopyFileTest, ADisketteThatFillsUpLeavesNoCutFile) {
  // One of the three chunks is taken by already.bin, so the three-chunk source runs out of room
  // partway. Two chunks are then free, which is just what fits.zip needs afterwards.
  sb_.setDrive('a', sb_.root() + "/floppy", 3 * jobs::kCopyChunk);
  Sandbox::writeFile(a("already.bin"), std::string(jobs::kCopyChunk, 'a'));
  Sandbox::writeFile(d("kit.zip"), Sandbox::noise(3 * jobs::kCopyChunk, 3));
  const std::int64_t freeBefore = dos::DiskFree(1);

  EXPECT_EQ(raised<jobs::EFWriteError>([] { jobs::CopyFileTo("d:\\kit.zip", "a:\\kit.zip"); }),
            "Cannot write file a:\\kit.zip");

  EXPECT_FALSE(Sandbox::exists(a("kit.zip")));
  EXPECT_EQ(dos::DiskFree(1), freeBefore);
  // The space the cut file took is free again for this process too.
  const std::string fits = Sandbox::noise(2 * jobs::kCopyChunk, 4);
  Sandbox::writeFile(d("fits.zip"), fits);
  jobs::CopyFileTo("d:\\fits.zip", "a:\\fits.zip");
  EXPECT_EQ(Sandbox::readFile(a("fits.zip")), fits);
}

TEST_F(CopyFileTest, ACopyOntoItselfLeavesTheFileAsItIs) {
  Sandbox::writeFile(a("pkunzip.exe"), "the only copy");
  ::symlink(a("pkunzip.exe").c_str(), a("link.exe").c_str());
  jobs::CopyFileTo("a:\\pkunzip.exe", "a:\\pkunzip.exe");
  // The second name is a link to the source, so comparing path texts would miss that both are one
  // file, and truncating the destination would empty the source before it was read.
  jobs::CopyFileTo("a:\\pkunzip.exe", "a:\\link.exe");
  EXPECT_EQ(Sandbox::readFile(a("pkunzip.exe")), "the only copy");
}

TEST_F(CopyFileTest, ASourceThatIsBeingWrittenIsNotCopied) {
  Sandbox::writeFile(d("kit.zip"), "half written");
  const int writer = ::open(d("kit.zip").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // A flock belongs to the open file description, so a second open of the file conflicts with it
  // even within this process. Closing writer drops the lock, and the same copy then succeeds.
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  EXPECT_EQ(raised<jobs::EFOpenError>([] { jobs::CopyFileTo("d:\\kit.zip", "a:\\kit.zip"); }),
            "Cannot open file d:\\kit.zip");
  ::close(writer);
  jobs::CopyFileTo("d:\\kit.zip", "a:\\kit.zip");
  EXPECT_EQ(Sandbox::readFile(a("kit.zip")), "half written");
}

TEST_F(CopyFileTest, CreateFileWithMakesOnlyAFileThatIsNotThere) {
  EXPECT_TRUE(jobs::CreateFileWith("a:\\ribbo.bat", "@echo off\r\n"));
  EXPECT_EQ(Sandbox::readFile(a("ribbo.bat")), "@echo off\r\n");
  EXPECT_EQ(modeOf(a("ribbo.bat")), 0644u);

  Sandbox::writeFile(d("own.bat"), "the operator's own");
  ::symlink(d("own.bat").c_str(), a("linked.bat").c_str());
  ::symlink(d("nowhere.bat").c_str(), a("dangling.bat").c_str());
  EXPECT_FALSE(jobs::CreateFileWith("a:\\ribbo.bat", "other"));
  EXPECT_FALSE(jobs::CreateFileWith("a:\\linked.bat", "other"));
  // The dangling link counts as a name that is taken. A check that followed it would find nothing
  // there, and the create would then make nowhere.bat on d:.
  EXPECT_FALSE(jobs::CreateFileWith("a:\\dangling.bat", "other"));
  EXPECT_EQ(Sandbox::readFile(a("ribbo.bat")), "@echo off\r\n");
  EXPECT_EQ(Sandbox::readFile(d("own.bat")), "the operator's own");
  EXPECT_FALSE(Sandbox::exists(d("nowhere.bat")));

  EXPECT_EQ(raised<jobs::EFCreateError>([] { jobs::CreateFileWith("a:\\no\\ribbo.bat", "x"); }),
            "Cannot create file a:\\no\\ribbo.bat");
}

TEST_F(CopyFileTest, CreateFileWithOnAFullDisketteLeavesNothing) {
  sb_.setDrive('a', sb_.root() + "/floppy", 100);
  // 253 bytes can't fit on a drive limited to 100, so the write fails after the name could already
  // have been created; the file must be gone again afterwards.
  EXPECT_EQ(raised<jobs::EFWriteError>([] { jobs::CreateFileWith("a:\\ribbo.bat", std::string(253, 'x')); }),
            "Cannot write file a:\\ribbo.bat");
  EXPECT_FALSE(Sandbox::exists(a("ribbo.bat")));
}

}  // namespace
