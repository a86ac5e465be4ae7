/*
 * Checks when a file already on disk can stand for a zip entry, so that it needn't be extracted
 * again. One entry is built in memory and files are made to agree with it or to differ in one
 * respect. fileMatchesEntry judges a file that is already open, while openMatchingFile and
 * keepMatchingFile look a name up in an open folder and also report what holds that name.
 * Modification times are part of the match, so the tests set them again after each write.
 */
#include "tools/zip/entry_match.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <libdeflate.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "platform/dos/dos.h"
#include "sandbox.h"

namespace {

using tavrozip::ZipEntry;

constexpr std::int64_t kTime = 1700000000;
const std::string kData = "lesson one\n";

// Describes a regular file with exactly this content. The 3 in the high byte of madeBy marks a
// Unix host, which is what gives the upper half of externalAttr its meaning as a file mode. Size
// and CRC come from the data, so a test that spoils the file must leave the entry built from the
// original.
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
  // Gets the file's path and a free second path, for cases that need another name.
  void (*change)(const std::string& path, const std::string& other);
  bool matches;
};

// Sets access and modification time alike. NOFOLLOW stamps a link itself and not its target.
void setTime(const std::string& path, std::int64_t sec, long nsec = 0) {
  timespec ts[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

// Each case differs from the entry in one respect. "lesson One\n" has the same 11 bytes in length
// and gets its time back, so only the CRC can tell it apart. One nanosecond is enough to fail, and
// so is a second hard link, though the content is the same. Permissions don't count.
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
  // Read after the change was made, so the link count, size and time are those of the changed
  // file.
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
  // The file on disk agrees in size, time and CRC, so only the entry's kind can cause the refusal.
  // The link says so in its mode bits, the folder in the trailing slash of its name, although its
  // mode still says regular file.
  ZipEntry link = entryFor(kData);
  link.externalAttr = 0120777u << 16;
  ZipEntry folder = entryFor(kData);
  folder.name = "lesson/";
  EXPECT_FALSE(tavrozip::fileMatchesEntry(fd, st, link));
  EXPECT_FALSE(tavrozip::fileMatchesEntry(fd, st, folder));
  ::close(fd);
}

// What may have the entry's name when a refresh looks for a match, made in a
// folder that already holds the entry's file as extraction left it.
using tavrozip::NameHolder;

struct Holder {
  const char* name;
  void (*make)(const std::string& path, const std::string& other);
  bool kept;
  // What the look must report for the name. A regular file that fails a check is still File;
  // Nothing and Other are for a free name and for things that aren't regular files.
  NameHolder holder;
};

// Removes the old file first, so the data goes into a new one, and puts the entry's time back so
// that only the content differs.
void replaceWith(const std::string& p, const std::string& data) {
  std::filesystem::remove(p);
  tavro_test::Sandbox::writeFile(p, data);
  setTime(p, kTime);
}

// Another mode doesn't stop a file from being kept, but another owner or group does. A link to a
// perfect copy is refused as Other, so the look judges the name itself and not its target. The
// fifo has no writer, and a plain blocking open of it for reading would wait without end.
const Holder kHolders[] = {
    {"identical", [](const std::string&, const std::string&) {}, true, NameHolder::File},
    {"other_mode", [](const std::string& p, const std::string&) { ASSERT_EQ(::chmod(p.c_str(), 0700), 0); }, true,
     NameHolder::File},
    {"one_byte", [](const std::string& p, const std::string&) { replaceWith(p, "lesson One\n"); }, false,
     NameHolder::File},
    {"shorter", [](const std::string& p, const std::string&) { replaceWith(p, "lesson\n"); }, false, NameHolder::File},
    {"other_time", [](const std::string& p, const std::string&) { setTime(p, kTime + 1); }, false, NameHolder::File},
    {"hard_linked",
     [](const std::string& p, const std::string& other) { ASSERT_EQ(::link(p.c_str(), other.c_str()), 0); }, false,
     NameHolder::File},
    {"nothing", [](const std::string& p, const std::string&) { std::filesystem::remove(p); }, false,
     NameHolder::Nothing},
    {"link_to_a_copy",
     [](const std::string& p, const std::string& other) {
       ASSERT_EQ(::rename(p.c_str(), other.c_str()), 0);
       ASSERT_EQ(::symlink(other.c_str(), p.c_str()), 0);
     },
     false, NameHolder::Other},
    {"fifo",
     [](const std::string& p, const std::string&) {
       std::filesystem::remove(p);
       ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
     },
     false, NameHolder::Other},
    {"folder",
     [](const std::string& p, const std::string&) {
       std::filesystem::remove(p);
       ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
     },
     false, NameHolder::Other},
    {"other_owner",
     [](const std::string& p, const std::string&) {
       // A skip returns from this lambda only; the test body has to ask IsSkipped afterwards.
       if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file away";
       ASSERT_EQ(::chown(p.c_str(), 61234, static_cast<gid_t>(-1)), 0);
     },
     false, NameHolder::File},
    {"other_group",
     [](const std::string& p, const std::string&) {
       if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file to any group";
       ASSERT_EQ(::chown(p.c_str(), static_cast<uid_t>(-1), 61234), 0);
     },
     false, NameHolder::File},
};

// Each case comes after a file that matched and after one that did not, so
// the look is checked whatever the one before it found.
class MatchingFile : public ::testing::TestWithParam<std::tuple<Holder, bool>> {
 protected:
  tavro_test::Sandbox sb_;

  // A file that matches the entry or not, in a folder of its own.
  void lookAtAnother(bool matching) {
    const std::string dir = sb_.root() + "/before";
    tavro_test::Sandbox::makeDirs(dir);
    tavro_test::Sandbox::writeFile(dir + "/one.txt", kData);
    // Five seconds off is enough to make this file fail, with size and content still right.
    setTime(dir + "/one.txt", matching ? kTime : kTime + 5);
    dos::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    NameHolder holder;
    // Also checks the helper itself: the earlier look must really have matched or failed as the
    // case's name says.
    ASSERT_EQ(static_cast<bool>(tavrozip::openMatchingFile(fd.get(), "one.txt", entryFor(kData),
                                                           tavrozip::newFileGroup(fd.get()), st, holder)),
              matching);
  }
};

TEST_P(MatchingFile, KeptOnlyWhenEveryCheckAgrees) {
  const auto& [c, afterMatch] = GetParam();
  const std::string dir = sb_.root() + "/lesson";
  const std::string path = dir + "/one.txt";
  tavro_test::Sandbox::makeDirs(dir);
  tavro_test::Sandbox::writeFile(path, kData);
  setTime(path, kTime);
  // Sets the mode outright, so the umask of the test run has no say in the starting state.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  c.make(path, sb_.root() + "/elsewhere.txt");
  // Without this, a case whose chown was skipped would go on with an unchanged file and be judged
  // as a changed one.
  if (::testing::Test::IsSkipped()) return;
  ::setxattr(path.c_str(), dos::kAttribXattr, "0x22", 4, XATTR_CREATE);
  // Comes directly before the look under test, so anything kept from one call to the next holds
  // the other file's result.
  lookAtAnother(afterMatch);

  dos::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // Starts as Unknown, a value no case expects, so the check below fails if the call leaves it
  // unset.
  NameHolder holder = NameHolder::Unknown;
  const ZipEntry e = entryFor(kData);
  EXPECT_EQ(tavrozip::keepMatchingFile(fd.get(), "one.txt", e, tavrozip::newFileGroup(fd.get()), holder), c.kept);
  EXPECT_EQ(holder, c.holder);
  // The remaining checks are about what keeping does to a file, so they don't apply to one that
  // was refused.
  if (!c.kept) return;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Keeping a file also brings its permissions in line with the entry: the other_mode case starts
  // at 0700 and must end at what filePerm gives.
  EXPECT_EQ(st.st_mode & 07777, tavrozip::filePerm(e));
  EXPECT_EQ(::getxattr(path.c_str(), dos::kAttribXattr, nullptr, 0), -1) << "a kept file keeps no DOS attributes";
}

// Crosses the holders with both kinds of earlier look, giving names such as fifo_after_a_match.
// GoogleTest needs these to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Names, MatchingFile, ::testing::Combine(::testing::ValuesIn(kHolders), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_after_a_match" : "_after_a_change");
                         });

