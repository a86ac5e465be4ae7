// Making a fresh shared file mapping ready for writing on several threads.
#pragma once

#include <cstddef>

namespace tavrozip {

// Backs every page of the mapping with space before anything is written
// through it, so that a full disk is an error here rather than a SIGBUS
// later; the pages are faulted in on every core. False when the space is not
// there (the caller then writes the file another way).
bool reserveMapping(int fd, void* addr, std::size_t length);

}  // namespace tavrozip
