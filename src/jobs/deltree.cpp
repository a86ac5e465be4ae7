#include "jobs/deltree.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "jobs/treewalk.h"
#include "platform/dos/dos.h"

namespace jobs {

namespace {

// Folders whose removal would wreck the host, whatever the settings say.
constexpr std::string_view kSystemFolders[] = {
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/proc",
    "/root", "/run", "/sbin", "/sys", "/usr", "/var",
};

std::string joinHost(const std::string& head, const std::string& tail) {
  if (tail.empty()) return head;
  if (head.empty() || head.back() == '/') return head + tail;
  return head + "/" + tail;
}

// realpath for a path that may not exist yet: the longest existing prefix
// is resolved and the rest appended as written.
std::string resolveHost(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string head = path;
  while (head.size() > 1 && head.back() == '/') head.pop_back();
  std::string tail;
  for (;;) {
    char buf[PATH_MAX];
    if (realpath(head.c_str(), buf)) return joinHost(buf, tail);
    if (head == "/") return path;
    auto pos = head.rfind('/');
    std::string last = head.substr(pos + 1);
    tail = tail.empty() ? last : last + "/" + tail;
    head = pos == 0 ? std::string("/") : head.substr(0, pos);
  }
}

bool sameOrInside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  if (folder == "/") return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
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

struct Identity {
  dev_t dev;
  ino_t ino;
  bool operator==(const Identity&) const = default;
};

// What is about to go: a folder's real parent path and its last name, looked
// at once; the checks and the removal both use this and nothing else.
struct Target {
  std::string parent;    // real path, no symbolic links
  std::string name;      // last component as given
  std::string resolved;  // the real path of the whole, through a last link
  bool exists = false;
  bool isDir = false;    // a folder, not a link to one
  Identity id{};
};

Target lookAt(const std::string& hostPath) {
  std::string path = hostPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  Target t;
  auto pos = path.rfind('/');
  t.name = path.substr(pos + 1);
  t.parent = resolveHost(pos == 0 ? std::string("/") : path.substr(0, pos));
  std::string joined = joinHost(t.parent, t.name);
  struct stat st;
  if (lstat(joined.c_str(), &st) == 0) {
    t.exists = true;
    t.isDir = S_ISDIR(st.st_mode);
    t.id = {st.st_dev, st.st_ino};
  }
  t.resolved = t.exists && !t.isDir ? resolveHost(joined) : joined;
  return t;
}

std::vector<Identity> identitiesOf(const std::vector<std::string>& folders) {
  std::vector<Identity> ids;
  for (const std::string& f : folders) {
    struct stat st;
    if (!f.empty() && stat(f.c_str(), &st) == 0) ids.push_back({st.st_dev, st.st_ino});
  }
  return ids;
}

std::vector<std::string> protectedFolders(const std::string& homeFolder) {
  std::vector<std::string> folders(std::begin(kSystemFolders), std::end(kSystemFolders));
  if (!homeFolder.empty() && homeFolder[0] == '/') folders.push_back(homeFolder);
  return folders;
}

std::vector<std::string> driveFolders() {
  std::vector<std::string> folders;
  for (const dos::Drive& d : dos::drives()) folders.push_back(resolveHost(d.folder));
  return folders;
}

bool holds(const std::vector<Identity>& ids, const Identity& id) {
  for (const Identity& i : ids)
    if (i == id) return true;
  return false;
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
bool removeTree(const Target& top, const std::vector<Identity>& refused) {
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
  int fd = openFolderAt(parent, name);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    close(parent);
    return false;
  }
  // Only the very folder that was checked goes, and never a protected one.
  Identity id{st.st_dev, st.st_ino};
  if (!top.isDir || !(id == top.id) || holds(refused, id)) {
    close(fd);
    close(parent);
    return false;
  }
  bool emptied = emptyFolder(fd);
  close(fd);
  // Top's parent is not ours: its permissions stay as they are.
  bool removed = unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
  close(parent);
  return emptied && removed;
}

// The report refusing top, or null when it may go.
const char* systemRefusal(const Target& top, const std::string& homeFolder,
                          const std::vector<Identity>& protectedIds) {
  if (isProtectedHostFolder(top.resolved, homeFolder)) return kSystemRefused;
  // A folder holding the home folder takes it along; "/" is refused as a root.
  if (!homeFolder.empty() && homeFolder[0] == '/' && top.resolved != "/" &&
      sameOrInside(resolveHost(homeFolder), top.resolved))
    return kSystemRefused;
  // A bind mount of a protected folder has another path but the same inode.
  if (top.isDir && holds(protectedIds, top.id)) return kSystemRefused;
  return nullptr;
}

// A drive's folder, reached through any letter, is that drive's root.
const char* rootRefusal(const Target& top, const std::vector<std::string>& drives,
                        const std::vector<Identity>& driveIds) {
  if (top.resolved == "/") return kRootRefused;
  for (const std::string& folder : drives) {
    // Every path lies under "/" (z:), so only its own folder counts there.
    if (folder == top.resolved || (folder != "/" && sameOrInside(folder, top.resolved)))
      return kRootRefused;
  }
  if (top.isDir && holds(driveIds, top.id)) return kRootRefused;
  return nullptr;
}

}  // namespace

std::string userHomeFolder() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_dir)
    return {};
  return result->pw_dir;
}

bool isProtectedHostFolder(const std::string& hostPath, const std::string& homeFolder) {
  std::string resolved = resolveHost(hostPath);
  for (std::string_view folder : kSystemFolders) {
    std::string literal(folder);
    if (sameOrInside(resolved, literal)) return true;
    std::string real = resolveHost(literal);
    if (real != "/" && sameOrInside(resolved, real)) return true;
  }
  if (!homeFolder.empty() && homeFolder[0] == '/') {
    if (resolved == resolveHost(homeFolder)) return true;
  }
  return false;
}

void deltree(const std::string& path, catalogue::Reporter& reporter) {
  deltree(path, reporter, userHomeFolder());
}

void setDeltreeRaceHook(std::function<void()> hook) { raceHook() = std::move(hook); }

void deltree(const std::string& path, catalogue::Reporter& reporter, const std::string& homeFolder) {
  if (path.empty()) return;

  const std::vector<std::string> protectedPaths = protectedFolders(homeFolder);
  const std::vector<Identity> protectedIds = identitiesOf(protectedPaths);

  // Mapped before the change of directory, so a relative path means what
  // it meant to the caller.
  dos::HostPath host = dos::toHost(path);
  Target top;
  if (host.ok) {
    top = lookAt(host.path);
    if (const char* refusal = systemRefusal(top, homeFolder, protectedIds)) {
      reporter.report(refusal);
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
    if (const char* refusal = systemRefusal(top, homeFolder, protectedIds)) {
      reporter.report(refusal);
      return;
    }
  }
  const std::vector<std::string> drives = driveFolders();
  const std::vector<Identity> driveIds = identitiesOf(drives);
  if (const char* refusal = rootRefusal(top, drives, driveIds)) {
    reporter.report(refusal);
    return;
  }

  // Step out first: the folder must not be the working directory while it goes.
  dos::ChDir(parentDos(current));

  if (raceHook()) raceHook()();
  std::vector<Identity> refused = protectedIds;
  refused.insert(refused.end(), driveIds.begin(), driveIds.end());
  if (!removeTree(top, refused)) {
    std::string text = kSomeLeft;
    text.replace(text.find("%s"), 2, path);
    reporter.report(dos::cutShort(text));
  }
}

}  // namespace jobs
