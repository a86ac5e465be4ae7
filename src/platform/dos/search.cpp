// Directory search, attributes, folders and free space.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace dos {

// Answers DOS-style file calls from a POSIX file system: each call resolves its path to a host
// path, then works on it with ordinary system calls and reports a DOS code, a bool or -1. A search
// reads the whole folder up front into the list held here, and later steps only move an index
// through it, so files created or deleted meanwhile do not disturb it. DOS attributes come from
// the mode bits, a leading dot and an extended attribute, merged in one place for searches and
// single lookups alike. Folder creation has a dry run sharing its walk, and free space is either a
// drive's set capacity less its files or the host's own figure.
struct SearchRec::State {
  struct Entry {
    std::string name;
    int attr;
    std::int64_t size;
    std::int64_t time;
    bool special;  // a FIFO, a device or a socket: no ordinary file
  };
  std::vector<Entry> entries;
  std::size_t next = 0;
};

namespace {

// The "0xNN" text form; -1 when absent or unreadable.
int readDosAttrib(const std::string& hostPath) {
  // One byte is held back for the terminator. A stored value of more than 63 bytes makes the call
  // fail and so reads as absent.
  char buf[64];
  ssize_t n = ::lgetxattr(hostPath.c_str(), kAttribXattr, buf, sizeof buf - 1);
  if (n <= 0) return -1;
  buf[n] = 0;
  char* end = nullptr;
  long v = std::strtol(buf, &end, 16);
  if (end == buf) return -1;
  // Base 16 takes the "0x" prefix, so "0x22" gives 34; only the low byte is kept, which keeps a
  // result clear of the -1 that means absent.
  return static_cast<int>(v & 0xFF);
}

bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool entryMatchesMask(int attr, int mask) {
  // Hidden, system and directory entries need their bit in the mask.
  int special = attr & (faHidden | faSysFile | faDirectory | faVolumeID);
  // Read-only and archive never exclude an entry. A hidden folder searched with faDirectory alone
  // still has faHidden left over and is dropped; a mask of 0 leaves plain files.
  return (special & ~mask) == 0;
}

// Needs an entry at next: callers check that first, as nothing here does.
void fill(SearchRec& rec) {
  auto& e = rec.state->entries[rec.state->next++];
  rec.Name = e.name;
  rec.Attr = e.attr;
  rec.Size = e.size;
  rec.Time = e.time;
}

}  // namespace

namespace detail {

int hostAttributes(const std::string& hostPath, std::string_view name, const struct stat& st) {
  int attr = 0;
  bool dir = S_ISDIR(st.st_mode);
  bool link = S_ISLNK(st.st_mode);
  if (dir) attr |= faDirectory;
  // Only the owner's write bit counts, and a link's own mode says nothing about its target, so a
  // link is never read-only.
  if (!link && !(st.st_mode & S_IWUSR)) attr |= faReadOnly;
  if (!name.empty() && name.front() == '.') attr |= faHidden;
  int x = link ? -1 : readDosAttrib(hostPath);
  if (x >= 0) {
    // Stored read-only and directory bits are ignored, since the mode and file type decide those.
    // A stored value can add hidden but cannot take it from a dot name.
    attr |= x & (faHidden | faSysFile | faArchive);
  } else if (!dir) {
    attr |= faArchive;
  }
  return attr;
}

std::int64_t bytesUnder(const std::string& hostFolder) {
  std::int64_t total = 0;
  // Folders still to visit wait on this stack instead of in recursion, so a deep tree costs no
  // call depth. A folder that cannot be opened counts as nothing.
  std::vector<std::string> stack{hostFolder};
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      struct stat st;
      // Links are neither followed nor counted, so a link back up the tree cannot make the walk
      // endless.
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode)) total += st.st_size;
      else if (S_ISDIR(st.st_mode)) stack.push_back(dir + "/" + e->d_name);
    }
    ::closedir(d);
  }
  return total;
}

}  // namespace detail

