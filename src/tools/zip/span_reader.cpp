#include "tools/zip/span_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <libdeflate.h>

#include "tools/zip/cp437.h"
#include "tools/zip/deflate_pieces.h"
#include "tools/zip/mapguard.h"
#include "tools/zip/safename.h"
#include "tools/zip/signatures.h"

namespace tavrozip {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

bool preadAll(int fd, void* buf, std::size_t n, std::uint64_t off) {
  auto* p = static_cast<std::uint8_t*>(buf);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    off += static_cast<std::uint64_t>(r);
  }
  return true;
}

// Opens a volume without ever blocking: a FIFO or a device under its name
// would hold open() (or the first read) until someone writes. The file, once
// known to be one, reads blocking again. -1 with errno; ENODEV for anything
// but a regular file.
int openVolume(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = S_ISREG(st.st_mode) ? errno : ENODEV;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

std::string baseName(const std::string& path) {
  std::size_t p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// The end record's position: the last signature whose comment fits.
std::optional<std::uint64_t> findEnd(const std::uint8_t* tail, std::size_t tailLen, std::uint64_t tailStart,
                                     std::uint64_t fileSize) {
  if (tailLen < 22) return std::nullopt;
  std::optional<std::uint64_t> loose;
  for (std::size_t i = tailLen - 22 + 1; i-- > 0;) {
    if (le32(tail + i) != kSigEnd) continue;
    std::uint64_t pos = tailStart + i;
    std::uint64_t end = pos + 22 + le16(tail + i + 20);
    if (end == fileSize) return pos;
    if (end <= fileSize && !loose) loose = pos;
  }
  return loose;
}

std::optional<std::uint64_t> findEndInFile(int fd, std::uint64_t size) {
  std::uint64_t want = std::min<std::uint64_t>(size, 22 + 65535 + 20);
  std::vector<std::uint8_t> tail(want);
  if (!preadAll(fd, tail.data(), want, size - want)) return std::nullopt;
  return findEnd(tail.data(), want, size - want, size);
}

// Case-insensitive lookup of a sibling file in `dir`.
std::optional<std::string> findSibling(const std::string& dir, const std::string& name) {
  std::string exact = dir + "/" + name;
  struct stat st;
  if (stat(exact.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return exact;
  DIR* d = opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> hits;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) hits.emplace_back(e->d_name);
  }
  closedir(d);
  if (hits.empty()) return std::nullopt;
  std::sort(hits.begin(), hits.end());
  return dir + "/" + hits.front();
}

std::string diskText(std::uint32_t disk) { return std::to_string(disk + 1); }

std::int64_t mtimeOf(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

bool ZipEntry::madeOnUnix() const {
  unsigned host = madeBy >> 8;
  // Unix, and OS X which writes the same attributes.
  return (host == 3 || host == 19) && unixMode() != 0;
}

bool ZipEntry::isDir() const {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
  if (madeOnUnix()) return (unixMode() & 0170000) == 0040000;
  return (externalAttr & 0x10) && usize == 0;
}

bool ZipEntry::isSymlink() const { return madeOnUnix() && (unixMode() & 0170000) == 0120000; }

bool ZipEntry::isSpecial() const {
  unsigned type = unixMode() & 0170000;
  return madeOnUnix() && (type == 0020000 || type == 0060000 || type == 0010000 || type == 0140000);
}

std::int64_t ZipEntry::modTime() const {
  if (mtime) return *mtime;
  if (mtimeNs) return *mtimeNs / 1000000000;
  std::tm tm{};
  unsigned date = dosTime >> 16, time = dosTime & 0xFFFF;
  tm.tm_year = static_cast<int>(((date >> 9) & 0x7F) + 80);
  tm.tm_mon = static_cast<int>(((date >> 5) & 0x0F)) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  tm.tm_isdst = -1;
  if (tm.tm_mon < 0) tm.tm_mon = 0;
  if (tm.tm_mday == 0) tm.tm_mday = 1;
  std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(t);
}

Archive::~Archive() {
  for (auto& v : volumes_) {
    if (v.ownsMap && v.map) {
      unguardMapping(v.map);
      munmap(const_cast<std::uint8_t*>(v.map), v.size);
    }
    if (v.fd >= 0) ::close(v.fd);
  }
}

std::unique_ptr<Archive> Archive::openMemory(const std::uint8_t* data, std::size_t size, std::string& error) {
  std::unique_ptr<Archive> a(new Archive);
  a->path_ = "(memory)";
  a->volumes_.push_back({"(memory)", -1, size, data, false});
  auto end = findEnd(data, std::min<std::size_t>(size, 22 + 65535 + 20),
                     size - std::min<std::size_t>(size, 22 + 65535 + 20), size);
  if (!end) {
    error = "no central directory found: not a zip archive, or truncated";
    return nullptr;
  }
  // Only the single-volume form can come from memory.
  if (!a->readDirectory(error)) return nullptr;
  return a;
}

std::unique_ptr<Archive> Archive::open(const std::string& hostPath, std::string& error, DiskPrompt prompt,
                                       char driveLetter) {
  std::unique_ptr<Archive> a(new Archive);
  a->path_ = hostPath;
  a->prompt_ = std::move(prompt);
  a->drive_ = static_cast<char>(std::toupper(static_cast<unsigned char>(driveLetter)));
  std::string name = baseName(hostPath);

  int fd = -1;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::uint64_t> end;
  bool askedLast = false;
  for (;;) {
    struct stat st {};
    fd = openVolume(hostPath, st);
    if (fd < 0) {
      error = errno == ENODEV ? name + " is not a file" : "cannot open " + name + ": " + std::strerror(errno);
      return nullptr;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    mtime = mtimeOf(st);
    end = findEndInFile(fd, size);
    if (end) break;
    std::uint8_t head[4] = {};
    // Once the last disk was asked for, any disk without the end record is the wrong one.
    bool spanned = askedLast || (size >= 4 && preadAll(fd, head, 4, 0) && le32(head) == kSigSpan);
    ::close(fd);
    if (!spanned) {
      error = name + ": no central directory found: not a zip archive, or truncated";
      return nullptr;
    }
    // A part of a split set named instead of its .zip: read the set from there.
    std::size_t dot = name.find_last_of('.');
    if (!askedLast && dot != std::string::npos && name.size() - dot >= 4 &&
        std::tolower(static_cast<unsigned char>(name[dot + 1])) == 'z' &&
        name.find_first_not_of("0123456789", dot + 2) == std::string::npos) {
      std::size_t slash = hostPath.find_last_of('/');
      std::string dir = slash == std::string::npos ? "." : hostPath.substr(0, slash);
      if (auto whole = findSibling(dir, name.substr(0, dot) + ".zip"))
        return open(*whole, error, a->prompt_, a->drive_);
    }
    // The first disk of a spanned set: the directory is on the last one.
    if (!a->prompt_ || !a->prompt_("Insert the LAST disk of the set in drive " + std::string(1, a->drive_) +
                                   ": and press Enter")) {
      error = name + " is a disk of a spanned set; the last disk is needed";
      return nullptr;
    }
    askedLast = true;
  }
  a->volumes_.push_back({hostPath, fd, size, nullptr, false, mtime});

  std::uint8_t rec[22];
  if (!preadAll(fd, rec, 22, *end)) {
    error = name + ": cannot read the end record";
    return nullptr;
  }
  std::uint32_t thisDisk = le16(rec + 4);
  if (*end >= 20) {
    std::uint8_t loc[20];
    if (preadAll(fd, loc, 20, *end - 20) && le32(loc) == kSigLocator64 && le32(loc + 16) > 0)
      thisDisk = le32(loc + 16) - 1;
  }
  if (thisDisk > 9999) {
    error = name + ": the end record names an impossible number of disks";
    return nullptr;
  }
  if (thisDisk > 0) {
    std::size_t slash = hostPath.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : hostPath.substr(0, slash);
    std::size_t dot = name.find_last_of('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::vector<std::string> parts;
    for (std::uint32_t k = 1; k <= thisDisk; ++k) {
      char ext[16];
      std::snprintf(ext, sizeof ext, ".z%02u", k);
      auto p = findSibling(dir, stem + ext);
      if (!p) break;
      parts.push_back(*p);
    }
    std::vector<Volume> vols(thisDisk + 1);
    vols[thisDisk] = a->volumes_[0];
    bool anyPart = !parts.empty();
    if (!anyPart) {
      char ext[16];
      std::snprintf(ext, sizeof ext, ".z%02u", thisDisk);
      anyPart = findSibling(dir, stem + ext).has_value();
    }
    if (parts.size() == thisDisk) {
      a->kind_ = Kind::Split;
      for (std::uint32_t k = 0; k < thisDisk; ++k) {
        struct stat st {};
        int pfd = openVolume(parts[k], st);
        if (pfd < 0) {
          a->volumes_ = std::move(vols);
          error = "cannot open " + baseName(parts[k]);
          return nullptr;
        }
        vols[k] = {parts[k], pfd, static_cast<std::uint64_t>(st.st_size), nullptr, false, mtimeOf(st)};
      }
    } else if (a->prompt_ && !anyPart) {
      a->kind_ = Kind::Diskettes;
      for (auto& v : vols)
        if (v.path.empty()) v.path = hostPath;
    } else {
      a->volumes_ = std::move(vols);
      error = anyPart ? name + " is the last part of a split set of " + diskText(thisDisk) + "; parts are missing"
                      : name + " is the last disk of a set of " + diskText(thisDisk) + "; the other disks are missing";
      return nullptr;
    }
    a->volumes_ = std::move(vols);
    a->current_ = thisDisk;
  }
  if (a->kind_ != Kind::Diskettes) {
    for (auto& v : a->volumes_) {
      if (v.size == 0) continue;
      void* m = mmap(nullptr, v.size, PROT_READ, MAP_PRIVATE, v.fd, 0);
      if (m == MAP_FAILED) continue;  // pread still works
      if (!guardMapping(m, v.size, &a->faulted_)) {
        munmap(m, v.size);
        continue;
      }
      v.map = static_cast<const std::uint8_t*>(m);
      v.ownsMap = true;
    }
  }
  if (!a->readDirectory(error)) {
    error = name + ": " + (a->changed() ? kChangedWhileRead : error);
    return nullptr;
  }
  return a;
}

bool Archive::changed() const {
  if (faulted_.load()) return true;
  for (const auto& v : volumes_) {
    struct stat st;
    if (v.fd < 0) continue;
    if (::fstat(v.fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != v.size || mtimeOf(st) != v.mtime)
      return true;
  }
  return false;
}

std::uint64_t Archive::volumeSize(std::uint32_t disk) const {
  return disk < volumes_.size() ? volumes_[disk].size : 0;
}

bool Archive::reopenCurrent(std::uint32_t disk, std::string& error) {
  Volume& v = volumes_[disk];
  std::uint32_t last = static_cast<std::uint32_t>(volumes_.size() - 1);
  for (;;) {
    if (v.fd >= 0) ::close(v.fd);
    v.fd = -1;
    v.size = 0;
    if (gaveUp_ || !prompt_ ||
        !prompt_("Insert disk " + diskText(disk) + " in drive " + std::string(1, drive_) + ": and press Enter")) {
      gaveUp_ = true;
      error = "disk " + diskText(disk) + " of the set is needed";
      return false;
    }
    struct stat st {};
    int fd = openVolume(v.path, st);
    if (fd < 0) continue;
    // Tell the disks apart where the format allows: only the first begins
    // with the spanning marker, only the last holds the end record, and a
    // local header the directory places on this disk must be there.
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    std::uint8_t head[4] = {};
    bool marker = size >= 4 && preadAll(fd, head, 4, 0) && (le32(head) == kSigSpan || le32(head) == kSigSpanTemp);
    bool right = marker == (disk == 0);
    if (right && disk != last && findEndInFile(fd, size)) right = false;
    if (right) {
      for (const auto& e : entries_) {
        if (e.disk != disk) continue;
        std::uint8_t sig[4];
        right = e.offset + 4 <= size && preadAll(fd, sig, 4, e.offset) && le32(sig) == kSigLocal;
        break;
      }
    }
    if (!right) {
      ::close(fd);
      continue;
    }
    v.fd = fd;
    v.size = size;
    v.mtime = mtimeOf(st);
    current_ = disk;
    return true;
  }
}

bool Archive::selectDisk(std::uint32_t disk, std::string& error) {
  if (disk >= volumes_.size()) {
    error = "disk " + diskText(disk) + " is past the last disk of the set";
    return false;
  }
  if (kind_ != Kind::Diskettes || disk == current_) return true;
  if (volumes_[current_].fd >= 0) {
    ::close(volumes_[current_].fd);
    volumes_[current_].fd = -1;
  }
  return reopenCurrent(disk, error);
}

bool Archive::readAt(std::uint32_t disk, std::uint64_t off, void* buf, std::size_t n, std::string& error) {
  if (!selectDisk(disk, error)) return false;
  const Volume& v = volumes_[disk];
  if (off > v.size || n > v.size - off) {
    error = "unexpected end of archive";
    return false;
  }
  if (v.map) {
    std::memcpy(buf, v.map + off, n);
    return true;
  }
  if (!preadAll(v.fd, buf, n, off)) {
    error = std::string("read error: ") + std::strerror(errno ? errno : EIO);
    return false;
  }
  return true;
}

std::size_t Archive::readStream(Position& pos, void* buf, std::size_t n, std::string& error) {
  auto* out = static_cast<std::uint8_t*>(buf);
  std::size_t done = 0;
  while (done < n) {
    if (!selectDisk(pos.disk, error)) return done;
    std::uint64_t vsize = volumes_[pos.disk].size;
    if (pos.offset >= vsize) {
      if (pos.disk + 1 >= volumes_.size()) {
        error = "unexpected end of archive";
        return done;
      }
      pos.disk += 1;
      pos.offset = 0;
      continue;
    }
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, vsize - pos.offset));
    if (!readAt(pos.disk, pos.offset, out + done, chunk, error)) return done;
    done += chunk;
    pos.offset += chunk;
  }
  return done;
}

const std::uint8_t* Archive::mapped(const Position& pos, std::uint64_t n) const {
  if (pos.disk >= volumes_.size()) return nullptr;
  const Volume& v = volumes_[pos.disk];
  if (!v.map || pos.offset > v.size || n > v.size - pos.offset) return nullptr;
  return v.map + pos.offset;
}

bool Archive::readDirectory(std::string& error) {
  std::uint32_t last = static_cast<std::uint32_t>(volumes_.size() - 1);
  const Volume& lv = volumes_[last];
  std::optional<std::uint64_t> endPos;
  if (lv.map) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(lv.size, 22 + 65535 + 20));
    endPos = findEnd(lv.map + lv.size - want, want, lv.size - want, lv.size);
  } else {
    endPos = findEndInFile(lv.fd, lv.size);
  }
  if (!endPos) {
    error = "no central directory found: not a zip archive, or truncated";
    return false;
  }
  std::uint8_t rec[22];
  if (!readAt(last, *endPos, rec, 22, error)) return false;
  std::uint64_t total = le16(rec + 10);
  std::uint64_t cdSize = le32(rec + 12);
  std::uint64_t cdOffset = le32(rec + 16);
  std::uint32_t cdDisk = le16(rec + 6);
  std::uint64_t recordPos = *endPos;  // where the directory should end

  bool zip64 = false;
  if (*endPos >= 20) {
    std::uint8_t loc[20];
    std::string ignore;
    if (readAt(last, *endPos - 20, loc, 20, ignore) && le32(loc) == kSigLocator64) {
      std::uint32_t e64Disk = le32(loc + 4);
      std::uint64_t e64Off = le64(loc + 8);
      std::uint8_t e64[56];
      if (e64Disk > last || !readAt(e64Disk, e64Off, e64, 56, error) || le32(e64) != kSigEnd64) {
        error = "the ZIP64 end record is missing or damaged";
        return false;
      }
      cdDisk = le32(e64 + 20);
      total = le64(e64 + 32);
      cdSize = le64(e64 + 40);
      cdOffset = le64(e64 + 48);
      zip64 = true;
      if (e64Disk == last) recordPos = e64Off;
    }
  }
  if (!zip64 && (total == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) && total != 0) {
    // A ZIP64 archive whose locator is gone: reading on would misplace everything.
    if (cdOffset == 0xFFFFFFFF || cdSize == 0xFFFFFFFF) {
      error = "the ZIP64 end records are missing";
      return false;
    }
  }
  if (cdDisk > last) {
    error = "the central directory is said to start on a disk past the last";
    return false;
  }

  // Data prepended to a one-file archive (a self-extractor stub) shifts every offset.
  if (volumes_.size() == 1 && cdOffset + cdSize < recordPos) {
    std::uint64_t shift = recordPos - (cdOffset + cdSize);
    std::uint8_t sig[4];
    std::string ignore;
    if (cdSize >= 4 && readAt(0, cdOffset + shift, sig, 4, ignore) && le32(sig) == kSigCentral) bias_ = static_cast<std::int64_t>(shift);
  }
  cdDisk_ = cdDisk;
  cdOffset_ = cdOffset + static_cast<std::uint64_t>(bias_);
  if (volumes_.size() == 1 || kind_ == Kind::Split) {
    std::uint64_t lin = 0;
    for (std::uint32_t d = 0; d < cdDisk; ++d) lin += volumes_[d].size;
    cdStart_ = lin + cdOffset_;
    std::uint64_t all = 0;
    for (auto& v : volumes_) all += v.size;
    if (cdStart_ > all || cdSize > all - cdStart_) {
      error = "the central directory lies past the end of the archive (truncated or damaged)";
      return false;
    }
  }
  // Each central record takes at least 46 bytes.
  if (total > cdSize / 46 + 1) {
    error = "the end record counts more entries than the central directory can hold";
    return false;
  }

  std::vector<std::uint8_t> cd;
  {
    Position p{cdDisk, cdOffset_};
    constexpr std::size_t kChunk = 1 << 20;
    while (cd.size() < cdSize) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, cdSize - cd.size()));
      std::size_t have = cd.size();
      cd.resize(have + want);
      if (readStream(p, cd.data() + have, want, error) != want) {
        error = "the central directory is cut short (truncated archive)";
        return false;
      }
    }
  }

  entries_.clear();
  entries_.reserve(static_cast<std::size_t>(total));
  std::size_t at = 0;
  while (at + 46 <= cd.size() && le32(cd.data() + at) == kSigCentral) {
    const std::uint8_t* h = cd.data() + at;
    std::size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    if (at + 46 + nameLen + extraLen + commentLen > cd.size()) {
      error = "a central directory record runs past the directory's end";
      return false;
    }
    ZipEntry e;
    e.index = entries_.size();
    e.madeBy = le16(h + 4);
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.dosTime = (static_cast<std::uint32_t>(le16(h + 14)) << 16) | le16(h + 12);
    e.crc = le32(h + 16);
    e.csize = le32(h + 20);
    e.usize = le32(h + 24);
    e.disk = le16(h + 34);
    e.internalAttr = le16(h + 36);
    e.externalAttr = le32(h + 38);
    e.offset = le32(h + 42);
    e.rawName.assign(reinterpret_cast<const char*>(h + 46), nameLen);
    std::optional<std::string> unicodeName;
    const std::uint8_t* piecesField = nullptr;
    std::size_t piecesLen = 0;
    const std::uint8_t* x = h + 46 + nameLen;
    const std::uint8_t* xend = x + extraLen;
    while (x + 4 <= xend) {
      std::uint16_t tag = le16(x), len = le16(x + 2);
      const std::uint8_t* d = x + 4;
      if (d + len > xend) break;
      if (tag == 0x0001) {
        const std::uint8_t* q = d;
        const std::uint8_t* qend = d + len;
        if (e.usize == 0xFFFFFFFF && q + 8 <= qend) e.usize = le64(q), q += 8;
        if (e.csize == 0xFFFFFFFF && q + 8 <= qend) e.csize = le64(q), q += 8;
        if (e.offset == 0xFFFFFFFF && q + 8 <= qend) e.offset = le64(q), q += 8;
        if (e.disk == 0xFFFF && q + 4 <= qend) e.disk = le32(q);
      } else if (tag == kPiecesExtraId) {
        piecesField = d;
        piecesLen = len;
      } else if (tag == 0x5455 && len >= 5 && (d[0] & 1)) {
        e.mtime = static_cast<std::int32_t>(le32(d + 1));
      } else if (tag == 0x000a && len >= 32) {
        // NTFS times: attribute 1 holds modification, access, creation.
        const std::uint8_t* q = d + 4;
        while (q + 4 <= d + len) {
          std::uint16_t atag = le16(q), alen = le16(q + 2);
          if (q + 4 + alen > d + len) break;
          if (atag == 1 && alen >= 8) {
            std::uint64_t ft = le64(q + 4);
            constexpr std::uint64_t kEpochDiff = 116444736000000000ULL;  // 1601 to 1970 in 100 ns
            if (ft >= kEpochDiff) e.mtimeNs = static_cast<std::int64_t>((ft - kEpochDiff) * 100);
          }
          q += 4 + alen;
        }
      } else if (tag == 0x7075 && len >= 5 && d[0] == 1) {
        std::uint32_t nameCrc = le32(d + 1);
        if (libdeflate_crc32(0, e.rawName.data(), e.rawName.size()) == nameCrc) {
          std::string u(reinterpret_cast<const char*>(d + 5), len - 5);
          if (isValidUtf8(u)) unicodeName = std::move(u);
        }
      }
      x += 4 + len;
    }
    if (piecesField && e.method == 8) e.pieces = decodePieces(piecesField, piecesLen, e.csize, e.usize);
    // Unix tools store names in the system's character set without the
    // flag; on this platform that is UTF-8, so valid UTF-8 from them stays.
    unsigned host = e.madeBy >> 8;
    if (e.utf8Flag() && isValidUtf8(e.rawName))
      e.name = e.rawName;
    else if (unicodeName)
      e.name = *unicodeName;
    else if ((host == 3 || host == 19) && isValidUtf8(e.rawName))
      e.name = e.rawName;
    else
      e.name = cp437ToUtf8(e.rawName);
    entries_.push_back(std::move(e));
    at += 46 + nameLen + extraLen + commentLen;
  }
  // The 16-bit count wraps in archives of 65536 entries or more without ZIP64 records.
  if (entries_.size() != total && (zip64 || (entries_.size() & 0xFFFF) != (total & 0xFFFF))) {
    error = "the central directory holds " + std::to_string(entries_.size()) + " entries, the end record says " +
            std::to_string(total);
    return false;
  }
  return true;
}

