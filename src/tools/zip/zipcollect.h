// Turns pkzip's filespecs into the list of entries to write, in a fixed
// order: each folder's files sorted by name, then its subfolders.
#pragma once

#include <string>
#include <vector>

#include "tools/zip/zipwriter.h"

namespace tavrozip {

struct CollectOptions {
  bool paths = false;    // keep folders relative to the filespec's folder
  bool recurse = false;  // descend into subfolders
  std::string exclude;   // host path of the archive being written
};

struct Collected {
  std::vector<ZipSource> sources;
  std::vector<std::string> warnings;
};

Collected collectSources(const std::vector<std::string>& filespecs, const CollectOptions& options);

}  // namespace tavrozip
