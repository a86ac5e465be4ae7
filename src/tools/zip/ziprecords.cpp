/*
 * Turns an entry's Record, or the archive's totals, into bytes; nothing here writes to the output,
 * so the caller places the blocks and fills in the positions. One Record serves three times:
 * localHeader before the data, descriptor after the data of a chunked entry, and centralRecord
 * once the CRC, sizes and local position are known. Its flags and zip64Local decide the layout of
 * the blocks, so they must be settled before localHeader and stay unchanged afterwards.
 */
#include "tools/zip/ziprecords.h"

#include "tools/zip/signatures.h"

namespace tavrozip {

namespace {

// The high byte names the host system; 3 is Unix, which tells readers that the upper half of the
// external attributes holds a Unix mode.
constexpr std::uint16_t kMadeByUnix = 3 << 8;

bool timeFits(std::int64_t t) { return t >= INT32_MIN && t <= INT32_MAX; }

// Appends 9 bytes: id, length, and a payload of 5 (one flag byte and a 32-bit time). A time
// outside the signed 32-bit range, such as one after January 2038, adds nothing and leaves only
// the DOS date and time.
void extendedTime(Bytes& b, std::int64_t mtime) {
  if (!timeFits(mtime)) return;
  b.u16(0x5455);
  b.u16(5);
  b.u8(1);  // modification time only
  b.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(mtime)));
}

// Versions are stored times ten: 45 for ZIP64, 20 for deflate or folders, 10 for plain stored
// data.
std::uint16_t versionNeeded(const Record& r, bool zip64) {
  if (zip64) return 45;
  return r.method == 8 || r.folder ? 20 : 10;
}

}  // namespace

