/*
 * Checks that extraction work planned a piece at a time comes out the same as work planned at
 * once. First a ChunkFeed is extended in slices and its chunk bounds compared, then runInOrder
 * plans, works and concludes entries on several threads while the feed grows. After that, folders
 * are added to a FolderTree in rounds, each followed by makeAdded, and opened by id, also from a
 * thread with a descriptor table of its own.
 */
#include "tools/zip/extract_schedule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/uniquefd.h"
#include "sandbox.h"
#include "tools/zip/foldertree.h"

namespace {

using tavrozip::ChunkFeed;
using tavrozip::PlannedEntry;

// 700 entries in runs of one folder, some of a single entry, one of them
// large enough to end a chunk by its bytes.
struct Kit {
  std::vector<tavrozip::ZipEntry> entries;
  std::vector<PlannedEntry> plan;
  // Both vectors get their full size before any address is taken, since plan points into entries
  // and a reallocation would leave those pointers dangling.
  Kit() : entries(700), plan(700) {
    for (std::size_t i = 0; i < plan.size(); ++i) {
      entries[i].csize = i == 100 ? 5u << 20 : 1000 + i;
      plan[i].e = &entries[i];
      // Entries 0 to 149 and 150 to 299 form two long runs, 300 to 319 are twenty runs of one
      // entry each, and from 320 on the folder changes at multiples of 97, so entry 320 gets 23
      // and entry 388 gets 24. No id comes back after its run ends.
      plan[i].folder = static_cast<tavrozip::FolderTree::Id>(i < 300 ? i / 150 : i < 320 ? i : 20 + i / 97);
    }
  }
};

// Chunk c covers entries bound(c) up to but not including bound(c + 1), so the loop runs to
// chunks() itself and returns one value more than there are chunks.
std::vector<std::size_t> boundsOf(const ChunkFeed& feed) {
  std::vector<std::size_t> b;
  for (std::size_t c = 0; c <= feed.chunks(); ++c) b.push_back(feed.bound(c));
  return b;
}

struct Growth {
  const char* name;
  std::vector<std::size_t> slices;  // entries planned between hand-outs, the last repeated
};
void PrintTo(const Growth& g, std::ostream* os) { *os << g.name; }

class ChunkFeedGrowth : public ::testing::TestWithParam<Growth> {};

TEST_P(ChunkFeedGrowth, BoundsAreThoseOfTheWholePlan) {
  Kit kit;
  ChunkFeed whole(kit.plan, kit.plan.size());
  whole.finish();
  const std::vector<std::size_t> want = boundsOf(whole);

  ChunkFeed grown(kit.plan, kit.plan.size());
  std::size_t planned = 0;
  for (std::size_t k = 0; planned < kit.plan.size(); ++k) {
    // Past the end of slices the last one repeats, and the total stops at the plan's size:
    // FirstThenLarge goes to 256, then from 1280 down to 700.
    planned = std::min(kit.plan.size(), planned + GetParam().slices[std::min(k, GetParam().slices.size() - 1)]);
    grown.extend(planned);
    // What is handed out lies inside what is planned.
    ASSERT_LE(grown.bound(grown.chunks()), planned);
  }
  grown.finish();
  EXPECT_EQ(boundsOf(grown), want);

  // The rule itself: chunks of one folder, at most 64 entries, covering all.
  ASSERT_EQ(want.front(), 0u);
  ASSERT_EQ(want.back(), kit.plan.size());
  for (std::size_t c = 0; c + 1 < want.size(); ++c) {
    ASSERT_LT(want[c], want[c + 1]);
    EXPECT_LE(want[c + 1] - want[c], ChunkFeed::kMostEntries);
    // Comparing the two ends is enough, because in Kit each folder is one unbroken run.
    EXPECT_EQ(kit.plan[want[c]].folder, kit.plan[want[c + 1] - 1].folder);
  }
  // A run of one folder is cut by the rule's limits: after 64 entries, and
  // after the large entry.
  EXPECT_NE(std::find(want.begin(), want.end(), 101u), want.end());
  // Entries 0 to 63 fill the first chunk by count; the second starts at 64 and ends right after
  // entry 100, whose 5 MiB close it at 101 instead of 128.
  EXPECT_NE(std::find(want.begin(), want.end(), 64u), want.end());
}

INSTANTIATE_TEST_SUITE_P(Slices, ChunkFeedGrowth,
                         ::testing::Values(Growth{"OneByOne", {1}}, Growth{"Sevens", {7}}, Growth{"Chunkwide", {64}},
                                           Growth{"AtRunEnds", {150, 150, 20, 97}},
                                           Growth{"FirstThenLarge", {256, 1024}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunInOrder, WorkersTakeOnlyPlannedEntriesAndConclusionsKeepOrder) {
  Kit kit;
  ChunkFeed feed(kit.plan, kit.plan.size());
  std::atomic<std::size_t> planned{0};
  std::vector<std::atomic<int>> worked(kit.plan.size());
  std::atomic<bool> beyondPlan{false};
  // Plain, unlike the counters above, so the test counts on conclusions never overlapping.
  std::vector<std::size_t> concluded;
  bool concludedUnworked = false;
  tavrozip::runInOrder(
      feed, 4,
      [&] {
        // Steps of 33 reach 693 after 21 calls; the 22nd is cut to 700 and returns false, which
        // ends the planning.
        const std::size_t next = std::min(kit.plan.size(), planned.load() + 33);
        // Must come before extend: a worker may take a new entry as soon as the feed grows, and
        // would otherwise be reported as beyond the plan.
        planned.store(next);
        feed.extend(next);
        return next < kit.plan.size();
      },
      [&](std::size_t i, unsigned) {
        if (i >= planned.load()) beyondPlan.store(true);
        worked[i].fetch_add(1);
      },
      [&](std::size_t i) {
        if (worked[i].load() != 1) concludedUnworked = true;
        concluded.push_back(i);
      });
  EXPECT_FALSE(beyondPlan.load());
  EXPECT_FALSE(concludedUnworked);
  ASSERT_EQ(concluded.size(), kit.plan.size());
  for (std::size_t i = 0; i < concluded.size(); ++i) ASSERT_EQ(concluded[i], i);
}

TEST(RunInOrder, APlanThatFailsHalfwayStopsTheWorkersAndComesOut) {
  Kit kit;
  ChunkFeed feed(kit.plan, kit.plan.size());
  std::atomic<std::size_t> planned{0};
  std::atomic<bool> beyondPlan{false};
  bool concluded = false;
  int steps = 0;
  EXPECT_THROW(tavrozip::runInOrder(
                   feed, 4,
                   [&] {
                     if (++steps == 4) throw std::runtime_error("no more room");
                     planned.store(planned.load() + 100);
                     feed.extend(planned.load());
                     return true;
                   },
                   [&](std::size_t i, unsigned) {
                     if (i >= planned.load()) beyondPlan.store(true);
                   },
                   [&](std::size_t) { concluded = true; }),
               std::runtime_error);
  EXPECT_FALSE(beyondPlan.load());
  // Up to 300 entries may have been worked before the fourth step threw, yet none of them may be
  // concluded.
  EXPECT_FALSE(concluded);
}

// Folders added after others were made are made too, their parents first,
// also past the number held open.
struct Held {
  const char* name;
  std::size_t held;
};
void PrintTo(const Held& h, std::ostream* os) { *os << h.name; }

class FolderTreeGrowth : public ::testing::TestWithParam<Held> {
 protected:
  tavro_test::Sandbox sb;
};

TEST_P(FolderTreeGrowth, LaterFoldersAreMadeBelowEarlierOnes) {
  const std::string root = sb.root() + "/target";
  tavro_test::Sandbox::makeDirs(root);
  dos::UniqueFd target(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(target);
  // The tree gets the bare descriptor; target keeps ownership and, declared first, outlives it.
  tavrozip::FolderTree tree(target.get());
  const auto deep = tree.add("p/q/r");
  tree.makeAdded(GetParam().held);
  const auto deeper = tree.add("p/q/r/s");
  const auto beside = tree.add("p/t");
  const auto fresh = tree.add("u/v");
  tree.makeAdded(GetParam().held);
  for (const auto id : {deep, deeper, beside, fresh}) {
    ASSERT_TRUE(tree.ok(id)) << tree.path(id);
    EXPECT_TRUE(std::filesystem::is_directory(root + "/" + tree.path(id))) << tree.path(id);
    tavrozip::Dir dir = tree.open(id);
    EXPECT_GE(dir.fd(), 0) << tree.path(id);
  }
  // Something in the way of a later folder stops it and what lies beneath.
  ::close(::open((root + "/w").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  // w is a plain file, so neither w nor w/x can become a folder; firstBroken names the topmost one
  // that failed, w, not the folder asked for.
  const auto blocked = tree.add("w/x");
  tree.makeAdded(GetParam().held);
  EXPECT_FALSE(tree.ok(blocked));
  EXPECT_EQ(tree.path(tree.firstBroken(blocked)), "w");
  EXPECT_TRUE(tree.ok(deeper));
}

ino_t inodeOf(int fd) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}
ino_t inodeAt(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Workers with a descriptor table of their own open folders the owner
// made after they left the process's table, and a later tree's folders
// are its own, not what an earlier tree had under the same number.
TEST_P(FolderTreeGrowth, AWorkerWithATableOfItsOwnReachesFoldersMadeLater) {
  const std::string one = sb.root() + "/one", two = sb.root() + "/two";
  tavro_test::Sandbox::makeDirs(one);
  tavro_test::Sandbox::makeDirs(two);
  dos::UniqueFd oneFd(::open(one.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  dos::UniqueFd twoFd(::open(two.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(oneFd && twoFd);
  tavrozip::FolderTree first(oneFd.get());
  std::promise<bool> left;
  std::promise<void> madeFirst, madeSecond;
  std::shared_future<void> firstReady = madeFirst.get_future().share(), secondReady = madeSecond.get_future().share();
  // Set by this thread while the worker runs; the worker reads it only after secondReady, which
  // orders the two.
  std::unique_ptr<tavrozip::FolderTree> second;
  ino_t firstSeen = 0, firstTarget = 0, secondSeen = 0;
  std::thread worker([&] {
    left.set_value(dos::ownDescriptorTable(64));
    firstReady.wait();
    firstTarget = inodeOf(first.open(tavrozip::FolderTree::kTarget).fd());
    // Id 1 is the first folder added to a tree: a here, c in the second tree. A descriptor
    // remembered by number alone would show a again.
    firstSeen = inodeOf(first.open(1).fd());
    secondReady.wait();
    secondSeen = inodeOf(second->open(1).fd());
  });
  // Waiting here makes sure the worker has tried to leave the shared table before any folder is
  // made.
  const bool own = left.get_future().get();
  const auto a = first.add("a/b");
  first.makeAdded(GetParam().held);
  madeFirst.set_value();
  second = std::make_unique<tavrozip::FolderTree>(twoFd.get());
  second->add("c");
  second->makeAdded(GetParam().held);
  madeSecond.set_value();
  worker.join();
  // Skipping only after the join matters, since destroying a joinable thread ends the program.
  if (!own) GTEST_SKIP() << "this system gives a thread no descriptor table of its own";
  EXPECT_EQ(first.path(1), "a");
  EXPECT_TRUE(first.ok(a));
  EXPECT_EQ(firstTarget, inodeAt(one));
  EXPECT_EQ(firstSeen, inodeAt(one + "/a"));
  EXPECT_EQ(secondSeen, inodeAt(two + "/c"));
}

INSTANTIATE_TEST_SUITE_P(Held, FolderTreeGrowth,
                         ::testing::Values(Held{"AllHeld", 64}, Held{"OneHeld", 1}, Held{"NoneHeld", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
