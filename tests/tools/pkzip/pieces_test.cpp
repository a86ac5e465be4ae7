// Big entries from our pkzip carry a list of independent deflate pieces:
// every peer tool still reads one ordinary stream, and pkunzip, which
// inflates the pieces side by side, gets the same bytes even from a list
// that lies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pkzip_support.h"
#include "sandbox.h"
#include "tools/zip/deflate_pieces.h"

namespace fs = std::filesystem;
using pkzip_test::havePeer;
using pkzip_test::pkzip;
using pkzip_test::readCentral;
using pkzip_test::run;
using tavro_test::Sandbox;

namespace {

constexpr std::size_t kBig = (9 << 20) + 12345;  // five pieces, the last a short one

class PiecesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = sb_.drivePath('c');
    d_ = sb_.drivePath('d');
    pkzip_test::writeText(c_ + "/k/big.txt", kBig, 7);
    auto r = run(pkzip(), {"d:\\kit.zip", "c:\\k\\big.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    zip_ = d_ + "/kit.zip";
  }
  std::string pkunzipTo(const std::string& archive) {
    const std::string out = sb_.root() + "/out";
    fs::create_directories(out);
    auto r = run(tavro_test::binDir() + "/pkunzip.exe", {"-o", archive, out});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return Sandbox::readFile(out + "/big.txt");
  }
  Sandbox sb_;
  std::string c_, d_, zip_;
};

TEST_F(PiecesTest, TheCentralRecordListsPiecesThatAddUpToTheEntry) {
  auto cd = readCentral(zip_);
  ASSERT_TRUE(cd.ok);
  ASSERT_EQ(cd.records.size(), 1u);
  const auto& rec = cd.records[0];
  ASSERT_EQ(rec.method, 8);
  ASSERT_TRUE(rec.extra.count(tavrozip::kPiecesExtraId));
  const std::string& field = rec.extra.at(tavrozip::kPiecesExtraId);
  auto pieces = tavrozip::decodePieces(reinterpret_cast<const std::uint8_t*>(field.data()), field.size(),
                                       rec.csize, rec.usize);
  ASSERT_TRUE(pieces);
  EXPECT_EQ(pieces->pieceSize, 2u << 20);
  EXPECT_EQ(pieces->csizes.size(), 5u);
}

struct PeerRead {
  const char* tool;
  std::vector<std::string> before;  // arguments before the archive
  std::vector<std::string> after;   // and after it; the output folder follows
};

void PrintTo(const PeerRead& c, std::ostream* os) { *os << c.tool; }

class PiecesPeerTest : public PiecesTest, public ::testing::WithParamInterface<PeerRead> {};

TEST_P(PiecesPeerTest, ExtractsTheSameBytes) {
  const PeerRead& p = GetParam();
  if (!havePeer(p.tool)) GTEST_SKIP() << p.tool << " is not installed";
  const std::string out = sb_.root() + "/peer";
  fs::create_directories(out);
  std::vector<std::string> args = p.before;
  args.push_back(zip_);
  for (auto& a : p.after) args.push_back(a);
  args.back() += out;
  auto r = run(p.tool, args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Sandbox::readFile(out + "/big.txt") == Sandbox::readFile(c_ + "/k/big.txt"));
}

INSTANTIATE_TEST_SUITE_P(Tools, PiecesPeerTest,
                         ::testing::Values(PeerRead{"unzip", {"-q"}, {"-d", ""}},
                                           PeerRead{"bsdtar", {"-xf"}, {"-C", ""}},
                                           PeerRead{"7z", {"x", "-y"}, {"-o"}}),
                         [](const auto& info) { return std::string(info.param.tool); });

TEST_F(PiecesTest, PkunzipGetsTheSameBytes) {
  EXPECT_TRUE(pkunzipTo(zip_) == Sandbox::readFile(c_ + "/k/big.txt"));
}

// Moves a byte from the first piece to the second in the stored list: the
// sizes still add up, but the first piece no longer ends where its stream
// does, so the pieces cannot be read on their own.
TEST_F(PiecesTest, AListThatLiesStillGivesTheRightBytes) {
  std::string bytes = Sandbox::readFile(zip_);
  const std::string tag("\x54\x56", 2);
  const std::size_t at = bytes.rfind(tag);
  ASSERT_NE(at, std::string::npos);
  auto le32 = [&](std::size_t i) {
    return std::uint32_t(std::uint8_t(bytes[i])) | std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[i + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[i + 3])) << 24;
  };
  auto put32 = [&](std::size_t i, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[i + k] = static_cast<char>(v >> (8 * k));
  };
  const std::size_t first = at + 4 + 5;  // id, length, version, piece size
  put32(first, le32(first) + 1);
  put32(first + 4, le32(first + 4) - 1);
  Sandbox::writeFile(d_ + "/lying.zip", bytes);
  EXPECT_TRUE(pkunzipTo(d_ + "/lying.zip") == Sandbox::readFile(c_ + "/k/big.txt"));
}

// A big entry is written through a mapping, or on a file system with blocks
// to allocate by writes from several threads: a file system that fills up
// must give "disk full" and leave only whole files, not kill the tool with
// SIGBUS. Two entries that each fit alone race for the last room. A bigger
// single stream is inflated on one thread and written behind it on others.
// Each case mounts a small file system of its own in a mount namespace.
struct Volume {
  const char* label;
  const char* maker;  // who made the archive: our pkzip makes pieces, Info-ZIP one stream
  const char* fs;
  int megabytes;
  int copies;  // of the big file in the archive
  bool fits;
  std::size_t bytes = kBig;
};

