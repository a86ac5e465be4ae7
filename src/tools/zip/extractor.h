// Extracting an archive into a folder on all cores, in stages: a plan of
// what each entry becomes (extract_plan.h), the folders made, a schedule
// that hands chunks to workers and concludes in archive order
// (extract_schedule.h), and the step that writes one file, which appears
// under its name only when complete and checked (extract_write.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zip/span_reader.h"

namespace tavrozip {

enum class Answer { Yes, No, All };

struct ExtractOptions {
  std::string target;           // host folder; must exist
  bool recreateDirs = false;    // -d: stored folders under the target; else every file lands flat
  bool overwrite = false;       // -o: replace without asking
  std::vector<std::string> filespecs;  // DOS wildcards picking entries; empty: all
  unsigned threads = 0;         // at most this many workers; 0: one per core
  // Asked, in archive order, for each file that would replace another.
  std::function<Answer(const std::string& name)> askOverwrite;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool listFiles = true;        // a line on `out` for each file; warnings and errors go to `err` anyway
  std::string tool = "pkunzip";
  // In front of the run's progress (percent, bytes and time left), shown on
  // a terminal or a console's channel for a long run.
  std::string progressLabel;
  // The files under the target were Delete First's to remove: one that
  // finds no room beside its new copy goes first, and files that found no
  // room are written again once every other is in place.
  bool oldGoesWhenFull = false;
};

struct ExtractStats {
  int status = 0;  // exit status for this archive
  std::size_t files = 0, skipped = 0, warnings = 0, errors = 0;
  std::size_t kept = 0;     // of `files`: already there as the entry gives it, left as it was
  std::uint64_t bytes = 0;  // the size of `files` together
  bool diskFull = false;
  std::string firstError;  // the first error text, for the closing line
};

ExtractStats extractArchive(Archive& archive, const ExtractOptions& options);

// Does an entry name match a filespec? Specs with a separator match the
// whole stored path, others the file name alone.
bool entryMatches(const std::string& entryName, const std::vector<std::string>& filespecs);

}  // namespace tavrozip
