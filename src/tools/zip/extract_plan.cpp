/*
 * Turns archive entries into a plan of folders, files, links and failures, each kept at its
 * entry's index. The Planner's constructor first gathers folder names from the whole archive, so
 * that planning in slices gives the same result. planTo then settles each entry by its own name
 * and kind, and after that by the others: its folder's id, an earlier entry with the same
 * destination, a folder of the same name. failUnmadeFolders comes last, once the folders are made.
 */
#include "tools/zip/extract_plan.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <unordered_map>

#include "platform/dos/dos.h"
#include "tools/zip/safename.h"

namespace tavrozip {

namespace {

std::string lastComponent(const std::string& rel) {
  std::size_t p = rel.find_last_of('/');
  return p == std::string::npos ? rel : rel.substr(p + 1);
}

// The longest host path the system takes (PATH_MAX, its NUL included).
constexpr std::size_t kHostPathMax = 4096;

// A name in a message: a few hundred bytes say which entry it is.
std::string shortened(const std::string& name) {
  constexpr std::size_t kShown = 240;
  if (name.size() <= kShown) return name;
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return name.substr(0, cut) + "... (" + std::to_string(name.size()) + " bytes)";
}

const char* verbFor(const ZipEntry& e) {
  switch (e.method) {
    case 0: return "Extracting";
    case 8: return "Inflating";
    default: return "Unpacking";
  }
}

// The length of joinPath(base, rel), without making it.
std::size_t joinedSize(const std::string& base, const std::string& rel) {
  if (rel.empty()) return base.size();
  return base.size() + (base.back() == '/' ? 0 : 1) + rel.size();
}

// Everything about one entry that its name and kind alone decide.
void planOne(const ZipEntry& e, const ExtractOptions& o, PlannedEntry& it) {
  it.e = &e;
  it.verb = verbFor(e);
  // An entry no mask picks still keeps its place in the plan, as Make::Nothing without a warning,
  // so that plan and entry indices stay equal.
  if (!o.filespecs.empty() && !entryMatches(e.name, o.filespecs)) return;
  SafeName safe = neutraliseName(e.name);
  bool dir = e.isDir() || safe.isDir;
  if (dir && !o.recreateDirs) return;
  if (e.isSpecial()) {
    it.warning = printable(e.name) + ": a device, FIFO or socket entry; skipped";
    it.skipped = true;
    return;
  }
  if (safe.name.empty()) {
    // A folder that leaves nothing is the target itself; a file would be lost.
    if (!dir) {
      it.make = Make::Fail;
      it.error = printable(e.name) + ": the name leaves no file name; not extracted";
    } else if (safe.changed) {
      it.warning = printable(e.name) + ": the name leaves nothing to extract; skipped";
      it.skipped = true;
    }
    return;
  }
  if (safe.changed) it.warning = printable(e.name) + ": unsafe name, extracted as " + safe.name;
  if (e.encrypted()) {
    it.make = Make::Fail;
    it.error = printable(e.name) + ": encrypted, not extracted";
    return;
  }
  it.rel = o.recreateDirs ? std::move(safe.name) : lastComponent(safe.name);
  // The limit counts the NUL, so 4095 bytes still pass: a target "/out" takes 4 and the slash 1,
  // which leaves rel at most 4090.
  if (joinedSize(o.target, it.rel) >= kHostPathMax) {
    // No call of the system could reach it: the target would lack it.
    it.make = Make::Fail;
    // With recreateDirs the name was moved into it.rel, so safe.name no longer holds it; without,
    // safe.name is still whole and says more than the bare leaf.
    it.error = shortened(printable(o.recreateDirs ? it.rel : safe.name)) + ": the path would be longer than " +
               std::to_string(kHostPathMax) + " bytes; not extracted";
    it.rel.clear();
    return;
  }
  it.make = dir ? Make::Folder : e.isSymlink() ? Make::Link : Make::File;
  if (!dir) it.leaf = lastComponent(it.rel);
}

// The folders' names a safe name made of this folder part holds: those of
// the whole name's folders are among them.
void addFolderNames(std::string_view folderPart, std::unordered_set<std::string>& names) {
  const std::string safe = neutraliseName(folderPart).name;
  // For "a/b" this adds "a", then "b", whose end is the size as no slash is left; pos becomes 4
  // and ends the loop.
  for (std::size_t pos = 0; pos < safe.size();) {
    const std::size_t end = std::min(safe.find('/', pos), safe.size());
    names.emplace(safe, pos, end - pos);
    pos = end + 1;
  }
}

}  // namespace

std::string joinPath(const std::string& base, const std::string& rel) {
  if (rel.empty()) return base;
  return base.back() == '/' ? base + rel : base + "/" + rel;
}

std::string_view parentOf(std::string_view rel) {
  std::size_t p = rel.find_last_of('/');
  return p == std::string_view::npos ? std::string_view() : rel.substr(0, p);
}

Planner::Planner(std::span<const ZipEntry> entries, const ExtractOptions& options, FolderTree& folders,
                 std::vector<PlannedEntry>& plan)
    : entries_(entries), o_(options), folders_(folders), plan_(plan) {
  plan_.reserve(entries.size());
  // A power of two, so that mask_ can wrap an index, and at least twice the entries, so that
  // firstWith meets a free slot to end its search: 100 entries give 256 slots.
  std::size_t slots = 16;
  while (slots < 2 * entries.size()) slots *= 2;
  // Zeroed by the system page by page as the plan reaches it.
  slots_ = static_cast<Slot*>(std::calloc(slots, sizeof(Slot)));
  if (!slots_) throw std::bad_alloc();
  mask_ = slots - 1;
  // Without -d nothing is made but files in the target itself.
  if (!o_.recreateDirs) return;
  std::string_view lastPart;
  bool first = true;
  for (const ZipEntry& e : entries) {
    std::string_view part = e.name;
    if (!e.isDir()) {
      std::size_t sep = part.size();
      while (sep > 0 && part[sep - 1] != '/' && part[sep - 1] != '\\') --sep;
      part = part.substr(0, sep > 0 ? sep - 1 : 0);
    }
    if (!first && part == lastPart) continue;
    first = false;
    lastPart = part;
    addFolderNames(part, folderNames_);
  }
}

Planner::~Planner() { std::free(slots_); }

// Probes onward from the hash: a free slot is claimed for i, an equal rel gives the index stored.
// If entries 3 and 7 share a destination, 3 stores 4 and both get 3. Names are compared through
// plan_, so an entered rel must not change while planning goes on.
std::size_t Planner::firstWith(std::string_view rel, std::size_t i) {
  const std::size_t hash = std::hash<std::string_view>{}(rel);
  for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
    Slot& s = slots_[at];
    if (s.entry == 0) {
      s = {hash, i + 1};
      return i;
    }
    if (s.hash == hash && plan_[s.entry - 1].rel == rel) return s.entry - 1;
  }
}

