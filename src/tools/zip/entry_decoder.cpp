#include "tools/zip/entry_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include <libdeflate.h>

#include "platform/dos/workers.h"
#include "tools/zip/write_behind.h"

namespace tavrozip {

namespace {

constexpr std::size_t kChunk = 1u << 20;
// One stream this large is written behind its inflater (write_behind.h)
// where the sink takes positioned writes; smaller ones are not worth the
// threads.
constexpr std::uint64_t kWriteBehindFrom = 32u << 20;
// A stored entry copied into a mapping goes in steps of this size.
constexpr std::uint64_t kWholeStep = 64u << 20;

// Per-thread scratch, reused from entry to entry.
struct Scratch {
  libdeflate_decompressor* inflater = nullptr;
  std::vector<std::uint8_t> in, out;
  Scratch() : inflater(libdeflate_alloc_decompressor()) {}
  ~Scratch() { libdeflate_free_decompressor(inflater); }
  std::uint8_t* inBuf(std::size_t n) {
    if (in.size() < n) in.resize(n);
    return in.data();
  }
  std::uint8_t* outBuf(std::size_t n) {
    if (out.size() < n) out.resize(n);
    return out.data();
  }
  // Large buffers go after a big entry so the heap stays small.
  void trim() {
    if (in.capacity() > 2 * kSmallEntry) std::vector<std::uint8_t>().swap(in);
    if (out.capacity() > 2 * kSmallEntry) std::vector<std::uint8_t>().swap(out);
  }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

bool checkCrc(const ZipEntry& e, std::uint32_t crc, std::string& error) {
  if (crc == e.crc) return true;
  char buf[64];
  std::snprintf(buf, sizeof buf, "CRC error (stored %08x, data %08x)", e.crc, crc);
  error = buf;
  return false;
}

// One-piece inflate with libdeflate: sizes are known, so a wrong stated size
// shows at once.
bool inflateWhole(const std::uint8_t* in, std::uint64_t csize, std::uint8_t* out, std::uint64_t usize,
                  std::string& error) {
  std::size_t got = 0;
  auto r = libdeflate_deflate_decompress(scratch().inflater, in, static_cast<std::size_t>(csize), out,
                                         static_cast<std::size_t>(usize), &got);
  if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
    error = "the data is larger than its stated size";
    return false;
  }
  if (r != LIBDEFLATE_SUCCESS) {
    error = "damaged compressed data";
    return false;
  }
  if (got != usize) {
    error = "the data is smaller than its stated size";
    return false;
  }
  return true;
}

enum class Pieces { Ok, NotApart, SinkFailed };

// Our pkzip's pieces, each inflated on its own, on several threads: straight
// into its place in `out`, or, without it, into a buffer of the thread's
// own that goes to the sink's writeAt(). NotApart when a piece does not
// inflate to exactly its share (the caller then reads the stream as one);
// crc is the whole's.
Pieces inflatePieces(const std::uint8_t* in, const ZipEntry& e, std::uint8_t* out, EntrySink& sink,
                     std::uint32_t& crc, std::string& error) {
  const DeflatePieces& p = *e.pieces;
  const std::size_t count = p.csizes.size();
  std::vector<std::uint64_t> start(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i) start[i + 1] = start[i] + p.csizes[i];
  std::vector<std::uint32_t> crcs(count);
  // The first failure says why; the wait for all hands `error` over.
  std::atomic<Pieces> outcome{Pieces::Ok};
  dos::forEachTask(count, [&](std::size_t i) {
    // A piece but the last ends in a sync flush, not a final block: a final
    // empty block after it makes it a whole stream of its own.
    static constexpr std::uint8_t kFinalEmptyBlock[] = {0x03, 0x00};
    thread_local std::vector<std::uint8_t> copy;
    thread_local std::vector<std::uint8_t> piece;
    if (outcome.load(std::memory_order_relaxed) != Pieces::Ok) return;
    if (out && sink.wholeLost()) {
      outcome = Pieces::SinkFailed;  // wholeWritten() says why
      return;
    }
    const std::uint64_t outAt = std::uint64_t(p.pieceSize) * i;
    const std::uint64_t outLen = std::min<std::uint64_t>(p.pieceSize, e.usize - outAt);
    const std::uint8_t* src = in + start[i];
    std::size_t srcLen = p.csizes[i];
    if (i + 1 < count) {
      copy.assign(src, src + srcLen);
      copy.insert(copy.end(), std::begin(kFinalEmptyBlock), std::end(kFinalEmptyBlock));
      src = copy.data();
      srcLen = copy.size();
    }
    std::uint8_t* dst = out ? out + outAt : nullptr;
    if (!dst) {
      if (piece.size() < outLen) piece.resize(static_cast<std::size_t>(outLen));
      dst = piece.data();
    }
    std::size_t got = 0;
    auto r = libdeflate_deflate_decompress(scratch().inflater, src, srcLen, dst, static_cast<std::size_t>(outLen),
                                           &got);
    if (r != LIBDEFLATE_SUCCESS || got != outLen) {
      outcome = Pieces::NotApart;
      return;
    }
    crcs[i] = static_cast<std::uint32_t>(libdeflate_crc32(0, dst, static_cast<std::size_t>(outLen)));
    std::string why;
    if (out) {
      sink.filled(outLen);
    } else if (!sink.writeAt(dst, static_cast<std::size_t>(outLen), outAt, why)) {
      if (outcome.exchange(Pieces::SinkFailed) == Pieces::Ok) error = why;
    }
  });
  if (outcome != Pieces::Ok) return outcome;
  crc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t len = std::min<std::uint64_t>(p.pieceSize, e.usize - std::uint64_t(p.pieceSize) * i);
    crc = static_cast<std::uint32_t>(crc32_combine64(crc, crcs[i], static_cast<z_off64_t>(len)));
  }
  return Pieces::Ok;
}

Decode inflateStream(Archive& a, Position pos, const std::uint8_t* mappedIn, const ZipEntry& e, EntrySink& sink,
                     std::string& error) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    error = "out of memory";
    return Decode::Failed;
  }
  std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&z, [](z_stream* s) { inflateEnd(s); });
  Scratch& s = scratch();
  std::uint8_t* inBuf = mappedIn ? nullptr : s.inBuf(kChunk);
  std::uint8_t* outBuf = s.outBuf(kChunk);
  std::uint64_t inLeft = e.csize, outTotal = 0;
  std::uint32_t crc = 0;
  bool ended = false;
  while (!ended) {
    if (z.avail_in == 0) {
      if (inLeft == 0) {
        error = "the compressed data is cut short";
        return Decode::Failed;
      }
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(inLeft, mappedIn ? (1u << 30) : kChunk));
      if (mappedIn) {
        z.next_in = const_cast<Bytef*>(mappedIn + (e.csize - inLeft));
      } else {
        if (a.readStream(pos, inBuf, n, error) != n) return Decode::Failed;
        z.next_in = inBuf;
      }
      z.avail_in = static_cast<uInt>(n);
      inLeft -= n;
    }
    z.next_out = outBuf;
    z.avail_out = static_cast<uInt>(kChunk);
    int r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      ended = true;
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      error = "damaged compressed data";
      return Decode::Failed;
    }
    std::size_t produced = kChunk - z.avail_out;
    if (produced > e.usize - outTotal) {
      error = "the data is larger than its stated size";
      return Decode::Failed;
    }
    if (produced) {
      crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, outBuf, produced));
      if (!sink.write(outBuf, produced, error)) return Decode::SinkFailed;
      outTotal += produced;
    } else if (r == Z_BUF_ERROR && z.avail_in != 0) {
      error = "damaged compressed data";
      return Decode::Failed;
    }
  }
  if (outTotal != e.usize) {
    error = "the data is smaller than its stated size";
    return Decode::Failed;
  }
  return checkCrc(e, crc, error) ? Decode::Ok : Decode::Failed;
}

