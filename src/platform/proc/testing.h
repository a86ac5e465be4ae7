// Hooks for the tests of the DOS-program layer and of its callers. The
// program itself never calls these.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace win::testing {

// How many times ExitWindows has been called since the program started:
// whether a shutdown was asked for is known the moment a job returns, while
// the Shutdown command it starts records itself later.
std::uint64_t exitWindowsCalls();

// The last command line WinExec was handed, exactly as given.
std::string lastWinExecLine();

// false: consoles are made and behave as usual but are never put on screen.
void setConsolesShown(bool shown);

// Process id (and process group) of an instance's program; 0 when unknown.
pid_t instancePid(std::uint16_t instance);

// Ends every program still running (SIGKILL to its group), reaps it and
// closes every console, so that a test leaves nothing behind.
void killAll();

// killAll, then an empty instance table, as at the program's start: the
// next test meets no program, outcome or handle of this one.
void resetProcesses();

// Process groups of every program started so far whose group still exists.
std::vector<pid_t> liveGroups();

// Children of this process, running or ended and not yet reaped.
int childCount();

}  // namespace win::testing
