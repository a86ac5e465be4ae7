// A large entry is inflated on one thread while others write its finished
// parts: what reaches the sink must be every byte, exactly once and only
// once final, whatever order the inflater writes a block in, and a failure
// on either side must end the run, never hang it.
#include "tools/zip/write_behind.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using tavrozip::Behind;
using tavrozip::WriteBehindShape;
using Bytes = std::vector<std::uint8_t>;

// Takes positioned writes into memory, and can refuse one like a full disk.
class MemorySink : public tavrozip::EntrySink {
 public:
  explicit MemorySink(std::size_t size, int failAt = -1) : bytes_(size), seen_(size), failAt_(failAt) {}
  bool positioned(std::uint64_t) override { return true; }
  bool writeAt(const std::uint8_t* p, std::size_t n, std::uint64_t at, std::string& error) override {
    if (calls_.fetch_add(1) == failAt_) {
      error = "disk full";
      return false;
    }
    if (at + n > bytes_.size()) {
      overrun_ = true;
      return true;
    }
    std::memcpy(bytes_.data() + at, p, n);
    for (std::size_t i = at; i < at + n; ++i) seen_[i]++;
    return true;
  }
  bool write(const std::uint8_t*, std::size_t, std::string& error) override {
    error = "not positioned";
    return false;
  }
  // Every byte written exactly once, and nothing past the end.
  bool eachOnce() const {
    return !overrun_ && std::all_of(seen_.begin(), seen_.end(), [](std::uint8_t c) { return c == 1; });
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::vector<std::uint8_t> seen_;  // parts never overlap, so no two threads share a byte
  int failAt_;
  std::atomic<int> calls_{0};
  bool overrun_ = false;
};

Bytes makeData(std::size_t n, const std::string& kind, unsigned seed) {
  std::mt19937 rnd(seed);
  Bytes d(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (kind == "random") {
      d[i] = static_cast<std::uint8_t>(rnd());
    } else if (kind == "runs") {
      d[i] = static_cast<std::uint8_t>((i / 5000) % 7);
    } else {  // stretches of noise between repeats
      d[i] = (i / 70000) % 2 ? static_cast<std::uint8_t>(rnd()) : static_cast<std::uint8_t>("tavro"[i % 5]);
    }
  }
  return d;
}

Bytes deflate(const Bytes& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
  out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

bool inflateInto(const Bytes& stream, std::uint8_t* out, std::size_t size, std::string& error) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  const auto r = libdeflate_deflate_decompress(d, stream.data(), stream.size(), out, size, nullptr);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS) error = "damaged compressed data";
  return r == LIBDEFLATE_SUCCESS;
}

std::uint32_t crcOf(const Bytes& d) { return static_cast<std::uint32_t>(libdeflate_crc32(0, d.data(), d.size())); }

// Small parts make a few megabytes pass through the window several times.
constexpr WriteBehindShape kSmall{128u << 10, 4, 3};

struct Stream {
  const char* name;
  std::size_t size;
  const char* data;  // random, runs, mixed
  int level;         // 0: stored blocks, which are copied a block at a time
  WriteBehindShape shape;
};

void PrintTo(const Stream& s, std::ostream* os) { *os << s.name; }

class WriteBehindStream : public ::testing::TestWithParam<Stream> {};

TEST_P(WriteBehindStream, EveryByteReachesTheSinkOnceWithItsCrc) {
  const Stream& s = GetParam();
  const Bytes data = makeData(s.size, s.data, 11);
  const Bytes stream = deflate(data, s.level);
  MemorySink sink(s.size);
  std::uint32_t crc = 0;
  std::string error;
  auto inflate = [&](std::uint8_t* out) { return inflateInto(stream, out, s.size, error); };
  ASSERT_EQ(tavrozip::writeBehind(s.size, sink, inflate, crc, error, s.shape), Behind::Ok) << error;
  EXPECT_TRUE(sink.eachOnce());
  EXPECT_TRUE(sink.bytes() == data);
  EXPECT_EQ(crc, crcOf(data));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteBehindStream,
    ::testing::Values(Stream{"StoredBlocksManyRounds", (3u << 20) + 777, "random", 0, kSmall},
                      Stream{"LongMatchesManyRounds", (3u << 20) + 4096, "runs", 6, kSmall},
                      Stream{"MixedManyRounds", 5u << 20, "mixed", 6, kSmall},
                      Stream{"SmallerThanOnePart", 100000, "mixed", 6, kSmall},
                      Stream{"ExactlyTheWindow", 4u * (128u << 10), "mixed", 1, kSmall},
                      Stream{"DefaultShape", (40u << 20) + 3, "mixed", 1, WriteBehindShape{}}),
    [](const auto& info) { return std::string(info.param.name); });

