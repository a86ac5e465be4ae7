#include "jobs/protect.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/dos/dos.h"
#include "platform/proc/process.h"
#include "settings/settings.h"

namespace jobs {

namespace {

// Trees whose removal, or that of anything in them, would wreck the host,
// whatever the settings say.
constexpr std::string_view kSystemTrees[] = {
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32",
    "/proc", "/run", "/sbin", "/sys", "/usr", "/var",
};
// Inside them, the folders that hold users' own files: temporary files that
// outlive a boot, and the mount points of removable drives. They themselves
// stay; what they hold is ordinary.
constexpr std::string_view kOrdinaryInside[] = {"/var/tmp", "/run/media"};
// root's home folder, kept like the user's own whoever runs the removal.
constexpr std::string_view kRootHome = "/root";
// The Debian package's shared folder of tavro.ini and ribbo.bat.
constexpr std::string_view kPackageFolder = "/var/lib/tavro";

std::string joinHost(const std::string& head, const std::string& tail) {
  if (tail.empty()) return head;
  if (head.empty() || head.back() == '/') return head + tail;
  return head + "/" + tail;
}

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// The home folders: kept themselves, with what holds them.
std::vector<std::string> homeFolders(const std::string& homeFolder) {
  std::vector<std::string> folders{std::string(kRootHome)};
  if (isAbsolute(homeFolder)) folders.push_back(homeFolder);
  return folders;
}

// Every folder kept as itself: the system trees, the folders inside them
// that hold users' files, and the home folders.
std::vector<std::string> systemFolders(const Keep& keep) {
  std::vector<std::string> folders(std::begin(kSystemTrees), std::end(kSystemTrees));
  folders.insert(folders.end(), std::begin(kOrdinaryInside), std::end(kOrdinaryInside));
  for (std::string& home : homeFolders(keep.homeFolder)) folders.push_back(std::move(home));
  return folders;
}

// Tavro's own folders as real host paths.
std::vector<std::string> tavroFolders(const Keep& keep) {
  std::vector<std::string> folders;
  for (const std::string* dos : {&keep.programFolder, &keep.sources}) {
    if (dos->empty()) continue;
    dos::HostPath host = dos::toHost(*dos);
    if (host.ok) folders.push_back(resolveHost(host.path));
  }
  for (const std::string& own : keep.ownFolders)
    if (isAbsolute(own)) folders.push_back(resolveHost(own));
  return folders;
}

// Inside a system tree and not inside one of the folders there that hold
// users' files; each both as written and through its links (/lib is
// /usr/lib on most hosts).
bool inSystemTree(const std::string& resolved) {
  auto under = [&resolved](std::string_view folder, bool strictly) {
    const std::string literal(folder);
    const std::string real = resolveHost(literal);
    for (const std::string& f : {literal, real})
      if (f != "/" && sameOrInside(resolved, f) && !(strictly && resolved == f)) return true;
    return false;
  };
  for (std::string_view tree : kSystemTrees) {
    if (!under(tree, false)) continue;
    for (std::string_view open : kOrdinaryInside)
      if (under(open, true)) return false;
    return true;
  }
  return false;
}

std::vector<std::string> driveFolders() {
  std::vector<std::string> folders;
  for (const dos::Drive& d : dos::drives()) folders.push_back(resolveHost(d.folder));
  return folders;
}

std::vector<FolderId> identitiesOf(const std::vector<std::string>& folders) {
  std::vector<FolderId> ids;
  for (const std::string& f : folders) {
    struct stat st;
    if (!f.empty() && stat(f.c_str(), &st) == 0) ids.push_back({st.st_dev, st.st_ino});
  }
  return ids;
}

bool holds(const std::vector<FolderId>& ids, const FolderId& id) {
  for (const FolderId& i : ids)
    if (i == id) return true;
  return false;
}

// Removing folder would take one of these along; "/" is left to the root rule.
bool holdsAny(const Folder& folder, const std::vector<std::string>& kept) {
  if (folder.resolved == "/") return false;
  for (const std::string& k : kept)
    if (sameOrInside(k, folder.resolved)) return true;
  return false;
}

bool isSystem(const Folder& folder, const Keep& keep) {
  if (isProtectedHostFolder(folder.resolved, keep.homeFolder)) return true;
  std::vector<std::string> homes;
  for (const std::string& home : homeFolders(keep.homeFolder)) homes.push_back(resolveHost(home));
  if (holdsAny(folder, homes)) return true;
  // A bind mount of a protected folder has another path but the same inode.
  return folder.isDir && holds(identitiesOf(systemFolders(keep)), folder.id);
}

bool isTavro(const Folder& folder, const Keep& keep) {
  const std::vector<std::string> kept = tavroFolders(keep);
  if (holdsAny(folder, kept)) return true;
  return folder.isDir && holds(identitiesOf(kept), folder.id);
}

bool isDriveRoot(const Folder& folder) {
  if (folder.resolved == "/") return true;
  const std::vector<std::string> drives = driveFolders();
  for (const std::string& d : drives) {
    // Every path lies under "/" (z:), so only its own folder counts there.
    if (d == folder.resolved || (d != "/" && sameOrInside(d, folder.resolved))) return true;
  }
  return folder.isDir && holds(identitiesOf(drives), folder.id);
}

bool isDriveLetterRoot(const std::string& dosPath) {
  if (dosPath.size() < 2 || dosPath.size() > 3 || dosPath[1] != ':') return false;
  const char letter = dosPath[0];
  if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) return false;
  return dosPath.size() == 2 || dosPath[2] == '\\';
}

std::optional<std::string>& homeOverride() {
  static std::optional<std::string> home;
  return home;
}

}  // namespace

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