Decode copyStored(Archive& a, Position pos, const std::uint8_t* in, const ZipEntry& e, EntrySink& sink,
                  std::string& error) {
  std::uint32_t crc = 0;
  if (in) {
    if (e.usize > kSmallEntry) {
      if (std::uint8_t* out = sink.whole(e.usize)) {
        // In steps, so a long copy shows how far it is.
        for (std::uint64_t done = 0; done < e.usize;) {
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(e.usize - done, kWholeStep));
          std::memcpy(out + done, in + done, n);
          sink.filled(n);
          done += n;
        }
        if (!sink.wholeWritten(error)) return Decode::SinkFailed;
        crc = static_cast<std::uint32_t>(libdeflate_crc32(0, out, static_cast<std::size_t>(e.usize)));
        return checkCrc(e, crc, error) ? Decode::Ok : Decode::Failed;
      }
    }
    // Straight from the mapping: one write for a small file.
    for (std::uint64_t done = 0; done < e.usize;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(e.usize - done, 8 * kChunk));
      crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, in + done, n));
      if (!sink.write(in + done, n, error)) return Decode::SinkFailed;
      done += n;
    }
    return checkCrc(e, crc, error) ? Decode::Ok : Decode::Failed;
  }
  std::uint8_t* buf = scratch().inBuf(kChunk);
  for (std::uint64_t done = 0; done < e.usize;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(e.usize - done, kChunk));
    if (a.readStream(pos, buf, n, error) != n) return Decode::Failed;
    crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, buf, n));
    if (!sink.write(buf, n, error)) return Decode::SinkFailed;
    done += n;
  }
  return checkCrc(e, crc, error) ? Decode::Ok : Decode::Failed;
}

}  // namespace

