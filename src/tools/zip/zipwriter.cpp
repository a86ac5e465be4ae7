#include "tools/zip/zipwriter.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/dos/progress.h"
#include "tools/zip/cores.h"
#include "tools/zip/deflate_pieces.h"
#include "tools/zip/signatures.h"

namespace tavrozip {

namespace {

// libdeflate's level 6 falls a few per cent behind zlib's on text with a
// small vocabulary; its level 7 beats zlib 6 on every kit measured and is
// still faster than zlib. Chunks of big files go through zlib at level 6.
constexpr int kWholeLevel = 6;
constexpr int kChunkLevel = 6;
// Files up to this size are compressed whole; bigger ones in chunks.
constexpr std::int64_t kWholeLimit = 4 << 20;
// Each chunk is deflated on its own, so it is also a piece that pkunzip
// can inflate on its own; losing the 32 KiB of history at each start costs
// about a tenth of a per cent.
constexpr std::int64_t kChunk = 2 << 20;
// Buffers from this size up are reused rather than freed (see Engine::borrow).
constexpr std::size_t kPooled = 256 << 10;
// A chunked entry gets ZIP64 sizes from here on: its compressed size is not
// known when the local header is written, and deflate may grow a little.
constexpr std::uint64_t kZip64Sizes = 0xFE000000u;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;


constexpr std::uint16_t kFlagDescriptor = 1 << 3;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kMadeByUnix = 3 << 8;

class Bytes {
 public:
  void u8(std::uint8_t v) { b_.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void text(const std::string& s) { b_.insert(b_.end(), s.begin(), s.end()); }
  void bytes(const Bytes& o) { bytes(o.b_); }
  void bytes(const std::vector<std::uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); }
  std::size_t size() const { return b_.size(); }
  const std::uint8_t* data() const { return b_.data(); }

