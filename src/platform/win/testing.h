// Hooks for the tests of the window half of the old API (the process
// half's are in platform/proc/testing.h). The program itself never calls
// these.
#pragma once

#include <cstdint>

#include "platform/proc/testing.h"

namespace win::testing {

// How many times FindWindow has been called since the program started.
std::uint64_t findWindowCalls();

}  // namespace win::testing
