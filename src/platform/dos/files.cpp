// File services with the capacity of diskette stand-ins.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace dos {

namespace {

// Bytes on each capacity drive as this process sees them: counted once from
// disk, then kept up to date by our own writes.
struct Usage {
  std::atomic<std::int64_t> used{0};
  // Set after used, so a thread that sees true also finds the count in place.
  std::atomic<bool> known{false};
};
std::array<Usage, 26> gUsage;
// Serialises the first count, so two threads do not both walk the drive's folder.
std::mutex gUsageInit;

// Returns the counter of a drive with a capacity, or null for a drive without one, which callers
// treat as unlimited. The first call walks the drive's folder, so it can be slow; the flag is
// tested again under the lock because another thread may have finished the count meanwhile.
Usage* usageFor(char letter, std::int64_t& capacity) {
  if (letter < 'a' || letter > 'z') return nullptr;
  auto cap = detail::capacityOf(letter);
  if (!cap) return nullptr;
  capacity = *cap;
  Usage& u = gUsage[letter - 'a'];
  if (!u.known.load()) {
    std::lock_guard lock(gUsageInit);
    if (!u.known.load()) {
      auto d = drive(letter);
      u.used = d ? detail::bytesUnder(d->folder) : 0;
      u.known = true;
    }
  }
  return &u;
}

// Claims the bytes before they are written, so threads sharing a drive cannot together pass its
// capacity. With 900 of 1000 used, a claim for 200 fails and one for 100 succeeds. A failed
// exchange reloads cur, so the limit is tested again against the new count.
bool reserveOn(char letter, std::int64_t extra) {
  std::int64_t capacity = 0;
  Usage* u = usageFor(letter, capacity);
  if (!u || extra <= 0) return true;
  std::int64_t cur = u->used.load();
  while (true) {
    if (cur + extra > capacity) return false;
    if (u->used.compare_exchange_weak(cur, cur + extra)) return true;
  }
}

void releaseOn(char letter, std::int64_t bytes) {
  std::int64_t capacity = 0;
  Usage* u = usageFor(letter, capacity);
  if (u && bytes > 0) u->used -= bytes;
}

// A link at the name is replaced by a new file, never written through: on a
// folder others may write (a diskette, the scratch tree) it could lead to
// any file of the user's.
int createReplacingLink(int dirFd, const std::string& name, int flags, int perm) {
  for (int tries = 0; tries < 4; ++tries) {
    const int fd = ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW, perm);
    if (fd >= 0 || errno != ELOOP) return fd;
    struct stat st;
    // ELOOP can also come from links in the folders leading to the name, so the name is removed
    // after it is confirmed to be a link itself.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return -1;
    // ENOENT means someone else removed the link first, which serves just as well.
    if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
    // Only a file made here now: another link planted meanwhile starts over.
    const int made = ::openat(dirFd, name.c_str(), flags | O_EXCL | O_NOFOLLOW, perm);
    if (made >= 0 || errno != EEXIST) return made;
  }
  errno = ELOOP;
  return -1;
}

}  // namespace

namespace detail {
void refreshSpace(char letter, std::int64_t used) {
  if (letter < 'a' || letter > 'z') return;
  // Replaces the count instead of adjusting it, so no walk of the folder is needed afterwards.
  gUsage[letter - 'a'].used = used;
  gUsage[letter - 'a'].known = true;
}
}  // namespace detail

void releaseSpace(const std::string& hostPath, std::int64_t bytes) {
  releaseOn(detail::driveOfHost(hostPath), bytes);
}

File::~File() { close(); }

// The source gives up its descriptor, so one object closes it.
File::File(File&& o) noexcept : fd_(o.fd_), drive_(o.drive_), written_(o.written_) { o.fd_ = -1; }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    drive_ = o.drive_;
    written_ = o.written_;
    o.fd_ = -1;
  }
  return *this;
}

int File::open(const std::string& hostPath, Mode mode, int perm) {
  return openAt(AT_FDCWD, hostPath, hostPath, mode, perm);
}

