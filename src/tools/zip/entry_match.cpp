#include "tools/zip/entry_match.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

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

bool fileMatchesEntry(int fd, const struct stat& st, const ZipEntry& e) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || e.isDir() || e.isSymlink() || e.isSpecial()) return false;
  if (static_cast<std::uint64_t>(st.st_size) != e.usize) return false;
  const timespec t = entryTime(e);
  if (st.st_mtim.tv_sec != t.tv_sec || st.st_mtim.tv_nsec != t.tv_nsec) return false;
  std::vector<unsigned char> buf(std::min<std::uint64_t>(e.usize, 1 << 20) + 1);
  std::uint32_t crc = 0;
  std::uint64_t seen = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(seen));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    crc = libdeflate_crc32(crc, buf.data(), static_cast<std::size_t>(n));
    seen += static_cast<std::uint64_t>(n);
    if (seen > e.usize) return false;  // grew while read
    // A read that does not fill the buffer met the end; one cut short early
    // only has the file written again.
    if (static_cast<std::size_t>(n) < buf.size()) break;
  }
  return seen == e.usize && crc == e.crc;
}

namespace {

// The group a file made in this folder gets: the folder's own when it is
// set-group-ID, else ours.
gid_t newFileGroup(int dirFd) {
  struct stat d;
  static const gid_t ours = ::getegid();
  if (::fstat(dirFd, &d) == 0 && (d.st_mode & S_ISGID)) return d.st_gid;
  return ours;
}

}  // namespace

dos::UniqueFd openMatchingFile(int dirFd, const std::string& leaf, const ZipEntry& e) {
  struct stat named;
  // Size and time first: a changed file is not even opened.
  if (::fstatat(dirFd, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return {};
  const timespec t = entryTime(e);
  if (static_cast<std::uint64_t>(named.st_size) != e.usize || named.st_mtim.tv_sec != t.tv_sec ||
      named.st_mtim.tv_nsec != t.tv_nsec)
    return {};
  // Another user's file would stay theirs; a new one is ours.
  static const uid_t ours = ::geteuid();
  if (named.st_uid != ours || named.st_gid != newFileGroup(dirFd)) return {};
  // O_NONBLOCK: should a FIFO take the name meanwhile, opening it never waits.
  // O_NOATIME: reading for the CRC leaves the access time as extraction set it.
  dos::UniqueFd fd(::openat(dirFd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOATIME));
  if (!fd) return {};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || st.st_ino != named.st_ino || st.st_dev != named.st_dev) return {};
  if (!fileMatchesEntry(fd.get(), st, e)) return {};
  return fd;
}

bool keepMatchingFile(int dirFd, const std::string& leaf, const ZipEntry& e) {
  const dos::UniqueFd fd = openMatchingFile(dirFd, leaf, e);
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) return false;
  const unsigned perm = filePerm(e);
  if ((st.st_mode & 07777) != perm && ::fchmod(fd.get(), perm) != 0) return false;
  // A new file has no DOS attributes of its own: no hidden or system bit.
  if (::fremovexattr(fd.get(), dos::kAttribXattr) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
  return true;
}

}  // namespace tavrozip
