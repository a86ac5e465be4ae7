// How a tool run ended, and the one text every job reports for a failed run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jobs/host.h"

namespace jobs {

enum class ToolEnd {
  Done,      // ran to its end with status 0, or 1 (every entry dealt with, some with a warning)
  Failed,    // could not start, ended with 2 or more, or was stopped by a signal
  CutShort,  // the wait ended because Tavro is closing: nothing is known of the tool yet
};
ToolEnd toolEnd(std::uint16_t result, const ToolOutcome& outcome);

// "<TOOL> reported an error: " and the reason: the tool's last line without
// its own "pkunzip: " or "pkzip: " and "error: ", "it could not be started",
// "it was stopped by signal N (NAME)" or "it ended with status N". Cut to
// a short text.
std::string toolFailureText(std::string_view tool, std::uint16_t result, const ToolOutcome& outcome);
// Both texts of a failed run: the one above, and the whole reason: every
// error line the tool wrote ("pkunzip: error: ..."), without those
// prefixes, joined by "; " (or the reason above, uncut, when it wrote none).
struct ToolFailure {
  std::string text;   // cut short, for the message panel
  std::string whole;  // for the journal, the panel's tool tip, standard error
};
ToolFailure toolFailure(std::string_view tool, std::uint16_t result, const ToolOutcome& outcome);
// The same for a reason already known: "<TOOL> reported an error: " and it.
std::string toolErrorText(std::string_view tool, std::string_view reason);

}  // namespace jobs
