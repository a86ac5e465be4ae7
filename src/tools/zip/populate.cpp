#include "tools/zip/populate.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

#include "tools/zip/cores.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace tavrozip {

namespace {

constexpr std::size_t kSlice = 8u << 20;

}  // namespace

bool reserveMapping(int fd, void* addr, std::size_t length) {
  auto* base = static_cast<std::uint8_t*>(addr);
  const std::size_t slices = (length + kSlice - 1) / kSlice;
  std::atomic<std::size_t> next{0};
  std::atomic<int> failure{0};
  auto work = [&] {
    for (std::size_t i; failure.load(std::memory_order_relaxed) == 0 && (i = next.fetch_add(1)) < slices;) {
      const std::size_t at = i * kSlice;
      if (::madvise(base + at, std::min(kSlice, length - at), MADV_POPULATE_WRITE) != 0) failure = errno;
    }
  };
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(usableCores(), slices));
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (auto& h : helpers) h.join();
  if (failure == 0) return true;
  // A kernel without the advice: reserve the blocks the slow way.
  if (failure == EINVAL) return ::posix_fallocate(fd, 0, static_cast<off_t>(length)) == 0;
  return false;
}

}  // namespace tavrozip
