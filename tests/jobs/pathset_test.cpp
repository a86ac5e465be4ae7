/*
 * Checks jobs::PathSet as an exact set of strings: an inserted path is found, a near miss is not.
 * Each parameterised case builds a set from one list and looks up two others. Two further tests
 * push a set far past its first size and past what was reserved.
 */
#include "jobs/pathset.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Held {
  const char* label;
  std::vector<std::string> added;
  std::vector<std::string> there;
  std::vector<std::string> notThere;
};

void PrintTo(const Held& h, std::ostream* os) { *os << h.label; }

class PathSetCases : public ::testing::TestWithParam<Held> {};

TEST_P(PathSetCases, FindsWhatWasAddedAndNothingElse) {
  const Held& h = GetParam();
  jobs::PathSet set;
  for (const auto& p : h.added) set.insert(p);
  for (const auto& p : h.there) EXPECT_TRUE(set.contains(p)) << p;
  for (const auto& p : h.notThere) EXPECT_FALSE(set.contains(p)) << p;
}

// The NUL case passes the length 3 because a plain C string would end after "a"; a set that cut
// the path there would wrongly find "a".
INSTANTIATE_TEST_SUITE_P(Cases, PathSetCases,
                         ::testing::Values(
                             Held{"empty", {}, {}, {"", "a"}},
                             Held{"prefixes", {"class/a"}, {"class/a"}, {"class", "class/", "class/ab", "class/a/b", "lass/a"}},
                             Held{"case_differs", {"Class/Read.me"}, {"Class/Read.me"}, {"class/read.me", "CLASS/READ.ME"}},
                             Held{"nested", {"a", "a/b", "a/b/c"}, {"a", "a/b", "a/b/c"}, {"b", "a/c", "b/c"}},
                             Held{"embedded_nul", {std::string("a\0b", 3)}, {std::string("a\0b", 3)}, {"a", "ab"}}),
                         [](const auto& info) { return std::string(info.param.label); });

// Thousands of paths make the table grow many times over: none may be lost
// on the way, and an added path is told apart from a new one.
TEST(PathSet, KeepsEveryPathAcrossGrowth) {
  jobs::PathSet set;
  const auto path = [](int i) { return "lesson_" + std::to_string(i / 100) + "/file_" + std::to_string(i) + ".txt"; };
  // Only even numbers go in, which makes 10000 paths; the odd ones stay as unknown neighbours for
  // the last loop.
  for (int i = 0; i < 20000; i += 2) EXPECT_TRUE(set.insert(path(i))) << path(i);
  for (int i = 0; i < 20000; i += 2) EXPECT_FALSE(set.insert(path(i))) << path(i);
  EXPECT_EQ(set.size(), 10000u);
  for (int i = 0; i < 20000; ++i) EXPECT_EQ(set.contains(path(i)), i % 2 == 0) << path(i);
}

TEST(PathSet, ReservedRoomHoldsTheSame) {
  jobs::PathSet set;
  // Five paths of eleven characters in all follow, so neither number given here may act as a
  // limit.
  set.reserve(3, 10);
  for (const char* p : {"x", "x/y", "z", "x/y/w", "q"}) EXPECT_TRUE(set.insert(p)) << p;
  for (const char* p : {"x", "x/y", "z", "x/y/w", "q"}) EXPECT_TRUE(set.contains(p)) << p;
  EXPECT_FALSE(set.contains("y"));
}

}  // namespace
