#include "tools/zip/extract_schedule.h"

#include <algorithm>

#include "platform/dos/workers.h"

namespace tavrozip {

ChunkFeed::ChunkFeed(const std::vector<PlannedEntry>& plan, std::size_t entries)
    : plan_(plan), entries_(entries), bounds_(new std::size_t[entries + 1]) {
  bounds_[0] = 0;
}

void ChunkFeed::close(std::size_t end) {
  bounds_[++made_] = end;
  count_ = 0;
  bytes_ = 0;
}

void ChunkFeed::extend(std::size_t planned) {
  const std::vector<PlannedEntry>& plan = plan_;
  // Creating files takes the folder's lock, so workers in different folders
  // do not wait for each other. Whether a folder ends at an entry is known
  // once the next one is planned.
  for (; scanned_ + 1 < planned; ++scanned_) {
    const std::size_t i = scanned_;
    bytes_ += plan[i].e->csize;
    ++count_;
    if (count_ >= kMostEntries || bytes_ >= (4u << 20) || plan[i + 1].folder != plan[i].folder) close(i + 1);
  }
  if (made_ == closed_.load()) return;
  closed_.store(made_);
  if (hungry_.load() == 0) return;
  std::lock_guard lock(mu_);
  fed_.notify_all();
}

void ChunkFeed::finish() {
  if (finished_.load()) return;
  extend(entries_);
  // The last entry, whose successor extend waited for, ends the last chunk.
  if (bounds_[made_] != entries_) close(entries_);
  closed_.store(made_);
  std::lock_guard lock(mu_);
  finished_.store(true);
  fed_.notify_all();
}

void ChunkFeed::stop() {
  std::lock_guard lock(mu_);
  finished_.store(true);
  fed_.notify_all();
}

bool ChunkFeed::await(std::size_t c) {
  if (c < closed_.load()) return true;
  std::unique_lock lock(mu_);
  hungry_.fetch_add(1);
  fed_.wait(lock, [&] { return c < closed_.load() || finished_.load(); });
  hungry_.fetch_sub(1);
  return c < closed_.load();
}

std::size_t firstSlice(std::size_t entries, unsigned most) {
  constexpr std::size_t kFirst = ChunkFeed::kMostEntries;
  const std::size_t fewestChunks = (entries + ChunkFeed::kMostEntries - 1) / ChunkFeed::kMostEntries;
  if (entries <= kFirst || dos::workersFor(fewestChunks, most) != dos::workersFor(entries, most)) return entries;
  return kFirst;
}

void runInOrder(ChunkFeed& feed, unsigned most, const std::function<bool()>& step,
                const std::function<void(std::size_t i, unsigned worker)>& work,
                const std::function<void(std::size_t i)>& conclude, const std::function<void()>& begin) {
  const std::size_t n = feed.entries();
  bool more = step();
  // While the plan grows there is a chunk at most per entry and one at
  // least per kMostEntries: firstSlice plans everything when that matters.
  if (!more) feed.finish();
  const unsigned threads = dos::workersFor(more ? n : feed.chunks(), most);
  constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
  std::vector<std::atomic<bool>> done(n);
  std::atomic<std::size_t> waitingFor{kNobody};
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<std::size_t> next{0};
  std::atomic<unsigned> numbered{0};
  // The main thread waits on what a worker does: a worker that failed
  // quietly would leave it waiting for ever.
  const auto body = [&]() noexcept {
    if (begin) begin();
    const unsigned worker = numbered.fetch_add(1);
    for (;;) {
      const std::size_t c = next.fetch_add(1);
      if (!feed.await(c)) break;
      const std::size_t from = feed.bound(c), to = feed.bound(c + 1);
      for (std::size_t i = from; i < to; ++i) {
        work(i, worker);
        done[i].store(true);
        // The main thread waits for the first entry not yet done; it is
        // woken once the chunk holding that entry is through, not for
        // every entry: a wake-up costs a small file more than its writing.
        const std::size_t waited = waitingFor.load();
        if (i + 1 == to && waited >= from && waited <= i) {
          std::lock_guard lock(mu);
          cv.notify_one();
        }
      }
    }
  };
  dos::Workers workers;
  // The first worker starts the others, so this thread is back to planning
  // after starting one and the plan stays ahead of the workers.
  if (threads > 1)
    workers.start(1, [&]() noexcept {
      dos::Workers others;
      others.start(threads - 1, body);
      body();
      others.wait();
    });
  try {
    while (more) more = step();
  } catch (...) {
    // The workers end with what they were given, so they can be joined.
    feed.stop();
    throw;
  }
  feed.finish();
  if (workers.running() == 0) {
    for (std::size_t i = 0; i < n; ++i) {
      work(i, 0);
      conclude(i);
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!done[i].load()) {
      std::unique_lock lock(mu);
      waitingFor.store(i);
      cv.wait(lock, [&] { return done[i].load(); });
      waitingFor.store(kNobody);
    }
    conclude(i);
  }
  workers.wait();
}

}  // namespace tavrozip
