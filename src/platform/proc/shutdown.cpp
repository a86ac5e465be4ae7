// ExitWindows: the Shutdown command of platform.ini.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/proc/cmdline.h"
#include "platform/proc/instances.h"
#include "platform/proc/registry.h"
#include "platform/proc/testing.h"
#include "platform/proc/process.h"

namespace win {

namespace {

std::vector<std::string> shutdownWords() {
  auto words = splitCommandWords(dos::systemShutdown());
  if (!words.empty() && words[0].empty()) words.clear();
  return words;
}

void keepLastLine(std::string& partial, std::string& lastLine, const char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (data[i] != '\n') {
      partial += data[i];
      continue;
    }
    if (!partial.empty() && partial.back() == '\r') partial.pop_back();
    if (partial.find_first_not_of(" \t") != std::string::npos) lastLine = partial;
    partial.clear();
  }
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The one way the Shutdown command starts: no shell, default signal
// handling (what we ignore, SIGPIPE, it must not), our environment.
// `detached`: a session of its own on our standard streams, reaped by a
// thread so that Tavro need not wait for it; else no input, and its output
// and errors on a pipe whose reading end comes back in `out`. Returns why
// it could not be started; empty once it was.
std::string startShutdown(std::vector<std::string> words, bool detached, pid_t& pid, int& out) {
  int pipeFds[2] = {-1, -1};
  if (!detached && ::pipe2(pipeFds, O_CLOEXEC) != 0) return std::strerror(errno);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!detached) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                     (detached ? POSIX_SPAWN_SETSID : 0)));
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> env = detail::inheritedEnvironment();
  env.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  if (rc != 0) {
    if (pipeFds[0] >= 0) ::close(pipeFds[0]);
    return words[0] + ": " + std::strerror(rc);
  }
  out = pipeFds[0];
  if (detached) {
    std::thread([child = pid] {
      int st;
      while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return {};
}

}  // namespace

bool ExitWindows(std::uint32_t, UINT) {
  ++detail::Registry::get().exitCalls;
  auto words = shutdownWords();
  if (words.empty()) return false;
  pid_t pid = 0;
  int out = -1;
  return startShutdown(std::move(words), true, pid, out).empty();
}

ShutdownOutcome ExitWindowsAndWait(int timeLimitMs) {
  ShutdownOutcome result;
  std::vector<std::string> words = shutdownWords();
  if (words.empty()) {
    result.startError = "none is set in platform.ini";
    return result;
  }
  pid_t pid = 0;
  int outFd = -1;
  result.startError = startShutdown(std::move(words), false, pid, outFd);
  if (!result.startError.empty()) return result;

  // Its output and its end, within the limit. A child of its own that keeps
  // the output open does not hold the wait once it has ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ::fcntl(outFd, F_SETFL, ::fcntl(outFd, F_GETFL) | O_NONBLOCK);
  std::string partial;
  // False once the output is closed.
  auto drain = [&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(outFd, buf, sizeof buf);
      if (n > 0) {
        keepLastLine(partial, result.lastLine, buf, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return n < 0 && errno == EAGAIN;
      }
    }
  };
  int status = 0;
  bool ended = false;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      ended = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    const int left = remainingMs(deadline);
    if (left == 0) break;
    // Without a pidfd (an old kernel) its end is looked for now and then.
    pollfd pf[2] = {{pidfd, POLLIN, 0}, {outFd, POLLIN, 0}};
    ::poll(pf, outFd >= 0 ? 2 : 1, pidfd >= 0 ? left : std::min(left, 20));
    if (outFd >= 0 && pf[1].revents != 0 && !drain()) {
      ::close(outFd);
      outFd = -1;
    }
  }
  if (outFd >= 0) {
    drain();
    ::close(outFd);
  }
  if (pidfd >= 0) ::close(pidfd);
  if (partial.find_first_not_of(" \t\r") != std::string::npos) result.lastLine = partial;
  if (!ended) return result;  // still running: left to go on
  result.ended = true;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
    result.exitStatus = 128 + result.termSignal;
  }
  return result;
}

namespace testing {
std::uint64_t exitWindowsCalls() { return detail::Registry::get().exitCalls; }
}  // namespace testing

}  // namespace win