// Opens name relative to dirFd, while hostPath serves to find the drive whose space is charged. A
// file already held is closed first. Returns 0 or a DOS error code.
int File::openAt(int dirFd, const std::string& name, const std::string& hostPath, Mode mode, int perm) {
  close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::Create: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Mode::ReadWrite: flags |= O_RDWR | O_CREAT; break;
    case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  drive_ = mode == Mode::Read ? 0 : detail::driveOfHost(hostPath);
  std::int64_t capacity = 0;
  // This must come before the open: the first call counts the files on disk, and the old content
  // has to be in that count before O_TRUNC drops it and its size is released below.
  bool counted = mode != Mode::Read && usageFor(drive_, capacity) != nullptr;
  std::int64_t oldSize = 0;
  if (counted && mode == Mode::Create) {
    struct stat st;
    // Links are left out, because their target is not truncated: the link is replaced by a new
    // file.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) oldSize = st.st_size;
  }
  const int filePerm = perm < 0 ? 0666 : perm;
  fd_ = mode == Mode::Create ? createReplacingLink(dirFd, name, flags, filePerm) : ::openat(dirFd, name.c_str(), flags, filePerm);
  // dosError would turn EEXIST into access denied; CreateNew callers get the distinct code.
  if (fd_ < 0) return mode == Mode::CreateNew && errno == EEXIST ? errFileExists : detail::dosError(errno);
  if (counted && oldSize) releaseOn(drive_, oldSize);
  // Zero marks a file whose space is not counted, and write and truncate then skip the
  // bookkeeping.
  if (!counted) drive_ = 0;
  written_ = 0;
  return 0;
}

// Makes a file without a name in the folder dirFd refers to; hostPath again just decides the
// drive. Callers can tell errNotSupported from a real failure.
int File::openUnnamed(int dirFd, const std::string& hostPath, int perm) {
  close();
  fd_ = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, perm);
  if (fd_ < 0) {
    // Older kernels say EISDIR, file systems without it EOPNOTSUPP.
    bool unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
    return unsupported ? errNotSupported : detail::dosError(errno);
  }
  drive_ = detail::driveOfHost(hostPath);
  std::int64_t capacity = 0;
  if (usageFor(drive_, capacity) == nullptr) drive_ = 0;
  written_ = 0;
  return 0;
}

// Returns the bytes read, which may be fewer than asked, 0 at the end of the file and -1 on
// failure. A call interrupted by a signal is repeated.
std::int64_t File::read(void* buf, std::size_t n) {
  if (fd_ < 0) return -1;
  while (true) {
    ssize_t r = ::read(fd_, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

std::int64_t File::pread(void* buf, std::size_t n, std::int64_t offset) {
  if (fd_ < 0) return -1;
  while (true) {
    ssize_t r = ::pread(fd_, buf, n, offset);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

int File::write(const void* buf, std::size_t n) {
  if (fd_ < 0) return errAccessDenied;
  if (drive_) {
    // Bytes past the end of the file grow the drive; overwrites do not.
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    std::int64_t end = size();
    // At position 90 in a file of 100 bytes, writing 20 grows it by 10, and that is what gets
    // reserved.
    std::int64_t growth = static_cast<std::int64_t>(pos) + static_cast<std::int64_t>(n) - end;
    if (growth > 0 && !reserveOn(drive_, growth)) return errDiskFull;
  }
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return detail::dosError(errno);
    }
    p += w;
    // A write may take fewer bytes than offered, so the loop carries on with the rest.
    n -= static_cast<std::size_t>(w);
    written_ += w;
  }
  return 0;
}

int File::truncate(std::int64_t newSize) {
  if (fd_ < 0) return errAccessDenied;
  std::int64_t old = size();
  // Growth is reserved before the file changes, while space from shrinking is given back after
  // ftruncate succeeded.
  if (drive_ && newSize > old && !reserveOn(drive_, newSize - old)) return errDiskFull;
  if (::ftruncate(fd_, newSize) != 0) return detail::dosError(errno);
  if (drive_ && newSize < old) releaseOn(drive_, old - newSize);
  return 0;
}

std::int64_t File::size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

int File::close() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_) == 0 ? 0 : detail::dosError(errno);
  // Cleared even when close reports an error, since Linux has released the descriptor by then and
  // a second close could hit one reused elsewhere. The destructor drops the code, so callers who
  // need it must call close themselves.
  fd_ = -1;
  return rc;
}

}  // namespace dos