const char* refusalText(Guard guard) {
  switch (guard) {
    case Guard::System: return kSystemRefused;
    case Guard::Root: return kRootRefused;
    case Guard::Tavro: return kTavroRefused;
    case Guard::None: break;
  }
  return nullptr;
}

std::string userHomeFolder() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_dir)
    return {};
  return result->pw_dir;
}

void overrideHomeFolder(std::optional<std::string> home) { homeOverride() = std::move(home); }

Keep keepFor(const std::string& sources) {
  Keep keep;
  keep.homeFolder = homeOverride() ? *homeOverride() : userHomeFolder();
  keep.programFolder = settings::ProgramFolder();
  keep.sources = sources;
  keep.ownFolders = {dos::ConfigFolder(), win::JobLockFolder(), std::string(kPackageFolder)};
  return keep;
}

Folder lookAt(const std::string& hostPath) {
  std::string path = hostPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  Folder f;
  auto pos = path.rfind('/');
  f.name = path.substr(pos + 1);
  f.parent = resolveHost(pos == 0 ? std::string("/") : path.substr(0, pos));
  std::string joined = joinHost(f.parent, f.name);
  struct stat st;
  if (lstat(joined.c_str(), &st) == 0) {
    f.exists = true;
    f.isDir = S_ISDIR(st.st_mode);
    f.id = {st.st_dev, st.st_ino};
  }
  f.resolved = f.exists && !f.isDir ? resolveHost(joined) : joined;
  return f;
}

Guard guardOf(const Folder& folder, const Keep& keep) {
  if (isSystem(folder, keep)) return Guard::System;
  if (isDriveRoot(folder)) return Guard::Root;
  if (isTavro(folder, keep)) return Guard::Tavro;
  return Guard::None;
}

Guard guardOfDos(const std::string& dosPath, const Keep& keep) {
  if (dosPath.empty()) return Guard::None;
  if (isDriveLetterRoot(dosPath)) return Guard::Root;
  dos::HostPath host = dos::toHost(dosPath);
  if (!host.ok) return Guard::None;
  return guardOf(lookAt(host.path), keep);
}

std::vector<FolderId> guardedIds(const Keep& keep) {
  std::vector<std::string> folders = systemFolders(keep);
  for (std::string& f : tavroFolders(keep)) folders.push_back(std::move(f));
  for (std::string& f : driveFolders()) folders.push_back(std::move(f));
  return identitiesOf(folders);
}

bool isProtectedHostFolder(const std::string& hostPath, const std::string& homeFolder) {
  const std::string resolved = resolveHost(hostPath);
  if (inSystemTree(resolved)) return true;
  for (const std::string& home : homeFolders(homeFolder))
    if (resolved == home || resolved == resolveHost(home)) return true;
  return false;
}

bool inWindowsFolder(std::string_view dosPath) {
  return (dosPath.size() >= 10 && dos::equalsNoCase(dosPath.substr(1, 9), ":\\windows")) ||
         (dosPath.size() >= 9 && dos::equalsNoCase(dosPath.substr(1, 8), ":windows"));
}

}  // namespace jobs
