/*
 * Checks the field that records how a deflated entry was cut into pieces. A piece list is encoded
 * and then decoded against the entry's compressed and plain sizes, which must agree with it; a
 * field that doesn't fit is turned down as a whole.
 */
#include "tools/zip/deflate_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavrozip::DeflatePieces;

TEST(DeflatePieces, ReadsBackWhatItWrote) {
  DeflatePieces p{1000, {400, 380, 90}};
  auto field = tavrozip::encodePieces(p);
  // The sizes agree with the list: 400 + 380 + 90 = 870, and 2500 bytes in pieces of 1000 make
  // three, the last one of 500.
  auto back = tavrozip::decodePieces(field.data(), field.size(), 870, 2500);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pieceSize, 1000u);
  EXPECT_EQ(back->csizes, p.csizes);
}

TEST(DeflatePieces, OnePieceOrTooManyGoWithoutAField) {
  EXPECT_TRUE(tavrozip::encodePieces(DeflatePieces{1000, {400}}).empty());
  EXPECT_TRUE(tavrozip::encodePieces(DeflatePieces{1000, std::vector<std::uint32_t>(20000, 1)}).empty());
}

struct Bad {
  const char* name;
  std::uint64_t csize, usize;
  int patchAt = -1;  // a byte of the field to change
  std::uint8_t value = 0;
  std::size_t cut = 0;  // bytes dropped from the end
};

void PrintTo(const Bad& b, std::ostream* os) { *os << b.name; }

class DeflatePiecesBad : public ::testing::TestWithParam<Bad> {};

// Each case starts from the good field and spoils one thing. With the field untouched, 871 misses
// the sum by one, 3001 bytes would need four pieces and 2000 only two.
TEST_P(DeflatePiecesBad, AFieldThatDoesNotFitTheEntryIsIgnored) {
  const Bad& b = GetParam();
  auto field = tavrozip::encodePieces(DeflatePieces{1000, {400, 380, 90}});
  if (b.patchAt >= 0) field[static_cast<std::size_t>(b.patchAt)] = b.value;
  field.resize(field.size() - b.cut);
  EXPECT_FALSE(tavrozip::decodePieces(field.data(), field.size(), b.csize, b.usize));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeflatePiecesBad,
    ::testing::Values(Bad{"SizesDoNotAddUp", 871, 2500}, Bad{"TooFewPiecesForTheSize", 870, 3001},
                      Bad{"TooManyPiecesForTheSize", 870, 2000}, Bad{"UnknownVersion", 870, 2500, 0, 2},
                      Bad{"ZeroPieceSize", 870, 2500, 2, 0}, Bad{"EmptyPiece", 870, 2500, 13, 0},
                      Bad{"CutShort", 870, 2500, -1, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
