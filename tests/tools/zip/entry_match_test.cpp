#include "tools/zip/entry_match.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <libdeflate.h>

#include <string>

#include "sandbox.h"

namespace {

using tavrozip::ZipEntry;

constexpr std::int64_t kTime = 1700000000;
const std::string kData = "lesson one\n";

ZipEntry entryFor(const std::string& data) {
  ZipEntry e;
  e.name = "lesson/one.txt";
  e.madeBy = 3 << 8;
  e.externalAttr = 0100644u << 16;
  e.usize = data.size();
  e.crc = libdeflate_crc32(0, data.data(), data.size());
  e.mtime = kTime;
  return e;
}

// What a tree may hold where the entry belongs, made from the entry's own file.
struct OnDisk {
  const char* name;
  void (*change)(const std::string& path, const std::string& other);
  bool matches;
};

void setTime(const std::string& path, std::int64_t sec, long nsec = 0) {
  timespec ts[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

const OnDisk kOnDisk[] = {
    {"identical", [](const std::string&, const std::string&) {}, true},
    {"one_byte_changed_same_size_and_time",
     [](const std::string& p, const std::string&) {
       tavro_test::Sandbox::writeFile(p, "lesson One\n");
       setTime(p, kTime);
     },
     false},
    {"only_the_time_changed", [](const std::string& p, const std::string&) { setTime(p, kTime + 2); }, false},
    {"time_off_by_a_nanosecond", [](const std::string& p, const std::string&) { setTime(p, kTime, 1); }, false},
    {"longer",
     [](const std::string& p, const std::string&) {
       tavro_test::Sandbox::writeFile(p, kData + "x");
       setTime(p, kTime);
     },
     false},
    {"hard_linked_elsewhere",
     [](const std::string& p, const std::string& other) { ASSERT_EQ(::link(p.c_str(), other.c_str()), 0); }, false},
    {"read_only_still_matches", [](const std::string& p, const std::string&) { ::chmod(p.c_str(), 0444); }, true},
};

class FileMatchesEntry : public ::testing::TestWithParam<OnDisk> {
 protected:
  tavro_test::Sandbox sb_;
};

TEST_P(FileMatchesEntry, OnlyWhenTypeSizeTimeAndCrcAgree) {
  const std::string path = sb_.root() + "/one.txt";
  tavro_test::Sandbox::writeFile(path, kData);
  setTime(path, kTime);
  GetParam().change(path, sb_.root() + "/elsewhere.txt");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(tavrozip::fileMatchesEntry(fd, st, entryFor(kData)), GetParam().matches);
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Trees, FileMatchesEntry, ::testing::ValuesIn(kOnDisk),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileMatchesEntryKinds, AFolderOrALinkEntryIsNeverAFile) {
  tavro_test::Sandbox sb;
  const std::string path = sb.root() + "/one.txt";
  tavro_test::Sandbox::writeFile(path, kData);
  setTime(path, kTime);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  ZipEntry link = entryFor(kData);
  link.externalAttr = 0120777u << 16;
  ZipEntry folder = entryFor(kData);
  folder.name = "lesson/";
  EXPECT_FALSE(tavrozip::fileMatchesEntry(fd, st, link));
  EXPECT_FALSE(tavrozip::fileMatchesEntry(fd, st, folder));
  ::close(fd);
}

TEST(EntryTime, NanosecondsOnlyFromNtfsTimesWithoutAnExtendedStamp) {
  ZipEntry e = entryFor(kData);
  EXPECT_EQ(tavrozip::entryTime(e).tv_sec, kTime);
  EXPECT_EQ(tavrozip::entryTime(e).tv_nsec, 0);
  e.mtime.reset();
  e.mtimeNs = kTime * 1000000000LL + 123;
  EXPECT_EQ(tavrozip::entryTime(e).tv_sec, kTime);
  EXPECT_EQ(tavrozip::entryTime(e).tv_nsec, 123);
}

}  // namespace
