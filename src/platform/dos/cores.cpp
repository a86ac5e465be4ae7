// What the host gives this process to run on: its cores and its room for
// descriptors.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/dos/dos.h"

namespace dos {

void reserveDescriptors(unsigned count) {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    count = static_cast<unsigned>(std::min<rlim_t>(count, rl.rlim_cur));
  if (count < 2) return;
  const int any = ::open("/", O_PATH | O_CLOEXEC);
  if (any < 0) return;
  const int high = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
  if (high >= 0) ::close(high);
  ::close(any);
}

namespace {

thread_local bool ownTable = false;

// The main thread's descriptor table seen from any thread: a pidfd of the
// process, opened while its first user still shares that table. A forked
// child opens its own.
int processPidfd() {
  static std::mutex mu;
  static pid_t pid = 0;
  static int fd = -1;
  std::lock_guard lock(mu);
  if (pid != ::getpid()) {
    pid = ::getpid();
    fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec
  }
  return fd;
}

int fetch(int pidfd, int fd) { return static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0)); }

}  // namespace

bool ownDescriptorTable(unsigned count) {
  if (ownTable) return true;
  const int pidfd = processPidfd();
  if (pidfd < 0) return false;
  // Only a thread that can fetch what it needs from the shared table leaves it.
  const int probe = fetch(pidfd, pidfd);
  if (probe < 0) return false;
  ::close(probe);
  if (::unshare(CLONE_FILES) != 0) return false;
  ownTable = true;
  // The copy holds only what is open; grown now, while no thread shares it,
  // it never waits for a grace period later.
  reserveDescriptors(count);
  return true;
}

bool hasOwnDescriptorTable() { return ownTable; }

int sharedDescriptor(int fd) {
  if (!ownTable) return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  const int pidfd = processPidfd();
  return pidfd < 0 ? -1 : fetch(pidfd, fd);
}

mode_t currentUmask() {
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

unsigned usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace dos
