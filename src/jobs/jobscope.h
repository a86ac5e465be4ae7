// One job at a time: in this process, and across every Tavro of this user on
// this PC.
#pragma once

#include <string>

namespace jobs {

class JobHost;
class JobLog;

inline constexpr const char* kBusy = "Please wait until the current job has finished";

bool jobRunning();
// True, after reporting kBusy and recording the job refused (log started),
// when a job of this process is in progress.
bool refuseWhileBusy(JobHost& host, JobLog& log);

// Marks a job in progress for its lifetime. The outermost scope of the
// process also takes, without waiting, an exclusive flock on the lock file
// of this user and PC (win::JobLockFile()); it goes with the process and
// the tools it started meanwhile, so a crash never leaves it held after
// them. When another process holds it the scope is not held.
class JobScope {
 public:
  JobScope();
  // Every job opens its scope so: its record starts, naming archive and
  // destination; a job asked for while another runs is not held, reported
  // (kBusy) and recorded as refused. One of this process keeps its own
  // after-action; another Tavro's lock clears it.
  JobScope(JobHost& host, JobLog& log, std::string archive, std::string destination);
  ~JobScope();
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

  bool held() const { return held_; }

 private:
  void hold();

  bool held_ = false;
};

}  // namespace jobs
