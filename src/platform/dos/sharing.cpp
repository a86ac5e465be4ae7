#include "platform/dos/sharing.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace dos {

namespace {

constexpr const char* kDefaultAclName = "system.posix_acl_default";

bool hasDefaultAcl(const std::string& folderPath) {
  return ::getxattr(folderPath.c_str(), kDefaultAclName, nullptr, 0) > 0;
}

std::string folderOf(const std::string& filePath) {
  const std::size_t slash = filePath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : filePath.substr(0, slash);
}

bool changedByUsAlone(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// A link, and a folder holding it, that no other user may replace.
bool trustedLink(const struct stat& link, const std::string& folder) {
  struct stat st {};
  return changedByUsAlone(link.st_uid) && ::stat(folder.c_str(), &st) == 0 && othersMayChange(st).empty();
}

std::string userName(uid_t uid) {
  const struct passwd* pw = ::getpwuid(uid);
  return pw ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

std::string groupName(gid_t gid) {
  const struct group* gr = ::getgrgid(gid);
  return gr ? std::string(gr->gr_name) : "gid " + std::to_string(gid);
}

// Why others may change path or a folder above it; empty when none may.
std::string changeableOnTheWay(std::string path) {
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path + " cannot be read: " + std::strerror(errno);
    if (const std::string who = othersMayChange(st, Sticky::Guards); !who.empty()) return path + " is " + who;
    std::string above = folderOf(path);
    if (above == path) return {};  // the root, or "." of a relative path
    path = std::move(above);
  }
}

constexpr int kMaxLinks = 8;

// Where a relative link target leads from the link's folder, named as a
// report would: the ".." that climb out of that folder climb its real path
// (as the kernel does), so no "prog/../lab" is shown. What lies past them
// stays as written, links and all.
std::string besideLink(const std::string& folder, std::string target) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return folder + "/" + target;
  std::string base = real;
  std::free(real);
  for (;;) {
    if (target.rfind("./", 0) == 0) {
      target.erase(0, 2);
    } else if (target.rfind("../", 0) == 0) {
      base = folderOf(base);
      target.erase(0, 3);
    } else if (target.rfind('/', 0) == 0) {
      target.erase(0, 1);
    } else {
      break;
    }
  }
  return base == "/" ? "/" + target : base + "/" + target;
}

bool inGroup(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (n > 0 && ::getgroups(n, groups.data()) != n) return false;
  for (gid_t g : groups)
    if (g == gid) return true;
  return false;
}

}  // namespace

mode_t sharedMode(const FolderAccess& folder, mode_t created, std::optional<mode_t> previous) {
  // The default ACL's mask is in the group bits: it decided, not the umask
  // and not this rule.
  const bool groupShares = !folder.defaultAcl;
  if (previous) {
    mode_t m = *previous & 07777;
    const bool ownerWrites = m & S_IWUSR;
    const bool groupReads = m & S_IRGRP;
    if (groupShares && (folder.mode & S_IWGRP) && ownerWrites && groupReads) m |= S_IWGRP;
    return m;
  }
  mode_t m = created & 07777;
  if (groupShares && (folder.mode & (S_IWGRP | S_ISGID))) m |= S_IRGRP | S_IWGRP;
  return m & ~static_cast<mode_t>(S_IWOTH);
}

Result<FolderAccess> folderAccess(const std::string& folderPath) {
  struct stat st {};
  if (::stat(folderPath.c_str(), &st) != 0) return fail("Cannot read folder " + folderPath, errno);
  return FolderAccess{st.st_mode & 07777, st.st_gid, hasDefaultAcl(folderPath)};
}

Result<FolderAccess> folderAccess(int dirFd) {
  struct stat st {};
  if (::fstat(dirFd, &st) != 0) return fail("Cannot read folder", errno);
  return FolderAccess{st.st_mode & 07777, st.st_gid, ::fgetxattr(dirFd, kDefaultAclName, nullptr, 0) > 0};
}

Result<void> shareInFolder(int fd, const std::string& filePath, std::optional<mode_t> previousMode) {
  const Result<FolderAccess> folder = folderAccess(folderOf(filePath));
  if (!folder) return folder.error();
  return shareInFolder(fd, *folder, previousMode);
}

Result<void> shareInFolder(int fd, const FolderAccess& folder, std::optional<mode_t> previousMode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("Cannot read file", errno);
  // A new file of a group-writable folder belongs to the folder's group,
  // which a setgid folder gives it anyway; a user outside it keeps their own.
  if (!previousMode && (folder.mode & S_IWGRP) && st.st_gid != folder.gid &&
      ::fchown(fd, static_cast<uid_t>(-1), folder.gid) != 0 && errno != EPERM)
    return fail("Cannot change the group of a file", errno);
  const mode_t want = sharedMode(folder, st.st_mode, previousMode);
  if ((st.st_mode & 07777) != want && ::fchmod(fd, want) != 0) return fail("Cannot change the mode of a file", errno);
  return {};
}

std::string othersMayChange(const struct stat& st, Sticky sticky) {
  if (!changedByUsAlone(st.st_uid)) return "owned by " + userName(st.st_uid);
  if (sticky == Sticky::Guards && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return {};
  if (st.st_mode & S_IWOTH) return "writable by everyone";
  if (st.st_mode & S_IWGRP) return "writable by its group " + groupName(st.st_gid);
  return {};
}

Result<void> trustedProgram(const std::string& hostPath) {
  std::string why = changeableOnTheWay(hostPath);
  if (why.empty()) {
    // The folders a link on the way leads through count as well.
    char* real = ::realpath(hostPath.c_str(), nullptr);
    if (!real) why = hostPath + " cannot be read: " + std::strerror(errno);
    else if (hostPath != real) why = changeableOnTheWay(real);
    std::free(real);
  }
  if (why.empty()) return {};
  return fail("Refusing to run " + hostPath + ": " + why, EPERM);
}

Result<std::string> trustedFile(const std::string& hostPath) {
  std::string path = hostPath;
  for (int hop = 0;; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // Only a file yet to be made here, never one a link points to.
      if (errno == ENOENT && hop == 0) return path;
      return fail("Cannot open file " + path, errno);
    }
    if (S_ISREG(st.st_mode)) return path;
    const std::string folder = folderOf(path);
    if (!S_ISLNK(st.st_mode) || hop == kMaxLinks || !trustedLink(st, folder))
      return fail("Cannot open file " + path, S_ISLNK(st.st_mode) ? EPERM : EINVAL);
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return fail("Cannot open file " + path, errno);
    target.resize(static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : besideLink(folder, target);
  }
}

std::string withWhere(const std::string& text, const std::string& hostPath) {
  std::string out = text + " (" + hostPath;
  // The nearest folder there is: a file that is not there lies in none.
  std::string folder = folderOf(hostPath);
  struct stat st {};
  while (::stat(folder.c_str(), &st) != 0 && folder != "/" && folder != ".") folder = folderOf(folder);
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_IWGRP) && !inGroup(st.st_gid))
    out += "; " + folder + " is writable by the group " + groupName(st.st_gid) + ", which you are not in";
  return out + ")";
}

std::string wholeText(const std::exception& e) {
  const auto* detailed = dynamic_cast<const DetailedError*>(&e);
  return detailed ? detailed->whole : std::string(e.what());
}

}  // namespace dos
