// One job at a time: in this process, and across every Tavro of this user on
// this PC.
#pragma once

#include "catalogue/catalogue.h"

namespace jobs {

inline constexpr const char* kBusy = "Please wait until the current job has finished";

// True (after reporting kBusy) when a job of this process is in progress.
bool refuseWhileBusy(catalogue::Reporter& reporter);
bool jobRunning();

// Marks a job in progress for its lifetime. The outermost scope of the
// process also takes, without waiting, an exclusive flock on the lock file
// of this user and PC (win::JobLockFile()); it goes with the process and
// the tools it started meanwhile, so a crash never leaves it held after
// them. When another process holds it the scope is not held.
class JobScope {
 public:
  JobScope();
  ~JobScope();
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

  bool held() const { return held_; }
  // True (after reporting kBusy) when the scope is not held.
  bool refused(catalogue::Reporter& reporter) const;

 private:
  bool held_ = false;
};

}  // namespace jobs
