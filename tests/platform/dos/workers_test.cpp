/*
 * Exercises the thread helpers of the dos namespace: how many workers a job gets, handing numbered
 * tasks to threads, crews that run beside the caller, and threads with a descriptor table of their
 * own. Latches and promises force the interleavings the tests depend on, so that a helper running
 * its threads one after another would hang instead of passing by luck. Exceptions thrown in a task
 * or a crew's body are expected to surface in the calling thread, once the threads concerned have
 * stopped.
 */
#include "platform/dos/workers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"

namespace {

// The result is the smallest of tasks, cores and limit, but at least 1. With 8 cores, 2 tasks and
// a limit of 1000 give 2, and 0 tasks still give 1.
TEST(DosWorkersFor, NeverNoneNorMoreThanTheTasksTheCoresOrTheLimit) {
  const unsigned cores = dos::usableCores();
  EXPECT_EQ(dos::workersFor(0), 1u);
  EXPECT_EQ(dos::workersFor(1), 1u);
  EXPECT_EQ(dos::workersFor(1000000), cores);
  EXPECT_EQ(dos::workersFor(1000000, 1), 1u);
  EXPECT_EQ(dos::workersFor(1000000, 2), std::min(cores, 2u));
  EXPECT_EQ(dos::workersFor(2, 1000), std::min(cores, 2u));
}

// The two vectors need no lock because a limit of 1 keeps the work on the calling thread.
TEST(DosForEachTask, OnOneThreadRunsInlineInOrder) {
  std::vector<std::size_t> order;
  std::vector<std::thread::id> ran;
  dos::forEachTask(
      50,
      [&](std::size_t i) {
        order.push_back(i);
        ran.push_back(std::this_thread::get_id());
      },
      1);
  ASSERT_EQ(order.size(), 50u);
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_EQ(ran[i], std::this_thread::get_id());
  }
}

TEST(DosForEachTask, RunsEveryTaskExactlyOnce) {
  // One counter per task, so both a skipped task (0) and a repeated one (2) show up with their
  // number.
  std::vector<std::atomic<int>> runs(20000);
  dos::forEachTask(runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); });
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
}

TEST(DosForEachTask, SharesTheTasksOutOverThreadsAtOnce) {
  const unsigned threads = std::min(dos::usableCores(), 4u);
  // With one core the tasks would share a single thread, and the latch below would never open.
  if (threads < 2) GTEST_SKIP() << "one usable core";
  // Each task waits for all the others: done only when each ran on a thread
  // of its own at the same time, the caller's among them.
  std::latch all(threads);
  std::mutex m;
  std::vector<std::thread::id> ids;
  dos::forEachTask(
      threads,
      [&](std::size_t) {
        {
          // The lock must be released before the latch is waited on; a task that slept holding it
          // would keep the others from arriving.
          std::lock_guard lock(m);
          ids.push_back(std::this_thread::get_id());
        }
        all.arrive_and_wait();
      },
      threads);
  ASSERT_EQ(ids.size(), threads);
  EXPECT_NE(std::find(ids.begin(), ids.end(), std::this_thread::get_id()), ids.end());
  std::sort(ids.begin(), ids.end());
  // After sorting, equal ids stand side by side, and unique returns the end only if there were
  // none.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

// The threads value is handed to forEachTask as its limit: 1 takes the inline path, 4 the shared
// one.
struct FailCase {
  const char* name;
  unsigned threads;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
// bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class DosForEachTaskFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(DosForEachTaskFailure, TheExceptionComesOutOnceEveryThreadHasStoppedAndNoMoreBegin) {
  // Far more tasks than can begin before the failure is noticed, so begun staying below this shows
  // that handing out stopped.
  constexpr std::size_t kTasks = 1000000;
  std::atomic<std::size_t> begun{0};
  std::atomic<int> inBody{0};
  std::atomic<bool> thrown{false}, leftOver{false};
  const std::thread::id caller = std::this_thread::get_id();
  try {
    dos::forEachTask(
        kTasks,
        [&](std::size_t i) {
          begun.fetch_add(1);
          inBody.fetch_add(1);
          if (i == 0) {
            // The throw skips the decrement at the end of the body, so the failing task takes
            // itself off the count here.
            inBody.fetch_sub(1);
            thrown = true;
            throw std::runtime_error("task 0 failed");
          }
          // The helpers' tasks begun beside the failing one are still at
          // work after it and after the caller's own: a caller let go before
          // them would see them running.
          if (i < 8) {
            while (!thrown.load()) std::this_thread::yield();
            // Helpers linger far longer than the caller, so a forEachTask that waited only for its
            // own thread's task would return with inBody above zero. On the inline path task 0
            // throws first and nothing gets here.
            const int rounds = std::this_thread::get_id() == caller ? 10 : 100000;
            for (int k = 0; k < rounds; ++k) std::this_thread::yield();
          }
          inBody.fetch_sub(1);
        },
        GetParam().threads);
    FAIL() << "no exception came out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task 0 failed");
    // Read straight away in the handler, before a task wrongly left running has time to finish.
    leftOver = inBody.load() != 0;
  }
  EXPECT_FALSE(leftOver.load()) << "a task was still running when the exception came out";
  EXPECT_LT(begun.load(), kTasks);
}

