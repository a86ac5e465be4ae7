// The zip writer's compression, on the worker threads ahead of the writer:
// a whole small file, or one chunk of a big one, is a task. The writer
// takes the tasks strictly in order; a window of tasks and a budget of bytes
// in flight bound the memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dos/workers.h"
#include "tools/zip/zipwriter.h"

namespace tavrozip {

class CompressAhead {
 public:
  // Each chunk is deflated on its own, so it is also a piece that pkunzip
  // can inflate on its own; losing the 32 KiB of history at each start
  // costs about a tenth of a per cent.
  static constexpr std::int64_t kChunk = 2 << 20;

  struct Task {
    std::size_t entry = 0;
    std::size_t chunk = 0;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool whole = false;
    bool last = false;
    // Results.
    bool done = false;
    int error = 0;
    std::int64_t got = 0;           // bytes read
    std::uint32_t crc = 0;
    bool packed = false;            // `out` holds deflate data
    std::vector<std::uint8_t> raw;  // kept while the entry may be stored
    std::vector<std::uint8_t> out;
  };

  struct Plan {
    std::size_t firstTask = 0;
    std::size_t tasks = 0;
    bool chunked = false;
    std::atomic<int> method{-1};  // chunked entries: decided by the first chunk
  };

  // threads 0: one per core.
  CompressAhead(const std::vector<ZipSource>& sources, unsigned threads);
  ~CompressAhead();
  CompressAhead(const CompressAhead&) = delete;
  CompressAhead& operator=(const CompressAhead&) = delete;

  const Plan& plan(std::size_t entry) const { return plans_[entry]; }
  // Waits for task i; the writer consumes tasks strictly in order.
  Task& take(std::size_t i);
  // The writer is through with task i: its memory goes, later work may start.
  void release(std::size_t i);

 private:
  class Compressors;

  std::vector<std::uint8_t> borrow(std::size_t need);
  void giveBack(std::vector<std::uint8_t>& v);
  void work();
  void run(Task& t, Compressors& c);

  const std::vector<ZipSource>& sources_;
  std::vector<Plan> plans_;
  std::vector<Task> tasks_;
  std::mutex m_, poolM_;
  std::vector<std::vector<std::uint8_t>> pool_;
  std::size_t poolMax_ = 8;
  std::condition_variable wake_, doneCv_;
  std::unique_ptr<Compressors> alone_;
  dos::Workers workers_;
  std::size_t next_ = 0, consumed_ = 0, ahead_ = 4;
  std::int64_t inFlight_ = 0, budget_ = 0;
  bool stop_ = false;
};

}  // namespace tavrozip
