#include "tools/zip/entry_match.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <libdeflate.h>
#include <vector>

#include "platform/dos/dos.h"

namespace tavrozip {

timespec entryTime(const ZipEntry& e) {
  timespec t{};
  if (!e.mtime && e.mtimeNs) {
    t.tv_sec = static_cast<time_t>(*e.mtimeNs / 1000000000);
    t.tv_nsec = static_cast<long>(*e.mtimeNs % 1000000000);
  } else {
    t.tv_sec = static_cast<time_t>(e.modTime());
  }
  return t;
}

unsigned filePerm(const ZipEntry& e) {
  if (e.madeOnUnix()) return e.unixMode() & 01777;  // never set-id bits from an archive
  return e.dosReadOnly() ? 0444 : 0666;
}

namespace {

// Every file is read whole with one call where it fits: a buffer of the
// thread's, grown to the largest file it met, up to a mebibyte and the byte
// that shows a file grown while read.
constexpr std::size_t kReadMost = (1u << 20) + 1;

std::vector<unsigned char>& readBuffer(std::uint64_t size) {
  thread_local std::vector<unsigned char> buf;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, kReadMost));
  if (buf.size() < want) buf.resize(want);
  return buf;
}

bool sameTime(const struct stat& st, const ZipEntry& e) {
  const timespec t = entryTime(e);
  return st.st_mtim.tv_sec == t.tv_sec && st.st_mtim.tv_nsec == t.tv_nsec;
}

// All a stat can tell: a regular file of one link, the entry's size and
// time, and the owner and group a new file would get (another user's file
// would stay theirs).
bool statMatches(const struct stat& st, const ZipEntry& e, gid_t group) {
  static const uid_t ours = ::geteuid();
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && static_cast<std::uint64_t>(st.st_size) == e.usize &&
         sameTime(st, e) && st.st_uid == ours && st.st_gid == group;
}

NameHolder holderOf(const struct stat& st) { return S_ISREG(st.st_mode) ? NameHolder::File : NameHolder::Other; }

// Whether this thread's last look found a match. A tree that mostly
// matches is opened at once, and its stat taken from the open file; one that
// mostly differs is looked at by name first, so a changed file costs one
// call and is never opened.
thread_local bool expectMatch = true;

// The device of the last file whose file system keeps no user attributes.
thread_local dev_t noAttributes = static_cast<dev_t>(-1);

}  // namespace

bool fileMatchesEntry(int fd, const struct stat& st, const ZipEntry& e) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || e.isDir() || e.isSymlink() || e.isSpecial()) return false;
  if (static_cast<std::uint64_t>(st.st_size) != e.usize || !sameTime(st, e)) return false;
  std::vector<unsigned char>& buf = readBuffer(e.usize);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(e.usize + 1, buf.size()));
  std::uint32_t crc = 0;
  std::uint64_t seen = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(seen));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    crc = libdeflate_crc32(crc, buf.data(), static_cast<std::size_t>(n));
    seen += static_cast<std::uint64_t>(n);
    if (seen > e.usize) return false;  // grew while read
    // A read that does not fill the buffer met the end; one cut short early
    // only has the file written again.
    if (static_cast<std::size_t>(n) < want) break;
  }
  return seen == e.usize && crc == e.crc;
}

gid_t newFileGroup(int dirFd) {
  struct stat d;
  static const gid_t ours = ::getegid();
  if (::fstat(dirFd, &d) == 0 && (d.st_mode & S_ISGID)) return d.st_gid;
  return ours;
}

dos::UniqueFd openMatchingFile(int dirFd, const std::string& leaf, const ZipEntry& e, gid_t group, struct stat& st,
                               NameHolder& holder) {
  holder = NameHolder::Unknown;
  if (!expectMatch) {
    if (::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) holder = NameHolder::Nothing;
      return {};
    }
    holder = holderOf(st);
    if (!statMatches(st, e, group)) return {};
  }
  // O_NONBLOCK: a FIFO under the name never makes the open wait.
  // O_NOATIME: reading for the CRC leaves the access time as extraction set it.
  dos::UniqueFd fd(::openat(dirFd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOATIME));
  if (!fd) {
    if (errno == ENOENT) holder = NameHolder::Nothing;
    else if (errno == ELOOP) holder = NameHolder::Other;
    expectMatch = false;
    return {};
  }
  // What is read is what the open file is, whatever the name led to before.
  if (::fstat(fd.get(), &st) != 0) {
    expectMatch = false;
    return {};
  }
  holder = holderOf(st);
  expectMatch = statMatches(st, e, group) && fileMatchesEntry(fd.get(), st, e);
  if (!expectMatch) return {};
  return fd;
}

bool keepMatchingFile(int dirFd, const std::string& leaf, const ZipEntry& e, gid_t group, NameHolder& holder) {
  struct stat st;
  const dos::UniqueFd fd = openMatchingFile(dirFd, leaf, e, group, st, holder);
  if (!fd) return false;
  const unsigned perm = filePerm(e);
  if ((st.st_mode & 07777) != perm && ::fchmod(fd.get(), perm) != 0) return false;
  // A new file has no DOS attributes of its own: no hidden or system bit.
  // Asking first costs less than removing (no lock on the file, no journal)
  // and hardly any kept file has them.
  if (st.st_dev == noAttributes) return true;
  if (::fgetxattr(fd.get(), dos::kAttribXattr, nullptr, 0) < 0 && errno == ENODATA) return true;
  if (::fremovexattr(fd.get(), dos::kAttribXattr) == 0 || errno == ENODATA) return true;
  if (errno != ENOTSUP) return false;
  noAttributes = st.st_dev;
  return true;
}

}  // namespace tavrozip
