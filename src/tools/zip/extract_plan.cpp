#include "tools/zip/extract_plan.h"

#include <algorithm>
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

// Everything about one entry that its name and kind alone decide.
void planOne(const ZipEntry& e, const ExtractOptions& o, PlannedEntry& it) {
  it.e = &e;
  it.verb = verbFor(e);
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
  if (joinPath(o.target, it.rel).size() >= kHostPathMax) {
    // No call of the system could reach it: the target would lack it.
    it.make = Make::Fail;
    it.error = shortened(printable(o.recreateDirs ? it.rel : safe.name)) + ": the path would be longer than " +
               std::to_string(kHostPathMax) + " bytes; not extracted";
    it.rel.clear();
    return;
  }
  it.make = dir ? Make::Folder : e.isSymlink() ? Make::Link : Make::File;
  if (!dir) it.leaf = lastComponent(it.rel);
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

std::vector<PlannedEntry> planEntries(std::span<const ZipEntry> entries, const ExtractOptions& options,
                                      FolderTree& folders) {
  std::vector<PlannedEntry> plan(entries.size());
  // Views into the plan, which never grows: no copy of any name.
  std::unordered_map<std::string_view, std::size_t> taken;
  taken.reserve(entries.size());
  // Entries of one folder mostly come together: its id is looked up once.
  std::string lastParent;
  FolderTree::Id lastFolder = FolderTree::kTarget;
  bool haveLast = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    PlannedEntry& it = plan[i];
    planOne(entries[i], options, it);
    if (it.make == Make::Folder) {
      it.folder = folders.add(it.rel);
      continue;
    }
    if (!writesData(it.make)) continue;
    const std::string_view parent = parentOf(it.rel);
    if (!haveLast || parent != lastParent) {
      lastFolder = folders.add(parent);
      lastParent.assign(parent);
      haveLast = true;
    }
    it.folder = lastFolder;
    it.first = taken.try_emplace(it.rel, i).first->second;
    it.serial = it.first != i;
  }
  return plan;
}

void failUnmadeFolders(std::vector<PlannedEntry>& plan, const FolderTree& folders) {
  for (auto& it : plan) {
    if (!writesData(it.make) && it.make != Make::Folder) continue;
    if (folders.ok(it.folder)) continue;
    FolderTree::Id bad = folders.firstBroken(it.folder);
    const std::string& why = folders.error(bad);
    it.make = Make::Fail;
    it.error = it.rel + ": cannot make folder " + folders.path(bad) + ": " + (why.empty() ? "failed" : why);
  }
}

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