 private:
  std::vector<std::uint8_t> b_;
};

bool needsUtf8Flag(const std::string& s) {
  bool high = false;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    high = true;
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (int k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  // Names that are not valid UTF-8 go without the flag, as raw bytes.
  return high;
}

// What is written about one entry, kept for the central directory.
struct Record {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dosTime = 0, dosDate = 0;
  std::uint32_t crc = 0;
  std::uint64_t csize = 0, usize = 0;
  std::int64_t mtime = 0;
  std::uint32_t externalAttr = 0;
  VolumePos local;
  bool zip64Local = false;
  bool folder = false;
  DeflatePieces pieces;  // chunked deflate entries
};

bool timeFits(std::int64_t t) { return t >= INT32_MIN && t <= INT32_MAX; }

void extendedTime(Bytes& b, std::int64_t mtime) {
  if (!timeFits(mtime)) return;
  b.u16(0x5455);
  b.u16(5);
  b.u8(1);  // modification time only
  b.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(mtime)));
}

std::uint16_t versionNeeded(const Record& r, bool zip64) {
  if (zip64) return 45;
  return r.method == 8 || r.folder ? 20 : 10;
}

Bytes localHeader(const Record& r) {
  Bytes extra;
  if (r.zip64Local) {
    extra.u16(0x0001);
    extra.u16(16);
    extra.u64((r.flags & kFlagDescriptor) ? 0 : r.usize);
    extra.u64((r.flags & kFlagDescriptor) ? 0 : r.csize);
  }
  extendedTime(extra, r.mtime);
  bool later = (r.flags & kFlagDescriptor) != 0;
  Bytes b;
  b.u32(kSigLocal);
  b.u16(versionNeeded(r, r.zip64Local));
  b.u16(r.flags);
  b.u16(r.method);
  b.u16(r.dosTime);
  b.u16(r.dosDate);
  b.u32(later ? 0 : r.crc);
  if (r.zip64Local) {
    b.u32(kMax32);
    b.u32(kMax32);
  } else {
    b.u32(later ? 0 : static_cast<std::uint32_t>(r.csize));
    b.u32(later ? 0 : static_cast<std::uint32_t>(r.usize));
  }
  b.u16(static_cast<std::uint16_t>(r.name.size()));
  b.u16(static_cast<std::uint16_t>(extra.size()));
  b.text(r.name);
  b.bytes(extra);
  return b;
}

Bytes descriptor(const Record& r) {
  Bytes b;
  b.u32(kSigDescriptor);
  b.u32(r.crc);
  if (r.zip64Local) {
    b.u64(r.csize);
    b.u64(r.usize);
  } else {
    b.u32(static_cast<std::uint32_t>(r.csize));
    b.u32(static_cast<std::uint32_t>(r.usize));
  }
  return b;
}

Bytes centralRecord(const Record& r) {
  // Sizes that went out as 8-byte values after the data are given as such
  // here too, so both places agree.
  bool bigU = r.usize >= kMax32 || r.zip64Local, bigC = r.csize >= kMax32 || r.zip64Local,
       bigO = r.local.offset >= kMax32, bigD = r.local.disk >= kMax16;
  bool zip64 = bigU || bigC || bigO || bigD;
  Bytes extra;
  if (zip64) {
    Bytes z;
    if (bigU) z.u64(r.usize);
    if (bigC) z.u64(r.csize);
    if (bigO) z.u64(r.local.offset);
    if (bigD) z.u32(r.local.disk);
    extra.u16(0x0001);
    extra.u16(static_cast<std::uint16_t>(z.size()));
    extra.bytes(z);
  }
  extendedTime(extra, r.mtime);
  if (r.method == 8) {
    std::vector<std::uint8_t> list = encodePieces(r.pieces);
    if (!list.empty()) {
      extra.u16(kPiecesExtraId);
      extra.u16(static_cast<std::uint16_t>(list.size()));
      extra.bytes(list);
    }
  }
  bool z64 = zip64 || r.zip64Local;
  Bytes b;
  b.u32(kSigCentral);
  b.u16(kMadeByUnix | (z64 ? 45 : 30));
  b.u16(versionNeeded(r, z64));
  b.u16(r.flags);
  b.u16(r.method);
  b.u16(r.dosTime);
  b.u16(r.dosDate);
  b.u32(r.crc);
  b.u32(bigC ? kMax32 : static_cast<std::uint32_t>(r.csize));
  b.u32(bigU ? kMax32 : static_cast<std::uint32_t>(r.usize));
  b.u16(static_cast<std::uint16_t>(r.name.size()));
  b.u16(static_cast<std::uint16_t>(extra.size()));
  b.u16(0);  // comment
  b.u16(bigD ? kMax16 : static_cast<std::uint16_t>(r.local.disk));
  b.u16(0);  // internal attributes
  b.u32(r.externalAttr);
  b.u32(bigO ? kMax32 : static_cast<std::uint32_t>(r.local.offset));
  b.text(r.name);
  b.bytes(extra);
  return b;
}

// One unit of compression work: a whole small file, or one chunk of a big one.
struct Task {
  std::size_t entry = 0;
  std::size_t chunk = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  bool whole = false;
  bool last = false;
  // Results.
  bool done = false;
  int error = 0;
  std::int64_t got = 0;           // bytes read
  std::uint32_t crc = 0;
  bool packed = false;            // `out` holds deflate data
  std::vector<std::uint8_t> raw;  // kept while the entry may be stored
  std::vector<std::uint8_t> out;
};

struct Plan {
  std::size_t firstTask = 0;
  std::size_t tasks = 0;
  bool chunked = false;
  std::atomic<int> method{-1};  // chunked entries: decided by the first chunk
};

class Compressors {
 public:
  Compressors() {
    deflater_ = libdeflate_alloc_compressor(kWholeLevel);
    zs_ = {};
    zlibOk_ = deflateInit2(&zs_, kChunkLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Compressors() {
    if (deflater_) libdeflate_free_compressor(deflater_);
    if (zlibOk_) deflateEnd(&zs_);
  }
  Compressors(const Compressors&) = delete;
  Compressors& operator=(const Compressors&) = delete;

  // Whole-buffer deflate; false when it would not come out smaller.
  bool whole(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out) {
    if (n == 0 || !deflater_) return false;
    if (n < 2) return false;
    out.resize(n - 1);
    std::size_t got = libdeflate_deflate_compress(deflater_, in, n, out.data(), out.size());
    if (got == 0) {
      out.clear();
      return false;
    }
    out.resize(got);
    return true;
  }

  // One piece of a longer stream, with no reference to what came before it,
  // ended with a sync flush unless it is the last piece.
  bool piece(const std::uint8_t* in, std::size_t n, bool last, std::vector<std::uint8_t>& out) {
    if (!zlibOk_ || deflateReset(&zs_) != Z_OK) return false;
    out.resize(deflateBound(&zs_, n) + 16);
    zs_.next_in = const_cast<Bytef*>(in);
    zs_.avail_in = static_cast<uInt>(n);
    std::size_t used = 0;
    for (;;) {
      zs_.next_out = out.data() + used;
      zs_.avail_out = static_cast<uInt>(out.size() - used);
      int rc = deflate(&zs_, last ? Z_FINISH : Z_SYNC_FLUSH);
      used = out.size() - zs_.avail_out;
      if (rc == Z_STREAM_ERROR) return false;
      if (last ? rc == Z_STREAM_END : (zs_.avail_in == 0 && zs_.avail_out > 0)) break;
      out.resize(out.size() * 2);
    }
    out.resize(used);
    return true;
  }

 private:
  libdeflate_compressor* deflater_ = nullptr;
  z_stream zs_;
  bool zlibOk_ = false;
};

std::int64_t readAt(dos::File& f, std::uint8_t* buf, std::int64_t n, std::int64_t offset, int& error) {
  std::int64_t done = 0;
  while (done < n) {
    std::int64_t r = f.pread(buf + done, static_cast<std::size_t>(n - done), offset + done);
    if (r < 0) {
      error = dos::errAccessDenied;
      return done;
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}

class Engine {
 public:
  Engine(const std::vector<ZipSource>& sources, unsigned threads, dos::Progress* progress)
      : sources_(sources), plans_(sources.size()), progress_(progress) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const ZipSource& s = sources[i];
      Plan& p = plans_[i];
      p.firstTask = tasks_.size();
      if (s.kind != ZipSource::Kind::File) continue;
      if (s.size <= kWholeLimit) {
        Task t;
        t.entry = i;
        t.length = s.size;
        t.whole = t.last = true;
        tasks_.push_back(std::move(t));
      } else {
        p.chunked = true;
        for (std::int64_t off = 0, k = 0; off < s.size; off += kChunk, ++k) {
          Task t;
          t.entry = i;
          t.chunk = static_cast<std::size_t>(k);
          t.offset = off;
          t.length = std::min(kChunk, s.size - off);
          t.last = off + t.length >= s.size;
          tasks_.push_back(std::move(t));
        }
      }
      p.tasks = tasks_.size() - p.firstTask;
    }
    if (threads == 0) threads = usableCores();
    // Many small tasks may sit behind one big one, so the window is wide in
    // tasks; its bytes are what bounds the memory.
    ahead_ = std::max(64u, threads * 32);
    budget_ = (32 << 20) + static_cast<std::int64_t>(threads) * kWholeLimit;
    poolMax_ = 2 * threads + 4;
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }

  ~Engine() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
  }

  const Plan& plan(std::size_t entry) const { return plans_[entry]; }

  // Waits for task i; the writer consumes tasks strictly in order.
  Task& take(std::size_t i) {
    std::unique_lock lock(m_);
    doneCv_.wait(lock, [&] { return tasks_[i].done; });
    return tasks_[i];
  }

  // The writer is through with task i: its memory goes, later work may start.
  void release(std::size_t i) {
    Task& t = tasks_[i];
    giveBack(t.raw);
    giveBack(t.out);
    {
      std::lock_guard lock(m_);
      inFlight_ -= t.length;
      consumed_ = i + 1;
    }
    wake_.notify_one();
  }

  // The bytes of a task's entry as they go into the archive.
  static const std::uint8_t* rawData(const Task& t) { return t.raw.data(); }

 private:
  // Buffers go round instead of back to the allocator: freeing big blocks
  // from the writer thread while workers fault in new ones serialises them.
  std::vector<std::uint8_t> borrow(std::size_t need) {
    if (need < kPooled) return {};
    std::lock_guard lock(poolM_);
    if (pool_.empty()) return {};
    std::vector<std::uint8_t> v = std::move(pool_.back());
    pool_.pop_back();
    return v;
  }
  void giveBack(std::vector<std::uint8_t>& v) {
    if (v.capacity() >= kPooled) {
      v.clear();
      std::lock_guard lock(poolM_);
      if (pool_.size() < poolMax_) {
        pool_.push_back(std::move(v));
        v = {};
        return;
      }
    }
    std::vector<std::uint8_t>().swap(v);
  }

  void work() {
    Compressors c;
    std::unique_lock lock(m_);
    for (;;) {
      wake_.wait(lock, [&] {
        if (stop_ || next_ >= tasks_.size()) return true;
        if (next_ >= consumed_ + ahead_) return false;
        return next_ == consumed_ || inFlight_ + tasks_[next_].length <= budget_;
      });
      if (stop_ || next_ >= tasks_.size()) return;
      std::size_t i = next_++;
      inFlight_ += tasks_[i].length;
      lock.unlock();
      run(tasks_[i], c);
      lock.lock();
      tasks_[i].done = true;
      doneCv_.notify_one();
    }
  }

  void run(Task& t, Compressors& c) {
    const ZipSource& s = sources_[t.entry];
    dos::File f;
    int rc = f.open(s.hostPath, dos::File::Mode::Read);
    if (rc != 0) {
      t.error = rc;
      return;
    }
    std::size_t need = static_cast<std::size_t>(t.length);
    t.raw = borrow(need);
    t.out = borrow(need);
    if (t.whole) {
      t.raw.resize(static_cast<std::size_t>(t.length));
      t.got = readAt(f, t.raw.data(), t.length, 0, t.error);
      read(t.got);
      t.raw.resize(static_cast<std::size_t>(t.got));
      t.crc = libdeflate_crc32(0, t.raw.data(), t.raw.size());
      t.packed = c.whole(t.raw.data(), t.raw.size(), t.out);
      if (t.packed) giveBack(t.raw);
      return;
    }
    std::vector<std::uint8_t>& buf = t.raw;
    buf.resize(static_cast<std::size_t>(t.length));
    t.got = readAt(f, buf.data(), t.length, t.offset, t.error);
    read(t.got);
    buf.resize(static_cast<std::size_t>(t.got));
    t.crc = libdeflate_crc32(0, buf.data(), buf.size());
    Plan& p = plans_[t.entry];
    if (t.chunk == 0 || p.method.load() != 0) {
      t.packed = c.piece(buf.data(), buf.size(), t.last, t.out);
      if (!t.packed && t.error == 0) t.error = dos::errAccessDenied;
    }
    if (t.chunk == 0) p.method.store(t.packed && t.out.size() < static_cast<std::size_t>(t.got) ? 8 : 0);
    // The raw bytes are needed only while the entry may still be stored.
    if (p.method.load() == 8) giveBack(t.raw);
  }

  void read(std::int64_t n) {
    if (progress_ && n > 0) progress_->add(static_cast<std::uint64_t>(n));
  }

  const std::vector<ZipSource>& sources_;
  std::vector<Plan> plans_;
  dos::Progress* progress_;
  std::vector<Task> tasks_;
  std::mutex m_, poolM_;
  std::vector<std::vector<std::uint8_t>> pool_;
  std::size_t poolMax_ = 8;
  std::condition_variable wake_, doneCv_;
  std::vector<std::thread> workers_;
  std::size_t next_ = 0, consumed_ = 0, ahead_ = 4;
  std::int64_t inFlight_ = 0, budget_ = 0;
  bool stop_ = false;
};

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

}  // namespace

void dosDateTime(std::int64_t t, std::uint16_t& date, std::uint16_t& time) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm) || tm.tm_year < 80) {
    date = (1 << 5) | 1;  // 1980-01-01
    time = 0;
    return;
  }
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

  Engine engine(sources, options.threads, options.progress);
  std::vector<Record> records;
  records.reserve(sources.size());

  for (std::size_t i = 0; i < sources.size(); ++i) {
    const ZipSource& s = sources[i];
    const Plan& plan = engine.plan(i);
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
      Task& t = engine.take(plan.firstTask);
      if (t.error != 0 && t.got == 0) {
        report.warning = s.name + ": " + describe(t.error) + ", skipped";
        ++result.warnings;
        engine.release(plan.firstTask);
        if (options.onEntry) options.onEntry(report);
        continue;
      }
      if (t.error != 0 || t.got != s.size) {
        report.warning = s.name + ": changed while being zipped";
        ++result.warnings;
      }
      r.crc = t.crc;
      r.usize = static_cast<std::uint64_t>(t.got);
      r.method = t.packed ? 8 : 0;
      single = t.packed ? t.out.data() : Engine::rawData(t);
      singleLen = t.packed ? t.out.size() : t.raw.size();
      r.csize = singleLen;
    }

    if (!plan.chunked) {
      Bytes lh = localHeader(r);
      rc = out.writeWhole(lh.data(), lh.size(), &r.local, singleLen > 0 ? 1 : 0);
      if (rc == 0 && singleLen > 0) rc = out.writeData(single, singleLen);
      if (plan.tasks) engine.release(plan.firstTask);
      if (rc != 0) return fail(rc, out.errorText());
    } else {
      Task& first = engine.take(plan.firstTask);
      if (first.error != 0 && first.got == 0) {
        report.warning = s.name + ": " + describe(first.error) + ", skipped";
        ++result.warnings;
        for (std::size_t k = 0; k < plan.tasks; ++k) {
          engine.take(plan.firstTask + k);
          engine.release(plan.firstTask + k);
        }
        if (options.onEntry) options.onEntry(report);
        continue;
      }
      r.method = static_cast<std::uint16_t>(plan.method.load());
      r.flags |= kFlagDescriptor;
      r.zip64Local = static_cast<std::uint64_t>(s.size) >= kZip64Sizes;
      r.pieces.pieceSize = static_cast<std::uint32_t>(kChunk);
      Bytes lh = localHeader(r);
      rc = out.writeWhole(lh.data(), lh.size(), &r.local, 1);
      if (rc != 0) return fail(rc, out.errorText());
      bool changed = false;
      for (std::size_t k = 0; k < plan.tasks; ++k) {
        Task& t = engine.take(plan.firstTask + k);
        if (t.error != 0) {
          std::string text = s.name + ": " + describe(t.error);
          engine.release(plan.firstTask + k);
          return fail(t.error, text);
        }
        if (t.got != t.length) changed = true;
        const std::uint8_t* data = r.method == 8 ? t.out.data() : Engine::rawData(t);
        std::size_t len = r.method == 8 ? t.out.size() : static_cast<std::size_t>(t.got);
        rc = len == 0 ? 0 : out.writeData(data, len);
        r.crc = static_cast<std::uint32_t>(crc32_combine64(r.crc, t.crc, t.got));
        if (r.method == 8) r.pieces.csizes.push_back(static_cast<std::uint32_t>(len));
        r.usize += static_cast<std::uint64_t>(t.got);
        r.csize += len;
        engine.release(plan.firstTask + k);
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
    if (k == 0) cdStart = at;
    recordDisk.push_back(at.disk);
    cdSize += c.size();
  }

  // The end records go together, on the last volume.
  std::uint64_t total = records.size();
  auto endBlock = [&](const VolumePos& at) {
    std::uint64_t here = static_cast<std::uint64_t>(
        std::count(recordDisk.begin(), recordDisk.end(), at.disk));
    bool zip64 = total >= kMax16 || here >= kMax16 || cdSize >= kMax32 || cdStart.offset >= kMax32 ||
                 at.disk >= kMax16 || cdStart.disk >= kMax16;
    Bytes b;
    if (zip64) {
      b.u32(kSigEnd64);
      b.u64(44);
      b.u16(kMadeByUnix | 45);
      b.u16(45);
      b.u32(at.disk);
      b.u32(cdStart.disk);
      b.u64(here);
      b.u64(total);
      b.u64(cdSize);
      b.u64(cdStart.offset);
      b.u32(kSigLocator64);
      b.u32(at.disk);
      b.u64(at.offset);
      b.u32(at.disk + 1);
    }
    b.u32(kSigEnd);
    b.u16(at.disk >= kMax16 ? kMax16 : static_cast<std::uint16_t>(at.disk));
    b.u16(cdStart.disk >= kMax16 ? kMax16 : static_cast<std::uint16_t>(cdStart.disk));
    b.u16(here >= kMax16 ? kMax16 : static_cast<std::uint16_t>(here));
    b.u16(total >= kMax16 ? kMax16 : static_cast<std::uint16_t>(total));
    b.u32(cdSize >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cdSize));
    b.u32(cdStart.offset >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cdStart.offset));
    b.u16(0);  // comment
    return b;
  };
  // Its size does not depend on where it lands, except through the ZIP64
  // test, so measure with the worst case and build it for the real place.
  VolumePos at;
  std::size_t need = endBlock(VolumePos{kMax16, kMax32}).size();
  rc = out.reserve(need, at);
  if (rc != 0) return fail(rc, out.errorText());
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
