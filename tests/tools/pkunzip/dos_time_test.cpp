// Times of entries without a Unix or NTFS time field, read from their DOS
// date and time in the zone pkunzip runs in, as Info-ZIP's unzip reads them.
#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <string>

#include "sandbox.h"
#include "unzip_helpers.h"

using namespace unzip_test;

namespace {

struct Hour {
  int month, day, hour;
};

struct ZoneChanges {
  const char* name;
  const char* zone;
  int year;
  Hour changes[2];  // days the clocks change (or used to), from noon the day before
  int oddHours;  // how many of `odd` there are
  Hour odd[2];  // hours the clocks skip or repeat, where unzip reads an hour apart
};

void PrintTo(const ZoneChanges& z, std::ostream* os) { *os << z.name; }

const ZoneChanges kZones[] = {
    {"Vienna_2021", "Europe/Vienna", 2021, {{3, 28, 0}, {10, 31, 0}}, 2, {{3, 28, 2}, {10, 31, 2}}},
    {"Vienna_1995", "Europe/Vienna", 1995, {{3, 26, 0}, {9, 24, 0}}, 2, {{3, 26, 2}, {9, 24, 2}}},
    {"Sao_Paulo_2018", "America/Sao_Paulo", 2018, {{2, 18, 0}, {11, 4, 0}}, 2, {{2, 17, 23}, {11, 4, 0}}},
    {"Sao_Paulo_2020", "America/Sao_Paulo", 2020, {{2, 16, 0}, {11, 1, 0}}, 0, {}},
    {"UTC_2021", "UTC", 2021, {{3, 28, 0}, {10, 31, 0}}, 0, {}},
};

class DosTimes : public ::testing::TestWithParam<ZoneChanges> {
 protected:
  tavro_test::Sandbox sb;
  std::string c() const { return sb.drivePath('c'); }
};

// An entry every seven minutes from noon the day before each change to noon
// the day after, in an archive of Python's zipfile (no extra fields).
TEST_P(DosTimes, AreUnzipsOutsideTheSkippedAndRepeatedHours) {
  const ZoneChanges& z = GetParam();
  std::string script = "import zipfile, datetime\nwith zipfile.ZipFile('times.zip', 'w', zipfile.ZIP_DEFLATED) as zf:\n";
  for (const Hour& h : z.changes)
    script += "    t = datetime.datetime(" + std::to_string(z.year) + ", " + std::to_string(h.month) + ", " +
              std::to_string(h.day) + ", 12) - datetime.timedelta(days=1)\n"
              "    for i in range(2 * 24 * 60 // 7):\n"
              "        at = t + datetime.timedelta(minutes=7 * i, seconds=2 * (i % 30))\n"
              "        zf.writestr(zipfile.ZipInfo(at.strftime('%Y-%m-%d/%H-%M-%S'), at.timetuple()[:6]), 'x')\n";
  python(script, c());
  const std::vector<std::string> env{std::string("TZ=") + z.zone};
  RunResult ours = run({pkunzip(), "-d", "c:\\times.zip", "c:\\ours"}, c(), "", env);
  ASSERT_EQ(ours.status, 0) << ours.err;
  RunResult peer = run({"/usr/bin/unzip", "-qq", "times.zip", "-d", "peer"}, c(), "", env);
  ASSERT_EQ(peer.status, 0) << peer.err;
  const Tree mine = readTree(c() + "/ours"), theirs = readTree(c() + "/peer");
  std::size_t compared = 0;
  for (const auto& [name, entry] : theirs) {
    if (entry.type != 'f') continue;
    int year, month, day, hour;
    ASSERT_EQ(std::sscanf(name.c_str(), "%d-%d-%d/%d", &year, &month, &day, &hour), 4) << name;
    bool odd = false;
    for (int i = 0; i < z.oddHours; ++i)
      odd |= z.odd[i].month == month && z.odd[i].day == day && z.odd[i].hour == hour;
    if (odd) continue;
    const auto it = mine.find(name);
    ASSERT_NE(it, mine.end()) << name;
    EXPECT_EQ(it->second.mtime, entry.mtime) << name;
    ++compared;
  }
  EXPECT_GT(compared, 2u * 24 * 60 / 7 * 2 * 9 / 10) << "most entries lie outside the odd hours";
}

INSTANTIATE_TEST_SUITE_P(Zones, DosTimes, ::testing::ValuesIn(kZones),
                         [](const ::testing::TestParamInfo<ZoneChanges>& i) { return std::string(i.param.name); });

class DosTimesRepeated : public ::testing::Test {
 protected:
  tavro_test::Sandbox sb;
  std::string c() const { return sb.drivePath('c'); }
};

// In the hour the clocks repeat, an entry reads as the first 02:30, summer
// time, whichever entries come before it: the C library's reading followed
// the entry it read last, on any thread.
TEST_F(DosTimesRepeated, ReadAsTheirFirstOccurrenceWhateverComesBefore) {
  python("import zipfile\n"
         "with zipfile.ZipFile('repeat.zip', 'w', zipfile.ZIP_DEFLATED) as zf:\n"
         "    for name, t in (('winter', (2021, 12, 1, 8, 0, 0)), ('after_winter', (2021, 10, 31, 2, 30, 0)),\n"
         "                    ('summer', (2021, 7, 1, 8, 0, 0)), ('after_summer', (2021, 10, 31, 2, 30, 0))):\n"
         "        zf.writestr(zipfile.ZipInfo(name, t), name)\n",
         c());
  RunResult r = run({pkunzip(), "c:\\repeat.zip", "c:\\out"}, c(), "", {"TZ=Europe/Vienna"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::tm utc{};
  utc.tm_year = 2021 - 1900;
  utc.tm_mon = 9;
  utc.tm_mday = 31;
  utc.tm_hour = 0;  // 02:30 at UTC+2
  utc.tm_min = 30;
  const std::int64_t first = ::timegm(&utc);
  const Tree tree = readTree(c() + "/out");
  ASSERT_EQ(tree.count("after_winter"), 1u);
  ASSERT_EQ(tree.count("after_summer"), 1u);
  EXPECT_EQ(tree.at("after_winter").mtime, first);
  EXPECT_EQ(tree.at("after_summer").mtime, first);
}

}  // namespace
