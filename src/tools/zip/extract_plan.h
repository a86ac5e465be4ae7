// The first stage of an extraction: what each entry becomes under the
// target (a folder, a file or a link, and where), or why it becomes
// nothing, decided with every check of names before anything is written.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zip/extractor.h"
#include "tools/zip/foldertree.h"
#include "tools/zip/span_reader.h"

namespace tavrozip {

enum class Make { Nothing, Folder, File, Link, Fail };

struct PlannedEntry {
  const ZipEntry* e = nullptr;
  Make make = Make::Nothing;
  std::string rel;   // under the target, '/'-separated
  std::string leaf;  // its name in its folder (files and links)
  FolderTree::Id folder = FolderTree::kTarget;  // a folder entry's own, else the one it lies in
  std::string warning;  // said before anything else about the entry
  std::string error;    // why it fails (Make::Fail)
  bool skipped = false;  // made nothing, with its warning
  // The first entry with the same destination (its own index when none
  // earlier has it); a later one is decided in archive order.
  std::size_t first = 0;
  bool serial = false;
  const char* verb = "Inflating";
};

// One planned entry per archive entry, in archive order; every folder the
// entries need is added to `folders`. Indices (`first`) count from the
// first of `entries`.
std::vector<PlannedEntry> planEntries(std::span<const ZipEntry> entries, const ExtractOptions& options,
                                      FolderTree& folders);

// Once the folders are made: an entry whose folder could not be made fails.
void failUnmadeFolders(std::vector<PlannedEntry>& plan, const FolderTree& folders);

// base/rel, base alone for an empty rel: an entry's host path.
std::string joinPath(const std::string& base, const std::string& rel);

// The folder part of a relative path ("" for a name in the target).
std::string_view parentOf(std::string_view rel);

inline bool writesData(Make m) { return m == Make::File || m == Make::Link; }

}  // namespace tavrozip
