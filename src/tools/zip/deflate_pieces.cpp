/*
 * Packs a list of piece sizes into extra-field bytes and reads it back. The layout is a version
 * byte, the piece size and one compressed size per piece, each size 32-bit little-endian; the
 * number of pieces follows from the length.
 */
#include "tools/zip/deflate_pieces.h"

namespace tavrozip {

namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHead = 5;  // version, piece size
// Leaves room in the central record for the other extra fields.
constexpr std::size_t kMaxData = 60000;

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get32(const std::uint8_t* p) {
  // The top byte is widened first, as shifting it as an int could reach the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::vector<std::uint8_t> encodePieces(const DeflatePieces& pieces) {
  std::vector<std::uint8_t> b;
  // A single piece leaves nothing to share out, and the limit allows at most 14998 pieces.
  if (pieces.csizes.size() < 2 || kHead + 4 * pieces.csizes.size() > kMaxData) return b;
  b.reserve(kHead + 4 * pieces.csizes.size());
  b.push_back(kVersion);
  put32(b, pieces.pieceSize);
  for (std::uint32_t c : pieces.csizes) put32(b, c);
  return b;
}

std::optional<DeflatePieces> decodePieces(const std::uint8_t* data, std::size_t n, std::uint64_t csize,
                                          std::uint64_t usize) {
  if (n < kHead + 8 || (n - kHead) % 4 != 0 || data[0] != kVersion) return std::nullopt;
  DeflatePieces p;
  p.pieceSize = get32(data + 1);
  const std::size_t count = (n - kHead) / 4;
  // The count must match the size rounded up: 250 bytes in pieces of 100 need (250 + 99) / 100 =
  // 3.
  if (p.pieceSize == 0 || (usize + p.pieceSize - 1) / p.pieceSize != count) return std::nullopt;
  std::uint64_t total = 0;
  p.csizes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c = get32(data + kHead + 4 * i);
    if (c == 0) return std::nullopt;
    total += c;
    p.csizes.push_back(c);
  }
  if (total != csize) return std::nullopt;
  return p;
}

}  // namespace tavrozip
