// The process runner's hooks for tests.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/proc/runner.h"
#include "platform/proc/testing.h"

namespace win::testing {

using detail::Instance;
using detail::Registry;

std::string lastWinExecLine() { return Registry::get().lastLine; }

void setConsolesShown(bool shown) { Registry::get().consolesShown = shown; }

pid_t instancePid(std::uint16_t instance) {
  Instance* in = Registry::get().find(instance);
  return in ? in->pid : 0;
}

// Reaps the programs itself, so the waitpid in programEnded fails and the outcome keeps its
// defaults instead of reporting SIGKILL. The rest of the usual clean-up still runs.
void killAll() {
  Registry& reg = Registry::get();
  for (auto& [h, in] : reg.instances) {
    if (!in->running) continue;
    ::kill(-in->pid, SIGKILL);
    int st;
    while (::waitpid(in->pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
  // Handles are copied first because programEnded can erase instances, which would invalidate a
  // loop over the map. For the same reason each one is looked up again before its console is
  // destroyed.
  std::vector<UINT> handles;
  for (auto& [h, in] : reg.instances) handles.push_back(h);
  for (UINT h : handles) {
    detail::programEnded(h);
    if (Instance* in = reg.find(h); in && in->console) in->console->destroyConsole();
  }
}

// The kill comes first, since reset drops the pids needed to signal and reap the programs.
void resetProcesses() {
  killAll();
  Registry::get().reset();
}

namespace {

// Each process's state, parent and process group, as /proc has them.
template <typename Fn>
void forEachProcess(Fn&& fn) {
  DIR* d = ::opendir("/proc");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The process name may itself contain blanks or a ')', so fields are read after the last one:
    // "12 (a) b) S 1 12" gives S, 1 and 12. A process gone since readdir yields an empty line and
    // is skipped.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    fn(state, ppid, pgrp);
  }
  ::closedir(d);
}

}  // namespace

std::vector<pid_t> liveGroups() {
  // A group whose members are all zombies has ended; they only wait for a
  // reaper.
  std::set<pid_t> running;
  forEachProcess([&](const std::string& state, pid_t, pid_t pgrp) {
    if (state != "Z") running.insert(pgrp);
  });
  std::vector<pid_t> live;
  for (pid_t g : Registry::get().groupsStarted)
    if (running.count(g)) live.push_back(g);
  return live;
}

// Zombies count too, so a child that was never reaped shows up here.
int childCount() {
  int n = 0;
  forEachProcess([&](const std::string&, pid_t ppid, pid_t) {
    if (ppid == ::getpid()) ++n;
  });
  return n;
}

}  // namespace win::testing
