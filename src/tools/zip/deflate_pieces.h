// Big entries from our pkzip are deflated as independent pieces (no back
// reference crosses a piece's start), joined by sync flushes into one
// ordinary stream. A central-directory extra field of our own lists each
// piece's compressed size, so pkunzip can inflate the pieces on every core;
// other tools skip the field and read one stream as usual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrozip {

inline constexpr std::uint16_t kPiecesExtraId = 0x5654;

struct DeflatePieces {
  std::uint32_t pieceSize = 0;           // uncompressed bytes of every piece but the last
  std::vector<std::uint32_t> csizes;     // compressed size of each piece, in order
};

// The field's data, without its id and length; empty when the list would
// not fit in one extra field (the entry then goes without it).
std::vector<std::uint8_t> encodePieces(const DeflatePieces& pieces);
// Nothing for a field that does not parse, or whose pieces do not add up to
// the entry's sizes.
std::optional<DeflatePieces> decodePieces(const std::uint8_t* data, std::size_t n, std::uint64_t csize,
                                          std::uint64_t usize);

}  // namespace tavrozip
