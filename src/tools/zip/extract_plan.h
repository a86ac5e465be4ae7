// The first stage of an extraction: what each entry becomes under the
// target (a folder, a file or a link, and where), or why it becomes
// nothing, decided with every check of names before anything is written.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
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
  // A file whose name some entry's folder may also have: written only once
  // every folder is made, so the folder wins as when nothing runs ahead.
  bool late = false;
  const char* verb = "Inflating";
};

// Plans the entries in archive order, a slice at a time, appending to
// `plan` (empty at first), which has room for every entry from the start:
// what is planned never moves. The folders a slice needs are added to
// `folders`. What an entry becomes never depends on the slices.
class Planner {
 public:
  Planner(std::span<const ZipEntry> entries, const ExtractOptions& options, FolderTree& folders,
          std::vector<PlannedEntry>& plan);
  ~Planner();
  Planner(const Planner&) = delete;
  Planner& operator=(const Planner&) = delete;
  // Plans the entries [planned(), end).
  void planTo(std::size_t end);
  std::size_t planned() const { return plan_.size(); }

 private:
  // The first entry planned with this destination: i itself when none was.
  std::size_t firstWith(std::string_view rel, std::size_t i);

  std::span<const ZipEntry> entries_;
  const ExtractOptions& o_;
  FolderTree& folders_;
  std::vector<PlannedEntry>& plan_;
  // Destinations by hash, open addressing over the plan's own names: no
  // copy of a name, no allocation per entry, and nothing touched before use.
  struct Slot {
    std::size_t hash;
    std::size_t entry;  // its index + 1; 0: free
  };
  Slot* slots_ = nullptr;
  std::size_t mask_ = 0;
  // Every name a folder of this archive may be given.
  std::unordered_set<std::string> folderNames_;
  // Entries of one folder mostly come together: its id is looked up once.
  std::string lastParent_;
  FolderTree::Id lastFolder_ = FolderTree::kTarget;
  bool haveLast_ = false;
};

// One planned entry per archive entry, in archive order; every folder the
// entries need is added to `folders`. Indices (`first`) count from the
// first of `entries`.
std::vector<PlannedEntry> planEntries(std::span<const ZipEntry> entries, const ExtractOptions& options,
                                      FolderTree& folders);

// Once the folders are made: an entry of [from, to) whose folder could not
// be made fails.
void failUnmadeFolders(std::vector<PlannedEntry>& plan, const FolderTree& folders, std::size_t from,
                       std::size_t to);

// base/rel, base alone for an empty rel: an entry's host path.
std::string joinPath(const std::string& base, const std::string& rel);

// The folder part of a relative path ("" for a name in the target).
std::string_view parentOf(std::string_view rel);

inline bool writesData(Make m) { return m == Make::File || m == Make::Link; }

}  // namespace tavrozip
