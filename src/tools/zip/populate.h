// Faulting in the pages of a fresh shared file mapping ahead of its writer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/dos/workers.h"

namespace tavrozip {

// A few threads fault the pages in, in order from the start, while the
// writer fills them: page faults are most of the cost of writing through a
// mapping, and they overlap the writer's work this way. Only a hint: a page
// not reached yet is faulted in by the write itself, and a full disk shows
// through the mapping's guard (mapguard.h), not here.
class PopulateAhead {
 public:
  // Stops early once *lost is set: the pages past a full disk are memory.
  PopulateAhead(void* addr, std::size_t length, const std::atomic<bool>* lost);
  ~PopulateAhead() { stop(); }
  PopulateAhead(const PopulateAhead&) = delete;
  PopulateAhead& operator=(const PopulateAhead&) = delete;
  // Ends the helpers; they stop at their next slice.
  void stop();

 private:
  std::uint8_t* base_;
  std::size_t length_;
  std::atomic<std::size_t> next_{0};
  const std::atomic<bool>* lost_;
  std::atomic<bool> stop_{false};
  dos::Workers helpers_;
};

}  // namespace tavrozip
