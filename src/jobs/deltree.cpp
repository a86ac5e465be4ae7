#include "jobs/deltree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"

namespace jobs {

namespace {

struct Walk {
  dev_t device = 0;
  std::uint64_t mount = 0;  // 0: the kernel does not tell
  bool leftSomething = false;
};

// The mount a folder belongs to; a bind mount shares the device number.
std::uint64_t mountOf(int fd) {
  struct statx stx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0) return 0;
  return (stx.stx_mask & STATX_MNT_ID) ? stx.stx_mnt_id : 0;
}

// Adds the owner's write and search bits so entries can be unlinked by a
// user that is not root, as clearing the read-only attribute would.
bool makeWritable(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  mode_t want = st.st_mode | S_IRWXU;
  if ((st.st_mode & 07777) == (want & 07777)) return false;
  return fchmod(fd, want & 07777) == 0;
}

bool makeWritableAt(int parent, const char* name) {
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
  mode_t want = st.st_mode | S_IRWXU;
  if ((st.st_mode & 07777) == (want & 07777)) return false;
  return fchmodat(parent, name, want & 07777, 0) == 0;
}

void clearDir(int fd, Walk& walk);

// Removes the directory entry name of parent, which is (or was) a folder.
void removeSubdir(int parent, const char* name, Walk& walk) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && makeWritableAt(parent, name))
    fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    if (errno == ENOTDIR || errno == ELOOP) {
      // Replaced by a file or a link meanwhile: remove that entry itself.
      if (unlinkat(parent, name, 0) != 0 && errno != ENOENT) walk.leftSomething = true;
      return;
    }
    walk.leftSomething = true;
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != walk.device || (walk.mount && mountOf(fd) != walk.mount)) {
    // Something mounted here: its contents are not ours to remove.
    close(fd);
    walk.leftSomething = true;
    return;
  }
  clearDir(fd, walk);
  close(fd);
  if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return;
  if ((errno == EACCES || errno == EPERM) && makeWritable(parent) &&
      (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT))
    return;
  walk.leftSomething = true;
}

struct Entry {
  std::string name;
  unsigned char type;
};

void clearDir(int fd, Walk& walk) {
  int listFd = dup(fd);
  if (listFd < 0) {
    walk.leftSomething = true;
    return;
  }
  DIR* dir = fdopendir(listFd);
  if (!dir) {
    close(listFd);
    walk.leftSomething = true;
    return;
  }
  // Read the whole listing first: removing entries while the stream is
  // open may make it skip or repeat names.
  std::vector<Entry> entries;
  while (dirent* e = readdir(dir)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    entries.push_back({n, e->d_type});
  }
  closedir(dir);

  bool triedWritable = false;
  for (const Entry& e : entries) {
    const char* name = e.name.c_str();
    bool isDir = e.type == DT_DIR;
    if (e.type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) walk.leftSomething = true;
        continue;
      }
      isDir = S_ISDIR(st.st_mode);
    }
    if (!isDir) {
      if (unlinkat(fd, name, 0) == 0 || errno == ENOENT) continue;
      if (errno == EISDIR) {
        isDir = true;
      } else if ((errno == EACCES || errno == EPERM) && !triedWritable) {
        triedWritable = true;
        if (makeWritable(fd) && (unlinkat(fd, name, 0) == 0 || errno == ENOENT)) continue;
        walk.leftSomething = true;
        continue;
      } else {
        walk.leftSomething = true;
        continue;
      }
    }
    removeSubdir(fd, name, walk);
  }
}

bool isDriveLetterOnly(const std::string& path) {
  return path.size() == 2 && path[1] == ':' &&
         ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

// The parent of a full DOS path such as D:\WORK\old: D:\WORK, or D:\.
std::string parentDos(const std::string& dosPath) {
  auto pos = dosPath.rfind('\\');
  if (pos == std::string::npos) return dosPath;
  std::string parent = dosPath.substr(0, pos);
  if (parent.size() == 2 && parent[1] == ':') parent += '\\';
  return parent;
}

std::function<void()>& raceHook() {
  static std::function<void()> hook;
  return hook;
}

// Opens the real path folder from "/" one component at a time; -1 when a
// component is missing (errno ENOENT) or is not a folder any more.
int openReal(const std::string& real) {
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = 1;
  while (fd >= 0 && at < real.size()) {
    std::size_t end = real.find('/', at);
    if (end == std::string::npos) end = real.size();
    std::string part = real.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    // The path has no links: meeting one means the tree changed under us.
    int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int saved = errno;
    close(fd);
    errno = saved;
    fd = next;
  }
  return fd;
}

// Removes the checked target; false when something was left.
bool removeTree(const Folder& top, const std::vector<FolderId>& refused) {
  int parent = openReal(top.parent);
  if (parent < 0) return errno == ENOENT;
  const char* name = top.name.c_str();
  struct stat lst;
  if (fstatat(parent, name, &lst, AT_SYMLINK_NOFOLLOW) != 0) {
    bool gone = errno == ENOENT;
    close(parent);
    return gone;
  }
  if (!S_ISDIR(lst.st_mode)) {
    // A link (or file) standing for the folder goes as itself.
    bool ok = unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    close(parent);
    return ok;
  }
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && makeWritableAt(parent, name))
    fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    close(parent);
    return false;
  }
  // Only the very folder that was checked goes, and never a protected one.
  FolderId id{st.st_dev, st.st_ino};
  if (!top.isDir || !(id == top.id) || std::find(refused.begin(), refused.end(), id) != refused.end()) {
    close(fd);
    close(parent);
    return false;
  }
  Walk walk;
  walk.device = st.st_dev;
  walk.mount = mountOf(fd);
  clearDir(fd, walk);
  close(fd);
  // Top's parent is not ours: its permissions stay as they are.
  if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) walk.leftSomething = true;
  close(parent);
  return !walk.leftSomething;
}

}  // namespace

void deltree(const std::string& path, catalogue::Reporter& reporter) {
  deltree(path, reporter, keepFor(""));
}

void deltree(const std::string& path, catalogue::Reporter& reporter, const std::string& homeFolder) {
  Keep keep = keepFor("");
  keep.homeFolder = homeFolder;
  deltree(path, reporter, keep);
}

void setDeltreeRaceHook(std::function<void()> hook) { raceHook() = std::move(hook); }

void deltree(const std::string& path, catalogue::Reporter& reporter, const Keep& keep) {
  if (path.empty()) return;

  // Mapped before the change of directory, so a relative path means what
  // it meant to the caller.
  dos::HostPath host = dos::toHost(path);
  Folder top;
  Guard guard = Guard::None;
  if (host.ok) {
    top = lookAt(host.path);
    guard = guardOf(top, keep);
    if (guard == Guard::System) {
      reporter.report(kSystemRefused);
      return;
    }
  }

  if (!dos::ChDir(path)) return;
  std::string current = dos::GetCurrentDir();
  if (current.size() == 3 || isDriveLetterOnly(path)) {
    reporter.report(kRootRefused);
    return;
  }
  if (!host.ok) {
    host = dos::toHost(current);
    if (!host.ok) return;
    top = lookAt(host.path);
    guard = guardOf(top, keep);
  }
  if (guard != Guard::None) {
    reporter.report(refusalText(guard));
    return;
  }

  // Step out first: the folder must not be the working directory while it goes.
  dos::ChDir(parentDos(current));

  if (raceHook()) raceHook()();
  if (!removeTree(top, guardedIds(keep))) {
    std::string text = kSomeLeft;
    text.replace(text.find("%s"), 2, path);
    reporter.report(dos::cutShort(text));
  }
}

}  // namespace jobs
