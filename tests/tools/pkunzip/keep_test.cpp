// pkunzip -o over a tree it extracted before: a file that is what its entry
// gives stays as it is (same inode, its data not read from the archive),
// anything else is replaced by a new file, and the tree ends as a fresh
// extraction makes it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "sandbox.h"
#include "unzip_helpers.h"

namespace fs = std::filesystem;
using namespace unzip_test;

namespace {

// The archive, and one made like it whose data is garbage: the same names,
// times, sizes and CRCs, so only a reading of the data can tell them apart.
const char* kFixture = R"PY(
import sys
garbage = len(sys.argv) > 1
def entry(name, data, mode=0o100644, t=(2021, 3, 4, 5, 6, 8)):
    e = dict(name=name, data=data, method=0, ext_attr=mode << 16, time=t)
    if garbage and data:
        e['comp'] = bytes(len(data))
    return e
zipraw('kit.zip', [
    dict(name=b'a/', data=b'', ext_attr=0o40755 << 16),
    entry(b'a/one.txt', b'lesson one\n'),
    entry(b'a/two.txt', b'lesson two\n', t=(2022, 1, 2, 3, 4, 6)),
    entry(b'top.txt', b'top\n', mode=0o100600),
])
)PY";

struct Change {
  const char* name;
  // Applied to a/one.txt (host path) after a first extraction; `outside` is
  // a file outside the target.
  void (*apply)(const std::string& path, const std::string& outside);
  bool kept;
};

void setTime(const std::string& p, std::time_t t) {
  timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

std::time_t mtimeOf(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mtime : 0;
}

const Change kChanges[] = {
    {"identical", [](const std::string&, const std::string&) {}, true},
    {"byte_same_size_time",
     [](const std::string& p, const std::string&) {
       std::time_t t = mtimeOf(p);
       writeFile(p, "lesson One\n");
       setTime(p, t);
     },
     false},
    {"only_time", [](const std::string& p, const std::string&) { setTime(p, mtimeOf(p) + 2); }, false},
    {"only_mode", [](const std::string& p, const std::string&) { ASSERT_EQ(::chmod(p.c_str(), 0755), 0); }, true},
    {"read_only", [](const std::string& p, const std::string&) { ASSERT_EQ(::chmod(p.c_str(), 0444), 0); }, true},
    {"hidden",
     [](const std::string& p, const std::string&) {
       if (::setxattr(p.c_str(), "user.DOSATTRIB", "0x22", 4, 0) != 0) GTEST_SKIP() << "no user attributes here";
     },
     true},
    {"hard_link_outside",
     [](const std::string& p, const std::string& outside) {
       fs::remove(outside);
       ASSERT_EQ(::link(p.c_str(), outside.c_str()), 0);
     },
     false},
    {"link_outside",
     [](const std::string& p, const std::string& outside) {
       fs::remove(p);
       fs::create_symlink(outside, p);
     },
     false},
    {"fifo", [](const std::string& p, const std::string&) {
       fs::remove(p);
       ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
     },
     false},
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

// Pages of `path` in the page cache.
std::size_t residentPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  std::size_t n = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    void* m = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) {
      const long page = ::sysconf(_SC_PAGESIZE);
      std::vector<unsigned char> in((static_cast<std::size_t>(st.st_size) + page - 1) / page);
      if (::mincore(m, static_cast<std::size_t>(st.st_size), in.data()) == 0)
        for (unsigned char b : in) n += b & 1;
      ::munmap(m, static_cast<std::size_t>(st.st_size));
    }
  }
  ::close(fd);
  return n;
}

// Drops the file's pages from the page cache; false where they stay (tmpfs).
bool dropPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::fsync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  return residentPages(path) == 0;
}

// A share holding the archive sends what the run reads of it: over a tree
// that is already right, that is the directory and the pages holding a
// local header, not the read-ahead around each header nor the data between
// two headers a few pages apart (both the whole archive).
struct KeptArchive {
  const char* name;
  int entries;
  int kilobytes;  // of each entry, stored
};

void PrintTo(const KeptArchive& k, std::ostream* os) { *os << k.name; }

const KeptArchive kKeptArchives[] = {
    {"LargeEntries", 64, 128},
    // Headers 12 KB apart: three pages of data between them.
    {"EntriesAFewPagesApart", 256, 12},
};

class PkunzipKeepsReading : public ::testing::TestWithParam<KeptArchive> {};

