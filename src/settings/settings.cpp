#include "settings/settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/sharing.h"
#include "platform/dos/uniquefd.h"
#include "settings/profile.h"

// Several PCs share tavro.ini. Every change is a read-modify-write under an
// exclusive fcntl lock on the file itself (network file systems honour those),
// and the new text replaces the file by rename, so a reader only ever sees a
// whole old or a whole new file. The lock stays on the old file until the
// rename is done; a process that was waiting on it then finds that the path
// names another file and starts again on that one.

namespace settings {

namespace {

// Waits for a lock on the whole file. A file system without locks still
// gets its reads and writes: the rename keeps each file whole.
bool lockWhole(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  for (;;) {
    if (::fcntl(fd, F_SETLKW, &fl) == 0) return true;
    if (errno == EINTR) continue;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
  }
}

// True when path still names the file open on fd.
bool stillNamed(int fd, const std::string& path, struct stat& st) {
  struct stat now;
  if (::fstat(fd, &st) != 0 || ::stat(path.c_str(), &now) != 0) return false;
  return st.st_dev == now.st_dev && st.st_ino == now.st_ino;
}

// The whole file, with room behind it for a write's edits: a write needs
// about as much memory as the file, however large.
bool readAll(int fd, std::string& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  out.clear();
  out.reserve(expected + profile::kEditRoom);
  out.resize(expected);
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  // A file that grew since the stat (one without a lock's respect).
  char buf[16384];
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    got += static_cast<std::size_t>(n);
  }
}

bool writeAll(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Errors that mean "this file system or this user cannot keep that": the
// copy goes on without it, as with an owner that cannot be kept.
bool tolerable(int err) { return err == EPERM || err == EACCES || err == ENOTSUP || err == EOPNOTSUPP; }

bool copyXattrs(int from, int to) {
  ssize_t len = ::flistxattr(from, nullptr, 0);
  if (len < 0) return tolerable(errno);
  if (len == 0) return true;
  std::vector<char> names(static_cast<std::size_t>(len));
  len = ::flistxattr(from, names.data(), names.size());
  if (len < 0) return tolerable(errno) || errno == ERANGE;
  std::vector<char> value;
  for (ssize_t i = 0; i < len;) {
    const char* name = names.data() + i;
    std::size_t nameLen = std::char_traits<char>::length(name);
    i += static_cast<ssize_t>(nameLen) + 1;
    ssize_t vlen = ::fgetxattr(from, name, nullptr, 0);
    if (vlen < 0) {
      if (tolerable(errno) || errno == ENODATA) continue;
      return false;
    }
    value.resize(static_cast<std::size_t>(vlen));
    vlen = ::fgetxattr(from, name, value.data(), value.size());
    if (vlen < 0) {
      if (tolerable(errno) || errno == ENODATA || errno == ERANGE) continue;
      return false;
    }
    if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(vlen), 0) != 0 && !tolerable(errno))
      return false;
  }
  return true;
}

bool isRegular(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file of a rewrite: "." + name + ".tavro-" + six characters,
// a name no other program's file beside a linked target would have.
std::string tempPrefix(const std::string& target) { return "." + baseOf(target) + ".tavro-"; }
std::string tempPattern(const std::string& target) { return folderOf(target) + "/" + tempPrefix(target) + "XXXXXX"; }

// Temporary files left by a writer that died before its rename. Only the
// holder of the lock on the current file writes one, so under that lock every
// other one is stale.
void removeStaleTemps(const std::string& target) {
  std::string dir = folderOf(target);
  std::string prefix = tempPrefix(target);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix)
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Writes text into a new file beside target with the old file's mode, owner
// and extended attributes, and renames it over target. The caller holds the
// lock on the old file (old).
bool replaceFile(const std::string& target, int oldFd, const struct stat& old, const std::string& text) {
  std::string dir = folderOf(target);
  std::string tmp = tempPattern(target);
  dos::UniqueFd t(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!t) return false;
  const int tfd = t.get();
  bool ok = writeAll(tfd, text) && copyXattrs(oldFd, tfd);
  if (ok) {
    struct stat st;
    ok = ::fstat(tfd, &st) == 0;
    if (ok && (st.st_uid != old.st_uid || st.st_gid != old.st_gid)) {
      if (::fchown(tfd, old.st_uid, old.st_gid) != 0) {
        if (errno != EPERM) {
          ok = false;
        } else if (::fchown(tfd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) {
          ok = false;
        }
      }
    }
  }
  ok = ok && dos::shareInFolder(tfd, tmp, old.st_mode).ok();
  ok = ok && ::fsync(tfd) == 0;
  // Closing reports the last deferred write error on some file systems.
  ok = t.close() == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable; the file's content already is.
  dos::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) ::fsync(d.get());
  return true;
}

// A tavro.ini that is a symbolic link is updated where the link points, so
// the link itself survives the rename.
std::string resolveTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out(real);
  std::free(real);
  return out;
}

