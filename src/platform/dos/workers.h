// Threads for work shared out over the cores: one place says how many,
// starts them, waits for them and hands their failure back to the caller.
//
// Threads live for one use. Starting one costs tens of microseconds, small
// beside any work worth sharing out, and threads of its own let a use block
// on its peers (the write-behind's writers, the tree walk's queue) and nest
// inside another without waiting for a thread some other use holds.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dos {

// Threads worth running `tasks` pieces of work on: the usable cores, no more
// than the tasks nor than `most` (0: no limit of its own), at least one.
unsigned workersFor(std::size_t tasks, unsigned most = 0);

// Threads that run beside the caller until they return. wait() joins them
// and reports their failure; the destructor only joins them.
class Workers {
 public:
  Workers() = default;
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts `count` more threads, each running body(). Says how many
  // started: fewer when the system has no more threads to give, and the
  // ones started run on. A body its peers wait on is best noexcept: one
  // that stopped halfway would leave them waiting for good.
  unsigned start(unsigned count, const std::function<void()>& body);
  // Joins every thread started so far, then rethrows the first exception
  // a body let out.
  void wait();
  // Threads started and not joined yet.
  unsigned running() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void join();

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::exception_ptr first_;
};

// Runs body(i) for each i in [0, tasks) on workersFor(tasks, most) threads,
// the caller's among them, and waits for all. On one thread the tasks run
// inline, in order, and nothing is started. Once a body throws, no task
// not yet begun is begun; the first exception comes out here after every
// thread has stopped.
void forEachTask(std::size_t tasks, const std::function<void(std::size_t)>& body, unsigned most = 0);

}  // namespace dos
