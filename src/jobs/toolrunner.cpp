#include "jobs/toolrunner.h"

#include "platform/vcl/application.h"
#include "platform/win/win.h"

namespace jobs {

std::uint16_t runAndWait(const std::string& cmdLine, std::uint16_t show, ToolOutcome* outcome) {
  const bool nt = (win::GetWinFlags() & win::WF_WINNT) != 0;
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

  auto& app = vcl::Application::instance();
  for (;;) {
    win::HWND finished = win::FindWindow(nullptr, kFinishedTitle);
    win::HWND inactive = win::FindWindow(nullptr, kInactiveTitle);
    if (finished) win::PostMessage(finished, win::WM_CLOSE, 0, 0);
    if (inactive) win::PostMessage(inactive, win::WM_CLOSE, 0, 0);
    const auto seen = win::HappeningCount();
    app.ProcessMessages();
    if (app.Terminated()) break;
    if (win::GetModuleUsage(instance) == 0) break;
    // Sleep until something happens: the program ends, a window's title
    // changes, input arrives or a posted close is handled. What happened
    // while the messages were handled is seen by the next pass at once.
    if (win::HappeningCount() == seen) app.WaitMessage();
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
