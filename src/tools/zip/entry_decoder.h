// Turning an entry's stored data back into its bytes, with the size and
// CRC checks that tell a damaged archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/zip/span_reader.h"

namespace tavrozip {

class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // Room for all `size` bytes at once (a mapping of the output file), or
  // null to take them through write(). Called only for large entries.
  virtual std::uint8_t* whole(std::uint64_t size) { return nullptr; }
  // After the bytes went into whole()'s room: false when they did not all
  // reach the file (a full disk), with the reason in `error`.
  virtual bool wholeWritten(std::string& error) { return true; }
  // So many more bytes are in whole()'s room (for a run's progress).
  virtual void filled(std::uint64_t n) {}
  // True once bytes put in whole()'s room can no longer reach the file: a
  // writer that can stop early should.
  virtual bool wholeLost() const { return false; }
  // True when the sink takes an entry of `size` bytes as writeAt() calls
  // from several threads at once, in any order, rather than through whole().
  virtual bool positioned(std::uint64_t size) { return false; }
  virtual bool writeAt(const std::uint8_t* p, std::size_t n, std::uint64_t at, std::string& error) { return false; }
  virtual bool write(const std::uint8_t* p, std::size_t n, std::string& error) = 0;
};

enum class Decode { Ok, Failed, Unsupported, SinkFailed };

// Entries up to this size are inflated in one piece in memory.
constexpr std::uint64_t kSmallEntry = 2u << 20;

// Unsupported: a method other than stored or deflate (try libzip).
// Failed: damaged data, wrong size or CRC, encrypted; `error` says which.
// SinkFailed: the sink refused (its own error in `error`).
Decode decodeEntry(Archive& archive, const ZipEntry& e, EntrySink& sink, std::string& error);

}  // namespace tavrozip
