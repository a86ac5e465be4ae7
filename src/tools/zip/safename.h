// Archive entry names made safe to write under a target folder.
#pragma once

#include <string>
#include <string_view>

namespace tavrozip {

struct SafeName {
  std::string name;      // relative, '/'-separated; no "..", no leading '/'
  bool changed = false;  // something unsafe was removed: warn naming the entry
  bool isDir = false;    // the entry name ended in a separator
};

// Backslashes become separators, control bytes become '_', a drive letter ("C:") and leading
// separators are dropped, "." and empty components vanish and ".."
// components are removed. An empty result means nothing is left to write.
SafeName neutraliseName(std::string_view entryName);

// True when a symbolic link at `linkName` (a safe relative name under the
// target) pointing to `linkTarget` stays inside the target folder. Judged by
// the text: relative targets only, and ".." only as leading components that
// do not climb above the target.
bool linkStaysInside(std::string_view linkName, std::string_view linkTarget);

// A byte below 0x20 or 0x7F: a NUL cuts the text the system sees, others
// corrupt the console.
bool hasControlBytes(std::string_view s);

// s with every control byte shown as \xNN, safe to print.
std::string printable(std::string_view s);

}  // namespace tavrozip
