#include "tools/zip/newfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <regex>

#include "platform/dos/uniquefd.h"

namespace tavrozip {

namespace {

constexpr int kTempTries = 8;
// How old a temporary link must be before a sweep takes it for a leftover.
constexpr std::time_t kStaleLinkSeconds = 60;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Does `name` in dirFd still lead to the file open as fd?
bool nameIsFile(int dirFd, const std::string& name, int fd) {
  struct stat byName, byFd;
  return ::fstatat(dirFd, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byFd) == 0 &&
         sameFile(byName, byFd);
}

// Linking a descriptor to a name: directly where the kernel allows it
// (newer kernels do for a file one opened oneself; older ones only with a
// privilege), else through its /proc name, which costs a path walk.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int linkDescriptor(int fd, int dirFd, const std::string& name) {
  static std::atomic<bool> direct{true};
  if (direct.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
    direct.store(false, std::memory_order_relaxed);
  }
  return ::linkat(AT_FDCWD, procPath(fd).c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

bool canLinkDescriptors() {
  static const bool yes = ::access("/proc/self/fd", X_OK) == 0;
  return yes;
}

}  // namespace

int renameNoReplace(int dirFd, const std::string& from, const std::string& to) {
  if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails the same way.
  if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) return errno;
  ::unlinkat(dirFd, from.c_str(), 0);
  return 0;
}

// Random, so nobody can plant a link under it in advance; no process id,
// which another PC sharing the folder may have too.
std::string tempName(const char* ext) {
  // Drawn from the system a few dozen at a time: a refresh replacing every
  // file names as many temporary files.
  thread_local std::uint64_t pool[32];
  thread_local unsigned left = 0;
  if (left == 0 && ::getrandom(pool, sizeof pool, 0) == sizeof pool) left = std::size(pool);
  std::uint64_t r = 0;
  if (left > 0) {
    r = pool[--left];
  } else {
    static std::atomic<std::uint64_t> counter{0};
    r = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (++counter * 0x9e3779b97f4a7c15ull);
  }
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(r));
  return std::string(".tvz") + tag + ext;
}

// Earlier versions put a process id before the random part.
bool isTempName(const std::string& name) {
  static const std::regex pattern(R"(\.tvz([0-9]+-)?[0-9a-f]{16}\.(tmp|lnk))");
  return name.size() < 64 && name.rfind(".tvz", 0) == 0 && std::regex_match(name, pattern);
}

int NewFile::create(int dirFd, const std::string& hostPath, int perm) {
  hostPath_ = hostPath;
  temp_.clear();
  if (canLinkDescriptors()) {
    int rc = f_.openUnnamed(dirFd, hostPath, perm);
    if (rc != dos::errNotSupported) return rc;
  }
  for (int tries = 0; tries < kTempTries; ++tries) {
    std::string name = tempName(".tmp");
    int rc = f_.openAt(dirFd, name, hostPath, dos::File::Mode::CreateNew, perm);
    if (rc == dos::errFileExists) continue;
    if (rc != 0) return rc;
    // A sweeper may have taken the lock between create and lock and removed
    // the name: then start again under another.
    if (::flock(f_.fd(), LOCK_EX) == 0 && nameIsFile(dirFd, name, f_.fd())) {
      temp_ = name;
      return 0;
    }
    f_.close();
  }
  return dos::errFileExists;
}

namespace {

dos::Error placeFailed(int err) { return dos::fail(std::string("cannot put the file in place: ") + std::strerror(err), err); }

dos::Error writeFailed(bool diskFull) { return diskFull ? dos::fail("disk full", ENOSPC) : dos::fail("write error", EIO); }

}  // namespace

