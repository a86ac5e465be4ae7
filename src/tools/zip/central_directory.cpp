#include "tools/zip/span_reader.h"

#include <algorithm>
#include <atomic>

#include <libdeflate.h>

#include "platform/dos/workers.h"
#include "tools/zip/cp437.h"
#include "tools/zip/dos_clock.h"
#include "tools/zip/deflate_pieces.h"
#include "tools/zip/safename.h"
#include "tools/zip/signatures.h"
#include "tools/zip/span_fields.h"

namespace tavrozip {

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
  return DosClock::local().toUnix(dosTime);
}

namespace {

// Central records read by one task.
constexpr std::size_t kRecordsPerTask = 1024;
// Records worth a thread of their own: starting one costs about as much as
// reading tens of thousands (20,000 took 1.2 ms on one thread, 2.6 on 15).
constexpr std::size_t kRecordsPerThread = 40000;

// One central record, whole within the directory, into e.
void readCentralRecord(const std::uint8_t* h, ZipEntry& e) {
  std::size_t nameLen = le16(h + 28), extraLen = le16(h + 30);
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
}

}  // namespace

bool Archive::readDirectory(std::string& error) {
  std::uint32_t last = static_cast<std::uint32_t>(volumes_.size() - 1);
  const Volume& lv = volumes_[last];
  std::optional<std::uint64_t> endPos;
  if (lv.map) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(lv.size, 22 + 65535 + 20));
    endPos = findEnd(lv.map + lv.size - want, want, lv.size - want, lv.size);
  } else {
    endPos = findEndInFile(lv.fd.get(), lv.size);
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

  // The directory in place where it lies in one mapped volume, else read whole.
  willNeed(cdDisk, cdOffset_, cdSize);
  std::vector<std::uint8_t> copy;
  const std::uint8_t* cd = mapped(Position{cdDisk, cdOffset_}, cdSize);
  if (!cd) {
    Position p{cdDisk, cdOffset_};
    constexpr std::size_t kChunk = 1 << 20;
    while (copy.size() < cdSize) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, cdSize - copy.size()));
      std::size_t have = copy.size();
      copy.resize(have + want);
      if (readStream(p, copy.data() + have, want, error) != want) {
        error = "the central directory is cut short (truncated archive)";
        return false;
      }
    }
    cd = copy.data();
  }
  const std::size_t cdBytes = static_cast<std::size_t>(cdSize);

  // Where each record starts, found in one pass; the records are then read
  // in slices on every core.
  std::vector<std::size_t> starts;
  starts.reserve(static_cast<std::size_t>(total));
  std::size_t at = 0;
  while (at + 46 <= cdBytes && le32(cd + at) == kSigCentral) {
    const std::uint8_t* h = cd + at;
    std::size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    if (at + 46 + nameLen + extraLen + commentLen > cdBytes) {
      error = "a central directory record runs past the directory's end";
      return false;
    }
    starts.push_back(at);
    at += 46 + nameLen + extraLen + commentLen;
  }
  entries_.clear();
  entries_.resize(starts.size());
  const std::size_t tasks = (starts.size() + kRecordsPerTask - 1) / kRecordsPerTask;
  dos::forEachTask(tasks, [&](std::size_t t) {
    const std::size_t end = std::min(starts.size(), (t + 1) * kRecordsPerTask);
    for (std::size_t i = t * kRecordsPerTask; i < end; ++i) {
      entries_[i].index = i;
      readCentralRecord(cd + starts[i], entries_[i]);
    }
  }, static_cast<unsigned>(starts.size() / kRecordsPerThread + 1));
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

