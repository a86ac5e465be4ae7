#include "tools/zip/populate.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "platform/dos/dos.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace tavrozip {

namespace {

constexpr std::size_t kSlice = 4u << 20;
// Faulting in pages of one file queues on the file's page lock: a few
// threads go as fast as many, and leave the cores to the writer.
constexpr unsigned kMostHelpers = 4;

}  // namespace

PopulateAhead::PopulateAhead(void* addr, std::size_t length, const std::atomic<bool>* lost)
    : base_(static_cast<std::uint8_t*>(addr)), length_(length), lost_(lost) {
  const std::size_t slices = (length + kSlice - 1) / kSlice;
  const unsigned cores = dos::usableCores();
  const unsigned helpers =
      static_cast<unsigned>(std::min<std::size_t>({kMostHelpers, cores > 1 ? cores - 1 : 1, slices}));
  helpers_.start(helpers, [this] {
    for (std::size_t i; !stop_.load(std::memory_order_relaxed) && !lost_->load(std::memory_order_relaxed) &&
                        (i = next_.fetch_add(1)) * kSlice < length_;) {
      const std::size_t at = i * kSlice;
      // A kernel without the advice, or a page that cannot be backed:
      // the writer meets it itself.
      if (::madvise(base_ + at, std::min(kSlice, length_ - at), MADV_POPULATE_WRITE) != 0) break;
    }
  });
}

void PopulateAhead::stop() {
  stop_.store(true);
  helpers_.wait();
}

}  // namespace tavrozip