// The final bytes of a block may be written before its first ones, as a
// copy routine may do: a part is only written once the inflater is far past.
TEST(WriteBehind, BlocksWrittenBackToFrontStillArriveWhole) {
  const Bytes data = makeData(3u << 20, "random", 5);
  MemorySink sink(data.size());
  std::uint32_t crc = 0;
  std::string error;
  auto inflate = [&](std::uint8_t* out) {
    constexpr std::size_t kBlock = 65535;
    for (std::size_t at = 0; at < data.size(); at += kBlock) {
      const std::size_t n = std::min(kBlock, data.size() - at);
      for (std::size_t i = n; i-- > 0;) out[at + i] = data[at + i];
    }
    return true;
  };
  ASSERT_EQ(tavrozip::writeBehind(data.size(), sink, inflate, crc, error, kSmall), Behind::Ok) << error;
  EXPECT_TRUE(sink.bytes() == data);
  EXPECT_EQ(crc, crcOf(data));
}

TEST(WriteBehind, DamagedDataFailsWithTheInflatersReason) {
  const Bytes data = makeData(3u << 20, "mixed", 3);
  Bytes stream = deflate(data, 6);
  stream.resize(stream.size() / 2);
  MemorySink sink(data.size());
  std::uint32_t crc = 0;
  std::string error;
  auto inflate = [&](std::uint8_t* out) { return inflateInto(stream, out, data.size(), error); };
  EXPECT_EQ(tavrozip::writeBehind(data.size(), sink, inflate, crc, error, kSmall), Behind::Failed);
  EXPECT_EQ(error, "damaged compressed data");
}

TEST(WriteBehind, AnInflaterThatStopsHalfWayEndsTheRun) {
  const std::size_t size = 3u << 20;
  MemorySink sink(size);
  std::uint32_t crc = 0;
  std::string error;
  auto inflate = [&](std::uint8_t* out) {
    std::memset(out, 1, size / 2);
    error = "cut short";
    return false;
  };
  EXPECT_EQ(tavrozip::writeBehind(size, sink, inflate, crc, error, kSmall), Behind::Failed);
  EXPECT_EQ(error, "cut short");
}

TEST(WriteBehind, ASinkThatFillsUpIsReportedFirst) {
  const Bytes data = makeData(3u << 20, "mixed", 4);
  const Bytes stream = deflate(data, 6);
  MemorySink sink(data.size(), 2);
  std::uint32_t crc = 0;
  std::string error;
  bool inflated = false;
  auto inflate = [&](std::uint8_t* out) { return inflated = inflateInto(stream, out, data.size(), error); };
  EXPECT_EQ(tavrozip::writeBehind(data.size(), sink, inflate, crc, error, kSmall), Behind::SinkFailed);
  EXPECT_EQ(error, "disk full");
  EXPECT_TRUE(inflated) << "the inflater ran to its end instead of waiting forever";
}

