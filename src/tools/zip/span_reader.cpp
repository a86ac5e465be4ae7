/*
 * Opens a zip archive held in one file, in memory, in a split set of files or on diskettes changed
 * in one drive, and hands out its bytes by disk number and offset. The private open finds the end
 * record, works out the number of volumes from it, maps what it can and then runs readDirectory.
 * Reads go from readStream through readAt to selectDisk, which may ask for another diskette and so
 * replaces the descriptor and size in volumes_. A file that shrinks under a guarded mapping yields
 * zeros rather than an error, so a successful read is proved only by asking changed or lostReason
 * afterwards.
 */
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

#include "tools/zip/mapguard.h"
#include "tools/zip/signatures.h"
#include "tools/zip/span_fields.h"

namespace tavrozip {

namespace {

// Entries up to this size are read with the pages their header brought;
// up to the second size their pages are asked for at once; a larger one
// is streamed with read-ahead.
constexpr std::uint64_t kReadAheadAbove = 16384;
constexpr std::uint64_t kStreamAbove = 4u << 20;

// Opens a volume without ever blocking: a FIFO or a device under its name
// would hold open() (or the first read) until someone writes. The file, once
// known to be one, reads blocking again. -1 with errno; ENODEV for anything
// but a regular file.
int openVolume(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // Saved before close, which may set errno itself. Callers must pass st zeroed, since S_ISREG
    // looks at it even when fstat failed.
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

// Case-insensitive lookup of a sibling file in `dir`.
std::optional<std::string> findSibling(const std::string& dir, const std::string& name) {
  // The exact spelling wins without a directory scan; only when it is missing are names compared
  // without regard to case.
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
  // readdir gives names in no fixed order, so sorting makes the choice repeatable: of "A.Z01" and
  // "a.z01" the first is taken, as capitals sort lower.
  std::sort(hits.begin(), hits.end());
  return dir + "/" + hits.front();
}

// Disks count from 0 inside and from 1 in messages.
std::string diskText(std::uint32_t disk) { return std::to_string(disk + 1); }

std::int64_t mtimeOf(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

// A short read goes on where it stopped and an interrupted one is repeated. Reaching the end of
// the file returns false without setting errno, which readAt uses to tell a shortened file from a
// failing one.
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

// Searches backwards, since the signature's bytes may also turn up earlier in the data. A record
// at 100 with a 5-byte comment ends at 100 + 22 + 5 = 127: in a file of 127 bytes it is returned
// at once, in a longer one it is kept as loose, for archives with bytes appended. The loose one
// kept is the nearest to the end, and it counts only if no exact fit turns up.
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
  // The record's 22 bytes, the longest comment its 16-bit length can give, and 20 more. A smaller
  // file is read whole, and an empty one ends in findEnd's length check.
  std::uint64_t want = std::min<std::uint64_t>(size, 22 + 65535 + 20);
  std::vector<std::uint8_t> tail(want);
  if (!preadAll(fd, tail.data(), want, size - want)) return std::nullopt;
  return findEnd(tail.data(), want, size - want, size);
}

Archive::~Archive() {
  for (auto& v : volumes_) {
    if (v.ownsMap && v.map) {
      // The guard goes first: once unmapped, the addresses may be given to another mapping, which
      // the guard would then still cover. faulted_ is a member, so it outlives this body as the
      // guard requires.
      unguardMapping(v.map);
      munmap(const_cast<std::uint8_t*>(v.map), v.size);
    }
  }
}

std::unique_ptr<Archive> Archive::openMemory(const std::uint8_t* data, std::size_t size, std::string& error) {
  std::unique_ptr<Archive> a(new Archive);
  a->path_ = "(memory)";
  // The caller's memory is used in place and must outlive the archive. It is marked as not owned,
  // so the destructor leaves it alone, and having no descriptor it is passed over by lostReason.
  a->volumes_.push_back({"(memory)", {}, size, data, false});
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
  return open(hostPath, error, std::move(prompt), driveLetter, {});
}

std::unique_ptr<Archive> Archive::openFile(dos::UniqueFd file, const std::string& hostPath, std::string& error) {
  // Never the name instead of the file given.
  if (!file) {
    error = "cannot open " + baseName(hostPath) + ": " + std::strerror(EBADF);
    return nullptr;
  }
  // With no prompt given, the drive letter is never shown.
  return open(hostPath, error, nullptr, 'A', std::move(file));
}

std::unique_ptr<Archive> Archive::open(const std::string& hostPath, std::string& error, DiskPrompt prompt,
                                       char driveLetter, dos::UniqueFd given) {
  std::unique_ptr<Archive> a(new Archive);
  a->path_ = hostPath;
  a->prompt_ = std::move(prompt);
  a->drive_ = static_cast<char>(std::toupper(static_cast<unsigned char>(driveLetter)));
  std::string name = baseName(hostPath);

  dos::UniqueFd fd;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::uint64_t> end;
  bool askedLast = false;
  // Noted now because given is emptied when it is moved into fd below.
  const bool handed = static_cast<bool>(given);
  const std::string noDirectory = name + ": no central directory found: not a zip archive, or truncated";
  for (;;) {
    struct stat st {};
    if (handed && (::fstat(given.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
      error = name + " is not a file";
      return nullptr;
    }
    fd = handed ? std::move(given) : dos::UniqueFd(openVolume(hostPath, st));
    if (!fd) {
      error = errno == ENODEV ? name + " is not a file" : "cannot open " + name + ": " + std::strerror(errno);
      return nullptr;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    mtime = mtimeOf(st);
    end = findEndInFile(fd.get(), size);
    if (end) break;
    // A file handed over stands alone: no other volume is looked for.
    if (handed) {
      error = noDirectory;
      return nullptr;
    }
    std::uint8_t head[4] = {};
    // Once the last disk was asked for, any disk without the end record is the wrong one.
    bool spanned = askedLast || (size >= 4 && preadAll(fd.get(), head, 4, 0) && le32(head) == kSigSpan);
    fd.reset();
    if (!spanned) {
      error = noDirectory;
      return nullptr;
    }
    // A part of a split set named instead of its .zip: read the set from there.
    std::size_t dot = name.find_last_of('.');
    // Matches a last extension of 'z' and digits, at least two: "set.z01" has its dot at 3 and 7 -
    // 3 = 4 characters from there. ".zip" fails on the 'i', so the call below for the .zip cannot
    // come back here a second time.
    if (!askedLast && dot != std::string::npos && name.size() - dot >= 4 &&
        std::tolower(static_cast<unsigned char>(name[dot + 1])) == 'z' &&
        name.find_first_not_of("0123456789", dot + 2) == std::string::npos) {
      std::size_t slash = hostPath.find_last_of('/');
      std::string dir = slash == std::string::npos ? "." : hostPath.substr(0, slash);
      // The prompt is passed on from a->prompt_, as the parameter was moved from above.
      if (auto whole = findSibling(dir, name.substr(0, dot) + ".zip"))
        return open(*whole, error, a->prompt_, a->drive_);
    }
    // The first disk of a spanned set: the directory is on the last one.
    if (!a->prompt_ || !a->prompt_("Insert the LAST disk of the set in drive " + std::string(1, a->drive_) +
                                   ": and press Enter")) {
      error = name + " is a disk of a spanned set; the last disk is needed";
      return nullptr;
    }
    // From now on a disk without the end record leads to another request instead of the "not a zip
    // archive" error, until the prompt is refused or the file cannot be opened.
    askedLast = true;
  }
  // The plain number stays good after the descriptor's owner moves into volumes_.
  const int lastFd = fd.get();
  a->volumes_.push_back({hostPath, std::move(fd), size, nullptr, false, mtime});

  std::uint8_t rec[22];
  if (!preadAll(lastFd, rec, 22, *end)) {
    error = name + ": cannot read the end record";
    return nullptr;
  }
  // The number of this last disk counted from 0, so also the number of volumes before it.
  std::uint32_t thisDisk = le16(rec + 4);
  // A Zip64 locator stands right before the end record and holds the total number of disks in 32
  // bits, which overrides the 16-bit field. A total of 3 gives thisDisk 2; a total of 0 is
  // ignored, as subtracting 1 would wrap.
  if (*end >= 20) {
    std::uint8_t loc[20];
    if (preadAll(lastFd, loc, 20, *end - 20) && le32(loc) == kSigLocator64 && le32(loc + 16) > 0)
      thisDisk = le32(loc + 16) - 1;
  }
  // The count comes from the file and sets both the size of vols and the number of names looked up
  // below, so it is bounded first.
  if (thisDisk > 9999) {
    error = name + ": the end record names an impossible number of disks";
    return nullptr;
  }
  if (thisDisk > 0 && handed) {
    error = name + " is the last part of a set of " + diskText(thisDisk) + "; only that file was given";
    return nullptr;
  }
  if (thisDisk > 0) {
    std::size_t slash = hostPath.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : hostPath.substr(0, slash);
    std::size_t dot = name.find_last_of('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::vector<std::string> parts;
    // Part names count from 1 and disks from 0, so ".z01" is disk 0 and lands in parts[0]. With
    // thisDisk 2 the set is .z01, .z02 and then the named file as disk 2. The first gap ends the
    // search.
    for (std::uint32_t k = 1; k <= thisDisk; ++k) {
      char ext[16];
      std::snprintf(ext, sizeof ext, ".z%02u", k);
      auto p = findSibling(dir, stem + ext);
      if (!p) break;
      parts.push_back(*p);
    }
    std::vector<Volume> vols(thisDisk + 1);
    vols[thisDisk] = std::move(a->volumes_[0]);
    bool anyPart = !parts.empty();
    // An empty list means only that .z01 is missing. If the highest part is there, this is a split
    // set with gaps, and asking for diskettes would be wrong.
    if (!anyPart) {
      char ext[16];
      std::snprintf(ext, sizeof ext, ".z%02u", thisDisk);
      anyPart = findSibling(dir, stem + ext).has_value();
    }
    if (parts.size() == thisDisk) {
      a->kind_ = Kind::Split;
      for (std::uint32_t k = 0; k < thisDisk; ++k) {
        struct stat st {};
        dos::UniqueFd pfd(openVolume(parts[k], st));
        if (!pfd) {
          a->volumes_ = std::move(vols);
          error = "cannot open " + baseName(parts[k]);
          return nullptr;
        }
        vols[k] = {parts[k], std::move(pfd), static_cast<std::uint64_t>(st.st_size), nullptr, false, mtimeOf(st)};
      }
    } else if (a->prompt_ && !anyPart) {
      a->kind_ = Kind::Diskettes;
      // All diskettes are read through the same path, one after another; only the last has a
      // descriptor so far.
      for (auto& v : vols)
        if (v.path.empty()) v.path = hostPath;
    } else {
      a->volumes_ = std::move(vols);
      error = anyPart ? name + " is the last part of a split set of " + diskText(thisDisk) + "; parts are missing"
                      : name + " is the last disk of a set of " + diskText(thisDisk) + "; the other disks are missing";
      return nullptr;
    }
    a->volumes_ = std::move(vols);
    // The last disk is the one open now, and selectDisk compares against this before asking for a
    // change.
    a->current_ = thisDisk;
  }
  // Diskettes are left unmapped, since each change replaces the file behind the volume. For the
  // others a mapping is optional: without one, readAt falls back to pread.
  if (a->kind_ != Kind::Diskettes) {
    for (auto& v : a->volumes_) {
      if (v.size == 0) continue;
      void* m = mmap(nullptr, v.size, PROT_READ, MAP_PRIVATE, v.fd.get(), 0);
      if (m == MAP_FAILED) continue;  // pread still works
      if (!guardMapping(m, v.size, &a->faulted_)) {
        munmap(m, v.size);
        continue;
      }
      // A fault reads only its page, not the read-ahead around it (megabytes
      // on a share): a refresh that decodes a few entries then reads those,
      // and what is read in bulk is asked for by range (willNeed).
      ::madvise(m, v.size, MADV_RANDOM);
      v.map = static_cast<const std::uint8_t*>(m);
      v.ownsMap = true;
    }
  }
  if (!a->readDirectory(error)) {
    // Zeros from a file cut short look like a damaged directory, so a change or read failure found
    // now is the truer message and replaces the parser's.
    if (std::string lost = a->lostReason(); !lost.empty()) error = lost;
    error = name + ": " + error;
    return nullptr;
  }
  return a;
}

bool Archive::changed() const { return faulted_.load() || !lostReason().empty(); }

// Compares each open volume with the size and time noted when it was opened. This comes before the
// stored errors, so a fault caused by someone shortening the file is reported as a change, and
// only a fault in an unaltered file as a read error.
std::string Archive::lostReason() const {
  for (const auto& v : volumes_) {
    struct stat st;
    if (!v.fd) continue;
    if (::fstat(v.fd.get(), &st) != 0) return couldNotRead(errno);
    if (static_cast<std::uint64_t>(st.st_size) != v.size || mtimeOf(st) != v.mtime) return kChangedWhileRead;
  }
  if (int err = readError_.load()) return couldNotRead(err);
  // A page of a file that is still whole which the system could not fill.
  if (faulted_.load()) return couldNotRead(EIO);
  return {};
}

std::string couldNotRead(int err) { return std::string("the archive could not be read: ") + std::strerror(err); }

// Device, inode, size and times joined into one key, or empty for a set, for memory or when fstat
// fails. The change time is included because a program can set the modification time back, but not
// that one.
std::string Archive::identity() const {
  struct stat st;
  if (kind_ != Kind::Single || volumes_.size() != 1 || !volumes_[0].fd || ::fstat(volumes_[0].fd.get(), &st) != 0)
    return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(mtimeOf(st)) + ":" + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

// The descriptor stays owned by the archive; callers must not close it.
int Archive::fileDescriptor() const {
  return kind_ == Kind::Single && volumes_.size() == 1 ? volumes_[0].fd.get() : -1;
}

std::uint64_t Archive::volumeSize(std::uint32_t disk) const {
  return disk < volumes_.size() ? volumes_[disk].size : 0;
}

// Asks until a disk passes the checks or the prompt is refused. The volume takes the new
// descriptor, size and time together, and current_ moves only then.
bool Archive::reopenCurrent(std::uint32_t disk, std::string& error) {
  Volume& v = volumes_[disk];
  std::uint32_t last = static_cast<std::uint32_t>(volumes_.size() - 1);
  for (;;) {
    // Closed before the request, so that nothing holds the disk about to be taken out.
    v.fd.reset();
    v.size = 0;
    if (gaveUp_ || !prompt_ ||
        !prompt_("Insert disk " + diskText(disk) + " in drive " + std::string(1, drive_) + ": and press Enter")) {
      // One refusal is final: later calls fail at once without asking again.
      gaveUp_ = true;
      error = "disk " + diskText(disk) + " of the set is needed";
      return false;
    }
    struct stat st {};
    dos::UniqueFd fd(openVolume(v.path, st));
    if (!fd) continue;
    // Tell the disks apart where the format allows: only the first begins
    // with the spanning marker, only the last holds the end record, and a
    // local header the directory places on this disk must be there.
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    std::uint8_t head[4] = {};
    bool marker =
        size >= 4 && preadAll(fd.get(), head, 4, 0) && (le32(head) == kSigSpan || le32(head) == kSigSpanTemp);
    // Both ways round: disk 0 must have the marker and every other disk must lack it.
    bool right = marker == (disk == 0);
    if (right && disk != last && findEndInFile(fd.get(), size)) right = false;
    if (right) {
      // Only the first entry listed for this disk is tried. With none listed, the checks above
      // decide alone.
      for (const auto& e : entries_) {
        if (e.disk != disk) continue;
        std::uint8_t sig[4];
        right = e.offset + 4 <= size && preadAll(fd.get(), sig, 4, e.offset) && le32(sig) == kSigLocal;
        break;
      }
    }
    if (!right) continue;
    v.fd = std::move(fd);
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
  // Outside diskette sets every volume is open at once, so there is nothing to change.
  if (kind_ != Kind::Diskettes || disk == current_) return true;
  volumes_[current_].fd.reset();
  return reopenCurrent(disk, error);
}

bool Archive::readAt(std::uint32_t disk, std::uint64_t off, void* buf, std::size_t n, std::string& error) {
  if (!selectDisk(disk, error)) return false;
  const Volume& v = volumes_[disk];
  // Written as a subtraction because off + n could wrap. The first test keeps v.size - off from
  // going below zero: with size 100 and off 90, n may be at most 10.
  if (off > v.size || n > v.size - off) {
    error = "unexpected end of archive";
    return false;
  }
  if (v.map) {
    std::memcpy(buf, v.map + off, n);
    return true;
  }
  // Cleared so that a value left by an earlier call is not taken for this read's failure when
  // preadAll merely meets the end of the file.
  errno = 0;
  if (!preadAll(v.fd.get(), buf, n, off)) {
    if (errno) readError_.store(errno);  // not a short read: that is a change
    error = std::string("read error: ") + std::strerror(errno ? errno : EIO);
    return false;
  }
  return true;
}

// Reads across volume ends and moves pos along. With 10 bytes left on a disk, a request for 30
// takes those 10 and then 20 from the start of the next. A result below n means failure, with
// error set and pos just after the bytes delivered.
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

std::uint64_t Archive::pageSize() {
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// Calls advise on the mapped pages of [off, off+n), volume by volume, in
// steps of at most `step` bytes.
template <typename Advise>
void Archive::eachMapped(std::uint32_t disk, std::uint64_t off, std::uint64_t n, std::uint64_t step,
                         Advise advise) const {
  const std::uint64_t page = pageSize();
  for (; n && disk < volumes_.size(); ++disk, off = 0) {
    const Volume& v = volumes_[disk];
    if (off >= v.size) {
      off -= std::min(off, v.size);
      continue;
    }
    const std::uint64_t to = off + std::min(n, v.size - off);
    // Counted off before the mapping is checked, so an unmapped volume still uses up its share of
    // the range.
    n -= to - off;
    if (!v.map) continue;
    // madvise wants a page-aligned start, so the first step begins at the page holding off: with
    // 4096-byte pages, 5000 becomes 4096.
    for (std::uint64_t from = off & ~(page - 1); from < to; from += step)
      advise(const_cast<std::uint8_t*>(v.map) + from, std::min(step, to - from));
  }
}

void Archive::willNeed(std::uint32_t disk, std::uint64_t off, std::uint64_t n) const {
  // The kernel reads at most its read-ahead window a call.
  eachMapped(disk, off, n, 1 << 20, [](std::uint8_t* p, std::uint64_t len) { ::madvise(p, len, MADV_WILLNEED); });
}

void Archive::streamed(std::uint32_t disk, std::uint64_t off, std::uint64_t n) const {
  // Replaces, for these pages, the random-access advice given when the volume was mapped, so
  // faults read ahead again.
  eachMapped(disk, off, n, n, [](std::uint8_t* p, std::uint64_t len) { ::madvise(p, len, MADV_SEQUENTIAL); });
}

// Gives the bytes without a copy, but only when all n lie in one mapped volume. Null is no error:
// data that runs on into the next volume, or a volume without a mapping, has to go through
// readStream. The pointer is good as long as the archive lives.
const std::uint8_t* Archive::mapped(const Position& pos, std::uint64_t n) const {
  if (pos.disk >= volumes_.size()) return nullptr;
  const Volume& v = volumes_[pos.disk];
  if (!v.map || pos.offset > v.size || n > v.size - pos.offset) return nullptr;
  return v.map + pos.offset;
}

bool Archive::dataStart(const ZipEntry& e, Position& pos, std::string& error) {
  for (int attempt = 0;; ++attempt) {
    // Set afresh on each attempt, because readStream has moved it past the bytes of the failed
    // one.
    pos = {e.disk, e.offset + static_cast<std::uint64_t>(bias_)};
    std::uint8_t h[30];
    if (readStream(pos, h, 30, error) != 30) return false;
    if (le32(h) == kSigLocal) {
      // The lengths of the name and the extra field come from the local header itself, as its
      // extra field may differ from the directory's. A name of 8 and an extra field of 20 put the
      // data 30 + 28 = 58 bytes after the header's start.
      std::size_t skip = static_cast<std::size_t>(le16(h + 26)) + le16(h + 28);
      // Looked up by pos.disk, not e.disk: the header may have run over into the next volume.
      const Volume& v = volumes_[pos.disk];
      if (pos.offset <= v.size && skip <= v.size - pos.offset) {
        pos.offset += skip;
        if (e.csize > kStreamAbove) streamed(pos.disk, pos.offset, e.csize);
        else if (e.csize > kReadAheadAbove) willNeed(pos.disk, pos.offset, e.csize);
        return true;
      }
      // The name or extra field crosses a volume end, so it is read and thrown away to let
      // readStream carry pos over.
      std::vector<std::uint8_t> scratch(skip);
      return readStream(pos, scratch.data(), skip, error) == skip;
    }
    // On a diskette set the wrong disk may be in the drive.
    if (kind_ != Kind::Diskettes || attempt >= 3) {
      error = "no local header where the directory says (damaged archive)";
      return false;
    }
    // Called directly because selectDisk would return at once for a disk it takes to be in the
    // drive already. Three further disks are tried before the archive is called damaged.
    if (!reopenCurrent(e.disk, error)) return false;
  }
}

}  // namespace tavrozip
