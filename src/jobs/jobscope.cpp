/*
 * Keeps jobs from overlapping, by a count of open scopes inside the process and a file lock
 * between processes. The first scope takes the lock, further ones only raise the count, and the
 * last to go gives the lock up.
 */
#include "jobs/jobscope.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "jobs/host.h"
#include "jobs/jobrecord.h"
#include "platform/proc/process.h"

namespace jobs {

namespace {

int g_jobsRunning = 0;
int g_lockFd = -1;

// -1 when another process holds the lock.
int takeLock() {
  const std::string path = win::JobLockFile();
  // A symbolic link at this path makes the open fail.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("Cannot open " + path + ": " + std::strerror(errno));
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r == 0) return fd;
  // Saved first, as close() may change errno.
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return -1;
  throw std::runtime_error("Cannot lock " + path + ": " + std::strerror(err));
}

}  // namespace

JobScope::JobScope() { hold(); }

JobScope::JobScope(JobHost& host, JobLog& log, std::string archive, std::string destination) {
  log.start(std::move(archive), std::move(destination));
  if (refuseWhileBusy(host, log)) return;
  hold();
  if (held_) return;
  host.report(kBusy);
  host.jobOptions().afterUnzip = AfterAction::None;
  log.refused(kBusy);
}

void JobScope::hold() {
  if (g_jobsRunning == 0) {
    g_lockFd = takeLock();
    // Count and held_ stay untouched, so the destructor does nothing and the next scope tries the
    // lock again.
    if (g_lockFd < 0) return;
    // A tool the job starts holds the lock on to its own end, also when
    // Tavro ends first.
    win::SetProgramDescriptor(win::kJobLockProgramFd, g_lockFd);
  }
  ++g_jobsRunning;
  held_ = true;
}

JobScope::~JobScope() {
  if (!held_) return;
  if (--g_jobsRunning == 0 && g_lockFd >= 0) {
    // Unset before the close, so no later tool is given a dead descriptor. A tool still running
    // has its own copy, which keeps the flock.
    win::SetProgramDescriptor(win::kJobLockProgramFd, -1);
    ::close(g_lockFd);
    g_lockFd = -1;
  }
}

bool jobRunning() { return g_jobsRunning > 0; }

bool refuseWhileBusy(JobHost& host, JobLog& log) {
  if (!jobRunning()) return false;
  host.report(kBusy);
  log.refused(kBusy);
  return true;
}

}  // namespace jobs
