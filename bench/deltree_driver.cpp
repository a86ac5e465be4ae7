// Removes one tree with the program's own tree removal, for bench/deltree.
// The drive table comes from the platform.ini that the script writes.
#include <cstdio>
#include <string>

#include "jobs/deltree.h"

namespace {
struct StderrReporter : catalogue::Reporter {
  int count = 0;
  void report(const std::string& text) override {
    ++count;
    std::fprintf(stderr, "%s\n", text.c_str());
  }
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DOS-PATH\n", argv[0]);
    return 2;
  }
  StderrReporter reporter;
  jobs::deltree(argv[1], reporter, "");
  return reporter.count == 0 ? 0 : 1;
}
