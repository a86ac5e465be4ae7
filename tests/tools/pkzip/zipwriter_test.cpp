// DOS date and time: two-second steps, local time, clamped to 1980..2107.
#include "tools/zip/zipwriter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

#include "pkzip_support.h"
#include "sandbox.h"

namespace {

// Turns local calendar fields into seconds since the epoch. The tm struct counts years from 1900
// and months from zero, and an isdst of -1 lets mktime work out whether summer time applies on
// that day.
std::int64_t localTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

struct DosCase {
  const char* name;
  int y, mo, d, h, mi, s;           // the file's time
  // Differs from the given time where DOS can't hold it: an odd second, or a year outside the
  // range.
  int wy, wmo, wd, wh, wmi, ws;     // what DOS can say of it
};

void PrintTo(const DosCase& c, std::ostream* os) { *os << c.name; }

class DosTimeTest : public ::testing::TestWithParam<DosCase> {};

TEST_P(DosTimeTest, FieldsHoldTheTimeOrTheNearestDosCanSay) {
  const DosCase& c = GetParam();
  std::uint16_t date = 0, time = 0;
  tavrozip::dosDateTime(localTime(c.y, c.mo, c.d, c.h, c.mi, c.s), date, time);
  // The date packs the year since 1980 above bit 9, the month in four bits and the day in five;
  // the time packs hour, minute and half seconds. For 2001-02-03 04:05:07 the date is 21 * 512 + 2
  // * 32 + 3 = 10819 and the time 4 * 2048 + 5 * 32 + 3 = 8355, whose low bits 3 read back as
  // second 6.
  EXPECT_EQ(date >> 9, c.wy - 1980);
  EXPECT_EQ((date >> 5) & 15, c.wmo);
  EXPECT_EQ(date & 31, c.wd);
  EXPECT_EQ(time >> 11, c.wh);
  EXPECT_EQ((time >> 5) & 63, c.wmi);
  EXPECT_EQ((time & 31) * 2, c.ws);
}

INSTANTIATE_TEST_SUITE_P(Times, DosTimeTest,
                         ::testing::Values(DosCase{"OddSecondRoundsDown", 2001, 2, 3, 4, 5, 7, 2001, 2, 3, 4, 5, 6},
                                           DosCase{"FirstDosDay", 1980, 1, 1, 0, 0, 0, 1980, 1, 1, 0, 0, 0},
                                           DosCase{"LastDosSecond", 2107, 12, 31, 23, 59, 59, 2107, 12, 31, 23, 59, 58},
                                           DosCase{"BeforeDosClampsToItsStart", 1975, 6, 1, 12, 0, 0, 1980, 1, 1, 0, 0, 0},
                                           DosCase{"AfterDosClampsToItsEnd", 2150, 6, 1, 12, 0, 0, 2107, 12, 31, 23, 59, 58}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------- no threads

namespace {

// A user at its process limit gets no thread at all: the writer then
// compresses each entry itself, a whole file and a chunked one alike, and
// the archive is whole.
TEST(ZipWriterThreads, WithoutASingleThreadToBeHadTheArchiveIsStillWhole) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to become another user";
  tavro_test::Sandbox sb;
  const std::string dir = sb.root() + "/alone";
  pkzip_test::writeText(dir + "/small.txt", 100000, 1);
  pkzip_test::writeText(dir + "/big.txt", 9 << 20, 2);
  std::vector<tavrozip::ZipSource> sources;
  for (const char* name : {"small.txt", "big.txt"}) {
    struct stat st {};
    const std::string host = dir + "/" + name;
    ASSERT_EQ(::stat(host.c_str(), &st), 0);
    tavrozip::ZipSource s;
    s.hostPath = host;
    s.name = name;
    s.mode = st.st_mode;
    s.size = st.st_size;
    s.mtime = st.st_mtime;
    sources.push_back(s);
  }
  // The child writes out.zip into this folder as user 65534, so that user must own it, and the
  // sandbox root above must let others pass through.
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  ::chmod(sb.root().c_str(), 0755);

  // Giving up root can't be undone and the limit would bind the whole test run, so both happen in
  // a child. It leaves by _exit, which runs no exit handlers or destructors of the copied test
  // process, and reports through its status: 0 good, 1 bad result, 3 no setup, 4 no limit.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(120);  // a writer left waiting for a worker ends here, not in the suite's time-out
    const rlimit one{1, 1};
    // The group goes first, because after setuid the process no longer has the right to change it.
    // The limit has to act on an ordinary user, as root isn't held to it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(3);
    // Proves the limit before relying on it: a thread that can't be made throws system_error, and
    // only then does the writer run.
    try {
      std::thread([] {}).join();
      ::_exit(4);  // the limit does not hold here
    } catch (const std::system_error&) {
    }
    tavrozip::ZipWriterOptions options;
    // Asks for workers on purpose, so that the writer meets the failure to start them.
    options.threads = 4;
    const tavrozip::ZipResult r = tavrozip::writeZip(dir + "/out.zip", sources, options);
    ::_exit(r.ok && r.entries == 2 && r.warnings == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The alarm kills a stuck child by signal, so a hang shows up here as an abnormal end.
  ASSERT_TRUE(WIFEXITED(status)) << "the writer ended on signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "the process limit does not stop threads here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  if (!pkzip_test::havePeer("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed";
  const pkzip_test::Run t = pkzip_test::run("unzip", {"-t", dir + "/out.zip"});
  EXPECT_EQ(t.status, 0) << t.out;
}

}  // namespace
