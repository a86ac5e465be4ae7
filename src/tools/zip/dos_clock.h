// DOS dates and times, which name no zone, as Unix times in the zone the
// process runs in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tavrozip {

// The result is mktime's with tm_isdst = -1, but without the C library's
// lock (which mktime takes, and stats the zone file under, on every call):
// the zone's offsets are read once per stretch of about a year, on first
// use, and every time is converted by arithmetic. Where the clocks skip or
// repeat an hour, the offset from before the change holds until the clock
// has passed the change under both offsets, as mktime gives it when its
// previous call was from before the change (after one from later it gave
// the second reading of a repeated hour).
class DosClock {
 public:
  DosClock();  // the zone as tzset finds it now
  ~DosClock();
  DosClock(const DosClock&) = delete;
  DosClock& operator=(const DosClock&) = delete;

  // dosTime: the date in the high 16 bits, the time in the low 16.
  std::int64_t toUnix(std::uint32_t dosTime) const;

  // The process's clock, made on first use.
  static const DosClock& local();

 private:
  struct Change {
    std::int64_t from;  // first local time (as if UTC) read with the new offset
    std::int32_t offset;  // seconds east of UTC
  };
  struct Stretch {
    std::int32_t offset;  // in force at its start
    std::vector<Change> changes;
  };
  static constexpr int kStretchBits = 25;  // local seconds per stretch, about 388 days
  static constexpr unsigned kStretches = 128;  // 1980 to beyond 2108
  const Stretch& stretch(unsigned index) const;
  mutable std::array<std::atomic<const Stretch*>, kStretches> stretches_{};
};

}  // namespace tavrozip
