// The volume writer on a drive with a small capacity: records stay whole,
// data runs on, and the drive's free space decides where a volume ends.
#include "tools/zip/span_writer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "sandbox.h"

namespace fs = std::filesystem;
using tavro_test::Sandbox;
using tavrozip::SpanWriter;
using tavrozip::VolumePos;

namespace {

struct Op {
  bool whole;        // a record (kept whole) or data (may be split)
  // A data op may be larger than a volume, so its size isn't bound by the capacity: 2500 bytes run
  // over three volumes of 1000.
  std::size_t size;
  // Checked for records only. The disk counts from zero here, while the change callback gets
  // numbers that count from one, so {1, 0} is the start of the volume announced as disk 2.
  VolumePos at;      // where a record must start
  std::size_t keepWith = 0;  // bytes after a record that must share its volume
};

struct SpanCase {
  const char* label;
  std::int64_t capacity;
  // The writer has capacity less this many bytes on each diskette: 1000 with 400 taken leaves
  // volumes of 600.
  std::int64_t taken;  // bytes of other files on each diskette
  std::vector<Op> ops;
  std::vector<std::uintmax_t> volumes;  // sizes of the volumes written
};

// GoogleTest finds this by argument lookup and prints the label for a failing case instead of the
// struct's raw bytes.
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.label; }

class SpanWriterTest : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SpanWriterTest, VolumesEndWhereTheDriveIsFull) {
  const SpanCase& c = GetParam();
  Sandbox sb;
  std::string a = sb.root() + "/floppy", shelf = sb.root() + "/shelf";
  Sandbox::makeDirs(shelf);
  sb.setDrive('a', a, c.capacity);
  // Puts the other file on the diskette now in the drive. It runs once before open and again at
  // each change, so every volume meets the same free space.
  auto fill = [&] {
    if (c.taken) Sandbox::writeFile(a + "/other.bin", std::string(static_cast<std::size_t>(c.taken), 'o'));
  };
  fill();
  int changes = 0;
  SpanWriter w;
  std::string path = a + "/V.zip";
  ASSERT_EQ(w.open(path, true,
                   [&](std::uint32_t disk, char letter) {
                     EXPECT_EQ(letter, 'A');
                     // The count is raised only in the rename below, so the first call sees 0 and
                     // expects disk 2: the first volume was already in the drive and was never
                     // asked for.
                     EXPECT_EQ(disk, static_cast<std::uint32_t>(changes + 2));
                     // Moving the full volume out of the drive's folder stands for taking the
                     // diskette out. Its space comes free, and the shelf name records the order, 1
                     // for the first volume.
                     fs::rename(path, shelf + "/" + std::to_string(++changes));
                     fs::remove(a + "/other.bin");
                     fill();
                     return true;
                   }),
            0);
  // One buffer serves all ops, so it must be at least as long as the largest size in the table.
  std::string bytes(70000, 'd');
  for (const Op& op : c.ops) {
    if (op.whole) {
      VolumePos at;
      // An ASSERT here stops at the first failed write, since the positions of later records
      // depend on it.
      ASSERT_EQ(w.writeWhole(bytes.data(), op.size, &at, op.keepWith), 0) << w.errorText();
      EXPECT_EQ(at.disk, op.at.disk);
      EXPECT_EQ(at.offset, op.at.offset);
    } else {
      ASSERT_EQ(w.writeData(bytes.data(), op.size), 0) << w.errorText();
    }
  }
  ASSERT_EQ(w.finish(), 0);
  // The last volume never passes through the callback, so it is shelved here, and the count then
  // equals the number of volumes.
  fs::rename(path, shelf + "/" + std::to_string(++changes));
  std::vector<std::uintmax_t> sizes;
  for (int i = 1; i <= changes; ++i) sizes.push_back(fs::file_size(shelf + "/" + std::to_string(i)));
  EXPECT_EQ(sizes, c.volumes);
}

// In RecordsStayWhole, 4 + 3 * 300 = 904 leaves 96 bytes, too few for the fourth record, which
// opens volume two; there 300 + 700 fills 1000 exactly and the last byte needs a third. In
// AHeaderMovesOnWithItsData, 100 + 900 would fit, but keepWith makes it 901, so the first volume
// ends at 100. In OtherFilesCount, 600 are free: 104 are used, 496 data bytes follow, and the
// other 504 put the record at {1, 504}.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpanWriterTest,
    ::testing::Values(
        // The marker takes four bytes of the first volume.
        SpanCase{"RecordsStayWhole", 1000, 0,
                 {{true, 300, {0, 4}}, {true, 300, {0, 304}}, {true, 300, {0, 604}}, {true, 300, {1, 0}},
                  {true, 700, {1, 300}}, {true, 1, {2, 0}}},
                 {904, 1000, 1}},
        SpanCase{"DataRunsOn", 1000, 0,
                 {{true, 96, {0, 4}}, {false, 2500, {}}, {true, 10, {2, 600}}},
                 {1000, 1000, 610}},
        // A header that would end the volume exactly moves on with its data.
        SpanCase{"AHeaderMovesOnWithItsData", 1000, 0,
                 {{true, 96, {0, 4}}, {true, 900, {1, 0}, 1}, {false, 50, {}}},
                 {100, 950}},
        SpanCase{"OtherFilesCount", 1000, 400,
                 {{true, 100, {0, 4}}, {false, 1000, {}}, {true, 50, {1, 504}}},
                 {600, 554}}),
    [](const auto& info) { return std::string(info.param.label); });