INSTANTIATE_TEST_SUITE_P(Threads, DosForEachTaskFailure,
                         ::testing::Values(FailCase{"Inline", 1}, FailCase{"Shared", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DosForEachTask, InlineStopsAtTheFirstFailure) {
  std::vector<std::size_t> ran;
  EXPECT_THROW(dos::forEachTask(
                   10,
                   [&](std::size_t i) {
                     ran.push_back(i);
                     // Tasks 3 to 9 would all throw, so the list ending at 3 shows that nothing
                     // began after the first failure.
                     if (i >= 3) throw std::runtime_error("task " + std::to_string(i));
                   },
                   1),
               std::runtime_error);
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(DosForEachTask, NestedUseRunsEveryInnerTask) {
  std::atomic<int> inner{0};
  dos::forEachTask(
      4,
      [&](std::size_t) {
        // Each of the 4 outer tasks runs 100 inner ones, 400 in all, from a thread that may itself
        // be a helper of the outer call.
        dos::forEachTask(
            100, [&](std::size_t) { inner.fetch_add(1); }, 4);
      },
      4);
  EXPECT_EQ(inner.load(), 400);
}

TEST(DosWorkers, RunBesideTheCallerAllAtOnce) {
  // The caller and three threads wait for one another: only threads of
  // their own, started now, get through.
  std::latch all(4);
  std::atomic<int> through{0};
  dos::Workers crew;
  ASSERT_EQ(crew.start(3,
                       [&] {
                         all.arrive_and_wait();
                         through.fetch_add(1);
                       }),
            3u);
  // Certain at this point: the three threads are held at the latch until the caller arrives as the
  // fourth.
  EXPECT_EQ(crew.running(), 3u);
  all.arrive_and_wait();
  crew.wait();
  EXPECT_EQ(through.load(), 3);
  EXPECT_EQ(crew.running(), 0u);
}

TEST(DosWorkers, WaitRethrowsWhatABodyLetOutOnce) {
  dos::Workers crew;
  crew.start(1, [] { throw std::runtime_error("writer failed"); });
  try {
    crew.wait();
    FAIL() << "no exception came out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "writer failed");
  }
  // The first wait handed the exception over, so a second one finds nothing to throw.
  EXPECT_NO_THROW(crew.wait());
}

// The flag and the latch are declared outside the block because the thread uses them until the
// crew's destructor has waited for it.
TEST(DosWorkers, GoingOutOfScopeWaitsForTheThreads) {
  std::atomic<bool> finished{false};
  std::latch go(1);
  {
    dos::Workers crew;
    crew.start(1, [&] {
      go.wait();
      finished = true;
    });
    go.count_down();
  }
  EXPECT_TRUE(finished.load());
}

TEST(DosWorkers, StartedFromInsideAWorkerItRunsToo) {
  std::atomic<int> inner{0};
  dos::Workers outer;
  // Two outer threads with a crew of two each make 4 runs.
  outer.start(2, [&] {
    dos::Workers crew;
    crew.start(2, [&] { inner.fetch_add(1); });
    crew.wait();
  });
  outer.wait();
  EXPECT_EQ(inner.load(), 4);
}

// Gives 0 for a descriptor that is not open, so a closed one does not compare equal to the folder
// it stood for.
ino_t inodeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// A worker with a table of its own closes and opens without touching the
// process's descriptors, and still reaches what the process opens later.
TEST(DosOwnDescriptorTable, ItsClosesAreItsOwnAndTheProcessStaysWithinReach) {
  EXPECT_FALSE(dos::hasOwnDescriptorTable());
  const int before = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  const ino_t root = inodeOf(before);
  // The hand-over runs in this order: the worker sets left once it has its table and has closed
  // its copy, the caller sends a new descriptor number through later, and the worker sets opened
  // after trying to reach it. The plain variables below are read by the caller only after the
  // matching promise or the join.
  std::promise<void> left, opened;
  std::promise<int> later;
  std::future<int> laterFd = later.get_future();
  int reached = -1;
  ino_t reachedInode = 0;
  bool own = false;
  std::thread worker([&] {
    own = dos::ownDescriptorTable(64);
    // Without a table of its own this close would hit the caller's descriptor, hence the
    // condition.
    if (own) ::close(before);  // the copy of it, not the process's
    left.set_value();
    reached = dos::sharedDescriptor(laterFd.get());
    reachedInode = reached >= 0 ? inodeOf(reached) : 0;
    opened.set_value();
  });
  left.get_future().wait();
  if (!own) {
    // The worker is blocked waiting for a number, so it must get one before the join, even on the
    // way to skipping.
    later.set_value(before);
    worker.join();
    ::close(before);
    GTEST_SKIP() << "this system gives a thread no descriptor table of its own";
  }
  EXPECT_EQ(inodeOf(before), root) << "closed in the worker's table, open in the process's";
  // Opened after the worker left: a number its own table never had.
  const int fresh = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fresh, 0);
  later.set_value(fresh);
  opened.get_future().wait();
  worker.join();
  EXPECT_GE(reached, 0);
  EXPECT_EQ(reachedInode, inodeOf(fresh));
  EXPECT_FALSE(dos::hasOwnDescriptorTable()) << "the caller's thread keeps the process's table";
  ::close(fresh);
  ::close(before);
}

// The copy has a number of its own for the same folder, so each of the two is closed separately.
TEST(DosOwnDescriptorTable, OnTheProcessTableASharedDescriptorIsACopy) {
  const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int copy = dos::sharedDescriptor(fd);
  ASSERT_GE(copy, 0);
  EXPECT_NE(copy, fd);
  EXPECT_EQ(inodeOf(copy), inodeOf(fd));
  ::close(copy);
  ::close(fd);
}

}  // namespace
