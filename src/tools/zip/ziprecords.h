// The records the zip writer puts before and after each entry's data and
// at the archive's end, as bytes in the format's little-endian layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/zip/deflate_pieces.h"
#include "tools/zip/span_writer.h"

namespace tavrozip {

// A chunked entry gets ZIP64 sizes from here on: its compressed size is not
// known when the local header is written, and deflate may grow a little.
inline constexpr std::uint64_t kZip64Sizes = 0xFE000000u;
inline constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
inline constexpr std::uint16_t kMax16 = 0xFFFFu;

inline constexpr std::uint16_t kFlagDescriptor = 1 << 3;
inline constexpr std::uint16_t kFlagUtf8 = 1 << 11;

class Bytes {
 public:
  void u8(std::uint8_t v) { b_.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void text(const std::string& s) { b_.insert(b_.end(), s.begin(), s.end()); }
  void bytes(const Bytes& o) { bytes(o.b_); }
  void bytes(const std::vector<std::uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); }
  std::size_t size() const { return b_.size(); }
  const std::uint8_t* data() const { return b_.data(); }

 private:
  std::vector<std::uint8_t> b_;
};

// True for a name of valid UTF-8 beyond ASCII.
bool needsUtf8Flag(const std::string& s);

// What is written about one entry, kept for the central directory.
struct Record {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dosTime = 0, dosDate = 0;
  std::uint32_t crc = 0;
  std::uint64_t csize = 0, usize = 0;
  std::int64_t mtime = 0;
  std::uint32_t externalAttr = 0;
  VolumePos local;
  bool zip64Local = false;
  bool folder = false;
  DeflatePieces pieces;  // chunked deflate entries
};

Bytes localHeader(const Record& r);
// The sizes and CRC after the data of an entry written in pieces.
Bytes descriptor(const Record& r);
Bytes centralRecord(const Record& r);
// The end records, placed `at` on the last volume: `here` of the `total`
// central records lie on that volume, cdSize bytes from cdStart.
Bytes endRecords(const VolumePos& at, const VolumePos& cdStart, std::uint64_t here, std::uint64_t total,
                 std::uint64_t cdSize);

}  // namespace tavrozip