TEST(WriteBehind, TwoEntriesSideBySide) {
  const Bytes a = makeData(3u << 20, "mixed", 21), b = makeData((2u << 20) + 99, "random", 22);
  const Bytes sa = deflate(a, 6), sb = deflate(b, 0);
  MemorySink ka(a.size()), kb(b.size());
  Behind ra = Behind::Unavailable, rb = Behind::Unavailable;
  std::uint32_t ca = 0, cb = 0;
  auto one = [](const Bytes& s, std::size_t n, MemorySink& sink, std::uint32_t& crc, Behind& r) {
    std::string error;
    r = tavrozip::writeBehind(n, sink, [&](std::uint8_t* out) { return inflateInto(s, out, n, error); }, crc, error,
                              kSmall);
  };
  std::thread other(one, std::cref(sb), b.size(), std::ref(kb), std::ref(cb), std::ref(rb));
  one(sa, a.size(), ka, ca, ra);
  other.join();
  ASSERT_EQ(ra, Behind::Ok);
  ASSERT_EQ(rb, Behind::Ok);
  EXPECT_TRUE(ka.bytes() == a && kb.bytes() == b);
  EXPECT_EQ(ca, crcOf(a));
  EXPECT_EQ(cb, crcOf(b));
}

TEST(WriteBehind, AnInvalidShapeIsDeclined) {
  MemorySink sink(1u << 20);
  std::uint32_t crc = 0;
  std::string error;
  bool called = false;
  auto inflate = [&](std::uint8_t*) { return called = true; };
  EXPECT_EQ(tavrozip::writeBehind(1u << 20, sink, inflate, crc, error, WriteBehindShape{4096, 4, 2}),
            Behind::Unavailable);
  EXPECT_EQ(tavrozip::writeBehind(1u << 20, sink, inflate, crc, error, WriteBehindShape{(128u << 10) + 1, 4, 2}),
            Behind::Unavailable);
  EXPECT_EQ(tavrozip::writeBehind(1u << 20, sink, inflate, crc, error, WriteBehindShape{128u << 10, 2, 2}),
            Behind::Unavailable);
  EXPECT_FALSE(called);
}

// The fault handler takes only the inflater's own first touch of a part:
// anything else still ends the process as it would without it.
using WriteBehindDeathTest = ::testing::Test;

void runOneMegabyte(const std::function<bool(std::uint8_t*)>& inflate) {
  MemorySink sink(1u << 20);
  std::uint32_t crc = 0;
  std::string error;
  tavrozip::writeBehind(1u << 20, sink, inflate, crc, error, kSmall);
}

// A fault outside any window: a page nobody may touch (not a null pointer,
// which the undefined-behaviour sanitizer stops before it faults).
void strayWrite() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

TEST_F(WriteBehindDeathTest, AStrayFaultStillKills) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    runOneMegabyte([](std::uint8_t* out) { return std::memset(out, 0, 1u << 20), true; });
    strayWrite();
  };
  EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGSEGV), "");
}

// A program's own handler that lives through a fault of its own: once it
// has had its fault, the next entry is written behind again.
sigjmp_buf gBack;
void jumpBack(int) { siglongjmp(gBack, 1); }

TEST_F(WriteBehindDeathTest, AHandlerThatWasThereBeforeGetsItsFaultsAndWeCarryOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    struct sigaction sa {};
    sa.sa_handler = jumpBack;
    sa.sa_flags = SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGSEGV, &sa, nullptr);
    runOneMegabyte([](std::uint8_t* out) { return std::memset(out, 0, 1u << 20), true; });
    if (sigsetjmp(gBack, 1) == 0) {
      strayWrite();
      std::_Exit(2);  // the fault did not happen
    }
    const Bytes data = makeData(3u << 20, "mixed", 8);
    const Bytes stream = deflate(data, 6);
    MemorySink sink(data.size());
    std::uint32_t crc = 0;
    std::string error;
    auto inflate = [&](std::uint8_t* out) { return inflateInto(stream, out, data.size(), error); };
    const bool ok = tavrozip::writeBehind(data.size(), sink, inflate, crc, error, kSmall) == Behind::Ok &&
                    sink.bytes() == data;
    std::_Exit(ok ? 0 : 3);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(WriteBehindDeathTest, AnotherThreadCannotUnlockAPart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A part the inflater has not reached, touched from elsewhere.
  auto strayTouch = [](std::uint8_t* out) {
    std::thread([out] { *reinterpret_cast<volatile std::uint8_t*>(out + (128u << 10) + 5) = 1; }).join();
    return false;
  };
  EXPECT_EXIT(runOneMegabyte(strayTouch), ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
