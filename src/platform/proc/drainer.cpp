/*
 * Lets programs that still run at our exit go on writing. Their output pipes are collected from
 * the registry, a forked child inherits them and reads until each one closes, and the parent then
 * drops its own ends. The hooks must be installed beforehand, and a flag in the registry turns the
 * second one to fire into a no-op.
 */
#include "platform/proc/drainer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/proc/runner.h"

namespace win::detail {

void drainInChild(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  if (keep.empty()) return;
  // Allocated before the fork, since malloc is not async-signal-safe and the child must not call
  // it.
  std::vector<pollfd> pfds(keep.size());
  pid_t p = ::fork();
  if (p == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    int nul = ::open("/dev/null", O_RDWR);
    if (nul >= 0) {
      ::dup2(nul, 0);
      ::dup2(nul, 1);
      ::dup2(nul, 2);
    }
    unsigned lo = 3;
    // Sorted descriptors let the gaps be closed as ranges: for 7 and 9 this closes 3 to 6, then 8,
    // and the call after the loop closes 10 upwards.
    for (int fd : keep) {
      if (static_cast<unsigned>(fd) > lo) ::syscall(SYS_close_range, lo, static_cast<unsigned>(fd) - 1, 0);
      lo = static_cast<unsigned>(fd) + 1;
    }
    ::syscall(SYS_close_range, lo, ~0U, 0);
    std::size_t open = keep.size();
    for (std::size_t i = 0; i < keep.size(); ++i) {
      pfds[i].fd = keep[i];
      pfds[i].events = POLLIN;
      int fl = ::fcntl(keep[i], F_GETFL);
      ::fcntl(keep[i], F_SETFL, fl & ~O_NONBLOCK);
    }
    char buf[4096];
    while (open > 0) {
      if (::poll(pfds.data(), pfds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (auto& pf : pfds) {
        if (pf.fd < 0 || pf.revents == 0) continue;
        ssize_t r = ::read(pf.fd, buf, sizeof buf);
        if (r > 0 || (r < 0 && errno == EINTR)) continue;
        ::close(pf.fd);
        // poll ignores negative descriptors, so the slot can stay in the array.
        pf.fd = -1;
        --open;
      }
    }
    ::_exit(0);
  }
}

namespace {

// At Tavro's end a program that still runs must run on to its own end: the
// drainer reads its output, so no write of the program fails.
void handOver(bool appAlive) {
  Registry& reg = Registry::get();
  if (reg.handedOver) return;
  reg.handedOver = true;
  std::vector<int> keep;
  for (auto& [h, in] : reg.instances) {
    if (in->outFd && in->running) keep.push_back(in->outFd.get());
  }
  // Must come before the loop below closes our ends, or the child would inherit nothing to read.
  drainInChild(std::move(keep));
  for (auto& [h, in] : reg.instances) {
    if (appAlive) {
      dropNotifier(in->outNote);
      dropNotifier(in->exitNote);
    }
    in->outFd.reset();
    in->inFd.reset();
  }
}

}  // namespace

void installExitHooks() {
  Registry& reg = Registry::get();
  if (reg.exitHooksInstalled) return;
  reg.exitHooksInstalled = true;
  // Runs when the QCoreApplication is destroyed; the atexit hook covers an exit without that.
  qAddPostRoutine([] { handOver(true); });
  std::atexit([] { handOver(false); });
}

}  // namespace win::detail