// The pages of the headers of entries [first, last) asked for at once, so
// that the check meets pages already on their way: only those holding a
// header's fixed part and name, which is all the check reads. Two headers
// share a range only when no whole page of data lies between them, since on
// a share every page asked for crosses the wire; each slice of the check
// asks for its own, since so many ranges cost a call each.
void Archive::willNeedLocalHeaders(std::size_t first, std::size_t last) const {
  const std::uint64_t page = pageSize();
  bool open = false;
  std::uint32_t disk = 0;
  std::uint64_t from = 0, to = 0;
  for (std::size_t i = first; i < last; ++i) {
    const ZipEntry& e = entries_[i];
    const std::uint64_t at = e.offset + static_cast<std::uint64_t>(bias_);
    const std::uint64_t end = at + 30 + e.rawName.size();
    if (open && e.disk == disk && at >= from && at / page <= (to - 1) / page + 1) {
      to = std::max(to, end);
      continue;
    }
    if (open) willNeed(disk, from, to - from);
    open = true;
    disk = e.disk;
    from = at;
    to = end;
  }
  if (open) willNeed(disk, from, to - from);
}

namespace {

// Headers checked by one task: enough that a task outweighs handing it out.
constexpr std::size_t kHeadersPerTask = 512;

constexpr const char* kHeaderPastEnd = "its local header lies past the end of the archive (truncated or damaged archive)";

}  // namespace

const char* Archive::localHeaderProblem(const ZipEntry& e) {
  std::string error;
  Position pos{e.disk, e.offset + static_cast<std::uint64_t>(bias_)};
  std::uint8_t copy[30];
  const std::uint8_t* h = mapped(pos, 30);
  if (h) {
    pos.offset += 30;
  } else if (readStream(pos, copy, 30, error) == 30) {
    h = copy;
  } else {
    return kHeaderPastEnd;
  }
  if (le32(h) != kSigLocal) return "no local header where the directory says (damaged archive)";
  const std::size_t nameLen = le16(h + 26);
  std::string nameCopy;
  const char* name = reinterpret_cast<const char*>(mapped(pos, nameLen));
  if (!name) {
    nameCopy.resize(nameLen);
    if (readStream(pos, nameCopy.data(), nameLen, error) != nameLen) return kHeaderPastEnd;
    name = nameCopy.data();
  }
  const std::uint16_t flags = le16(h + 6);
  bool agrees = std::string_view(name, nameLen) == e.rawName && le16(h + 8) == e.method &&
                (flags & 0x0001) == (e.flags & 0x0001);
  // With a data descriptor the header carries no CRC or sizes; 0xFFFFFFFF
  // sends the sizes to a ZIP64 field.
  if (agrees && !(flags & 0x0008)) {
    const std::uint32_t cs = le32(h + 18), us = le32(h + 22);
    agrees = le32(h + 14) == e.crc && (cs == 0xFFFFFFFF || cs == e.csize) && (us == 0xFFFFFFFF || us == e.usize);
  }
  return agrees ? nullptr : "its local header disagrees with the central directory (damaged archive)";
}

std::string Archive::checkLocalHeaders() {
  if (kind_ == Kind::Diskettes) return {};
  // Slices on every core; the problem told is the first in the directory's
  // order, whichever slice finds its own first.
  const std::size_t count = entries_.size();
  const std::size_t tasks = (count + kHeadersPerTask - 1) / kHeadersPerTask;
  std::atomic<std::size_t> firstBad{count};
  std::vector<const char*> problems(tasks, nullptr);
  dos::forEachTask(tasks, [&](std::size_t t) {
    const std::size_t end = std::min(count, (t + 1) * kHeadersPerTask);
    willNeedLocalHeaders(t * kHeadersPerTask, end);
    for (std::size_t i = t * kHeadersPerTask; i < end && i < firstBad.load(std::memory_order_relaxed); ++i) {
      if (const char* bad = localHeaderProblem(entries_[i])) {
        problems[t] = bad;
        std::size_t seen = firstBad.load();
        while (i < seen && !firstBad.compare_exchange_weak(seen, i)) {
        }
        return;
      }
    }
  });
  const std::size_t bad = firstBad.load();
  if (bad == count) return {};
  return printable(entries_[bad].name) + ": " + problems[bad / kHeadersPerTask];
}

}  // namespace tavrozip