std::string hostFolderOfExecutable() {
  std::string exe = dos::executablePath();
  std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

}  // namespace

std::string ProgramFolder() { return dos::cutShort(dos::programFolderDos()); }

SettingsFile::SettingsFile()
    : path_(hostFolderOfExecutable() + "tavro.ini"), dosPath_(dos::cutShort(ProgramFolder() + "tavro.ini")) {}

SettingsFile::SettingsFile(std::string hostPath)
    : path_(std::move(hostPath)), dosPath_(dos::cutShort(dos::toDos(path_))) {}

std::string SettingsFile::readText() const {
  std::string target = resolveTarget(path_);
  for (;;) {
    // Not blocking on a FIFO, not following a link left dangling.
    dos::UniqueFd f(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!f) return {};
    const int fd = f.get();
    if (!isRegular(fd)) return {};
    if (!lockWhole(fd, F_RDLCK)) return {};
    struct stat st;
    if (!stillNamed(fd, target, st)) {
      // Replaced meanwhile, or removed: look again.
      struct stat probe;
      if (::stat(target.c_str(), &probe) != 0) return {};
      continue;
    }
    std::string text;
    if (!readAll(fd, text)) return {};
    return text;
  }
}

void SettingsFile::update(const std::function<bool(profile::Document&)>& change) {
  std::string target = resolveTarget(path_);
  for (;;) {
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    dos::UniqueFd f(::open(target.c_str(), flags));
    const bool created = !f && errno == ENOENT;
    if (created) f.reset(::open(target.c_str(), flags | O_CREAT | O_EXCL, 0666));
    if (!f && errno == EEXIST) continue;  // made by another writer meanwhile
    if (!f) throw WriteError("Unable to write to " + dosPath_);
    const int fd = f.get();
    if (!isRegular(fd)) throw WriteError("Unable to write to " + dosPath_);
    // Everyone who may write the folder may write the file we begin there.
    if (created && !dos::shareInFolder(fd, target, std::nullopt))
      throw WriteError("Unable to write to " + dosPath_);
    if (!lockWhole(fd, F_WRLCK)) throw WriteError("Unable to write to " + dosPath_);
    struct stat st;
    if (!stillNamed(fd, target, st)) continue;
    std::string text;
    if (!readAll(fd, text)) throw WriteError("Unable to write to " + dosPath_);
    profile::Document doc(std::move(text));
    if (!change(doc)) return;
    removeStaleTemps(target);
    if (!replaceFile(target, fd, st, doc.text())) throw WriteError("Unable to write to " + dosPath_);
    return;  // closing f releases the lock, after the rename
  }
}

std::string SettingsFile::ReadValue(const std::string& section, const std::string& key) const {
  return profile::Document(readText()).value(section, key);
}

void SettingsFile::WriteValue(const std::string& section, const std::string& key, const std::string& value) {
  update([&](profile::Document& doc) { return doc.set(section, key, value); });
}

std::vector<std::pair<std::string, std::string>> SettingsFile::ReadSectionPairs(const std::string& section) const {
  return profile::Document(readText()).pairs(section);
}

void SettingsFile::ClearSection(const std::string& section) {
  update([&](profile::Document& doc) { return doc.clearSection(section); });
}

void SettingsFile::ReplaceSection(const std::string& section,
                                  const std::vector<std::pair<std::string, std::string>>& entries) {
  update([&](profile::Document& doc) { return doc.replaceSection(section, entries); });
}

}  // namespace settings
