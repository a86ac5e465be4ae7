#include "jobs/refresh.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <span>
#include <sstream>

#include "jobs/protect.h"
#include "platform/dos/dos.h"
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

// Whether rel ('/'-separated) is one of the folders or lies below one.
bool withinAny(const PathSet& folders, std::string_view rel) {
  while (folders.size() != 0) {
    if (folders.contains(rel)) return true;
    const std::size_t slash = rel.rfind('/');
    if (slash == std::string_view::npos) return false;
    rel = rel.substr(0, slash);
  }
  return false;
}

// Files of the plan already as their entries give them under the host
// folder target are kept, the rest written; so are those in the folders
// `gone` (below the target) that the removal takes with all they hold.
// Looked at on every core, in pieces of the plan's order, each opening a
// folder once for the run of its files that lie together; counted and
// named in the plan's order.
void tallyFiles(const Unzip& u, const std::string& targetHost, const std::string& targetDos, bool empty,
                const PathSet& gone, JobCounts& c) {
  std::vector<const tavrozip::PlannedEntry*> files;
  for (std::size_t i = 0; i < u.plan.size(); ++i)
    if (u.plan[i].make == tavrozip::Make::File && u.plan[i].first == i) files.push_back(&u.plan[i]);
  std::vector<char> kept(files.size(), 0);
  const dos::UniqueFd target(empty ? -1 : ::open(targetHost.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  constexpr std::size_t kPiece = 256;
  if (target)
    dos::forEachTask((files.size() + kPiece - 1) / kPiece, [&](std::size_t piece) {
      std::string_view folder;
      dos::UniqueFd dir;
      gid_t group = 0;
      const std::size_t end = std::min(files.size(), (piece + 1) * kPiece);
      for (std::size_t k = piece * kPiece; k < end; ++k) {
        const tavrozip::PlannedEntry& it = *files[k];
        const std::string_view parent = tavrozip::parentOf(it.rel);
        if (k == piece * kPiece || parent != folder) {
          folder = parent;
          dir = openBeneath(target.get(), parent);
          if (dir) group = tavrozip::newFileGroup(dir.get());
        }
        struct stat st;
        tavrozip::NameHolder holder;
        kept[k] = dir && !withinAny(gone, parent) &&
                  tavrozip::openMatchingFile(dir.get(), it.leaf, *it.e, group, st, holder);
      }
    });
  for (std::size_t k = 0; k < files.size(); ++k) {
    auto& count = kept[k] ? c.kept : c.written;
    auto& first = kept[k] ? c.firstKept : c.firstWritten;
    ++count;
    if (first.size() < kFirstShown) first.push_back(dosBelow(targetDos, files[k]->rel));
  }
}

// The real path of a folder looked at, its last link not followed.
std::string realPath(const Folder& f) { return f.parent == "/" ? "/" + f.name : f.parent + "/" + f.name; }

// A mount point's path as /proc/self/mountinfo writes it: blanks, tabs,
// newlines and backslashes as three octal digits.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// What is mounted at the real path top or below it, by path below it ("" for
// top itself): the removal leaves what each holds, and the folders that
// hold it.
std::vector<std::string> mountsAt(const std::string& top) {
  std::vector<std::string> found;
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    if (auto rel = below(top, unescaped(point))) found.push_back(std::move(*rel));
  }
  return found;
}

// Whether a mount lies at rel or below it.
bool holdsMount(const std::vector<std::string>& mounts, std::string_view rel) {
  return std::any_of(mounts.begin(), mounts.end(), [&](const std::string& m) {
    return rel.empty() || m == rel || (m.size() > rel.size() && m.starts_with(rel) && m[rel.size()] == '/');
  });
}

// Under a default ACL a new folder's mode is the ACL's, which a folder made
// there already carries: chmod would only narrow the ACL's mask.
bool hasDefaultAcl(int folderFd) { return ::fgetxattr(folderFd, "system.posix_acl_default", nullptr, 0) > 0; }

}  // namespace

