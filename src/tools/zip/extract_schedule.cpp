#include "tools/zip/extract_schedule.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/dos/workers.h"

namespace tavrozip {

std::vector<std::size_t> chunkBounds(const std::vector<PlannedEntry>& plan) {
  const std::size_t n = plan.size();
  // Creating files takes the folder's lock, so workers in different folders
  // do not wait for each other.
  std::vector<std::size_t> bounds{0};
  std::uint64_t bytes = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    bytes += plan[i].e->csize;
    ++count;
    bool folderEnds = i + 1 < n && plan[i + 1].folder != plan[i].folder;
    if (count >= 64 || bytes >= (4u << 20) || folderEnds) {
      bounds.push_back(i + 1);
      bytes = count = 0;
    }
  }
  if (bounds.back() != n) bounds.push_back(n);
  return bounds;
}

void runInOrder(const std::vector<std::size_t>& bounds, unsigned most,
                const std::function<void(std::size_t i, unsigned worker)>& work,
                const std::function<void(std::size_t i)>& conclude) {
  const std::size_t chunks = bounds.size() - 1;
  const std::size_t n = bounds.back();
  constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
  std::vector<std::atomic<bool>> done(n);
  std::atomic<std::size_t> waitingFor{kNobody};
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<std::size_t> next{0};
  std::atomic<unsigned> numbered{0};
  dos::Workers workers;
  const unsigned threads = dos::workersFor(chunks, most);
  // The main thread waits on what a worker does: a worker that failed
  // quietly would leave it waiting for ever.
  if (threads > 1)
    workers.start(threads, [&]() noexcept {
      const unsigned worker = numbered.fetch_add(1);
      for (;;) {
        std::size_t c = next.fetch_add(1);
        if (c >= chunks) break;
        for (std::size_t i = bounds[c]; i < bounds[c + 1]; ++i) {
          work(i, worker);
          done[i].store(true);
          // The main thread waits for the first entry not yet done; it is
          // woken once the chunk holding that entry is through, not for
          // every entry: a wake-up costs a small file more than its writing.
          const std::size_t waited = waitingFor.load();
          if (i + 1 == bounds[c + 1] && waited >= bounds[c] && waited <= i) {
            std::lock_guard lock(mu);
            cv.notify_one();
          }
        }
      }
    });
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
