/*
 * Turns file specs into a list of archive sources plus warnings. Each spec is resolved to a base
 * folder and a mask, then handled in three passes: the folder tree is read into a flat list,
 * missing file details are filled in on several cores, and the list is filtered one entry at a
 * time in its original order. The sets of paths and names already taken outlive a single spec, so
 * overlapping specs share them and the earlier one wins.
 */
#include "tools/zip/zipcollect.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "platform/dos/dos.h"
#include "platform/dos/workers.h"
#include "tools/zip/cmdline.h"

namespace tavrozip {

namespace {

// What the folder walk found, in the order the entries go into the archive.
// A file's details are looked up afterwards, on every core.
struct Found {
  enum class Kind { File, Folder, Unreadable } kind = Kind::File;
  std::string host, rel, name;  // rel: its folder, relative, ending in '/'
  // Holds real details only when statted is true; otherwise it is all zeros.
  struct stat st {};
  bool statted = false;
};

// lstat of every file not looked up yet: one path walk each, on all cores.
void statAll(std::vector<Found>& found) {
  // Work goes out in runs of 256: 600 entries make (600 + 255) / 256 = 3 tasks, the last covering
  // 512 to 599. No two tasks share an index, so the entries need no lock.
  constexpr std::size_t kRun = 256;
  dos::forEachTask((found.size() + kRun - 1) / kRun, [&](std::size_t run) {
    for (std::size_t i = run * kRun; i < std::min(found.size(), (run + 1) * kRun); ++i) {
      Found& f = found[i];
      if (f.kind == Found::Kind::File && !f.statted)
        f.statted = ::fstatat(AT_FDCWD, f.host.c_str(), &f.st, AT_SYMLINK_NOFOLLOW) == 0;
    }
  });
}

class Collector {
 public:
  Collector(const CollectOptions& o, Collected& out) : o_(o), out_(out) {
    struct stat st;
    // stat follows links, so for an excluded path that is a link this identity is its target's;
    // the link itself is caught by the path comparison in take().
    if (!o.exclude.empty() && ::stat(o.exclude.c_str(), &st) == 0) {
      excludeKnown_ = true;
      excludeDev_ = st.st_dev;
      excludeIno_ = st.st_ino;
    }
  }

  void add(const std::string& filespec) {
    std::size_t cut = namePartStart(filespec);
    std::string dirPart = filespec.substr(0, cut);
    std::string mask = filespec.substr(cut);
    std::string base;
    std::string err;
    if (!hasWildcards(filespec) && !mask.empty()) {
      auto host = toHostPath(filespec, &err);
      if (!host) {
        out_.warnings.push_back(err);
        return;
      }
      // lstat leaves a link to a folder as a link, so it is stored rather than walked.
      struct stat st;
      if (::lstat(host->c_str(), &st) != 0) {
        out_.warnings.push_back("no file matches " + filespec);
        return;
      }
      if (S_ISDIR(st.st_mode)) {
        // A folder named alone means everything in it.
        base = *host;
        mask = "*.*";
      } else {
        // "/a/b.txt" gives base "/a" and mask "b.txt"; for "/b.txt" the part before the slash is
        // empty, hence the special case. When recursing, this mask applies in subfolders too.
        auto slash = host->rfind('/');
        base = slash == 0 ? "/" : host->substr(0, slash);
        mask = host->substr(slash + 1);
      }
    } else {
      if (mask.empty()) mask = "*.*";
      auto host = dirPart.empty() ? std::optional<std::string>(currentHostDir()) : toHostPath(dirPart, &err);
      if (!host) {
        out_.warnings.push_back(err);
        return;
      }
      base = *host;
    }
    std::size_t before = out_.sources.size();
    if (!walk(base, "", mask, 0) || out_.sources.size() == before)
      out_.warnings.push_back("no file matches " + filespec);
  }

 private:
  bool walk(const std::string& dir, const std::string& rel, const std::string& mask, int depth) {
    std::vector<Found> found;
    const bool opened = gather(dir, rel, mask, depth, found);
    statAll(found);
    for (Found& f : found) take(f);
    return opened;
  }

