// Files appear under their names only when complete, and a run killed on
// the way leaves nothing that the next run into the folder does not clear.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "child_process.h"
#include "sandbox.h"
#include "unzip_helpers.h"

namespace fs = std::filesystem;
using namespace unzip_test;

namespace {

class TempFiles : public ::testing::Test {
 protected:
  tavro_test::Sandbox sb;
  std::string c() const { return sb.drivePath('c'); }
  std::string out() const { return c() + "/out"; }
};

// What a killed run of this or an earlier version leaves, what a live writer
// (here: this test, holding the lock) has, and what only looks alike.
TEST_F(TempFiles, StaleTempFilesAreClearedAndLiveOnesKept) {
  python("zipraw('k.zip', [dict(name=b'top.txt', data=b't'), dict(name=b'sub/in.txt', data=b's')])\n", c());
  struct Planted {
    const char* name;
    bool cleared;
  } planted[] = {
      {"out/.tvz0123456789abcdef.tmp", true},
      {"out/sub/.tvz00112233aabbccdd.tmp", true},
      {"out/.tvz4242-0123456789abcdef.tmp", true},  // the older form, with a process id
      {"out/.tvzfedcba9876543210.tmp", false},      // locked by a live writer
      {"out/.tvzmine.txt", false},                  // not ours
      {"out/.tvz0123456789abcdef.tmp.keep", false},
  };
  for (const auto& p : planted) writeFile(c() + "/" + p.name, std::string(1000, 'x'));
  int live = ::open((out() + "/.tvzfedcba9876543210.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  fs::create_symlink(sb.root() + "/elsewhere", out() + "/.tvzaaaaaaaaaaaaaaaa.tmp");
  // A link of a killed run, and one a live writer may be about to rename.
  fs::create_symlink(sb.root() + "/elsewhere", out() + "/.tvzbbbbbbbbbbbbbbbb.lnk");
  const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (out() + "/.tvzbbbbbbbbbbbbbbbb.lnk").c_str(), hourAgo, AT_SYMLINK_NOFOLLOW), 0);
  fs::create_symlink(sb.root() + "/elsewhere", out() + "/.tvzcccccccccccccccc.lnk");

  RunResult r = run({pkunzip(), "-d-o", "c:\\k.zip", "c:\\out"}, c());
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& p : planted) EXPECT_EQ(fs::exists(c() + "/" + p.name), !p.cleared) << p.name;
  EXPECT_TRUE(fs::is_symlink(out() + "/.tvzaaaaaaaaaaaaaaaa.tmp")) << "a link is never opened, so never removed";
  EXPECT_FALSE(fs::is_symlink(out() + "/.tvzbbbbbbbbbbbbbbbb.lnk")) << "an old temporary link is a leftover";
  EXPECT_TRUE(fs::is_symlink(out() + "/.tvzcccccccccccccccc.lnk")) << "a fresh temporary link may be a live writer's";
  EXPECT_EQ(tavro_test::Sandbox::readFile(out() + "/sub/in.txt"), "s");
  ::close(live);
}

// kill -9 in the middle of large files: nothing half written under a final
// name, no temporary file now or after the next run.
TEST_F(TempFiles, KilledRunLeavesNoTempFileAndNoPartialFile) {
  constexpr int kBig = 6;
  constexpr std::size_t kSize = 48u << 20;
  python("zipraw('big.zip', [dict(name=b'first.txt', data=b'1')] + [dict(name=b'big%d.bin' % i, data=bytes([i]) * " +
             std::to_string(kSize) + ") for i in range(" + std::to_string(kBig) + ")])\n",
         c());
  {
    tavro_test::Child::Setup setup;
    setup.cwd = c();
    tavro_test::Child child({pkunzip(), "-d-o", "c:\\big.zip", "c:\\out"}, setup);
    // Killed once the run is under way: the first file is in place.
    waitForPath(out() + "/first.txt");
    ::kill(child.pid(), SIGKILL);
    ASSERT_EQ(child.finish().signal, SIGKILL) << "the run ended before it could be killed";
  }

  EXPECT_TRUE(leftoverTemps(out()).empty());
  for (auto& e : fs::directory_iterator(out()))
    if (e.path().extension() == ".bin") {
      EXPECT_EQ(e.file_size(), kSize) << e.path() << " is partial";
    }

  RunResult r = run({pkunzip(), "-d-o", "c:\\big.zip", "c:\\out"}, c());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(leftoverTemps(out()).empty());
  for (int i = 0; i < kBig; ++i) EXPECT_EQ(fs::file_size(out() + "/big" + std::to_string(i) + ".bin"), kSize);
}

// A close that reports the data did not reach the disk (a network file
// system, a full diskette): the file it would have replaced stays whole, and
// no name is left to a file whose data may be short.
struct CloseCase {
  const char* label;
  const char* option;
  const char* input;
  const char* old;  // a.txt before the run; null: none
  const char* data;  // python expression for the entry's data
  bool named;        // the file system cannot make files without a name
};

const CloseCase kCloses[] = {
    {"overwrite_flag", "-d-o", "", "old", "b'new'", false},
    {"answered_yes", "-d", "y\n", "old", "b'new'", false},
    {"large_over_old", "-d-o", "", "old", "bytes(range(256)) * 40000", false},
    {"new_name", "-d-o", "", nullptr, "b'new'", false},
    {"temp_name_overwrite", "-d-o", "", "old", "b'new'", true},
    {"temp_name_answered_yes", "-d", "y\n", "old", "b'new'", true},
    {"temp_name_new_name", "-d-o", "", nullptr, "b'new'", true},
};

void PrintTo(const CloseCase& k, std::ostream* os) { *os << k.label; }

class FailingClose : public ::testing::TestWithParam<CloseCase> {
 protected:
  tavro_test::Sandbox sb;
};

TEST_P(FailingClose, LeavesTheOldFileWhole) {
  const CloseCase& k = GetParam();
  std::string c = sb.drivePath('c');
  std::string out = c + "/out";
  tavro_test::Sandbox::makeDirs(out);
  if (k.old) writeFile(out + "/a.txt", k.old);
  python(std::string("zipraw('a.zip', [dict(name=b'a.txt', data=") + k.data + ")])\n", c);
  // Address sanitizer builds would refuse a library loaded before theirs.
  std::vector<std::string> env{std::string("LD_PRELOAD=") + TAVRO_FAILCLOSE,
                               "TAVRO_FAIL_CLOSE_UNDER=" + fs::canonical(out).string(),
                               "ASAN_OPTIONS=verify_asan_link_order=0"};
  if (k.named) env.push_back("TAVRO_NO_TMPFILE=1");
  RunResult r = run({pkunzip(), k.option, "c:\\a.zip", "c:\\out"}, c, k.input, env);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("pkunzip: error: a.txt: write error"), std::string::npos) << r.err;
  if (k.old)
    EXPECT_EQ(tavro_test::Sandbox::readFile(out + "/a.txt"), k.old);
  else
    EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/a.txt")));
  EXPECT_TRUE(leftoverTemps(out).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingClose, ::testing::ValuesIn(kCloses),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