TEST_P(PkunzipKeepsReading, AKeptTreeCostsOnlyThePagesHoldingHeaders) {
  tavro_test::Sandbox sb;
  const std::string c = sb.drivePath('c');
  const KeptArchive& k = GetParam();
  python("import random\nrnd = random.Random(5)\nzipraw('kit.zip', [dict(name=b'lesson%04d.bin' % i, method=0, "
         "data=rnd.randbytes(" + std::to_string(k.kilobytes) + " << 10)) for i in range(" +
             std::to_string(k.entries) + ")])\n",
         c);
  ASSERT_EQ(run({pkunzip(), "-d-o", "c:\\kit.zip", "c:\\out"}, c).status, 0);
  if (!dropPages(c + "/kit.zip")) GTEST_SKIP() << "this file system keeps the archive's pages";
  RunResult r = run({pkunzip(), "-d-o", "c:\\kit.zip", "c:\\out"}, c);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_NE(r.out.find("0 written, " + std::to_string(k.entries) + " kept"), std::string::npos) << r.out;
  // A header and its name may cross into the next page; the directory and
  // the end record take a page or two.
  EXPECT_LE(residentPages(c + "/kit.zip"), static_cast<std::size_t>(2 * k.entries + 4));
}

INSTANTIATE_TEST_SUITE_P(Archives, PkunzipKeepsReading, ::testing::ValuesIn(kKeptArchives),
                         [](const auto& info) { return std::string(info.param.name); });

class PkunzipKeeps : public ::testing::TestWithParam<Change> {
 protected:
  tavro_test::Sandbox sb;
  std::string c() const { return sb.drivePath('c'); }

  // c:\kit.zip; with garbage for data when `garbage`.
  void makeArchive(bool garbage) {
    python(kFixture, c());
    if (garbage) sh("python3 make_fixture.py garbage", c());
  }

  RunResult unzip(const std::string& zip, const std::string& target) {
    return run({pkunzip(), "-d-o", zip, target}, c());
  }
};

TEST_P(PkunzipKeeps, EndsAsAFreshExtraction) {
  makeArchive(false);
  ASSERT_EQ(unzip("c:\\kit.zip", "c:\\fresh").status, 0);
  ASSERT_EQ(unzip("c:\\kit.zip", "c:\\out").status, 0);
  const std::string outside = sb.root() + "/outside.txt";
  writeFile(outside, "not ours\n");
  setTime(outside, 1000000000);
  const std::string one = c() + "/out/a/one.txt";
  GetParam().apply(one, outside);
  const std::string outsideData = tavro_test::Sandbox::readFile(outside);
  const std::time_t outsideTime = mtimeOf(outside);
  struct stat before;
  ASSERT_EQ(::lstat(one.c_str(), &before), 0);

  RunResult r = unzip("c:\\kit.zip", "c:\\out");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const bool kept = GetParam().kept;
  EXPECT_NE(r.out.find(std::string(kept ? "Keeping" : "Extracting") + ": a/one.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kept ? ": 0 written, 3 kept, 26 bytes" : ": 1 written, 2 kept, 26 bytes"), std::string::npos)
      << r.out;
  struct stat after;
  ASSERT_EQ(::lstat(one.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino == before.st_ino, kept);
  EXPECT_EQ(::lgetxattr(one.c_str(), "user.DOSATTRIB", nullptr, 0), -1);
  EXPECT_EQ(readTree(c() + "/out"), readTree(c() + "/fresh"));
  EXPECT_EQ(tavro_test::Sandbox::readFile(outside), outsideData);
  EXPECT_EQ(mtimeOf(outside), outsideTime);
}

INSTANTIATE_TEST_SUITE_P(Trees, PkunzipKeeps, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The files already right are never decoded: an archive whose data is
// garbage under the same headers leaves them, and fails nothing.
TEST_F(PkunzipKeeps, KeptFilesAreNotReadFromTheArchive) {
  makeArchive(false);
  ASSERT_EQ(unzip("c:\\kit.zip", "c:\\out").status, 0);
  makeArchive(true);
  Tree before = readTree(c() + "/out");
  RunResult r = unzip("c:\\kit.zip", "c:\\out");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(": 0 written, 3 kept, 26 bytes"), std::string::npos) << r.out;
  EXPECT_EQ(readTree(c() + "/out"), before);
  // The same archive does fail where a file must be written.
  fs::remove(c() + "/out/top.txt");
  r = unzip("c:\\kit.zip", "c:\\out");
  EXPECT_GE(r.status, 2) << r.out << r.err;
  EXPECT_FALSE(fs::exists(c() + "/out/top.txt"));
}

// Without -o nothing is kept quietly: the operator is asked as before.
TEST_F(PkunzipKeeps, OnlyUnderOverwrite) {
  makeArchive(false);
  ASSERT_EQ(unzip("c:\\kit.zip", "c:\\out").status, 0);
  RunResult r = run({pkunzip(), "-d", "c:\\kit.zip", "c:\\out"}, c(), "n\nn\nn\n");
  EXPECT_NE(r.out.find("Overwrite a/one.txt?"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Keeping"), std::string::npos) << r.out;
}

}  // namespace