  // Reads the folders, the files of each sorted by name before its
  // subfolders, and looks up only what the walk itself needs: folders, and
  // names the folder does not type.
  bool gather(const std::string& dir, const std::string& rel, const std::string& mask, int depth,
              std::vector<Found>& found) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      // An unreadable top folder is reported by add() through the false result instead.
      if (depth > 0) found.push_back({Found::Kind::Unreadable, dir, rel, {}, {}, false});
      return false;
    }
    std::string prefix = dir == "/" ? "/" : dir + "/";
    struct Item {
      std::string name;
      bool dir;
      struct stat st;
      bool statted;
    };
    std::vector<Item> items;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      Item it{name, e->d_type == DT_DIR, {}, false};
      // A name that vanished since it was read is dropped silently. Not following links also keeps
      // the walk from looping through a link to a parent folder.
      if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
        // Relative to the open folder: one name to look up, not the whole path.
        if (::fstatat(::dirfd(d), name.c_str(), &it.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        it.dir = S_ISDIR(it.st.st_mode);
        it.statted = true;
      }
      items.push_back(std::move(it));
    }
    ::closedir(d);
    // readdir promises no order; this one is by byte value, so "B" comes before "a".
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });

    for (Item& it : items)
      if (!it.dir && dos::matchesMask(it.name, mask))
        found.push_back({Found::Kind::File, prefix + it.name, rel, it.name, it.st, it.statted});
    if (!o_.recurse) return true;
    // Subfolders are entered whatever the mask says, and each is listed ahead of its contents.
    for (Item& it : items) {
      if (!it.dir) continue;
      found.push_back({Found::Kind::Folder, prefix + it.name, rel, it.name, it.st, true});
      gather(prefix + it.name, rel + it.name + "/", mask, depth + 1, found);
    }
    return true;
  }

  // One entry found, in the archive's order.
  void take(const Found& f) {
    if (f.kind == Found::Kind::Unreadable) {
      out_.warnings.push_back("cannot read folder " + f.host);
      return;
    }
    if (f.kind == Found::Kind::Folder) {
      std::string sub = f.rel + f.name + "/";
      // The trailing slash keeps folder "x/" distinct from a file "x" in names_.
      if (o_.paths && names_.insert(sub).second) {
        ZipSource s;
        s.kind = ZipSource::Kind::Directory;
        s.hostPath = f.host;
        s.name = sub;
        s.mode = f.st.st_mode;
        s.mtime = f.st.st_mtime;
        out_.sources.push_back(std::move(s));
      }
      return;
    }
    // Gone, or a folder now, since the folder was read.
    if (!f.statted || S_ISDIR(f.st.st_mode)) return;
    const std::string& host = f.host;
    // Device and inode match the excluded file under any path, hard links included.
    if (excludeKnown_ && f.st.st_dev == excludeDev_ && f.st.st_ino == excludeIno_) return;
    if (host == o_.exclude) return;
    if (!S_ISREG(f.st.st_mode) && !S_ISLNK(f.st.st_mode)) {
      out_.warnings.push_back(host + " is not a regular file, skipped");
      return;
    }
    // A file reached again through another spec is passed over without a warning, unlike a name
    // clash.
    if (!seenPaths_.insert(host).second) return;
    ZipSource s;
    s.hostPath = host;
    // Without paths, "a/x" and "b/x" both become "x", and the second is refused below.
    s.name = o_.paths ? f.rel + f.name : f.name;
    s.mode = f.st.st_mode;
    s.size = S_ISREG(f.st.st_mode) ? f.st.st_size : 0;
    s.mtime = f.st.st_mtime;
    if (S_ISLNK(f.st.st_mode)) {
      s.kind = ZipSource::Kind::Symlink;
      std::string target(4096, '\0');
      ssize_t n = ::readlink(host.c_str(), target.data(), target.size());
      if (n < 0) {
        out_.warnings.push_back(host + ": cannot read the link, skipped");
        return;
      }
      // readlink adds no terminator, so its result alone gives the length.
      target.resize(static_cast<std::size_t>(n));
      s.linkTarget = target;
      s.size = n;
    }
    if (!names_.insert(s.name).second) {
      out_.warnings.push_back(host + ": the name " + s.name + " is taken already, skipped");
      return;
    }
    out_.sources.push_back(std::move(s));
  }

  const CollectOptions& o_;
  Collected& out_;
  bool excludeKnown_ = false;
  dev_t excludeDev_ = 0;
  ino_t excludeIno_ = 0;
  std::unordered_set<std::string> seenPaths_, names_;
};

}  // namespace

Collected collectSources(const std::vector<std::string>& filespecs, const CollectOptions& options) {
  Collected out;
  Collector c(options, out);
  for (const auto& s : filespecs) c.add(s);
  return out;
}

}  // namespace tavrozip