bool needsUtf8Flag(const std::string& s) {
  bool high = false;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    high = true;
    // The lead byte gives the sequence length: 0xC3 0xA9 passes as two bytes. A lone Latin-1 0xE9
    // looks like the start of three, runs past the end of the name and returns false.
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (int k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  // Names that are not valid UTF-8 go without the flag, as raw bytes.
  return high;
}

Bytes localHeader(const Record& r) {
  Bytes extra;
  if (r.zip64Local) {
    extra.u16(0x0001);
    extra.u16(16);
    extra.u64((r.flags & kFlagDescriptor) ? 0 : r.usize);
    extra.u64((r.flags & kFlagDescriptor) ? 0 : r.csize);
  }
  extendedTime(extra, r.mtime);
  // With a descriptor the CRC and sizes are still unknown here, so they go out as zero and the
  // real values follow the data.
  bool later = (r.flags & kFlagDescriptor) != 0;
  Bytes b;
  b.u32(kSigLocal);
  b.u16(versionNeeded(r, r.zip64Local));
  b.u16(r.flags);
  b.u16(r.method);
  b.u16(r.dosTime);
  b.u16(r.dosDate);
  b.u32(later ? 0 : r.crc);
  if (r.zip64Local) {
    b.u32(kMax32);
    b.u32(kMax32);
  } else {
    b.u32(later ? 0 : static_cast<std::uint32_t>(r.csize));
    b.u32(later ? 0 : static_cast<std::uint32_t>(r.usize));
  }
  b.u16(static_cast<std::uint16_t>(r.name.size()));
  b.u16(static_cast<std::uint16_t>(extra.size()));
  b.text(r.name);
  b.bytes(extra);
  return b;
}

Bytes descriptor(const Record& r) {
  Bytes b;
  b.u32(kSigDescriptor);
  b.u32(r.crc);
  if (r.zip64Local) {
    b.u64(r.csize);
    b.u64(r.usize);
  } else {
    b.u32(static_cast<std::uint32_t>(r.csize));
    b.u32(static_cast<std::uint32_t>(r.usize));
  }
  return b;
}

Bytes centralRecord(const Record& r) {
  // Sizes that went out as 8-byte values after the data are given as such
  // here too, so both places agree.
  bool bigU = r.usize >= kMax32 || r.zip64Local, bigC = r.csize >= kMax32 || r.zip64Local,
       bigO = r.local.offset >= kMax32, bigD = r.local.disk >= kMax16;
  bool zip64 = bigU || bigC || bigO || bigD;
  Bytes extra;
  // Only the values whose fixed fields are saturated go in, in this fixed order, because a reader
  // tells from those fields which ones to expect. An entry that is large only by its offset gets
  // an 8-byte payload.
  if (zip64) {
    Bytes z;
    if (bigU) z.u64(r.usize);
    if (bigC) z.u64(r.csize);
    if (bigO) z.u64(r.local.offset);
    if (bigD) z.u32(r.local.disk);
    extra.u16(0x0001);
    extra.u16(static_cast<std::uint16_t>(z.size()));
    extra.bytes(z);
  }
  extendedTime(extra, r.mtime);
  if (r.method == 8) {
    std::vector<std::uint8_t> list = encodePieces(r.pieces);
    if (!list.empty()) {
      extra.u16(kPiecesExtraId);
      extra.u16(static_cast<std::uint16_t>(list.size()));
      extra.bytes(list);
    }
  }
  bool z64 = zip64 || r.zip64Local;
  Bytes b;
  b.u32(kSigCentral);
  b.u16(kMadeByUnix | (z64 ? 45 : 30));
  b.u16(versionNeeded(r, z64));
  b.u16(r.flags);
  b.u16(r.method);
  b.u16(r.dosTime);
  b.u16(r.dosDate);
  b.u32(r.crc);
  b.u32(bigC ? kMax32 : static_cast<std::uint32_t>(r.csize));
  b.u32(bigU ? kMax32 : static_cast<std::uint32_t>(r.usize));
  b.u16(static_cast<std::uint16_t>(r.name.size()));
  b.u16(static_cast<std::uint16_t>(extra.size()));
  b.u16(0);  // comment
  b.u16(bigD ? kMax16 : static_cast<std::uint16_t>(r.local.disk));
  b.u16(0);  // internal attributes
  b.u32(r.externalAttr);
  b.u32(bigO ? kMax32 : static_cast<std::uint32_t>(r.local.offset));
  b.text(r.name);
  b.bytes(extra);
  return b;
}

Bytes endRecords(const VolumePos& at, const VolumePos& cdStart, std::uint64_t here, std::uint64_t total,
                 std::uint64_t cdSize) {
  // The tests use >= because a saturated field itself means "look in the ZIP64 record": exactly
  // 65535 entries already need one.
  bool zip64 = total >= kMax16 || here >= kMax16 || cdSize >= kMax32 || cdStart.offset >= kMax32 ||
               at.disk >= kMax16 || cdStart.disk >= kMax16;
  Bytes b;
  if (zip64) {
    b.u32(kSigEnd64);
    // Counts what follows this field: 2+2+4+4 bytes and four 8-byte values make 44.
    b.u64(44);
    b.u16(kMadeByUnix | 45);
    b.u16(45);
    b.u32(at.disk);
    b.u32(cdStart.disk);
    b.u64(here);
    b.u64(total);
    b.u64(cdSize);
    b.u64(cdStart.offset);
    b.u32(kSigLocator64);
    b.u32(at.disk);
    // The ZIP64 record comes first in the block, so the block's own position is the one the
    // locator needs.
    b.u64(at.offset);
    // Disks count from 0, so the last disk's number plus one is the number of volumes.
    b.u32(at.disk + 1);
  }
  b.u32(kSigEnd);
  b.u16(at.disk >= kMax16 ? kMax16 : static_cast<std::uint16_t>(at.disk));
  b.u16(cdStart.disk >= kMax16 ? kMax16 : static_cast<std::uint16_t>(cdStart.disk));
  b.u16(here >= kMax16 ? kMax16 : static_cast<std::uint16_t>(here));
  b.u16(total >= kMax16 ? kMax16 : static_cast<std::uint16_t>(total));
  b.u32(cdSize >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cdSize));
  b.u32(cdStart.offset >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cdStart.offset));
  b.u16(0);  // comment
  return b;
}

}  // namespace tavrozip