Decode decodeEntry(Archive& a, const ZipEntry& e, EntrySink& sink, std::string& error) {
  if (e.encrypted()) {
    error = "encrypted";
    return Decode::Failed;
  }
  if (e.method != 0 && e.method != 8) return Decode::Unsupported;
  if (e.method == 0 && e.csize != e.usize) {
    error = "stored sizes disagree";
    return Decode::Failed;
  }
  Position pos;
  if (!a.dataStart(e, pos, error)) return Decode::Failed;
  const std::uint8_t* in = a.mapped(pos, e.csize);
  struct Trim {
    ~Trim() { scratch().trim(); }
  } trimAfter;

  if (e.method == 0) return copyStored(a, pos, in, e, sink, error);

  if (e.usize <= kSmallEntry && e.csize <= 2 * kSmallEntry) {
    if (!in) {
      std::uint8_t* buf = scratch().inBuf(static_cast<std::size_t>(e.csize));
      if (a.readStream(pos, buf, static_cast<std::size_t>(e.csize), error) != e.csize) return Decode::Failed;
      in = buf;
    }
    std::uint8_t* out = scratch().outBuf(static_cast<std::size_t>(e.usize) + 1);
    if (!inflateWhole(in, e.csize, out, e.usize, error)) return Decode::Failed;
    if (!checkCrc(e, static_cast<std::uint32_t>(libdeflate_crc32(0, out, static_cast<std::size_t>(e.usize))), error))
      return Decode::Failed;
    return sink.write(out, static_cast<std::size_t>(e.usize), error) ? Decode::Ok : Decode::SinkFailed;
  }
  if (in) {
    std::uint32_t crc = 0;
    // Pieces no bigger than a small entry each, so the buffers stay small.
    const bool pieces = e.pieces && e.pieces->pieceSize <= kSmallEntry;
    const bool behind = e.usize >= kWriteBehindFrom;
    const bool positioned = (pieces || behind) && sink.positioned(e.usize);
    if (positioned && pieces) {
      switch (inflatePieces(in, e, nullptr, sink, crc, error)) {
        case Pieces::Ok: return checkCrc(e, crc, error) ? Decode::Ok : Decode::Failed;
        case Pieces::SinkFailed: return Decode::SinkFailed;
        case Pieces::NotApart: break;  // what was written is written over below
      }
    }
    if (positioned && behind) {
      auto inflate = [&](std::uint8_t* out) { return inflateWhole(in, e.csize, out, e.usize, error); };
      switch (writeBehind(e.usize, sink, inflate, crc, error)) {
        case Behind::Ok: return checkCrc(e, crc, error) ? Decode::Ok : Decode::Failed;
        case Behind::Failed: return Decode::Failed;
        case Behind::SinkFailed: return Decode::SinkFailed;
        case Behind::Unavailable: break;
      }
    }
    if (std::uint8_t* out = sink.whole(e.usize)) {
      const Pieces apart = e.pieces ? inflatePieces(in, e, out, sink, crc, error) : Pieces::NotApart;
      const bool inflated =
          apart == Pieces::Ok || (apart == Pieces::NotApart && inflateWhole(in, e.csize, out, e.usize, error));
      if (inflated && apart != Pieces::Ok) sink.filled(e.usize);
      // A full disk first: then the bytes read back are not the file's.
      if (!sink.wholeWritten(error) || apart == Pieces::SinkFailed) return Decode::SinkFailed;
      if (!inflated) return Decode::Failed;
      if (apart != Pieces::Ok)
        crc = static_cast<std::uint32_t>(libdeflate_crc32(0, out, static_cast<std::size_t>(e.usize)));
      return checkCrc(e, crc, error) ? Decode::Ok : Decode::Failed;
    }
  }
  return inflateStream(a, pos, in, e, sink, error);
}

}  // namespace tavrozip
