#include "tools/zip/dos_clock.h"

#include <algorithm>
#include <ctime>

namespace tavrozip {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kLocal1980 = 315532800;  // 1980-01-01 00:00 read as UTC

// Days from 1970-01-01 to the first of the month (month 1 to 12).
std::int64_t daysToMonth(std::int64_t year, unsigned month) {
  year -= month <= 2;
  const std::int64_t era = year / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The DOS fields read as UTC; fields past their range run on into the next
// month, day or hour as mktime has them.
std::int64_t localSeconds(std::uint32_t dosTime) {
  const unsigned date = dosTime >> 16, time = dosTime & 0xFFFF;
  unsigned month = (date >> 5) & 0x0F;
  unsigned day = date & 0x1F;
  if (month == 0) month = 1;
  if (day == 0) day = 1;
  const std::int64_t year = 1980 + ((date >> 9) & 0x7F) + (month - 1) / 12;
  month = (month - 1) % 12 + 1;
  const std::int64_t days = daysToMonth(year, month) + day - 1;
  return days * kDay + ((time >> 11) & 0x1F) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
}

std::int32_t offsetAt(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!::localtime_r(&tt, &tm)) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

}  // namespace

DosClock::DosClock() { ::tzset(); }

DosClock::~DosClock() {
  for (auto& s : stretches_) delete s.load(std::memory_order_relaxed);
}

const DosClock& DosClock::local() {
  static const DosClock clock;
  return clock;
}

const DosClock::Stretch& DosClock::stretch(unsigned index) const {
  if (const Stretch* s = stretches_[index].load(std::memory_order_acquire)) return *s;
  // Every instant a local time of the stretch can name, and a margin for the
  // widest offsets; probed a day apart, as no zone has changed and changed
  // back within a day.
  const std::int64_t start = kLocal1980 + (static_cast<std::int64_t>(index) << kStretchBits) - 2 * kDay;
  const std::int64_t end = start + (std::int64_t{1} << kStretchBits) + 4 * kDay;
  auto* made = new Stretch{offsetAt(start), {}};
  std::int32_t before = made->offset;
  for (std::int64_t p = start; p < end; p += kDay) {
    const std::int32_t after = offsetAt(p + kDay);
    if (after == before) continue;
    std::int64_t lo = p, hi = p + kDay;  // before at lo, after at hi
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      (offsetAt(mid) == before ? lo : hi) = mid;
    }
    made->changes.push_back({hi + std::max(before, after), after});
    before = after;
  }
  // Workers may meet an unread stretch together: the first one stored stays.
  const Stretch* none = nullptr;
  if (!stretches_[index].compare_exchange_strong(none, made, std::memory_order_acq_rel)) {
    delete made;
    return *none;
  }
  return *made;
}

std::int64_t DosClock::toUnix(std::uint32_t dosTime) const {
  const std::int64_t local = localSeconds(dosTime);
  std::int64_t index = (local - kLocal1980) >> kStretchBits;
  if (index < 0) index = 0;
  if (index >= kStretches) index = kStretches - 1;
  const Stretch& s = stretch(static_cast<unsigned>(index));
  std::int32_t offset = s.offset;
  for (const Change& c : s.changes) {
    if (local < c.from) break;
    offset = c.offset;
  }
  return local - offset;
}

}  // namespace tavrozip