// A folder that is set-group-ID gives new files its group: a file there
// with our own group is not what extraction makes.
TEST(NewFileGroup, ASetGroupFolderGivesItsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a folder to any group";
  tavro_test::Sandbox sb;
  const std::string dir = sb.root() + "/shared";
  tavro_test::Sandbox::makeDirs(dir);
  ASSERT_EQ(::chown(dir.c_str(), static_cast<uid_t>(-1), 61234), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
  tavro_test::Sandbox::writeFile(dir + "/one.txt", kData);
  setTime(dir + "/one.txt", kTime);
  // A file made in this folder may already have the folder's group, so it is given the process's
  // own group to make it the wrong one.
  ASSERT_EQ(::chown((dir + "/one.txt").c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
  dos::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(tavrozip::newFileGroup(fd.get()), 61234u);
  NameHolder holder;
  EXPECT_FALSE(tavrozip::keepMatchingFile(fd.get(), "one.txt", entryFor(kData), tavrozip::newFileGroup(fd.get()), holder));
  // Only the group changes between the two looks, so it alone accounts for the different answers.
  ASSERT_EQ(::chown((dir + "/one.txt").c_str(), static_cast<uid_t>(-1), 61234), 0);
  EXPECT_TRUE(tavrozip::keepMatchingFile(fd.get(), "one.txt", entryFor(kData), tavrozip::newFileGroup(fd.get()), holder));
}

// Files larger than one read, one beside the other: the thread's buffer
// never lends one file's bytes to another.
struct Sized {
  const char* name;
  std::size_t size;
  // Flips one bit of the file's last byte on disk, while the entry keeps the CRC of the unchanged
  // data.
  bool lastByteChanged;
};

// The sizes include an empty file, an exact mebibyte, and 3 * 1048576 + 17 = 3145745 bytes, which
// leaves a short tail. A change in the last byte shows whether that tail is part of the CRC.
const Sized kSizes[] = {
    {"empty", 0, false},
    {"one_read", 4096, false},
    {"one_read_last_byte", 4096, true},
    {"exactly_a_mebibyte", std::size_t{1} << 20, false},
    {"several_reads", (std::size_t{3} << 20) + 17, false},
    {"several_reads_last_byte", (std::size_t{3} << 20) + 17, true},
};

class LargeFile : public ::testing::TestWithParam<Sized> {};

TEST_P(LargeFile, CrcOfEveryByte) {
  tavro_test::Sandbox sb;
  const Sized& k = GetParam();
  // A large file read first fills the buffer with other bytes.
  const std::string big = tavro_test::Sandbox::noise(5u << 20, 7);
  const std::string data = tavro_test::Sandbox::noise(k.size, 3);
  NameHolder holder;
  // The order matters: the large file must be read first, so that its bytes could still be in the
  // buffer when the second file is checked.
  for (const std::string* d : {&big, &data}) {
    const std::string path = sb.root() + "/one.txt";
    std::string onDisk = *d;
    // Compares addresses to tell the two strings apart. The empty case never sets lastByteChanged,
    // so back() isn't called on an empty string.
    if (d == &data && k.lastByteChanged) onDisk.back() ^= 1;
    std::filesystem::remove(path);
    tavro_test::Sandbox::writeFile(path, onDisk);
    setTime(path, kTime);
    dos::UniqueFd fd(::open(sb.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool kept = tavrozip::keepMatchingFile(fd.get(), "one.txt", entryFor(*d), tavrozip::newFileGroup(fd.get()), holder);
    // The large file is never altered and must be kept in each case; the second is kept unless its
    // last byte was flipped.
    EXPECT_EQ(kept, d == &big || !k.lastByteChanged) << (d == &big ? "the large file" : "the file");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeFile, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EntryTime, NanosecondsOnlyFromNtfsTimesWithoutAnExtendedStamp) {
  ZipEntry e = entryFor(kData);
  EXPECT_EQ(tavrozip::entryTime(e).tv_sec, kTime);
  EXPECT_EQ(tavrozip::entryTime(e).tv_nsec, 0);
  // While mtime is set it decides and the nanoseconds are zero. Once it is gone, mtimeNs is split
  // into whole seconds and a rest, here kTime and 123.
  e.mtime.reset();
  e.mtimeNs = kTime * 1000000000LL + 123;
  EXPECT_EQ(tavrozip::entryTime(e).tv_sec, kTime);
  EXPECT_EQ(tavrozip::entryTime(e).tv_nsec, 123);
}

}  // namespace