int FindFirst(std::string_view pattern, int attrMask, SearchRec& rec) {
  rec.state = std::make_shared<SearchRec::State>();
  std::string dirPart = ExtractFilePath(pattern);
  std::string mask = ExtractFileName(pattern);
  if (!pattern.empty() && pattern.front() == '/') {
    auto slash = pattern.rfind('/');
    dirPart = std::string(pattern.substr(0, slash + 1));
    mask = std::string(pattern.substr(slash + 1));
  }
  if (mask.empty()) return errNoMoreFiles;
  detail::Resolved dir = detail::resolve(dirPart.empty() ? std::string_view(".") : std::string_view(dirPart));
  if (!dir.ok) return errPathNotFound;
  std::string host = dir.host();
  DIR* d = ::opendir(host.c_str());
  if (!d) return errno == ENOENT || errno == ENOTDIR ? errPathNotFound : errAccessDenied;
  auto& out = rec.state->entries;
  bool atRoot = dir.components.empty();
  // The dot entries are added by hand with no attribute but faDirectory; through hostAttributes
  // their leading dot would make them hidden. A root has none, as on DOS.
  if (!atRoot && (attrMask & faDirectory)) {
    for (const char* dot : {".", ".."}) {
      struct stat st;
      if (matchesMask(dot, mask) && ::stat((host + "/" + dot).c_str(), &st) == 0)
        out.push_back({dot, faDirectory, 0, static_cast<std::int64_t>(st.st_mtime), false});
    }
  }
  bool literal = !hasWildcard(mask);
  int literalMatches = 0;
  int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string shown = shownName(name);
    // A literal name matches its exact spelling on disk or, ignoring case, its shown form;
    // wildcards see only the shown form.
    if (literal ? !(name == mask || equalsNoCase(shown, mask)) : !matchesMask(shown, mask)) continue;
    // Counted before the attribute test, so a twin the mask would hide still makes the name
    // ambiguous: with "README" and "Readme" on disk, "readme" counts 2 if both are shown under
    // names equal but for case.
    ++literalMatches;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    int attr = detail::hostAttributes(host + "/" + e->d_name, name, st);
    if (!entryMatchesMask(attr, attrMask)) continue;
    const bool special = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode);
    out.push_back({std::move(shown), attr, static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtime), special});
  }
  ::closedir(d);
  // A name spelt several ways on disk names nothing.
  if (literal && literalMatches > 1) out.clear();
  if (out.empty()) return errNoMoreFiles;
  fill(rec);
  return 0;
}

// A record that was closed, or whose search found nothing, simply reports the end.
int FindNext(SearchRec& rec) {
  if (!rec.state || rec.state->next >= rec.state->entries.size()) return errNoMoreFiles;
  fill(rec);
  return 0;
}

void FindClose(SearchRec& rec) { rec.state.reset(); }

// The zero mask leaves out hidden, system and directory entries. One match that is no device, FIFO
// or socket is enough, and a link counts even when its target is gone.
bool FileExists(std::string_view pattern) {
  SearchRec rec;
  bool found = false;
  if (FindFirst(pattern, 0, rec) == 0)
    for (const auto& e : rec.state->entries) found = found || !e.special;
  FindClose(rec);
  return found;
}

