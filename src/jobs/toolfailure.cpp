/*
 * Classifies how a tool run ended and words the reason when it failed. A start code below 32
 * outranks a signal, and a signal outranks the tool's output and exit status. The short and the
 * whole text share one reason and one opening phrase. Only the short one goes through
 * dos::cutShort, while the whole one prefers the tool's own error lines.
 */
#include "jobs/toolfailure.h"

#include <string.h>

#include <algorithm>

#include "platform/dos/dos.h"

namespace jobs {

ToolEnd toolEnd(std::uint16_t result, const ToolOutcome& outcome) {
  // Tested before ranToEnd, so a run that never started or died by a signal counts as Failed, not
  // CutShort.
  if (result < 32 || outcome.termSignal != 0) return ToolEnd::Failed;
  if (!outcome.ranToEnd) return ToolEnd::CutShort;
  return outcome.exitStatus == 0 || outcome.exitStatus == 1 ? ToolEnd::Done : ToolEnd::Failed;
}

namespace {

// A line without the tool's own "pkunzip: " or "pkzip: ".
std::string_view withoutTool(std::string_view line) {
  for (std::string_view prefix : {"pkunzip: ", "pkzip: "})
    if (line.substr(0, prefix.size()) == prefix) return line.substr(prefix.size());
  return line;
}

constexpr std::string_view kError = "error: ";

std::string reason(std::uint16_t result, const ToolOutcome& outcome) {
  if (result < 32) return "it could not be started";
  if (outcome.termSignal != 0) {
    // Null for a number without a known name. Signal 9 gives "KILL", so the text ends in "signal 9
    // (SIGKILL)".
    const char* abbrev = ::sigabbrev_np(outcome.termSignal);
    std::string text = "it was stopped by signal " + std::to_string(outcome.termSignal);
    return abbrev ? text + " (SIG" + abbrev + ")" : text;
  }
  if (outcome.lastLine.empty()) return "it ended with status " + std::to_string(outcome.exitStatus);
  // The panel has room for two lines: drop the tool's own prefix.
  std::string_view line = withoutTool(outcome.lastLine);
  if (line.substr(0, kError.size()) == kError) line.remove_prefix(kError.size());
  return std::string(line);
}

// Every error line of the tool's own, joined; empty when there is none.
std::string errorLines(const ToolOutcome& outcome) {
  std::string joined;
  std::string_view lines = outcome.ownLines;
  while (!lines.empty()) {
    // A last line without a newline makes find return npos, so both minimums clamp to the size:
    // "ab" gives end 2 and removes 2, not 3.
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    std::string_view line = withoutTool(lines.substr(0, end));
    lines.remove_prefix(std::min(end + 1, lines.size()));
    if (line.substr(0, kError.size()) != kError) continue;
    if (!joined.empty()) joined += "; ";
    joined += line.substr(kError.size());
  }
  return joined;
}

std::string reportedAnError(std::string_view tool, std::string_view why) {
  return std::string(tool) + " reported an error: " + std::string(why);
}

}  // namespace

std::string toolFailureText(std::string_view tool, std::uint16_t result, const ToolOutcome& outcome) {
  return toolErrorText(tool, reason(result, outcome));
}

ToolFailure toolFailure(std::string_view tool, std::uint16_t result, const ToolOutcome& outcome) {
  const std::string why = reason(result, outcome);
  // A failed start or a signal is the whole reason by itself, so error lines are not gathered
  // then.
  const std::string all = result < 32 || outcome.termSignal != 0 ? std::string() : errorLines(outcome);
  return {toolErrorText(tool, why), reportedAnError(tool, all.empty() ? why : all)};
}

std::string toolErrorText(std::string_view tool, std::string_view why) {
  return dos::cutShort(reportedAnError(tool, why));
}

}  // namespace jobs
