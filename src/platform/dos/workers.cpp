/*
 * Each use starts its own threads, catches what their bodies throw and joins them before
 * rethrowing the first exception on the calling thread. forEachTask keeps its own exception slot
 * beside that of Workers, since the caller's thread works too and its failure must wait until the
 * helpers have stopped.
 */
#include "platform/dos/workers.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "platform/dos/dos.h"

namespace dos {

unsigned workersFor(std::size_t tasks, unsigned most) {
  std::size_t n = std::min<std::size_t>(usableCores(), tasks);
  if (most) n = std::min<std::size_t>(n, most);
  return static_cast<unsigned>(std::max<std::size_t>(n, 1));
}

Workers::~Workers() { join(); }

unsigned Workers::start(unsigned count, const std::function<void()>& body) {
  unsigned started = 0;
  try {
    for (; started < count; ++started)
      threads_.emplace_back([this, body] {
        try {
          body();
        } catch (...) {
          std::lock_guard lock(mutex_);
          if (!first_) first_ = std::current_exception();
        }
      });
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started do the work.
  }
  return started;
}

void Workers::join() {
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void Workers::wait() {
  join();
  // Emptying the slot keeps a second wait() from throwing the same failure again; after join() no
  // thread can still write it.
  if (std::exception_ptr e = std::exchange(first_, nullptr)) std::rethrow_exception(e);
}

void forEachTask(std::size_t tasks, const std::function<void(std::size_t)>& body, unsigned most) {
  const unsigned threads = workersFor(tasks, most);
  if (threads <= 1) {
    for (std::size_t i = 0; i < tasks; ++i) body(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::exception_ptr first;
  auto work = [&] {
    try {
      // fetch_add gives each index to one thread. With 3 tasks on 2 threads and no failure, next
      // ends at 5, one overshoot per thread.
      for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < tasks;) body(i);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!first) first = std::current_exception();
      failed = true;
    }
  };
  {
    // Leaving this scope joins the helpers, which use the locals above by reference.
    Workers helpers;
    helpers.start(threads - 1, work);
    work();
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace dos