bool HeldTree::keepsFolder(int parentFd, int fd, const struct stat& st, bool dry) const {
  static const uid_t ourUser = ::geteuid();
  static const gid_t ourGroup = ::getegid();
  struct stat up;
  if (::fstat(parentFd, &up) != 0) return false;
  // A set-group-ID folder hands its group and the bit itself to a new one.
  const bool inherits = up.st_mode & S_ISGID;
  if (st.st_uid != ourUser || st.st_gid != (inherits ? up.st_gid : ourGroup)) return false;
  if (dry) return true;
  const mode_t mode = newFolderMode | (inherits ? S_ISGID : 0);
  if ((st.st_mode & 07777) != mode && !hasDefaultAcl(parentFd) && ::fchmod(fd, mode) != 0) return false;
  // A new folder has no DOS attributes: no hidden or system bit.
  if (::fremovexattr(fd, dos::kAttribXattr) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
  return ::futimens(fd, nullptr) == 0;
}

dos::StayRules HeldTree::rules(RemovedNames& removed, bool dry) const {
  return {[this](std::string_view rel, mode_t type) { return stays(rel, type); },
          [this, dry](std::string_view, int parentFd, int fd, const struct stat& st) {
            return keepsFolder(parentFd, fd, st, dry);
          },
          [&removed](std::string_view rel) { removed.add(rel); }};
}

bool HeldTree::stays(std::string_view rel, mode_t type) const {
  if (type == S_IFDIR) return folders.contains(rel);
  // A name the archive has for a file and a folder is the folder's: a fresh
  // unzip makes the folder, and the file cannot take its place.
  if (type == S_IFREG) return files.contains(rel) && !folders.contains(rel);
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
  const auto prefix = below(realPath(topFolder), targetFolder.resolved);
  // A link on the way down from the Delete First folder goes with the
  // removal, and the destination is made anew where the link was: as the
  // whole removal does.
  if (!prefix || below(top.path, target.path) != prefix) return std::nullopt;
  HeldTree held;
  held.destination = *prefix;
  held.newFolderMode = 0777 & ~dos::currentUmask();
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
  if (first_.size() < kFirstShown) first_.push_back(rel.empty() ? top_ : dosBelow(top_, rel));
}

std::vector<std::string> RemovedNames::first() const {
  std::lock_guard lock(mutex_);
  return first_;
}

Foreseen dryRunCounts(const std::string& archive, const std::string& deletes, const std::string& dests,
                      bool removes, std::shared_ptr<tavrozip::Archive> opened) {
  Foreseen f;
  JobCounts& c = f.counts;
  const dos::HostPath zip = dos::toHost(archive);
  const dos::HostPath target = dos::toHost(dests);
  if (!zip.ok || !target.ok) return f;
  const auto unzip = planUnzip(zip.path, target.path, std::move(opened));
  if (!unzip) return f;
  const dos::HostPath top = dos::toHost(deletes);
  const bool tree = removes && !deletes.empty() && top.ok && lookAt(top.path).exists;
  const auto held = tree ? heldTree(archive, deletes, dests, unzip->archive) : std::nullopt;
  const std::vector<std::string> mounts = tree ? mountsAt(realPath(lookAt(top.path))) : std::vector<std::string>();
  // Kept folders the removal takes after all, with what they hold; by path
  // below the destination.
  PathSet gone;
  bool whole = tree && !held;  // the Delete First folder goes with everything in it
  bool destGone = false;       // the destination goes, or a folder on the way to it
  if (held) {
    RemovedNames removed(deletes);
    std::mutex goneMutex;
    dos::UniqueFd fd(::open(top.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The parent read where it may be, else only looked at, as the removal does.
    dos::UniqueFd parent(fd ? ::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (fd && !parent) parent.reset(::openat(fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (fd && parent && ::fstat(fd.get(), &st) == 0 && !held->keepsFolder(parent.get(), fd.get(), st, true)) {
      whole = true;
    } else if (fd) {
      dos::StayRules rules = held->rules(removed, true);
      // What holds a mount is not removed, nor told.
      if (!mounts.empty())
        rules.gone = [&](std::string_view rel) {
          if (!holdsMount(mounts, rel)) removed.add(rel);
        };
      rules.kept = [&](std::string_view rel, int parentFd, int dirFd, const struct stat& dirSt) {
        if (held->keepsFolder(parentFd, dirFd, dirSt, true)) return true;
        const std::string& dest = held->destination;
        std::lock_guard lock(goneMutex);
        if (dest.empty()) gone.insert(rel);
        else if (rel.size() > dest.size() && rel.starts_with(dest) && rel[dest.size()] == '/')
          gone.insert(rel.substr(dest.size() + 1));
        else destGone = true;
        return false;
      };
      dos::askStayRule(fd.get(), rules);
      c.removed = removed.count();
      c.firstRemoved = removed.first();
      // The folder itself stays, mounted on or not.
      f.someLeft = std::any_of(mounts.begin(), mounts.end(), [](const std::string& m) { return !m.empty(); });
    }
  }
  if (whole) {
    // The folder itself goes last, and not when something is mounted in it.
    f.someLeft = !mounts.empty();
    c.removed = f.someLeft ? 0 : 1;
    c.firstRemoved = f.someLeft ? std::vector<std::string>() : std::vector<std::string>{deletes};
  }
  // A tree removed whole takes every file with it; a destination inside
  // the removed tree starts empty.
  const bool emptied = destGone || (whole && below(lookAt(top.path).resolved, lookAt(target.path).resolved));
  tallyFiles(*unzip, target.path, dests, emptied, gone, c);
  return f;
}

}  // namespace jobs
