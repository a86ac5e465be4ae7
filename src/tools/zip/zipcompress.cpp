#include "tools/zip/zipcompress.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <utility>

#include "platform/dos/dos.h"

namespace tavrozip {

namespace {

// libdeflate's level 6 falls a few per cent behind zlib's on text with a
// small vocabulary; its level 7 beats zlib 6 on every kit measured and is
// still faster than zlib. Chunks of big files go through zlib at level 6.
constexpr int kWholeLevel = 6;
constexpr int kChunkLevel = 6;
// Files up to this size are compressed whole; bigger ones in chunks.
constexpr std::int64_t kWholeLimit = 4 << 20;
// Buffers from this size up are reused rather than freed (see borrow()).
constexpr std::size_t kPooled = 256 << 10;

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

}  // namespace

class CompressAhead::Compressors {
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

CompressAhead::CompressAhead(const std::vector<ZipSource>& sources, unsigned threads)
    : sources_(sources), plans_(sources.size()) {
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
  if (threads == 0) threads = dos::usableCores();
  // Many small tasks may sit behind one big one, so the window is wide in
  // tasks; its bytes are what bounds the memory.
  ahead_ = std::max(64u, threads * 32);
  budget_ = (32 << 20) + static_cast<std::int64_t>(threads) * kWholeLimit;
  poolMax_ = 2 * threads + 4;
  const auto wanted = static_cast<unsigned>(std::min<std::size_t>(threads, tasks_.size()));
  // A worker that gave up halfway would leave the writer waiting for its
  // task: one that throws ends the process, as it always did. Without a
  // single thread to be had, the writer compresses each task itself when
  // it comes to it.
  if (wanted && workers_.start(wanted, [this]() noexcept { work(); }) == 0) alone_ = std::make_unique<Compressors>();
}

CompressAhead::~CompressAhead() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  wake_.notify_all();
  workers_.wait();
}

// Waits for task i; the writer consumes tasks strictly in order.
CompressAhead::Task& CompressAhead::take(std::size_t i) {
  if (alone_ && !tasks_[i].done) {
    inFlight_ += tasks_[i].length;
    run(tasks_[i], *alone_);
    tasks_[i].done = true;
  }
  std::unique_lock lock(m_);
  doneCv_.wait(lock, [&] { return tasks_[i].done; });
  return tasks_[i];
}

void CompressAhead::release(std::size_t i) {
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

// Buffers go round instead of back to the allocator: freeing big blocks
// from the writer thread while workers fault in new ones serialises them.
std::vector<std::uint8_t> CompressAhead::borrow(std::size_t need) {
  if (need < kPooled) return {};
  std::lock_guard lock(poolM_);
  if (pool_.empty()) return {};
  std::vector<std::uint8_t> v = std::move(pool_.back());
  pool_.pop_back();
  return v;
}

void CompressAhead::giveBack(std::vector<std::uint8_t>& v) {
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

void CompressAhead::work() {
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

void CompressAhead::run(Task& t, Compressors& c) {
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
    t.raw.resize(static_cast<std::size_t>(t.got));
    t.crc = libdeflate_crc32(0, t.raw.data(), t.raw.size());
    t.packed = c.whole(t.raw.data(), t.raw.size(), t.out);
    if (t.packed) giveBack(t.raw);
    return;
  }
  std::vector<std::uint8_t>& buf = t.raw;
  buf.resize(static_cast<std::size_t>(t.length));
  t.got = readAt(f, buf.data(), t.length, t.offset, t.error);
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

}  // namespace tavrozip
