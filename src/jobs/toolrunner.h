// The tool runner: runs one DOS command line through the command
// interpreter in a console window and waits, keeping the window live, until
// the program is over or Tavro is closing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "jobs/host.h"

namespace jobs {

// The interpreter prefixes and the titles of a finished PKUNZIP window.
inline constexpr const char* kPrefixDos = "command.com /c ";
inline constexpr const char* kPrefixNT = "cmd.exe /c ";
inline constexpr const char* kFinishedTitle = "Finished - pkunzip.exe";
inline constexpr const char* kInactiveTitle = "(Inactive pkunzip.exe)";

// 32 once the command was started and waited for; below 32 the start's own
// error code, returned at once. The whole line is run, however long.
// closeFinished, called before each pass of the loop, closes the windows
// titled kFinishedTitle or kInactiveTitle; without a window there are none.
std::uint16_t runAndWait(const std::string& cmdLine, std::uint16_t show, ToolOutcome* outcome = nullptr,
                         const std::function<void()>& closeFinished = {});

}  // namespace jobs
