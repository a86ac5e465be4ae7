#include "jobs/refresh.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include "jobs/protect.h"
#include "platform/dos/dos.h"
#include "platform/dos/treewalk.h"
#include "platform/dos/uniquefd.h"
#include "platform/dos/workers.h"
#include "tools/zip/entry_match.h"
#include "tools/zip/extract_plan.h"
#include "tools/zip/foldertree.h"

namespace jobs {

namespace {

// The path of `inner` below `outer` ("" for the same); none when it is not
// inside. Both real paths.
std::optional<std::string> below(const std::string& outer, const std::string& inner) {
  if (inner == outer) return std::string();
  const std::string prefix = outer == "/" ? outer : outer + "/";
  if (inner.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return inner.substr(prefix.size());
}

void addWithParents(PathSet& folders, std::string_view rel) {
  while (!rel.empty() && folders.insert(rel)) {
    const std::size_t slash = rel.rfind('/');
    rel = rel.substr(0, slash == std::string::npos ? 0 : slash);
  }
}

// prefix/rel in `out`, whose room is reused from one path to the next.
std::string_view under(const std::string& prefix, const std::string& rel, std::string& out) {
  if (prefix.empty()) return rel;
  if (rel.empty()) return prefix;
  out.assign(prefix).append(1, '/').append(rel);
  return out;
}

std::string dosBelow(const std::string& top, std::string_view rel) {
  std::string path = top;
  if (!path.empty() && path.back() != '\\') path += '\\';
  for (char c : rel) path += c == '/' ? '\\' : c;
  return path;
}

// What an unzip of the archive into the host folder target makes.
struct Unzip {
  std::shared_ptr<tavrozip::Archive> archive;
  std::vector<tavrozip::PlannedEntry> plan;
};

// The archive open for many threads (none for a diskette set, which is
// read disk by disk: pkunzip alone asks for them).
std::shared_ptr<tavrozip::Archive> readable(const std::string& archiveHost, std::shared_ptr<tavrozip::Archive> opened) {
  std::string error;
  std::shared_ptr<tavrozip::Archive> a = opened ? std::move(opened) : tavrozip::Archive::open(archiveHost, error);
  return a && a->concurrent() ? a : nullptr;
}

tavrozip::ExtractOptions unzipOptions(const std::string& targetHost) {
  tavrozip::ExtractOptions o;
  o.target = targetHost;
  o.recreateDirs = true;
  o.overwrite = true;
  return o;
}

std::optional<Unzip> planUnzip(const std::string& archiveHost, const std::string& targetHost,
                               std::shared_ptr<tavrozip::Archive> opened) {
  Unzip u;
  u.archive = readable(archiveHost, std::move(opened));
  if (!u.archive) return std::nullopt;
  tavrozip::FolderTree unmade(-1);
  u.plan = tavrozip::planEntries(u.archive->entries(), unzipOptions(targetHost), unmade);
  return u;
}

// Entries planned by one task.
constexpr std::size_t kPlannedPerTask = 1024;

// What each entry makes and where, planned in slices on every core: no
// entry changes that of another (only which of two alike is written first,
// which the held tree does not ask).
std::vector<std::vector<tavrozip::PlannedEntry>> planInSlices(const tavrozip::Archive& archive,
                                                              const std::string& targetHost) {
  const std::span<const tavrozip::ZipEntry> entries(archive.entries());
  const tavrozip::ExtractOptions o = unzipOptions(targetHost);
  std::vector<std::vector<tavrozip::PlannedEntry>> slices((entries.size() + kPlannedPerTask - 1) / kPlannedPerTask);
  dos::forEachTask(slices.size(), [&](std::size_t t) {
    tavrozip::FolderTree unmade(-1);
    const std::size_t from = t * kPlannedPerTask;
    slices[t] = tavrozip::planEntries(entries.subspan(from, std::min(kPlannedPerTask, entries.size() - from)), o, unmade);
  });
  return slices;
}

// rel's folder below the folder open as base, reached without a link.
dos::UniqueFd openBeneath(int base, std::string_view folder) {
  if (folder.empty()) return dos::UniqueFd(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string path(folder);
  return dos::UniqueFd(static_cast<int>(::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how)));
}

// Files of the plan already as their entries give them under the host
// folder target are kept, the rest written.
void tallyFiles(const Unzip& u, const std::string& targetHost, const std::string& targetDos, bool empty,
                JobCounts& c) {
  dos::UniqueFd target(::open(targetHost.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; i < u.plan.size(); ++i) {
    const auto& it = u.plan[i];
    if (it.make != tavrozip::Make::File || it.first != i) continue;
    bool kept = false;
    if (!empty && target) {
      const dos::UniqueFd dir = openBeneath(target.get(), tavrozip::parentOf(it.rel));
      kept = dir && tavrozip::openMatchingFile(dir.get(), it.leaf, *it.e);
    }
    auto& count = kept ? c.kept : c.written;
    auto& first = kept ? c.firstKept : c.firstWritten;
    ++count;
    if (first.size() < kFirstShown) first.push_back(dosBelow(targetDos, it.rel));
  }
}

}  // namespace

bool HeldTree::stays(std::string_view rel, mode_t type) const {
  if (type == S_IFDIR) return folders.contains(rel);
  if (type == S_IFREG) return files.contains(rel);
  return false;
}

std::optional<HeldTree> heldTree(const std::string& archive, const std::string& deletes, const std::string& dests,
                                 std::shared_ptr<tavrozip::Archive> opened) {
  if (deletes.empty() || !dos::systemRefreshInPlace()) return std::nullopt;
  const dos::HostPath zip = dos::toHost(archive);
  const dos::HostPath top = dos::toHost(deletes);
  const dos::HostPath target = dos::toHost(dests);
  if (!zip.ok || !top.ok || !target.ok) return std::nullopt;
  const Folder topFolder = lookAt(top.path);
  const Folder targetFolder = lookAt(target.path);
  if (!topFolder.isDir || !targetFolder.exists) return std::nullopt;
  const auto prefix = below(topFolder.parent == "/" ? "/" + topFolder.name : topFolder.parent + "/" + topFolder.name,
                            targetFolder.resolved);
  if (!prefix) return std::nullopt;
  HeldTree held;
  held.archive = readable(zip.path, std::move(opened));
  if (!held.archive) return std::nullopt;
  const auto slices = planInSlices(*held.archive, target.path);

  std::size_t chars = 0;
  for (const auto& slice : slices)
    for (const auto& it : slice) chars += prefix->size() + 1 + it.rel.size();
  held.files.reserve(held.archive->entries().size(), chars);
  addWithParents(held.folders, *prefix);
  std::string room;
  // The files of a folder mostly come together: its folders go in once.
  std::string lastParent;
  for (const auto& slice : slices) {
    for (const auto& it : slice) {
      const std::string_view rel = under(*prefix, it.rel, room);
      if (it.make == tavrozip::Make::Folder) {
        addWithParents(held.folders, rel);
      } else if (it.make == tavrozip::Make::File || it.make == tavrozip::Make::Link) {
        if (it.make == tavrozip::Make::File) held.files.insert(rel);
        const std::string_view parent = tavrozip::parentOf(rel);
        if (parent != lastParent) {
          addWithParents(held.folders, parent);
          lastParent.assign(parent);
        }
      }
    }
  }
  return held;
}

void RemovedNames::add(std::string_view rel) {
  ++count_;
  std::lock_guard lock(mutex_);
  if (first_.size() < kFirstShown) first_.push_back(dosBelow(top_, rel));
}

std::vector<std::string> RemovedNames::first() const {
  std::lock_guard lock(mutex_);
  return first_;
}

JobCounts dryRunCounts(const std::string& archive, const std::string& deletes, const std::string& dests,
                       bool removes, std::shared_ptr<tavrozip::Archive> opened) {
  JobCounts c;
  const dos::HostPath zip = dos::toHost(archive);
  const dos::HostPath target = dos::toHost(dests);
  if (!zip.ok || !target.ok) return c;
  const auto unzip = planUnzip(zip.path, target.path, std::move(opened));
  if (!unzip) return c;
  const dos::HostPath top = dos::toHost(deletes);
  const bool tree = removes && !deletes.empty() && top.ok && lookAt(top.path).exists;
  const auto held = tree ? heldTree(archive, deletes, dests, unzip->archive) : std::nullopt;
  if (held) {
    RemovedNames removed(deletes);
    dos::UniqueFd fd(::open(top.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd)
      dos::askStayRule(fd.get(), [&](std::string_view rel, mode_t type) {
        if (held->stays(rel, type)) return true;
        removed.add(rel);
        return false;
      });
    c.removed = removed.count();
    c.firstRemoved = removed.first();
  } else if (tree) {
    c.removed = 1;
    c.firstRemoved = {deletes};
  }
  // A tree removed whole takes every file with it; a destination inside
  // the removed tree starts empty.
  const bool emptied = tree && !held && below(lookAt(top.path).resolved, lookAt(target.path).resolved);
  tallyFiles(*unzip, target.path, dests, emptied, c);
  return c;
}

}  // namespace jobs
