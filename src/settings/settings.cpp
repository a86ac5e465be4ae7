#include "settings/settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <random>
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

// The settings file's folder, open once, and the file's name in it. Every
// step of a read or a write goes through the folder's descriptor, so a
// folder on the way swapped for a link meanwhile is never followed.
struct Place {
  dos::UniqueFd dir;
  std::string name;
};

// Where the file that path names lies, by dos::trustedFile's rule: a link
// that someone else may change is not followed. Nothing when it cannot be had.
std::optional<Place> placeOf(const std::string& path) {
  const dos::Result<std::string> file = dos::trustedFile(path);
  if (!file) return std::nullopt;
  const std::size_t slash = file->rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file->substr(0, slash);
  Place place{dos::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
              slash == std::string::npos ? *file : file->substr(slash + 1)};
  if (!place.dir) return std::nullopt;
  return place;
}

// True when the name still names the file open on fd.
bool stillNamed(int fd, const Place& place, struct stat& st) {
  struct stat now;
  if (::fstat(fd, &st) != 0 || ::fstatat(place.dir.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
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

// The temporary file of a rewrite: "." + name + ".tavro-" + six characters,
// a name no other program's file beside a linked target would have.
constexpr std::size_t kTempTail = 6;
std::string tempPrefix(const std::string& name) { return "." + name + ".tavro-"; }

// Temporary files left by a writer that died before its rename. Only the
// holder of the lock on the current file writes one, so under that lock every
// other one is stale.
void removeStaleTemps(const Place& place) {
  const std::string prefix = tempPrefix(place.name);
  const int fd = ::fcntl(place.dir.get(), F_DUPFD_CLOEXEC, 0);
  DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) ::close(fd);
    return;
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() == prefix.size() + kTempTail && name.substr(0, prefix.size()) == prefix)
      ::unlinkat(place.dir.get(), e->d_name, 0);
  }
  ::closedir(d);
}

// A new file of a name of its own beside the target, readable by us alone
// until it gets the old file's mode.
dos::UniqueFd newTemp(const Place& place, std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = tempPrefix(place.name);
    for (std::size_t i = 0; i < kTempTail; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    dos::UniqueFd t(::openat(place.dir.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (t || errno != EEXIST) return t;
  }
  return dos::UniqueFd();
}

// Writes text into a new file beside the target with the old file's mode,
// owner and extended attributes, and renames it over the target. The caller
// holds the lock on the old file (old).
bool replaceFile(const Place& place, int oldFd, const struct stat& old, const std::string& text) {
  std::string tmp;
  dos::UniqueFd t = newTemp(place, tmp);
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
  if (ok) {
    const dos::Result<dos::FolderAccess> folder = dos::folderAccess(place.dir.get());
    ok = folder && dos::shareInFolder(tfd, *folder, old.st_mode).ok();
  }
  ok = ok && ::fsync(tfd) == 0;
  // Closing reports the last deferred write error on some file systems.
  ok = t.close() == 0 && ok;
  ok = ok && ::renameat(place.dir.get(), tmp.c_str(), place.dir.get(), place.name.c_str()) == 0;
  if (!ok) {
    ::unlinkat(place.dir.get(), tmp.c_str(), 0);
    return false;
  }
  // Make the rename itself durable; the file's content already is.
  ::fsync(place.dir.get());
  return true;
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
  const std::optional<Place> place = placeOf(path_);
  if (!place) return {};
  for (;;) {
    // Not blocking on a FIFO, not following a link put there meanwhile.
    dos::UniqueFd f(::openat(place->dir.get(), place->name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!f) return {};
    const int fd = f.get();
    if (!isRegular(fd)) return {};
    if (!lockWhole(fd, F_RDLCK)) return {};
    struct stat st;
    if (!stillNamed(fd, *place, st)) {
      // Replaced meanwhile, or removed: look again.
      struct stat probe;
      if (::fstatat(place->dir.get(), place->name.c_str(), &probe, AT_SYMLINK_NOFOLLOW) != 0) return {};
      continue;
    }
    std::string text;
    if (!readAll(fd, text)) return {};
    return text;
  }
}

void SettingsFile::update(const std::function<bool(profile::Document&)>& change) {
  const std::optional<Place> place = placeOf(path_);
  if (!place) cannotWrite();
  const int dir = place->dir.get();
  const char* name = place->name.c_str();
  for (;;) {
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    dos::UniqueFd f(::openat(dir, name, flags));
    const bool created = !f && errno == ENOENT;
    if (created) f.reset(::openat(dir, name, flags | O_CREAT | O_EXCL, 0666));
    if (!f && errno == EEXIST) continue;  // made by another writer meanwhile
    if (!f) cannotWrite();
    const int fd = f.get();
    if (!isRegular(fd)) cannotWrite();
    // Everyone who may write the folder may write the file we begin there.
    if (created) {
      const dos::Result<dos::FolderAccess> folder = dos::folderAccess(dir);
      if (!folder || !dos::shareInFolder(fd, *folder, std::nullopt)) cannotWrite();
    }
    if (!lockWhole(fd, F_WRLCK)) cannotWrite();
    struct stat st;
    if (!stillNamed(fd, *place, st)) continue;
    std::string text;
    if (!readAll(fd, text)) cannotWrite();
    profile::Document doc(std::move(text));
    if (!change(doc)) return;
    removeStaleTemps(*place);
    if (!replaceFile(*place, fd, st, doc.text())) cannotWrite();
    return;  // closing f releases the lock, after the rename
  }
}

void SettingsFile::cannotWrite() const {
  // Where a link led, that file; else the name as it stands.
  const dos::Result<std::string> file = dos::trustedFile(path_);
  const std::string text = "Unable to write to " + dosPath_;
  throw WriteError(text, dos::withWhere(text, file ? *file : path_));
}

bool SettingsFile::othersMayWrite() const {
  const std::optional<Place> place = placeOf(path_);
  if (!place) return true;
  struct stat st;
  if (::fstat(place->dir.get(), &st) != 0 || !dos::othersMayChange(st).empty()) return true;
  return ::fstatat(place->dir.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !dos::othersMayChange(st).empty();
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
