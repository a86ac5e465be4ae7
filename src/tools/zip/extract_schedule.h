// The second stage of an extraction: planned entries in chunks for the
// workers, handed out while the plan is still being made, and each entry
// concluded on the calling thread in archive order once its worker is
// through with it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/zip/extract_plan.h"

namespace tavrozip {

// Chunks of neighbouring entries of one folder, a few dozen or a few
// megabytes at most, closed as the plan grows. Chunk c is the entries
// [bound(c), bound(c + 1)); the bounds never depend on how the plan grew.
class ChunkFeed {
 public:
  static constexpr std::size_t kMostEntries = 64;

  // Over a plan growing to `entries` entries.
  ChunkFeed(const std::vector<PlannedEntry>& plan, std::size_t entries);

  // The plan holds entries [0, planned): the chunks they close are handed
  // out. Called by one thread, with `planned` growing.
  void extend(std::size_t planned);
  // Every entry is planned: the last chunk closes too.
  void finish();
  // No more chunks: the plan could not be made whole.
  void stop();

  std::size_t entries() const { return entries_; }
  std::size_t bound(std::size_t c) const { return bounds_[c]; }
  // Chunks handed out so far.
  std::size_t chunks() const { return closed_.load(); }
  // Waits until chunk c is handed out; false when it never will be.
  bool await(std::size_t c);

 private:
  void close(std::size_t end);

  const std::vector<PlannedEntry>& plan_;
  const std::size_t entries_;
  std::unique_ptr<std::size_t[]> bounds_;  // room for a chunk per entry
  std::size_t scanned_ = 0;  // entries whose chunk is decided, up to the open chunk's end
  std::size_t count_ = 0;    // of the open chunk
  std::uint64_t bytes_ = 0;
  std::size_t made_ = 0;  // closed chunks, before they are handed out
  std::atomic<std::size_t> closed_{0};
  std::atomic<bool> finished_{false};
  std::atomic<unsigned> hungry_{0};  // workers waiting for a chunk
  std::mutex mu_;
  std::condition_variable fed_;
};

// How much to plan before the workers start: everything when the number of
// chunks could change how many workers are worth starting.
std::size_t firstSlice(std::size_t entries, unsigned most);

// step() plans a further slice and extends the feed, false once the plan
// is whole. Then work(i, worker) for every entry on the pool's workers
// (numbered from 0; at most `most` of them, 0: one per core), fed chunks as
// the plan grows, and conclude(i) here in order once the plan is whole; on
// this thread alone, as worker 0, when one worker is all there is.
// begin(), when given, runs first on each worker thread started, never on
// this one.
void runInOrder(ChunkFeed& feed, unsigned most, const std::function<bool()>& step,
                const std::function<void(std::size_t i, unsigned worker)>& work,
                const std::function<void(std::size_t i)>& conclude,
                const std::function<void()>& begin = nullptr);

}  // namespace tavrozip
