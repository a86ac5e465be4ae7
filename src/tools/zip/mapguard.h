// Mappings of files that someone else may cut short while we read them.
// Touching a page past a file's new end raises SIGBUS; for a guarded
// mapping the handler puts zero pages there instead and notes the fault, so
// the reader runs on to a check of its data and to a clear error, never to
// death by a signal.
#pragma once

#include <atomic>
#include <cstddef>

namespace tavrozip {

// A fault in [addr, addr+len) sets *faulted, which must outlive the guard.
// False when no more mappings can be guarded (the caller then reads without one).
bool guardMapping(const void* addr, std::size_t len, std::atomic<bool>* faulted);
void unguardMapping(const void* addr);

}  // namespace tavrozip
