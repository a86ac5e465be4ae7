// One large entry inflated on one thread while other threads write its
// finished parts to the file. The inflater writes into a window of memory
// whose parts stay locked until it reaches them; its first touch of a part
// says how far it has come, so the parts well behind it are final and go to
// the sink's writeAt(). Their pages then move ahead to a part not reached
// yet, so the whole entry passes through a few tens of megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/zip/entry_decoder.h"

namespace tavrozip {

struct WriteBehindShape {
  std::size_t part = 4u << 20;  // a multiple of the page size, at least 128 KiB (two stored blocks)
  unsigned slots = 16;          // parts in memory at once, at least 3
  unsigned writers = 0;         // 0: the one that helps, given a spare core
};

enum class Behind { Ok, Failed, SinkFailed, Unavailable };

// `inflate` fills out[0, size) on the calling thread, front to back, and
// says whether it succeeded (with its reason in `error`). Ok: every byte
// went to sink.writeAt() and crc is theirs. Failed: what inflate said.
// SinkFailed: the sink's own error, which comes first. Unavailable: nothing
// was done (no window, no threads); the caller takes another way.
Behind writeBehind(std::uint64_t size, EntrySink& sink, const std::function<bool(std::uint8_t* out)>& inflate,
                   std::uint32_t& crc, std::string& error, const WriteBehindShape& shape = {});

}  // namespace tavrozip
