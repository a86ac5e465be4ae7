#include "tools/zip/write_behind.h"

#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <libdeflate.h>

#include "platform/dos/dos.h"
#include "platform/dos/workers.h"
#include "tools/zip/faulthook.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#ifndef MREMAP_DONTUNMAP
#define MREMAP_DONTUNMAP 4
#endif

namespace tavrozip {

namespace {

constexpr std::uintptr_t kHuge = 2u << 20;  // pages this aligned may be huge ones
// Buffered writes to one file take its inode lock one at a time, and one
// writer keeps pace with the inflater: on ext4 a second one left the time as
// it was and four spent two fifths more processor time on the lock.
constexpr unsigned kWriters = 1;
// A part must hold more than the inflater may write ahead of where it is:
// a stored block (64 KiB), copied in any order.
constexpr std::size_t kLeastPart = 128u << 10;
// Each part is a mapping of its own: few enough for the limit on mappings.
constexpr std::uint64_t kMostParts = 4096;

std::uint8_t* alignUp(std::uint8_t* p, std::uintptr_t a) {
  return reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(p) + a - 1) & ~(a - 1));
}

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void futexWakeAll(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// The window: `parts` parts of address space, locked (PROT_NONE) until the
// inflater first touches them. A part is "ready" once pages are in place
// for it (or it stays on the plain reservation, which the kernel fills on
// demand when a part is unlocked).
class Window {
 public:
  Window(std::uint64_t size, const WriteBehindShape& shape)
      : size_(size),
        part_(partFor(size, shape.part)),
        parts_(static_cast<std::uint32_t>((size + part_ - 1) / part_)),
        slots_(std::min<std::uint32_t>(shape.slots, parts_)),
        ready_(new std::atomic<std::uint8_t>[parts_]()),
        crcs_(parts_) {
    rawLen_ = std::size_t(parts_) * part_ + kHuge;
    void* m = ::mmap(nullptr, rawLen_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return;
    raw_ = static_cast<std::uint8_t*>(m);
    base_ = alignUp(raw_, kHuge);
  }
  ~Window() {
    if (raw_) ::munmap(raw_, rawLen_);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  static std::size_t partFor(std::uint64_t size, std::size_t part) {
    if ((size + part - 1) / part <= kMostParts) return part;
    return static_cast<std::size_t>((size / kMostParts + kHuge) & ~std::uint64_t(kHuge - 1));
  }
  bool usable() const { return base_ != nullptr; }
  std::uint8_t* base() const { return base_; }
  bool contains(std::uintptr_t at) const {
    auto b = reinterpret_cast<std::uintptr_t>(base_);
    return at >= b && at < b + std::uintptr_t(parts_) * part_;
  }

  // In the signal handler, on the inflater's thread: only atomics and
  // system calls. True when the access may start again.
  bool open(std::uintptr_t at) {
    const auto k = static_cast<std::uint32_t>((at - reinterpret_cast<std::uintptr_t>(base_)) / part_);
    for (;;) {
      const std::uint32_t seen = readySeq_.load(std::memory_order_acquire);
      if (ready_[k].load(std::memory_order_acquire)) break;
      futexWait(readySeq_, seen);
    }
    std::uint8_t* p = base_ + std::size_t(k) * part_;
    if (::mprotect(p, part_, PROT_READ | PROT_WRITE) != 0) {
      // No way to unlock it: fresh pages keep the inflater going, and the
      // entry fails.
      if (::mmap(p, part_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
        return false;
      broken_.store(true);
    }
    std::uint32_t r = reached_.load();
    while (r < k + 1 && !reached_.compare_exchange_weak(r, k + 1)) {
    }
    progress();
    return true;
  }

  // False when not one writer could be started.
  bool run(EntrySink& sink, unsigned writers) {
    // A writer that gave up halfway would leave the inflater waiting in the
    // fault handler for pages it never recycles: one that throws ends the
    // process, as a thread's uncaught exception always did here.
    return writers_.start(writers, [this, &sink]() noexcept { write(sink); }) > 0;
  }
  void finish(bool inflated) {
    inflated_.store(inflated);
    done_.store(1, std::memory_order_release);
    progress();
    writers_.wait();
  }

  // After finish(true): all parts were reached and written, or not.
  bool complete() const { return reached_.load() == parts_ && !broken_.load(); }
  bool sinkFailed(std::string& error) const {
    if (!sinkFailed_.load()) return false;
    error = sinkError_;
    return true;
  }
  std::uint32_t crc() const {
    std::uint32_t crc = 0;
    for (std::uint32_t j = 0; j < parts_; ++j)
      crc = static_cast<std::uint32_t>(crc32_combine64(crc, crcs_[j], static_cast<z_off64_t>(length(j))));
    return crc;
  }

 private:
  std::uint64_t length(std::uint32_t j) const {
    return std::min<std::uint64_t>(part_, size_ - std::uint64_t(j) * part_);
  }
  void progress() {
    progressSeq_.fetch_add(1, std::memory_order_acq_rel);
    futexWakeAll(progressSeq_);
  }
  void markReady(std::uint32_t k) {
    ready_[k].store(1, std::memory_order_release);
    readySeq_.fetch_add(1, std::memory_order_acq_rel);
    futexWakeAll(readySeq_);
  }
  // Fresh pages for part k, faulted in and locked before they move into
  // place, so the inflater can never pass through them unseen.
  void stage(std::uint32_t k) {
    const std::size_t len = part_ + kHuge;
    void* m = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) {
      auto* s = static_cast<std::uint8_t*>(m);
      std::uint8_t* a = alignUp(s, kHuge);
      ::madvise(a, part_, MADV_HUGEPAGE);
      ::madvise(a, part_, MADV_POPULATE_WRITE);  // a hint: without it the inflater faults them in
      const bool moved = ::mprotect(a, part_, PROT_NONE) == 0 &&
                         ::mremap(a, part_, part_, MREMAP_MAYMOVE | MREMAP_FIXED, base_ + std::size_t(k) * part_) !=
                             MAP_FAILED;
      if (a > s) ::munmap(s, static_cast<std::size_t>(a - s));
      ::munmap(moved ? a + part_ : a, static_cast<std::size_t>(s + len - (moved ? a + part_ : a)));
    }
    markReady(k);
  }
  // Part j is written: its pages go on to part j + slots. Its own place
  // stays reserved, empty and locked: a hole in the window could take
  // someone else's mapping, which the window's end would then unmap.
  void recycle(std::uint32_t j) {
    std::uint8_t* p = base_ + std::size_t(j) * part_;
    const std::uint32_t k = j + slots_;
    const bool locked = ::mprotect(p, part_, PROT_NONE) == 0;
    if (k >= parts_) {
      ::madvise(p, part_, MADV_DONTNEED);
      return;
    }
    if (!locked || ::mremap(p, part_, part_, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP,
                            p + std::size_t(slots_) * part_) == MAP_FAILED) {
      ::madvise(p, part_, MADV_DONTNEED);
      stage(k);
      return;
    }
    markReady(k);
  }
  void write(EntrySink& sink) {
    for (std::uint32_t k; (k = nextStage_.fetch_add(1)) < slots_;) stage(k);
    for (std::uint32_t j; (j = nextPart_.fetch_add(1)) < parts_;) {
      // Reached two parts on, the inflater is past any block that wrote here.
      for (;;) {
        const std::uint32_t seen = progressSeq_.load(std::memory_order_acquire);
        if (done_.load(std::memory_order_acquire) || reached_.load(std::memory_order_acquire) >= j + 3) break;
        futexWait(progressSeq_, seen);
      }
      if (done_.load(std::memory_order_acquire) && (!inflated_.load() || reached_.load() < parts_)) return;
      const std::uint8_t* p = base_ + std::size_t(j) * part_;
      const auto n = static_cast<std::size_t>(length(j));
      if (!sinkFailed_.load(std::memory_order_relaxed)) {
        std::string why;
        if (sink.writeAt(p, n, std::uint64_t(j) * part_, why)) {
          crcs_[j] = static_cast<std::uint32_t>(libdeflate_crc32(0, p, n));
        } else {
          std::lock_guard lock(errorLock_);
          if (!sinkFailed_.exchange(true)) sinkError_ = why;
        }
      }
      // Even after a failure: the inflater may be waiting for these pages.
      recycle(j);
    }
  }

  std::uint64_t size_;
  std::size_t part_;
  std::uint32_t parts_, slots_;
  std::uint8_t* raw_ = nullptr;
  std::uint8_t* base_ = nullptr;
  std::size_t rawLen_ = 0;
  std::unique_ptr<std::atomic<std::uint8_t>[]> ready_;
  std::vector<std::uint32_t> crcs_;
  std::atomic<std::uint32_t> reached_{0}, progressSeq_{0}, readySeq_{0}, done_{0};
  std::atomic<std::uint32_t> nextStage_{0}, nextPart_{0};
  std::atomic<bool> inflated_{false}, broken_{false}, sinkFailed_{false};
  std::mutex errorLock_;
  std::string sinkError_;
  dos::Workers writers_;
};

// Windows in use, each with the thread that inflates into it.
struct Slot {
  std::atomic<Window*> window{nullptr};
  std::atomic<long> tid{0};
};
constexpr std::size_t kSlots = 64;
Slot gSlots[kSlots];
std::mutex gClaim;
void onSegv(int sig, siginfo_t* info, void* context);
FaultHook gHook(SIGSEGV, onSegv);

void onSegv(int, siginfo_t* info, void*) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (info->si_code > 0) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const long tid = ::syscall(SYS_gettid);
    for (auto& s : gSlots) {
      Window* w = s.window.load(std::memory_order_acquire);
      if (!w || s.tid.load() != tid || !w->contains(at)) continue;
      if (w->open(at)) return;  // the access starts again
      break;
    }
  }
  gHook.standAside(info);
}

class Claim {
 public:
  explicit Claim(Window* w) {
    std::lock_guard lock(gClaim);
    for (auto& s : gSlots) {
      if (s.window.load()) continue;
      s.tid.store(::syscall(SYS_gettid));
      s.window.store(w, std::memory_order_release);
      slot_ = &s;
      return;
    }
  }
  ~Claim() {
    if (!slot_) return;
    std::lock_guard lock(gClaim);
    slot_->window.store(nullptr);
    slot_->tid.store(0);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  explicit operator bool() const { return slot_ != nullptr; }

 private:
  Slot* slot_ = nullptr;
};

}  // namespace

Behind writeBehind(std::uint64_t size, EntrySink& sink, const std::function<bool(std::uint8_t* out)>& inflate,
                   std::uint32_t& crc, std::string& error, const WriteBehindShape& shape) {
  const unsigned cores = dos::usableCores();
  const unsigned writers = shape.writers ? shape.writers : std::min(kWriters, cores - 1);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (size == 0 || writers == 0 || shape.part < kLeastPart || shape.part % page || shape.slots < 3 || !gHook.install())
    return Behind::Unavailable;
  Window window(size, shape);
  if (!window.usable()) return Behind::Unavailable;
  Claim claim(&window);
  if (!claim) return Behind::Unavailable;
  if (!window.run(sink, writers)) {
    window.finish(false);
    return Behind::Unavailable;
  }
  const bool inflated = inflate(window.base());
  window.finish(inflated);
  if (window.sinkFailed(error)) return Behind::SinkFailed;
  if (!inflated) return Behind::Failed;
  if (!window.complete()) {
    error = "out of memory";
    return Behind::Failed;
  }
  crc = window.crc();
  return Behind::Ok;
}

}  // namespace tavrozip
