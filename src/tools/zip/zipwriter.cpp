/*
 * Writes a ZIP archive, on one volume or several, from a prepared list of sources. Worker threads
 * read and compress the files ahead, while the calling thread walks the list in order, takes each
 * finished task, and writes header, data and, for chunked files, a descriptor. Each entry written
 * leaves a Record, from which the central directory and end records are built. Tasks must be taken
 * and released strictly in order, because release() is what lets the workers go on. A file that
 * yields nothing at its first task is skipped with a warning; a failure to write abandons the
 * archive.
 */
#include "tools/zip/zipwriter.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>

#include "platform/dos/dos.h"
#include "platform/dos/progress.h"
#include "tools/zip/zipcompress.h"
#include "tools/zip/ziprecords.h"

namespace tavrozip {

namespace {

// The Unix mode goes in the high 16 bits and the DOS attributes in the low ones, read-only being
// judged by the owner's write bit: a plain file of mode 0100444 gives 0x81240000 with faReadOnly
// added.
std::uint32_t externalAttributes(const ZipSource& s) {
  std::uint32_t dosAttr = 0;
  if (s.kind == ZipSource::Kind::Directory) dosAttr |= dos::faDirectory;
  if (s.kind != ZipSource::Kind::Symlink && !(s.mode & S_IWUSR)) dosAttr |= dos::faReadOnly;
  return (static_cast<std::uint32_t>(s.mode & 0xFFFF) << 16) | dosAttr;
}

std::string describe(int code) {
  switch (code) {
    case dos::errFileNotFound: return "file not found";
    case dos::errPathNotFound: return "path not found";
    case dos::errAccessDenied: return "cannot be read";
    default: return "cannot be read (error " + std::to_string(code) + ")";
  }
}

// Writes data that stands for bytesIn bytes of the files, adding their share
// to progress as it goes out: the figures follow the archive onto the disk
// (a diskette at a time), not the compression that runs far ahead of it.
int writeCounted(SpanWriter& out, const std::uint8_t* data, std::size_t len, std::uint64_t bytesIn,
                 dos::Progress* progress) {
  constexpr std::size_t kSlice = 64 << 10;
  std::uint64_t counted = 0;
  for (std::size_t at = 0; at < len;) {
    const std::size_t n = std::min(kSlice, len - at);
    if (int rc = out.writeData(data + at, n); rc != 0) return rc;
    at += n;
    // Worked out from the running total, not slice by slice, so rounding never adds up. With 100
    // KiB of data standing for 200 KiB, the first slice adds 128 KiB and the second the remaining
    // 72.
    const std::uint64_t due = bytesIn * at / len;  // bytesIn is at most a whole file's limit or a chunk
    if (progress) progress->add(due - counted);
    counted = due;
  }
  // Only empty data leaves a remainder here, since the last slice brings the count to bytesIn.
  if (progress && counted < bytesIn) progress->add(bytesIn - counted);
  return 0;
}

}  // namespace

// Packs local time into the two DOS words, with seconds halved to fit five bits: 2024-03-05
// 14:30:21 becomes date 0x5865 and time 0x73CA, which reads back as 14:30:20.
void dosDateTime(std::int64_t t, std::uint16_t& date, std::uint16_t& time) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm) || tm.tm_year < 80) {
    date = (1 << 5) | 1;  // 1980-01-01
    time = 0;
    return;
  }
  // Seven bits of year end at 1980 + 127 = 2107; later times are held at that year's last moment,
  // 23:59:58.
  if (tm.tm_year > 207) {
    date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

ZipResult writeZip(const std::string& hostPath, const std::vector<ZipSource>& sources,
                   const ZipWriterOptions& options) {
  ZipResult result;
  SpanWriter out;
  auto fail = [&](int code, const std::string& text) {
    result.ok = false;
    result.errorCode = code;
    result.error = text;
    out.abandon();
    return result;
  };
  int rc = out.open(hostPath, options.span, options.askForDisk, options.sameDisk);
  if (rc != 0) return fail(rc, out.errorText());

  // Declared after `out`, so an early return first stops and joins the workers. They read
  // `sources` by reference throughout.
  CompressAhead ahead(sources, options.threads);
  std::vector<Record> records;
  records.reserve(sources.size());

  for (std::size_t i = 0; i < sources.size(); ++i) {
    const ZipSource& s = sources[i];
    const CompressAhead::Plan& plan = ahead.plan(i);
    ZipEntryReport report;
    report.source = &s;
    Record r;
    r.name = s.name;
    r.mtime = s.mtime;
    dosDateTime(s.mtime, r.dosDate, r.dosTime);
    r.externalAttr = externalAttributes(s);
    if (needsUtf8Flag(s.name)) r.flags |= kFlagUtf8;

    const std::uint8_t* single = nullptr;
    std::size_t singleLen = 0;
    if (s.kind == ZipSource::Kind::Directory) {
      r.method = 0;
      r.folder = true;
    } else if (s.kind == ZipSource::Kind::Symlink) {
      r.method = 0;
      single = reinterpret_cast<const std::uint8_t*>(s.linkTarget.data());
      singleLen = s.linkTarget.size();
      r.crc = libdeflate_crc32(0, single, singleLen);
      r.usize = r.csize = singleLen;
    } else if (!plan.chunked) {
      CompressAhead::Task& t = ahead.take(plan.firstTask);
      if (t.error != 0 && t.got == 0) {
        report.warning = s.name + ": " + describe(t.error) + ", skipped";
        ++result.warnings;
        ahead.release(plan.firstTask);
        if (options.onEntry) options.onEntry(report);
        continue;
      }
      // Some bytes were read, so the entry is kept with what there is: a file listed at 1000 bytes
      // that now ends at 600 is written as 600, with a warning.
      if (t.error != 0 || t.got != s.size) {
        report.warning = s.name + ": changed while being zipped";
        ++result.warnings;
      }
      r.crc = t.crc;
      r.usize = static_cast<std::uint64_t>(t.got);
      r.method = t.packed ? 8 : 0;
      // Points into the task's own buffers, so the task may be released only after the data is
      // written.
      single = t.packed ? t.out.data() : t.raw.data();
      singleLen = t.packed ? t.out.size() : t.raw.size();
      r.csize = singleLen;
    }

    if (!plan.chunked) {
      Bytes lh = localHeader(r);
      rc = out.writeWhole(lh.data(), lh.size(), &r.local, singleLen > 0 ? 1 : 0);
      if (rc == 0 && s.kind == ZipSource::Kind::File)
        rc = writeCounted(out, single, singleLen, r.usize, options.progress);
      else if (rc == 0 && singleLen > 0)
        rc = out.writeData(single, singleLen);
      // Folders and symlinks have no tasks, so there is nothing to release for them.
      if (plan.tasks) ahead.release(plan.firstTask);
      if (rc != 0) return fail(rc, out.errorText());
    } else {
      CompressAhead::Task& first = ahead.take(plan.firstTask);
      if (first.error != 0 && first.got == 0) {
        report.warning = s.name + ": " + describe(first.error) + ", skipped";
        ++result.warnings;
        // Even a skipped file's tasks must pass through in order: waiting keeps a buffer from
        // being freed under a worker, and releasing takes their bytes out of the budget.
        for (std::size_t k = 0; k < plan.tasks; ++k) {
          ahead.take(plan.firstTask + k);
          ahead.release(plan.firstTask + k);
        }
        if (options.onEntry) options.onEntry(report);
        continue;
      }
      // Settled once the first task is done: 8 if that chunk shrank, otherwise 0, and it then
      // holds for the whole entry.
      r.method = static_cast<std::uint16_t>(plan.method.load());
      // The header goes out before the CRC and sizes are known; the descriptor after the data
      // carries them.
      r.flags |= kFlagDescriptor;
      r.zip64Local = static_cast<std::uint64_t>(s.size) >= kZip64Sizes;
      r.pieces.pieceSize = static_cast<std::uint32_t>(CompressAhead::kChunk);
      Bytes lh = localHeader(r);
      rc = out.writeWhole(lh.data(), lh.size(), &r.local, 1);
      if (rc != 0) return fail(rc, out.errorText());
      bool changed = false;
      for (std::size_t k = 0; k < plan.tasks; ++k) {
        CompressAhead::Task& t = ahead.take(plan.firstTask + k);
        // Unlike the skip above, this ends the archive, because the entry's header is already
        // written.
        if (t.error != 0) {
          std::string text = s.name + ": " + describe(t.error);
          ahead.release(plan.firstTask + k);
          return fail(t.error, text);
        }
        if (t.got != t.length) changed = true;
        // For a stored entry the raw bytes are still there, as a worker gives them back early only
        // when the method is 8.
        const std::uint8_t* data = r.method == 8 ? t.out.data() : t.raw.data();
        std::size_t len = r.method == 8 ? t.out.size() : static_cast<std::size_t>(t.got);
        rc = writeCounted(out, data, len, static_cast<std::uint64_t>(t.got), options.progress);
        // Joins the chunk's CRC to that of the bytes before it, using its uncompressed length, so
        // nothing is read twice.
        r.crc = static_cast<std::uint32_t>(crc32_combine64(r.crc, t.crc, t.got));
        if (r.method == 8) r.pieces.csizes.push_back(static_cast<std::uint32_t>(len));
        r.usize += static_cast<std::uint64_t>(t.got);
        r.csize += len;
        ahead.release(plan.firstTask + k);
        if (rc != 0) return fail(rc, out.errorText());
      }
      if (changed) {
        r.pieces.csizes.clear();  // the pieces no longer have their sizes
        report.warning = s.name + ": changed while being zipped";
        ++result.warnings;
      }
      Bytes dd = descriptor(r);
      rc = out.writeWhole(dd.data(), dd.size());
      if (rc != 0) return fail(rc, out.errorText());
    }

    report.written = true;
    report.stored = r.method == 0;
    report.size = r.usize;
    report.compressed = r.csize;
    result.bytesIn += r.usize;
    records.push_back(std::move(r));
    if (options.onEntry) options.onEntry(report);
  }

  // Central directory: every record whole on one volume.
  VolumePos cdStart = out.position();
  std::uint64_t cdSize = 0;
  std::vector<std::uint32_t> recordDisk;
  recordDisk.reserve(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    Bytes c = centralRecord(records[k]);
    VolumePos at;
    rc = out.writeWhole(c.data(), c.size(), &at);
    if (rc != 0) return fail(rc, out.errorText());
    // Taken from where the first record really landed, which may be a later volume than the
    // position before it.
    if (k == 0) cdStart = at;
    recordDisk.push_back(at.disk);
    cdSize += c.size();
  }

  // The end records go together, on the last volume.
  std::uint64_t total = records.size();
  // With records on disks 0, 0, 1, 1, 1 and the end on disk 1, `here` is 3 and `total` 5.
  auto endBlock = [&](const VolumePos& at) {
    const auto here = static_cast<std::uint64_t>(std::count(recordDisk.begin(), recordDisk.end(), at.disk));
    return endRecords(at, cdStart, here, total, cdSize);
  };
  // Its size does not depend on where it lands, except through the ZIP64
  // test, so measure with the worst case and build it for the real place.
  VolumePos at;
  std::size_t need = endBlock(VolumePos{kMax16, kMax32}).size();
  rc = out.reserve(need, at);
  if (rc != 0) return fail(rc, out.errorText());
  // Without records the directory is empty and starts where the end records do.
  if (records.empty()) cdStart = at;
  Bytes end = endBlock(at);
  rc = out.writeWhole(end.data(), end.size());
  if (rc != 0) return fail(rc, out.errorText());
  rc = out.finish();
  if (rc != 0) return fail(rc, out.errorText());

  result.ok = true;
  result.entries = total;
  result.bytesOut = out.totalWritten();
  result.volumes = out.volumes();
  return result;
}

}  // namespace tavrozip
