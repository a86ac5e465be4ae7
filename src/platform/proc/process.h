// What Tavro took from the Windows API for programs, which needs no window:
// starting DOS programs (in a console the window layer plugs in, or on the
// standard streams), their outcomes, ticks, the Shutdown command and the job
// lock's path. The names stay the old API's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace win {

using UINT = std::uint16_t;

constexpr UINT SW_HIDE = 0;
constexpr UINT SW_SHOWNORMAL = 1;

// Understands "command.com /c " and "cmd.exe /c " and runs the rest itself:
// the first word is the program (a DOS path), the others its arguments; a
// word in double quotes may hold blanks. No shell. Returns an instance
// handle of 32 or more, or 2 (no such program), 3 (no such path), 8 (the
// process could not be made).
UINT WinExec(const std::string& cmdLine, UINT show);

// A variable the programs started from now on find beside Tavro's own
// environment; an empty value takes it away again. Of the variables Tavro
// hands its tools (dos::kHandedVariables) they get only these, never one
// Tavro itself inherited.
void SetProgramVariable(const std::string& name, const std::string& value);

// Descriptors handed to the programs started from now on, as these numbers
// of theirs (3 is a console's progress channel).
constexpr int kJobLockProgramFd = 4;  // the job lock: held until the program ends
constexpr int kArchiveProgramFd = 5;  // the archive the job checked (dos::kArchiveFdVariable)
// Hands a copy of fd on as programFd (of the two above); -1 takes it away
// and closes the copy. No other program Tavro starts gets it.
void SetProgramDescriptor(int programFd, int fd);

// For a run without a window, before the first WinExec: programs get no
// console window; they read Tavro's standard input, and what they write goes
// to Tavro's standard output as it comes. A standard output that is closed
// or that nobody reads any more only loses the copy, never the program.
void UseStandardStreams();
// The errno of the copy to standard output that failed; 0 while none has.
int StandardOutputError();
// Ends every program still running, as its console's Close would: SIGTERM
// to its process group, SIGKILL after a grace.
void EndRunningPrograms();

// 1 while the program runs or its console window is open, else 0.
int GetModuleUsage(UINT instance);

struct InstanceOutcome {
  bool ended = false;      // the program ran to its end
  int exitStatus = -1;     // its exit status (128 + signal when killed)
  int termSignal = 0;      // the signal that stopped it; 0 when it exited
  std::string lastLine;    // the last non-empty line it wrote (stdout and stderr)
  std::string lastPlainLine;  // the same, leaving out its own reports (below)
  // Every line it began with its own name and a colon ("pkunzip: error: ..."),
  // each ended by '\n', as many as fit in 64 KiB.
  std::string ownLines;
};
std::optional<InstanceOutcome> GetInstanceOutcome(UINT instance);

// Counts what a wait must see: a program's end, a window's title change, a
// posted close that closed its window. A wait that sees it move while it
// handles messages takes another pass before it sleeps.
std::uint64_t HappeningCount();

std::uint32_t GetTickCount();

// Runs the Shutdown command of platform.ini (split into words, no shell) and
// returns at once; false when it could not be started.
bool ExitWindows(std::uint32_t reserved, UINT returnCode);

// For a run without a window: runs the Shutdown command as ExitWindows does,
// with no input, and waits up to timeLimitMs for its end. One still running
// then is left to go on.
struct ShutdownOutcome {
  std::string startError;  // why it could not be started; empty once it was
  bool ended = false;      // it ended within the time limit
  int exitStatus = -1;
  int termSignal = 0;      // the signal that stopped it; 0 when it exited
  std::string lastLine;    // the last non-empty line it wrote (stdout and stderr)
};
ShutdownOutcome ExitWindowsAndWait(int timeLimitMs);

// Host folder of this user's job lock: $XDG_STATE_HOME/tavro, or
// ~/.local/state/tavro where the variable is unset. Not XDG_RUNTIME_DIR: a
// window has it and a cron or sudo run has not, and both must meet. Creates
// nothing; empty when the user has no home folder.
std::string JobLockFolder();
// The lock file of this user on this PC (a home shared by several PCs holds
// one for each host) in JobLockFolder(), made with mode 0700 when missing. A
// folder that is a link or that another user owns is refused with
// std::runtime_error, since its files could be anyone's.
std::string JobLockFile();

}  // namespace win
