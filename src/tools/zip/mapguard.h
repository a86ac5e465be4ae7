// Mappings of files that someone else may cut short while we read them, and
// of files we write whose disk may fill up. Touching a page the file cannot
// back raises SIGBUS; for a guarded mapping the handler puts zero pages there
// instead and notes the fault, so the reader or writer runs on to a check
// and to a clear error, never to death by a signal.
#pragma once

#include <atomic>
#include <cstddef>

namespace tavrozip {

// A fault in [addr, addr+len) sets *faulted, which must outlive the guard;
// the pages put in for a writable mapping take writes (which go nowhere).
// False when no more mappings can be guarded (the caller then does without one).
bool guardMapping(const void* addr, std::size_t len, std::atomic<bool>* faulted, bool writable = false);
void unguardMapping(const void* addr);

}  // namespace tavrozip