// Each diskette is anyone's: a link under the volume's name leads nowhere.
struct LinkCase {
  const char* label;
  // With the four marker bytes, 2500 makes 2504, which is two full volumes of 1000 and one of 504.
  std::size_t data;                   // bytes written after the marker
  std::vector<std::uintmax_t> volumes;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class SpanWriterLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SpanWriterLinks, ALinkUnderTheVolumesNameIsReplacedNeverWrittenThrough) {
  const LinkCase& c = GetParam();
  Sandbox sb;
  const std::string a = sb.root() + "/floppy", shelf = sb.root() + "/shelf";
  Sandbox::makeDirs(shelf);
  sb.setDrive('a', a, 1000);
  const std::string path = a + "/V.zip";
  int changes = 0;
  // Makes a new target and a link to it under the volume's name. The target is numbered by the
  // changes so far, so each volume has a victim of its own to check at the end.
  auto plant = [&] {
    const std::string victim = sb.root() + "/victim" + std::to_string(changes);
    Sandbox::writeFile(victim, "not a volume");
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  };
  plant();
  SpanWriter w;
  ASSERT_EQ(w.open(path, true,
                   [&](std::uint32_t, char) {
                     // A rename moves the name itself and doesn't follow a link, so a link left in
                     // place would land on the shelf and show up in the type check below.
                     fs::rename(path, shelf + "/" + std::to_string(++changes));
                     plant();
                     return true;
                   }),
            0);
  std::string bytes(c.data, 'd');
  ASSERT_EQ(w.writeData(bytes.data(), bytes.size()), 0) << w.errorText();
  ASSERT_EQ(w.finish(), 0) << w.errorText();
  fs::rename(path, shelf + "/" + std::to_string(++changes));

  std::vector<std::uintmax_t> sizes;
  for (int i = 1; i <= changes; ++i) {
    const std::string volume = shelf + "/" + std::to_string(i);
    // symlink_status looks at the name without following it; plain status would accept a link to a
    // regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(volume))) << volume;
    sizes.push_back(fs::file_size(volume));
  }
  EXPECT_EQ(sizes, c.volumes);
  // Links were planted at counts 0 up to changes - 1, one for each volume, the first before open.
  for (int i = 0; i < changes; ++i)
    EXPECT_EQ(Sandbox::readFile(sb.root() + "/victim" + std::to_string(i)), "not a volume") << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, SpanWriterLinks,
                         ::testing::Values(LinkCase{"OneVolume", 100, {104}},
                                           LinkCase{"ThreeVolumes", 2500, {1000, 1000, 504}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SpanWriterFull, WithoutSpanningAFullDriveIsAnError) {
  Sandbox sb;
  std::string a = sb.root() + "/floppy";
  sb.setDrive('a', a, 1000);
  SpanWriter w;
  ASSERT_EQ(w.open(a + "/V.zip", false, {}), 0);
  std::string bytes(2000, 'd');
  // Exactly the capacity fits, so an archive opened without spanning has no four-byte marker in
  // front. The single byte after it is then the first that finds no room.
  ASSERT_EQ(w.writeData(bytes.data(), 1000), 0);
  EXPECT_EQ(w.writeWhole(bytes.data(), 1), dos::errDiskFull);
  w.abandon();
  EXPECT_FALSE(Sandbox::exists(a + "/V.zip"));
}

TEST(SpanWriterFull, ADiskTooSmallForOneRecordIsAnError) {
  Sandbox sb;
  std::string a = sb.root() + "/floppy";
  sb.setDrive('a', a, 100);
  int asked = 0;
  SpanWriter w;
  // The callback gives in after four changes, so a writer that kept asking for a bigger disk would
  // end with a failed count and not loop forever.
  ASSERT_EQ(w.open(a + "/V.zip", true, [&](std::uint32_t, char) { return ++asked < 5; }), 0);
  std::string bytes(200, 'd');
  EXPECT_EQ(w.writeWhole(bytes.data(), 200), dos::errDiskFull);
  EXPECT_EQ(asked, 0);  // a fresh disk would be no bigger
  EXPECT_NE(w.errorText().find("too small"), std::string::npos);
}

}  // namespace
