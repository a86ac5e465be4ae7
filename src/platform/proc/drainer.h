// At Tavro's end: output pipes of programs that run on are handed to a small
// process of its own, which reads and drops what they write until they close.
#pragma once

#include <vector>

namespace win::detail {

// Forks the drainer for `fds` (nothing when empty) and returns at once; the
// caller closes its own copies.
void drainInChild(std::vector<int> fds);

}  // namespace win::detail