bool DirectoryExists(std::string_view path) {
  std::string p(path);
  // The backslash of "c:\" or of a lone "\" is the root itself and stays; "c:\games\" becomes
  // "c:\games".
  if (p.size() > 1 && p.back() == '\\' && !(p.size() == 3 && p[1] == ':')) p.pop_back();
  detail::Resolved r = detail::resolve(p);
  if (!r.ok) return false;
  struct stat st;
  return ::stat(r.host().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int FileGetAttr(std::string_view path) {
  detail::Resolved r = detail::resolve(path);
  if (!r.ok) return -1;
  std::string host = r.host();
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return -1;
  return detail::hostAttributes(host, r.components.empty() ? "" : r.components.back(), st);
}

int FileSetAttr(std::string_view path, int attr) {
  detail::Resolved r = detail::resolve(path);
  if (!r.ok) return errFileNotFound;
  std::string host = r.host();
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return detail::dosError(errno);
  if (S_ISLNK(st.st_mode)) return 0;  // a link has no attributes of its own
  mode_t mode = st.st_mode & 07777;
  // Read-only clears write for everyone, while lifting it gives back the owner's alone: 0664
  // becomes 0444, then 0644.
  mode_t want = (attr & faReadOnly) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  if (want != mode && ::chmod(host.c_str(), want) != 0) return detail::dosError(errno);
  bool dir = S_ISDIR(st.st_mode);
  int bits = attr & (faHidden | faSysFile | faArchive);
  int current = readDosAttrib(host);
  // What hostAttributes reports when nothing is stored: archive for a file, none for a folder.
  int implied = dir ? 0 : faArchive;
  // Only write the attribute when it says something the name and mode do not.
  if (current < 0 && bits == implied) return 0;
  if (current >= 0 && (current & (faHidden | faSysFile | faArchive)) == bits) return 0;
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", bits | (attr & faReadOnly) | (dir ? faDirectory : 0));
  if (::lsetxattr(host.c_str(), kAttribXattr, text, std::strlen(text), 0) != 0) {
    // Without user attributes, hidden and system cannot be kept.
    if (errno == ENOTSUP || errno == EPERM) return 0;
    return detail::dosError(errno);
  }
  return 0;
}

bool RemoveDir(std::string_view path) {
  detail::Resolved r = detail::resolve(path);
  if (!r.ok || r.components.empty()) return false;
  std::string host = r.host();
  // As on DOS, the working directory cannot be removed.
  char buf[4096];
  // Both paths have their links resolved, so another spelling of the working directory is
  // recognised too. If either lookup fails, rmdir alone decides.
  if (::getcwd(buf, sizeof buf)) {
    char real[PATH_MAX];
    if (::realpath(host.c_str(), real) && std::strcmp(real, buf) == 0) return false;
  }
  return ::rmdir(host.c_str()) == 0;
}

bool DeleteFile(std::string_view path) {
  detail::Resolved r = detail::resolve(path);
  if (!r.ok) return false;
  std::string host = r.host();
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::unlink(host.c_str()) != 0) return false;
  // The size was read before the unlink. Only regular files give space back, matching what
  // bytesUnder counts.
  if (S_ISREG(st.st_mode)) releaseSpace(host, st.st_size);
  return true;
}

InOutError::InOutError(int c, const std::string& path) : code(c) {
  const char* why = c == errPathNotFound || c == errFileNotFound ? "path not found"
                    : c == errAccessDenied                       ? "access denied"
                    : c == errDiskFull                           ? "disk full"
                                                                 : "input/output failure";
  text = "I/O error " + std::to_string(c);
  if (!path.empty()) text += " creating " + path + " (" + why + ")";
}

namespace {

// The folders of path made one by one, or (make false) only looked at up to
// the first missing one; the DOS error that stops it, or 0.
int forceDirectories(const std::string& p, bool make) {
  detail::Resolved r = detail::resolve(p);
  if (!r.ok) return errPathNotFound;
  std::string cur = r.root;
  for (auto& c : r.components) {
    const std::string parent = cur;
    if (cur.back() != '/') cur += '/';
    cur += c;
    struct stat st;
    if (::stat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return errAccessDenied;
      continue;
    }
    // The first missing folder settles the dry run: if its parent can be written and entered, the
    // rest could be made inside it.
    if (!make) return ::access(parent.c_str(), W_OK | X_OK) == 0 ? 0 : detail::dosError(errno);
    // EEXIST is accepted because another process may create the folder between the stat and this
    // call.
    if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return detail::dosError(errno);
  }
  return 0;
}

// Without its trailing backslash; empty when too short to make.
std::string folderToMake(std::string_view path) {
  std::string p(path);
  if (!p.empty() && p.back() == '\\') p.pop_back();
  // "c:\" shrinks to "c:", which is a drive and needs no making.
  return p.size() < 3 ? std::string() : p;
}

}  // namespace

void ForceDirectories(std::string_view path) {
  const std::string p = folderToMake(path);
  if (p.empty()) return;
  if (int rc = forceDirectories(p, true)) throw InOutError(rc, p);
}

// Returns the error ForceDirectories would throw for the same obstacle, but creates nothing.
std::optional<InOutError> ForceDirectoriesRefusal(std::string_view path) {
  const std::string p = folderToMake(path);
  if (p.empty()) return std::nullopt;
  if (int rc = forceDirectories(p, false)) return InOutError(rc, p);
  return std::nullopt;
}

std::int64_t DiskFree(int driveNumber) {
  // 0 is the current drive, 1 is a, 3 is c; 27 would give the character after z and is refused
  // below.
  char letter = driveNumber == 0 ? currentDrive() : static_cast<char>('a' + driveNumber - 1);
  if (letter < 'a' || letter > 'z' || !driveUsable(letter)) return -1;
  auto d = drive(letter);
  if (!d) return -1;
  if (d->capacity) {
    // Usage is measured afresh on each call by walking the drive's folder, and the result is
    // passed on to refreshSpace. Files beyond the capacity give 0, not a negative number, which
    // would look like the -1 of failure.
    std::int64_t used = detail::bytesUnder(d->folder);
    detail::refreshSpace(letter, used);
    std::int64_t free = *d->capacity - used;
    return free < 0 ? 0 : free;
  }
  struct statvfs vfs;
  if (::statvfs(d->folder.c_str(), &vfs) != 0) return -1;
  // f_bavail counts blocks open to ordinary users, in units of f_frsize; both are widened before
  // multiplying so a large disk does not overflow.
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

}  // namespace dos
