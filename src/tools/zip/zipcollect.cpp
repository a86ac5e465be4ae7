#include "tools/zip/zipcollect.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "platform/dos/dos.h"
#include "tools/zip/cmdline.h"

namespace tavrozip {

namespace {

struct Item {
  std::string name;
  struct stat st;
};

class Collector {
 public:
  Collector(const CollectOptions& o, Collected& out) : o_(o), out_(out) {
    struct stat st;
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
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      if (depth > 0) out_.warnings.push_back("cannot read folder " + dir);
      return false;
    }
    std::string prefix = dir == "/" ? "/" : dir + "/";
    std::vector<Item> items;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      Item it{name, {}};
      // Relative to the open folder: one name to look up, not the whole path.
      if (::fstatat(::dirfd(d), name.c_str(), &it.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      items.push_back(std::move(it));
    }
    ::closedir(d);
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });

    for (const Item& it : items) {
      if (S_ISDIR(it.st.st_mode) || !dos::matchesMask(it.name, mask)) continue;
      std::string host = prefix + it.name;
      if (excludeKnown_ && it.st.st_dev == excludeDev_ && it.st.st_ino == excludeIno_) continue;
      if (host == o_.exclude) continue;
      if (!S_ISREG(it.st.st_mode) && !S_ISLNK(it.st.st_mode)) {
        out_.warnings.push_back(host + " is not a regular file, skipped");
        continue;
      }
      if (!seenPaths_.insert(host).second) continue;
      ZipSource s;
      s.hostPath = host;
      s.name = o_.paths ? rel + it.name : it.name;
      s.mode = it.st.st_mode;
      s.size = S_ISREG(it.st.st_mode) ? it.st.st_size : 0;
      s.mtime = it.st.st_mtime;
      if (S_ISLNK(it.st.st_mode)) {
        s.kind = ZipSource::Kind::Symlink;
        std::string target(4096, '\0');
        ssize_t n = ::readlink(host.c_str(), target.data(), target.size());
        if (n < 0) {
          out_.warnings.push_back(host + ": cannot read the link, skipped");
          continue;
        }
        target.resize(static_cast<std::size_t>(n));
        s.linkTarget = target;
        s.size = n;
      }
      if (!names_.insert(s.name).second) {
        out_.warnings.push_back(host + ": the name " + s.name + " is taken already, skipped");
        continue;
      }
      out_.sources.push_back(std::move(s));
    }
    if (!o_.recurse) return true;
    for (const Item& it : items) {
      if (!S_ISDIR(it.st.st_mode)) continue;
      std::string host = prefix + it.name;
      std::string sub = rel + it.name + "/";
      if (o_.paths && names_.insert(sub).second) {
        ZipSource s;
        s.kind = ZipSource::Kind::Directory;
        s.hostPath = host;
        s.name = sub;
        s.mode = it.st.st_mode;
        s.mtime = it.st.st_mtime;
        out_.sources.push_back(std::move(s));
      }
      walk(host, sub, mask, depth + 1);
    }
    return true;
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
