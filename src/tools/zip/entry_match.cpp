#include "tools/zip/entry_match.h"

#include <unistd.h>

#include <cerrno>
#include <libdeflate.h>
#include <vector>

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
  }
  return seen == e.usize && crc == e.crc;
}

}  // namespace tavrozip
