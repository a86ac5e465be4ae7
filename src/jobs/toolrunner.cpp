#include "jobs/toolrunner.h"

#include "platform/dos/dos.h"
#include "platform/proc/eventloop.h"
#include "platform/proc/process.h"

namespace jobs {

std::uint16_t runAndWait(const std::string& cmdLine, std::uint16_t show, ToolOutcome* outcome,
                         const std::function<void()>& closeFinished) {
  const bool nt = dos::systemNT();
  // Never cut: a cut destination would unzip into the wrong folder.
  const std::string line = std::string(nt ? kPrefixNT : kPrefixDos) + cmdLine;
  const win::UINT instance = win::WinExec(line, show);
  if (instance < 32) {
    if (outcome) {
      *outcome = ToolOutcome{};
      outcome->result = instance;
    }
    return instance;
  }

  for (;;) {
    if (closeFinished) closeFinished();
    const auto seen = win::HappeningCount();
    win::ProcessMessages();
    if (win::Terminated()) break;
    if (win::GetModuleUsage(instance) == 0) break;
    // Sleep until something happens: the program ends, a window's title
    // changes, input arrives or a posted close is handled. What happened
    // while the messages were handled is seen by the next pass at once.
    if (win::HappeningCount() == seen) win::WaitMessage();
  }

  if (outcome) {
    *outcome = ToolOutcome{};
    outcome->result = 32;
    if (auto o = win::GetInstanceOutcome(instance)) {
      // Tavro closing cuts the wait short, and only a tool still running
      // then has not run to its end.
      outcome->ranToEnd = o->ended;
      outcome->exitStatus = o->exitStatus;
      outcome->termSignal = o->termSignal;
      outcome->lastLine = o->lastLine;
      outcome->lastPlainLine = o->lastPlainLine;
      outcome->ownLines = o->ownLines;
    }
  }
  return 32;
}

}  // namespace jobs