void Planner::planTo(std::size_t end) {
  for (std::size_t i = plan_.size(); i < end; ++i) {
    PlannedEntry& it = plan_.emplace_back();
    planOne(entries_[i], o_, it);
    if (it.make == Make::Folder) {
      it.folder = folders_.add(it.rel);
      continue;
    }
    if (!writesData(it.make)) continue;
    const std::string_view parent = parentOf(it.rel);
    // lastParent_ starts empty, which is also the parent of a file in the target; haveLast_ makes
    // the first such entry ask folders_ all the same.
    if (!haveLast_ || parent != lastParent_) {
      lastFolder_ = folders_.add(parent);
      lastParent_.assign(parent);
      haveLast_ = true;
    }
    it.folder = lastFolder_;
    it.first = firstWith(it.rel, i);
    it.serial = it.first != i;
    // Only the leaf is compared, not the path: a file "docs" in the target is late even if the
    // folder of that name is "x/docs". At worst it waits without need.
    it.late = it.make == Make::File && !folderNames_.empty() && folderNames_.count(it.leaf) != 0;
  }
}

std::vector<PlannedEntry> planEntries(std::span<const ZipEntry> entries, const ExtractOptions& options,
                                      FolderTree& folders) {
  std::vector<PlannedEntry> plan;
  Planner(entries, options, folders, plan).planTo(entries.size());
  return plan;
}

void failUnmadeFolders(std::vector<PlannedEntry>& plan, const FolderTree& folders, std::size_t from,
                       std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    PlannedEntry& it = plan[i];
    // Entries that already failed or make nothing keep their own reason; one failed here is passed
    // over by a later call too.
    if (!writesData(it.make) && it.make != Make::Folder) continue;
    if (folders.ok(it.folder)) continue;
    FolderTree::Id bad = folders.firstBroken(it.folder);
    const std::string& why = folders.error(bad);
    it.make = Make::Fail;
    it.error = it.rel + ": cannot make folder " + folders.path(bad) + ": " + (why.empty() ? "failed" : why);
  }
}

// A mask with a separator is held against the whole name, any other against the last part.
// Trailing slashes go first, or a folder "docs/" would have an empty last part. An empty list
// matches nothing, so planOne asks only when there are masks.
bool entryMatches(const std::string& entryName, const std::vector<std::string>& filespecs) {
  std::string name = entryName;
  std::replace(name.begin(), name.end(), '\\', '/');
  while (!name.empty() && name.back() == '/') name.pop_back();
  std::string base = lastComponent(name);
  for (std::string filespec : filespecs) {
    std::replace(filespec.begin(), filespec.end(), '\\', '/');
    bool whole = filespec.find('/') != std::string::npos;
    if (dos::matchesMask(whole ? name : base, filespec)) return true;
  }
  return false;
}

}  // namespace tavrozip
