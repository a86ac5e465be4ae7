#include "jobs/deltree.h"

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
#include "platform/dos/treewalk.h"
#include "platform/dos/uniquefd.h"

namespace jobs {

namespace {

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

// Opens the real path folder from "/" one component at a time; none when a
// component is missing (errno ENOENT) or is not a folder any more.
dos::UniqueFd openReal(const std::string& real) {
  dos::UniqueFd fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::size_t at = 1;
  while (fd && at < real.size()) {
    std::size_t end = real.find('/', at);
    if (end == std::string::npos) end = real.size();
    std::string part = real.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    // The path has no links: meeting one means the tree changed under us.
    dos::UniqueFd next(openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int saved = errno;
    fd = std::move(next);
    errno = saved;
  }
  return fd;
}

// Removes the checked target, or under a stay rule what it does not keep;
// false when something was left.
bool removeTree(const Folder& top, const std::vector<FolderId>& refused, const dos::StayRules& given) {
  const dos::UniqueFd parent = openReal(top.parent);
  if (!parent) return errno == ENOENT;
  const char* name = top.name.c_str();
  struct stat lst;
  if (fstatat(parent.get(), name, &lst, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(lst.st_mode)) {
    // A link (or file) standing for the folder goes as itself.
    return unlinkat(parent.get(), name, 0) == 0 || errno == ENOENT;
  }
  dos::UniqueFd fd(dos::openFolderAt(parent.get(), name));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) return false;
  // Only the very folder that was checked goes, and never a protected one.
  FolderId id{st.st_dev, st.st_ino};
  if (!top.isDir || !(id == top.id) || std::find(refused.begin(), refused.end(), id) != refused.end()) return false;
  dos::StayRules rules = given;
  if (rules.stays && rules.kept) {
    // The parent as a folder one may read attributes of, where it may be read.
    const dos::UniqueFd readable(openat(parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rules.kept("", readable ? readable.get() : parent.get(), fd.get(), st)) rules.stays = nullptr;
  }
  bool emptied = dos::emptyFolder(fd.get(), rules);
  fd.reset();
  if (rules.stays) return emptied;
  // Top's parent is not ours: its permissions stay as they are.
  const bool removed = unlinkat(parent.get(), name, AT_REMOVEDIR) == 0 || errno == ENOENT;
  if (removed && given.stays && given.gone) given.gone("");
  return emptied && removed;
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
  deltree(path, reporter, keep, dos::StayRules{});
}

void deltree(const std::string& path, catalogue::Reporter& reporter, const Keep& keep, const dos::StayRules& rules) {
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
  if (!removeTree(top, guardedIds(keep), rules)) reporter.report(someLeftReport(path));
}

std::string someLeftReport(const std::string& path) {
  std::string text = kSomeLeft;
  text.replace(text.find("%s"), 2, path);
  return dos::cutShort(text);
}

}  // namespace jobs
