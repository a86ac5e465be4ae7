/*
 * Checks that the closing line of an extraction and its reader agree. Each Written row is
 * formatted by summaryLine and compared with the exact text, which readSummaryLine then parses and
 * must turn back into the same figures. The Other rows are lines, many of them near misses, for
 * which the reader must return nothing.
 */
#include "tools/zip/summary.h"

#include <gtest/gtest.h>

namespace {

using tavrozip::readSummaryLine;
using tavrozip::Summary;
using tavrozip::summaryLine;

struct Written {
  const char* name;
  // In the order written, kept, bytes, skipped, warnings, errors. Rows may stop after bytes; the
  // last three appear in the line only when they are not zero.
  Summary figures;
  const char* archive;
  // The leading count is written plus kept, 2 + 3 = 5 in Kept, and a count of one takes the
  // singular.
  const char* line;
};

class SummaryLine : public ::testing::TestWithParam<Written> {};

TEST_P(SummaryLine, IsWrittenAsDocumentedAndReadBack) {
  const Written& w = GetParam();
  EXPECT_EQ(summaryLine(w.figures, w.archive), w.line);
  const auto back = readSummaryLine(w.line);
  // Stops here if nothing was parsed, as back is dereferenced below.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->written, w.figures.written);
  EXPECT_EQ(back->kept, w.figures.kept);
  EXPECT_EQ(back->bytes, w.figures.bytes);
  EXPECT_EQ(back->skipped, w.figures.skipped);
  EXPECT_EQ(back->warnings, w.figures.warnings);
  EXPECT_EQ(back->errors, w.figures.errors);
}

// ColonName carries a full set of figures inside the archive name, so the reader must take those
// at the end: 7 written, not 1. Big needs more than 32 bits for its bytes.
INSTANTIATE_TEST_SUITE_P(
    Lines, SummaryLine,
    ::testing::Values(
        Written{"Plain", {3, 0, 1200}, "c:\\kit.zip", "3 files extracted from c:\\kit.zip: 3 written, 0 kept, 1200 bytes"},
        Written{"One", {1, 0, 5}, "a.zip", "1 file extracted from a.zip: 1 written, 0 kept, 5 bytes"},
        Written{"None", {0, 0, 0}, "a.zip", "0 files extracted from a.zip: 0 written, 0 kept, 0 bytes"},
        Written{"Kept", {2, 3, 70}, "a.zip", "5 files extracted from a.zip: 2 written, 3 kept, 70 bytes"},
        Written{"Tail",
                {4, 0, 9, 2, 1, 3},
                "a.zip",
                "4 files extracted from a.zip: 4 written, 0 kept, 9 bytes, 2 skipped, 1 warning, 3 errors"},
        Written{"OnlyErrors", {0, 0, 0, 0, 0, 1}, "a.zip",
                "0 files extracted from a.zip: 0 written, 0 kept, 0 bytes, 1 error"},
        // A name that looks like figures itself.
        Written{"ColonName", {7, 0, 8}, "d:\\x: 1 written, 0 kept, 2 bytes.zip",
                "7 files extracted from d:\\x: 1 written, 0 kept, 2 bytes.zip: 7 written, 0 kept, 8 bytes"},
        Written{"Big", {20000, 0, 1500000000000}, "c.zip",
                "20000 files extracted from c.zip: 20000 written, 0 kept, 1500000000000 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Other {
  const char* name;
  const char* line;
};

class NotASummary : public ::testing::TestWithParam<Other> {};

TEST_P(NotASummary, GivesNoFigures) { EXPECT_FALSE(readSummaryLine(GetParam().line)); }

// Sum fails because 2 + 0 is not 3, Plural because a count of 1 needs the singular, TailOrder
// because its error stands before skipped.
INSTANTIATE_TEST_SUITE_P(
    Lines, NotASummary,
    ::testing::Values(Other{"Empty", ""}, Other{"FileLine", "  Inflating: a/b.txt"},
                      Other{"Error", "pkunzip: error: c:\\a.zip: cannot open"},
                      Other{"OldForm", "3 files extracted from a.zip"},
                      Other{"Sum", "3 files extracted from a.zip: 2 written, 0 kept, 5 bytes"},
                      Other{"Plural", "1 files extracted from a.zip: 1 written, 0 kept, 5 bytes"},
                      Other{"TailOrder", "2 files extracted from a.zip: 2 written, 0 kept, 5 bytes, 1 error, 2 skipped"},
                      Other{"Trailing", "2 files extracted from a.zip: 2 written, 0 kept, 5 bytes and more"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