std::string Archive::validate() const {
  for (const auto& e : entries_) {
    if (e.disk >= volumes_.size()) return printable(e.name) + ": its data is said to lie on a disk past the last";
    if (e.method == 0 && !e.encrypted() && e.csize != e.usize)
      return printable(e.name) + ": stored sizes disagree (" + std::to_string(e.csize) + " and " + std::to_string(e.usize) + ")";
    // Deflate cannot expand more than about 1032 to 1.
    if (e.method == 8 && e.usize / 1032 > e.csize + 1)
      return printable(e.name) + ": stated size " + std::to_string(e.usize) + " cannot come from " + std::to_string(e.csize) +
             " compressed bytes";
  }
  // Order by where the local headers lie; each entry's header and data must
  // end before the next begins.
  struct Span {
    std::uint32_t disk;
    std::uint64_t start, end;  // linear for one-piece reading, else per disk
    std::size_t index;
  };
  bool linear = kind_ != Kind::Diskettes;
  std::vector<std::uint64_t> volStart(volumes_.size(), 0);
  for (std::size_t d = 1; d < volumes_.size(); ++d) volStart[d] = volStart[d - 1] + volumes_[d - 1].size;
  std::vector<Span> spans;
  spans.reserve(entries_.size());
  for (const auto& e : entries_) {
    std::uint64_t start = e.offset + static_cast<std::uint64_t>(bias_) + (linear ? volStart[e.disk] : 0);
    if (e.csize > UINT64_MAX / 2 || start > UINT64_MAX / 2) return printable(e.name) + ": impossible offset or size";
    std::uint64_t end = start + 30 + e.csize;
    if (linear && end > cdStart_)
      return printable(e.name) + ": its data runs past the start of the central directory (truncated or damaged archive)";
    if (!linear && e.disk == cdDisk_ && end > cdOffset_)
      return printable(e.name) + ": its data runs into the central directory (damaged archive)";
    spans.push_back({linear ? 0u : e.disk, start, end, e.index});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.disk != b.disk ? a.disk < b.disk : a.start < b.start;
  });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const Span& a = spans[i - 1];
    const Span& b = spans[i];
    if (a.disk == b.disk && a.end > b.start)
      return "entries " + printable(entries_[a.index].name) + " and " + printable(entries_[b.index].name) +
             " overlap (a zip bomb or a damaged archive)";
  }
  return {};
}

bool Archive::dataStart(const ZipEntry& e, Position& pos, std::string& error) {
  for (int attempt = 0;; ++attempt) {
    pos = {e.disk, e.offset + static_cast<std::uint64_t>(bias_)};
    std::uint8_t h[30];
    if (readStream(pos, h, 30, error) != 30) return false;
    if (le32(h) == kSigLocal) {
      std::size_t skip = static_cast<std::size_t>(le16(h + 26)) + le16(h + 28);
      const Volume& v = volumes_[pos.disk];
      if (pos.offset <= v.size && skip <= v.size - pos.offset) {
        pos.offset += skip;
        return true;
      }
      std::vector<std::uint8_t> scratch(skip);
      return readStream(pos, scratch.data(), skip, error) == skip;
    }
    // On a diskette set the wrong disk may be in the drive.
    if (kind_ != Kind::Diskettes || attempt >= 3) {
      error = "no local header where the directory says (damaged archive)";
      return false;
    }
    if (!reopenCurrent(e.disk, error)) return false;
  }
}

}  // namespace tavrozip
