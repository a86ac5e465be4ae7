#include "tools/zip/dos_clock.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

namespace {

using tavrozip::DosClock;

std::uint32_t dosTime(int year, int month, int day, int hour, int minute, int second) {
  const unsigned date = static_cast<unsigned>(((year - 1980) << 9) | (month << 5) | day);
  const unsigned time = static_cast<unsigned>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

// The reference: the C library's reading of the DOS fields.
std::int64_t byMktime(std::uint32_t dos) {
  const unsigned date = dos >> 16, time = dos & 0xFFFF;
  std::tm tm{};
  tm.tm_year = static_cast<int>(((date >> 9) & 0x7F) + 80);
  tm.tm_mon = std::max(static_cast<int>((date >> 5) & 0x0F) - 1, 0);
  tm.tm_mday = std::max(static_cast<int>(date & 0x1F), 1);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// The process's zone set to `zone` for the test's life, and put back.
class InZone {
 public:
  explicit InZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~InZone() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

struct ZoneYear {
  const char* name;
  const char* zone;
  int year;
  // Days on which the clocks change (or, in a year without, changed the year before).
  int spring[2], autumn[2];
};

void PrintTo(const ZoneYear& z, std::ostream* os) { *os << z.name; }

const ZoneYear kZoneYears[] = {
    {"Vienna_2021", "Europe/Vienna", 2021, {3, 28}, {10, 31}},
    // Summer time ended in September until the rule changed in 1996.
    {"Vienna_1995", "Europe/Vienna", 1995, {3, 26}, {9, 24}},
    {"Vienna_1996", "Europe/Vienna", 1996, {3, 31}, {10, 27}},
    // Sao Paulo's clocks change at midnight, going back to 23:00 of the day before.
    {"Sao_Paulo_2018", "America/Sao_Paulo", 2018, {11, 4}, {2, 18}},
    // No summer time after 2019.
    {"Sao_Paulo_2020", "America/Sao_Paulo", 2020, {11, 1}, {2, 16}},
    {"UTC_2021", "UTC", 2021, {3, 28}, {10, 31}},
};

class DosClockZone : public testing::TestWithParam<ZoneYear> {};

// Every minute from noon the day before a change to noon the day after, at
// :00 and :58 seconds, in time order: mktime's answer in a repeated hour
// follows its previous call, which is then the minute before.
TEST_P(DosClockZone, EveryMinuteAcrossBothChangesIsMktimes) {
  const ZoneYear& z = GetParam();
  InZone zone(z.zone);
  DosClock clock;
  for (const int* day : {z.spring, z.autumn}) {
    std::tm noon{};
    noon.tm_year = z.year - 1900;
    noon.tm_mon = day[0] - 1;
    noon.tm_mday = day[1] - 1;
    noon.tm_hour = 12;
    const std::time_t from = ::timegm(&noon);
    for (std::time_t at = from; at < from + 2 * 86400; at += 60) {
      std::tm f{};
      ::gmtime_r(&at, &f);
      for (int second : {0, 58}) {
        const std::uint32_t dos = dosTime(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, second);
        ASSERT_EQ(clock.toUnix(dos), byMktime(dos)) << z.zone << " " << f.tm_year + 1900 << "-" << f.tm_mon + 1
                                                    << "-" << f.tm_mday << " " << f.tm_hour << ":" << f.tm_min
                                                    << ":" << second;
      }
    }
  }
}

// Noon and two in the morning of the first of every month a DOS date can hold.
TEST_P(DosClockZone, EveryMonthFrom1980To2107IsMktimes) {
  InZone zone(GetParam().zone);
  DosClock clock;
  for (int year = 1980; year <= 2107; ++year)
    for (int month = 1; month <= 12; ++month)
      for (int hour : {2, 12}) {
        const std::uint32_t dos = dosTime(year, month, 1, hour, 30, 10);
        ASSERT_EQ(clock.toUnix(dos), byMktime(dos)) << year << "-" << month;
      }
}

INSTANTIATE_TEST_SUITE_P(Zones, DosClockZone, testing::ValuesIn(kZoneYears),
                         [](const testing::TestParamInfo<ZoneYear>& i) { return std::string(i.param.name); });

// Fields past their range, as archives of careless writers hold them.
struct OddFields {
  const char* name;
  std::uint32_t dos;
};

void PrintTo(const OddFields& f, std::ostream* os) { *os << f.name; }

const OddFields kOddFields[] = {
    {"month_zero", dosTime(2021, 0, 10, 8, 0, 0)},
    {"day_zero", dosTime(2021, 6, 0, 8, 0, 0)},
    {"february_31st", dosTime(2021, 2, 31, 8, 0, 0)},
    {"month_15", dosTime(2020, 15, 3, 8, 0, 0)},
    {"hour_31_before_spring", dosTime(2021, 3, 27, 31, 30, 0)},
    {"minute_63_second_62", dosTime(2021, 10, 30, 1, 63, 62)},
    {"last_date", 0xFFFFFFFFu},
    {"first_date", 0u},
};

class DosClockFields : public testing::TestWithParam<OddFields> {};

TEST_P(DosClockFields, RunOnAsMktimeHasThem) {
  InZone zone("Europe/Vienna");
  DosClock clock;
  EXPECT_EQ(clock.toUnix(GetParam().dos), byMktime(GetParam().dos));
}

INSTANTIATE_TEST_SUITE_P(Odd, DosClockFields, testing::ValuesIn(kOddFields),
                         [](const testing::TestParamInfo<OddFields>& i) { return std::string(i.param.name); });

}  // namespace
