// DOS date and time: two-second steps, local time, clamped to 1980..2107.
#include "tools/zip/zipwriter.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

std::int64_t localTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

struct DosCase {
  const char* name;
  int y, mo, d, h, mi, s;           // the file's time
  int wy, wmo, wd, wh, wmi, ws;     // what DOS can say of it
};

void PrintTo(const DosCase& c, std::ostream* os) { *os << c.name; }

class DosTimeTest : public ::testing::TestWithParam<DosCase> {};

TEST_P(DosTimeTest, FieldsHoldTheTimeOrTheNearestDosCanSay) {
  const DosCase& c = GetParam();
  std::uint16_t date = 0, time = 0;
  tavrozip::dosDateTime(localTime(c.y, c.mo, c.d, c.h, c.mi, c.s), date, time);
  EXPECT_EQ(date >> 9, c.wy - 1980);
  EXPECT_EQ((date >> 5) & 15, c.wmo);
  EXPECT_EQ(date & 31, c.wd);
  EXPECT_EQ(time >> 11, c.wh);
  EXPECT_EQ((time >> 5) & 63, c.wmi);
  EXPECT_EQ((time & 31) * 2, c.ws);
}

INSTANTIATE_TEST_SUITE_P(Times, DosTimeTest,
                         ::testing::Values(DosCase{"OddSecondRoundsDown", 2001, 2, 3, 4, 5, 7, 2001, 2, 3, 4, 5, 6},
                                           DosCase{"FirstDosDay", 1980, 1, 1, 0, 0, 0, 1980, 1, 1, 0, 0, 0},
                                           DosCase{"LastDosSecond", 2107, 12, 31, 23, 59, 59, 2107, 12, 31, 23, 59, 58},
                                           DosCase{"BeforeDosClampsToItsStart", 1975, 6, 1, 12, 0, 0, 1980, 1, 1, 0, 0, 0},
                                           DosCase{"AfterDosClampsToItsEnd", 2150, 6, 1, 12, 0, 0, 2107, 12, 31, 23, 59, 58}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
