// How a job run without a window ended: the exit status of `tavro --unzip`
// (and of the other runs without a window). The one table of statuses; the
// README, the man page and docs/lab.md show the same.
#pragma once

namespace jobs {

enum class Outcome : int {
  Done = 0,            // all that was asked was done
  Stopped = 1,         // stopped with a report, or its output could not be written
  BadCommandLine = 2,  // nothing was done
  Incomplete = 3,      // unzipped, but not all that was asked: the Delete First
                       // folder refused or not wholly removed, or the Shutdown
                       // command could not start, failed or did not end in time
};

constexpr int exitStatus(Outcome outcome) { return static_cast<int>(outcome); }

// The graver of two: a stop outweighs a job left incomplete.
constexpr Outcome graver(Outcome a, Outcome b) {
  auto weight = [](Outcome o) {
    switch (o) {
      case Outcome::Done: return 0;
      case Outcome::Incomplete: return 1;
      case Outcome::Stopped: return 2;
      case Outcome::BadCommandLine: return 3;
    }
    return 3;
  };
  return weight(a) >= weight(b) ? a : b;
}

}  // namespace jobs
