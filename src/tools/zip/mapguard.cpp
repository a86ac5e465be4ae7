/*
 * Keeps a fixed table of guarded address ranges and a SIGBUS handler that looks the fault address
 * up in it. On a match, zero pages replace the range from the faulting page to its end; other
 * faults go to standAside. guardMapping and unguardMapping share a mutex that the handler cannot
 * take, so a nonzero start alone marks a slot as used.
 */
#include "tools/zip/mapguard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "tools/zip/faulthook.h"

namespace tavrozip {

namespace {

struct Range {
  std::atomic<std::uintptr_t> start{0}, end{0};
  std::atomic<std::atomic<bool>*> faulted{nullptr};
  std::atomic<bool> writable{false};
};

constexpr std::size_t kRanges = 256;
Range gRanges[kRanges];
void onBus(int sig, siginfo_t* info, void* context);
FaultHook gHook(SIGBUS, onBus);

// Only async-signal-safe work: atomics and one mmap system call.
void onBus(int, siginfo_t* info, void*) {
  if (info->si_code > 0) {
    auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (auto& r : gRanges) {
      std::uintptr_t s = r.start.load(), e = r.end.load();
      if (s == 0 || at < s || at >= e) continue;
      static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
      // Rounds down to the page: with 4096-byte pages, a fault at 0x5123 gives 0x5000.
      std::uintptr_t from = at & ~(page - 1);
      const int prot = r.writable.load() ? PROT_READ | PROT_WRITE : PROT_READ;
      void* z = ::mmap(reinterpret_cast<void*>(from), e - from, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (z != MAP_FAILED) {
        if (auto* f = r.faulted.load()) f->store(true);
        return;  // the access starts again, on zeros
      }
      break;
    }
  }
  gHook.standAside(info);
}

std::mutex gSlots;

}  // namespace

bool guardMapping(const void* addr, std::size_t len, std::atomic<bool>* faulted, bool writable) {
  if (!gHook.install()) return false;
  std::lock_guard lock(gSlots);
  auto s = reinterpret_cast<std::uintptr_t>(addr);
  for (auto& r : gRanges) {
    if (r.start.load() != 0) continue;
    r.end.store(s + len);
    r.faulted.store(faulted);
    r.writable.store(writable);
    // Stored last: once the handler sees this start, the slot's other fields are already set.
    r.start.store(s);
    return true;
  }
  return false;
}

void unguardMapping(const void* addr) {
  std::lock_guard lock(gSlots);
  auto s = reinterpret_cast<std::uintptr_t>(addr);
  for (auto& r : gRanges) {
    if (r.start.load() != s) continue;
    // Cleared first, so the handler stops matching the slot before its other fields go.
    r.start.store(0);
    r.end.store(0);
    r.faulted.store(nullptr);
  }
}

}  // namespace tavrozip
