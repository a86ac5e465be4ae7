#include "jobs/toolfailure.h"

#include <string.h>

#include "platform/dos/dos.h"

namespace jobs {

ToolEnd toolEnd(std::uint16_t result, const ToolOutcome& outcome) {
  if (result < 32 || outcome.termSignal != 0) return ToolEnd::Failed;
  if (!outcome.ranToEnd) return ToolEnd::CutShort;
  return outcome.exitStatus == 0 || outcome.exitStatus == 1 ? ToolEnd::Done : ToolEnd::Failed;
}

namespace {

std::string reason(std::uint16_t result, const ToolOutcome& outcome) {
  if (result < 32) return "it could not be started";
  if (outcome.termSignal != 0) {
    const char* abbrev = ::sigabbrev_np(outcome.termSignal);
    std::string text = "it was stopped by signal " + std::to_string(outcome.termSignal);
    return abbrev ? text + " (SIG" + abbrev + ")" : text;
  }
  if (outcome.lastLine.empty()) return "it ended with status " + std::to_string(outcome.exitStatus);
  // The panel has room for two lines: drop the tool's own prefix.
  std::string_view line = outcome.lastLine;
  for (std::string_view prefix : {"pkunzip: ", "pkzip: "})
    if (line.substr(0, prefix.size()) == prefix) {
      line.remove_prefix(prefix.size());
      break;
    }
  if (line.substr(0, 7) == "error: ") line.remove_prefix(7);
  return std::string(line);
}

}  // namespace

std::string toolFailureText(std::string_view tool, std::uint16_t result, const ToolOutcome& outcome) {
  return toolErrorText(tool, reason(result, outcome));
}

std::string toolErrorText(std::string_view tool, std::string_view why) {
  return dos::cutShort(std::string(tool) + " reported an error: " + std::string(why));
}

}  // namespace jobs