void PrintTo(const Volume& v, std::ostream* os) { *os << v.label; }

class PiecesVolumeTest : public PiecesTest, public ::testing::WithParamInterface<Volume> {};

TEST_P(PiecesVolumeTest, WritesTheEntriesOrSaysTheDiskIsFull) {
  const Volume& v = GetParam();
  if (::geteuid() != 0 || !havePeer("unshare")) GTEST_SKIP() << "needs root to mount a small file system";
  // A chroot or a container may refuse a mount namespace even to root.
  if (run("unshare", {"-m", "true"}).status != 0) GTEST_SKIP() << "no mount namespace can be made here";
  const std::string source = v.bytes == kBig ? c_ + "/k" : c_ + "/b";
  if (v.bytes != kBig) pkzip_test::writeText(source + "/big.txt", v.bytes, 9);
  // Copies go in folders of their own, so that workers take them side by side.
  std::string archive = zip_, names = "big.txt";
  if (v.copies > 1) {
    names.clear();
    for (int i = 1; i <= v.copies; ++i) {
      const std::string name = "c" + std::to_string(i) + "/big.txt";
      fs::create_directories(c_ + "/copies/c" + std::to_string(i));
      fs::copy_file(source + "/big.txt", c_ + "/copies/" + name);
      names += " " + name;
    }
  }
  const std::string folder = v.copies > 1 ? c_ + "/copies" : source;
  if (std::string(v.maker) == "zip") {
    if (!havePeer("zip")) GTEST_SKIP() << "zip is not installed";
    archive = d_ + "/infozip.zip";
    ASSERT_EQ(run("sh", {"-c", "cd '" + folder + "' && zip -q '" + archive + "' " + names}).status, 0);
  } else if (v.copies > 1) {
    archive = d_ + "/copies.zip";
    ASSERT_EQ(run(pkzip(), {"-p", "-r", "d:\\copies.zip", "c:\\copies\\*.*"}).status, 0);
  }
  const std::string mnt = sb_.root() + "/small";
  fs::create_directories(mnt);
  const std::string size = std::to_string(v.megabytes) + "m";
  std::string mount;
  if (std::string(v.fs) == "tmpfs") {
    mount = "mount -t tmpfs -o size=" + size + " tavro-test '" + mnt + "'";
  } else {
    if (!havePeer("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is not installed";
    const std::string image = sb_.root() + "/ext4.img";
    mount = "truncate -s " + size + " '" + image + "' && mkfs.ext4 -q -F '" + image + "' && mount -o loop '" + image +
            "' '" + mnt + "' && rm -rf '" + mnt + "/lost+found'";
  }
  // Lists what is left, each file as whole or not.
  const std::string script = "{ " + mount + "; } >/dev/null 2>&1 || exit 99; '" + tavro_test::binDir() +
                             "/pkunzip.exe' -d -o '" + archive + "' '" + mnt + "'; s=$?; echo left:; for f in $(find '" +
                             mnt + "' -type f); do cmp -s $f '" + source + "/big.txt' && echo \"$f whole\" || " +
                             "echo \"$f cut\"; done; exit $s";
  auto r = run("unshare", {"-m", "sh", "-c", script});
  if (r.status == 99) GTEST_SKIP() << v.fs << " cannot be mounted here";
  const std::size_t listed = r.out.rfind("left:\n");
  ASSERT_NE(listed, std::string::npos) << r.out << r.err;
  std::istringstream left(r.out.substr(listed + 6));
  int whole = 0;
  for (std::string line; std::getline(left, line);) {
    EXPECT_EQ(line.substr(line.size() - 6), " whole") << r.out;
    ++whole;
  }
  if (v.fits) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(whole, v.copies) << r.out;
  } else {
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_LT(whole, v.copies) << r.out;
    EXPECT_NE(r.err.find("disk full"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, PiecesVolumeTest,
    ::testing::Values(Volume{"pieces_tmpfs_full", "pkzip", "tmpfs", 6, 1, false},
                      Volume{"pieces_tmpfs_room", "pkzip", "tmpfs", 32, 1, true},
                      Volume{"pieces_tmpfs_race", "pkzip", "tmpfs", 14, 2, false},
                      Volume{"pieces_ext4_full", "pkzip", "ext4", 8, 1, false},
                      Volume{"pieces_ext4_room", "pkzip", "ext4", 32, 1, true},
                      Volume{"pieces_ext4_race", "pkzip", "ext4", 16, 2, false},
                      Volume{"one_stream_tmpfs_full", "zip", "tmpfs", 6, 1, false},
                      Volume{"one_stream_tmpfs_room", "zip", "tmpfs", 32, 1, true},
                      Volume{"one_stream_tmpfs_race", "zip", "tmpfs", 14, 2, false},
                      Volume{"one_stream_ext4_full", "zip", "ext4", 8, 1, false},
                      Volume{"one_stream_ext4_room", "zip", "ext4", 32, 1, true},
                      Volume{"one_stream_written_behind_ext4_room", "zip", "ext4", 80, 1, true, (40u << 20) + 4321}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
