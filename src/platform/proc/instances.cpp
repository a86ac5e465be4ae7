// The instances of started programs: their end, their process group, and
// what a console or a caller asks of them.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>

#include "platform/proc/instances.h"
#include "platform/proc/runner.h"

namespace win {

namespace detail {

namespace {

constexpr int kTermGraceMs = 2000;
// How many finished instances can still be asked for their outcome; beyond that the oldest is
// erased.
constexpr std::size_t kFinishedKept = 256;

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

// Allocated and not destroyed, so the exit hooks can still use it while static objects are being
// torn down.
Registry& Registry::get() {
  static auto* r = new Registry;
  return *r;
}

Instance* Registry::find(UINT h) {
  auto it = instances.find(h);
  return it == instances.end() ? nullptr : it->second.get();
}

// Goes round in a ring, so a freed handle is not given out again at once: after 0xFFFF comes
// kFirstHandle, and numbers still in the map are passed over. Returns 0 when none is free.
UINT Registry::nextHandle() {
  for (int tries = 0; tries < 0x10000; ++tries) {
    UINT h = next;
    next = next == 0xFFFF ? kFirstHandle : static_cast<UINT>(next + 1);
    if (!instances.count(h)) return h;
  }
  return 0;
}

void Registry::reset() {
  instances.clear();
  retired.clear();
  groupsStarted.clear();
  next = kFirstHandle;
}

void dropNotifier(QSocketNotifier*& n) {
  if (!n) return;
  n->setEnabled(false);
  n->deleteLater();  // may be inside its own signal
  n = nullptr;
}

// Program end and window close may come in either order, so both paths call this and it acts once
// both have happened. The oldest entry is erased first; `in` was queued last and is still valid
// for the caller.
void retireIfOver(Instance& in) {
  if (in.running || in.windowOpen || in.retired) return;
  in.retired = true;
  closeOutput(in);
  if (in.progress) in.progress->close();
  in.inFd.reset();
  Registry& reg = Registry::get();
  reg.retired.push_back(in.handle);
  while (reg.retired.size() > kFinishedKept) {
    reg.instances.erase(reg.retired.front());
    reg.retired.pop_front();
  }
}

// May be called before the program has ended or again afterwards: the running flag and the WNOHANG
// result make those calls return without effect.
void programEnded(UINT h) {
  Instance* in = Registry::get().find(h);
  if (!in || !in->running) return;
  int st = 0;
  pid_t r;
  do r = ::waitpid(in->pid, &st, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return;  // not yet
  // When waitpid fails, as for a child already reaped, the outcome keeps its defaults but the
  // instance still counts as ended.
  if (r == in->pid) {
    if (WIFEXITED(st)) {
      in->outcome.ended = true;
      in->outcome.exitStatus = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
      // A program killed by signal 9 gets 137.
      in->outcome.exitStatus = 128 + WTERMSIG(st);
      in->outcome.termSignal = WTERMSIG(st);
    }
  }
  in->running = false;
  // The notifier has to go before the pidfd it watches is closed.
  dropNotifier(in->exitNote);
  if (in->exitPoll) {
    in->exitPoll->stop();
    in->exitPoll->deleteLater();
    in->exitPoll = nullptr;
  }
  in->pidfd.reset();
  // What it wrote last belongs to it even when a child of its own keeps the
  // pipe open; its figures go with it.
  if (in->progress) in->progress->close();
  // At most 64 reads of up to 64 KiB, 4 MiB in all, so a descendant that keeps writing cannot hold
  // the event loop here.
  readOutput(*in, 64);
  if (hasText(in->partial)) in->outcome.lastLine = withoutCr(in->partial);
  if (in->console) {
    in->console->markFinished();
    if (in->autoClose) in->console->closeConsole();
  } else {
    in->windowOpen = false;
  }
  retireIfOver(*in);
  wakeWaits();
}

void watch(Instance& in) {
  // The callbacks capture the handle, not the instance: it may have been erased by the time they
  // run, and the lookup then finds nothing.
  const UINT h = in.handle;
  in.pidfd.reset(pidfdOpen(in.pid));
  if (in.pidfd) {
    ::fcntl(in.pidfd.get(), F_SETFD, FD_CLOEXEC);
    in.exitNote = new QSocketNotifier(in.pidfd.get(), QSocketNotifier::Read);
    QObject::connect(in.exitNote, &QSocketNotifier::activated, [h] { programEnded(h); });
  } else {
    // Without a pidfd, waitpid is tried every 100 ms instead.
    in.exitPoll = new QTimer;
    QObject::connect(in.exitPoll, &QTimer::timeout, [h] { programEnded(h); });
    in.exitPoll->start(100);
  }
  in.outNote = new QSocketNotifier(in.outFd.get(), QSocketNotifier::Read);
  QObject::connect(in.outNote, &QSocketNotifier::activated, [h] {
    if (Instance* i = Registry::get().find(h)) {
      // One chunk per signal; the notifier fires again while data remains, so other events get
      // their turn under heavy output.
      readOutput(*i, 1);
      if (!i->outFd) retireIfOver(*i);
    }
  });
}

bool instanceRunning(UINT h) {
  Instance* in = Registry::get().find(h);
  return in && in->running;
}

void endInstance(UINT h) {
  Instance* in = Registry::get().find(h);
  if (!in || !in->running) return;
  // The negated pid addresses the whole process group, which the program leads. It is copied into
  // the timer because the instance may be gone two seconds later.
  const pid_t pgid = in->pid;
  ::kill(-pgid, SIGTERM);
  QTimer::singleShot(kTermGraceMs, waker(), [h, pgid] {
    Instance* i = Registry::get().find(h);
    // While the leader is unreaped its id cannot name another group; after
    // that only a group that still has members is ours to kill.
    if ((i && i->running) || ::kill(-pgid, 0) == 0) ::kill(-pgid, SIGKILL);
  });
}

void interruptInstance(UINT h) {
  Instance* in = Registry::get().find(h);
  if (in && in->running) ::kill(-in->pid, SIGINT);
}

void sendInput(UINT h, const std::string& bytes) {
  Instance* in = Registry::get().find(h);
  if (!in || !in->inFd) return;
  // A program that does not read its input loses what does not fit.
  [[maybe_unused]] ssize_t r = ::send(in->inFd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// A program that still runs goes on without its window and its output is still read; programEnded
// retires the instance later.
void consoleClosed(UINT h) {
  Instance* in = Registry::get().find(h);
  if (!in || !in->windowOpen) return;
  in->windowOpen = false;
  in->console = nullptr;
  retireIfOver(*in);
  wakeWaits();
}

}  // namespace detail

using detail::Registry;

void EndRunningPrograms() {
  // endInstance only signals and sets a timer; it erases nothing, so the iteration stays valid.
  for (auto& [h, in] : Registry::get().instances) detail::endInstance(h);
}

std::uint64_t HappeningCount() { return Registry::get().happenings; }

int GetModuleUsage(UINT instance) {
  detail::Instance* in = Registry::get().find(instance);
  return in && (in->running || in->windowOpen) ? 1 : 0;
}

std::optional<InstanceOutcome> GetInstanceOutcome(UINT instance) {
  detail::Instance* in = Registry::get().find(instance);
  if (!in) return std::nullopt;
  return in->outcome;
}

}  // namespace win