dos::Result<void> NewFile::finish(int dirFd, const std::string& leaf, bool replace, Over over) {
  if (temp_.empty()) {
    // Most names are new: one link, and nothing to replace.
    if (!replace || over == Over::Unseen) {
      const int linked = linkDescriptor(f_.fd(), dirFd, leaf);
      if (linked == 0) return closeNamed(dirFd, leaf);
      if (linked != EEXIST || !replace) return placeFailed(linked);
    }
    if (auto named = nameTemporarily(dirFd); !named) return named;
  } else if (!replace) {
    const int r = renameNoReplace(dirFd, temp_, leaf);
    if (r != 0) return placeFailed(r);
    temp_.clear();
    return closeNamed(dirFd, leaf);
  }
  // Closing a second descriptor runs the file system's flush, which reports
  // what did not reach the disk; the first keeps the lock that marks the
  // temporary name alive until the rename.
  {
    dos::UniqueFd copy(::dup(f_.fd()));
    if (!copy) return placeFailed(errno);
    if (copy.close() != 0) return writeFailed(errno == ENOSPC || errno == EDQUOT);
  }
  // The replaced file's size matters only where bytes are counted.
  struct stat old;
  const bool hadFile = f_.countsSpace() && ::fstatat(dirFd, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(old.st_mode);
  if (over != Over::Exchange || !exchange(dirFd, leaf)) {
    if (::renameat(dirFd, temp_.c_str(), dirFd, leaf.c_str()) != 0) return placeFailed(errno);
  }
  temp_.clear();
  // The replaced file's bytes no longer count on a diskette stand-in.
  if (hadFile) dos::releaseSpace(hostPath_, old.st_size);
  // Checked above: what is left to fail here is said, and the file stays.
  if (int rc = f_.close(); rc != 0) return writeFailed(rc == dos::errDiskFull);
  return {};
}

// Swaps the finished file under its temporary name with the file under
// `leaf`, then removes the old one. False, with nothing changed, where that
// cannot be done: then a rename does it.
bool NewFile::exchange(int dirFd, const std::string& leaf) {
  if (::renameat2(dirFd, temp_.c_str(), dirFd, leaf.c_str(), RENAME_EXCHANGE) != 0) return false;
  if (::unlinkat(dirFd, temp_.c_str(), 0) == 0) return true;
  // Not a file any more (a folder took the name meanwhile): it goes back,
  // and the rename fails on it as it would have.
  return ::renameat2(dirFd, temp_.c_str(), dirFd, leaf.c_str(), RENAME_EXCHANGE) != 0;
}

// A name that was nobody's: a close that fails takes it back with the data.
dos::Result<void> NewFile::closeNamed(int dirFd, const std::string& leaf) {
  const int rc = f_.close();
  if (rc == 0) return {};
  ::unlinkat(dirFd, leaf.c_str(), 0);
  return writeFailed(rc == dos::errDiskFull);
}

// A rename is the only way over an existing name in one step, and it needs
// a name to start from: given now, under the lock, for a moment.
dos::Result<void> NewFile::nameTemporarily(int dirFd) {
  if (::flock(f_.fd(), LOCK_EX) != 0) return placeFailed(errno);
  for (int tries = 0; tries < kTempTries; ++tries) {
    std::string name = tempName(".tmp");
    const int linked = linkDescriptor(f_.fd(), dirFd, name);
    if (linked == 0) {
      temp_ = name;
      return {};
    }
    if (linked != EEXIST) return placeFailed(linked);
  }
  return placeFailed(EEXIST);
}

void NewFile::discard(int dirFd) {
  if (!f_.isOpen()) return;
  std::int64_t size = f_.size();
  if (!temp_.empty() && nameIsFile(dirFd, temp_, f_.fd())) ::unlinkat(dirFd, temp_.c_str(), 0);
  temp_.clear();
  f_.close();
  if (size > 0) dos::releaseSpace(hostPath_, size);
}

void sweepStaleTemps(int dirFd, const std::string& hostFolder) {
  int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* d = ::fdopendir(listFd);
  if (!d) {
    ::close(listFd);
    return;
  }
  const std::time_t now = std::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!isTempName(name)) continue;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".lnk") == 0) {
      // A link cannot be locked, and a live writer holds its temporary one
      // only for a moment: one that has stood for a while was left by a
      // killed run. Removing a link never follows it.
      struct stat st;
      if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
          st.st_mtime + kStaleLinkSeconds < now)
        ::unlinkat(dirFd, name.c_str(), 0);
      continue;
    }
    // Never through a link, never waiting for a live writer.
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        nameIsFile(dirFd, name, fd) && ::unlinkat(dirFd, name.c_str(), 0) == 0)
      dos::releaseSpace(hostFolder + "/" + name, st.st_size);
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace tavrozip
