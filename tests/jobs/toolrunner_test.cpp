// The tool runner's parts that need no window; its wait on a console
// window is tested in tests/mainwindow/toolrunner_test.cpp.
#include "jobs/toolpath.h"
#include "jobs/toolrunner.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(QuoteIfBlank, QuotesOnlyPathsWithBlanks) {
  // A space or a tab calls for quotes. Text already in quotes is left alone, and an empty string
  // stays empty rather than becoming a pair of quotes.
  const std::pair<const char*, const char*> cases[] = {
      {"c:\\zips\\a.zip", "c:\\zips\\a.zip"},
      {"c:\\my zips\\a.zip", "\"c:\\my zips\\a.zip\""},
      {"d:\\dest dir\\", "\"d:\\dest dir\\\""},
      {"a\tb", "\"a\tb\""},
      {"", ""},
      {"\"c:\\my zips\\a.zip\"", "\"c:\\my zips\\a.zip\""},
      {"c:\\ribbo\\tavrozip\\*.*", "c:\\ribbo\\tavrozip\\*.*"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(jobs::quoteIfBlank(in), out) << in;
}

}  // namespace
