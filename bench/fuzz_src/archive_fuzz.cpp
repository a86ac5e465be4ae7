// libFuzzer target: reading an archive from arbitrary bytes. Parses the
// directory, checks it, decodes every entry into nothing and makes every
// name safe; none of it may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/zip/entry_decoder.h"
#include "tools/zip/safename.h"
#include "tools/zip/span_reader.h"

namespace {

class CountingSink : public tavrozip::EntrySink {
 public:
  bool write(const std::uint8_t* p, std::size_t n, std::string& error) override {
    total += n;
    if (n) last = p[n - 1];
    if (total > (64u << 20)) {
      error = "too much output for the fuzzer";
      return false;
    }
    return true;
  }
  std::uint64_t total = 0;
  std::uint8_t last = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto archive = tavrozip::Archive::openMemory(data, size, error);
  if (!archive) return 0;
  bool sound = archive->validate().empty();
  for (const auto& e : archive->entries()) {
    tavrozip::SafeName safe = tavrozip::neutraliseName(e.name);
    (void)tavrozip::linkStaysInside(safe.name, e.rawName);
    (void)e.modTime();
    // Only checked archives are decoded, as pkunzip does; the size limit
    // keeps a single run short.
    if (!sound || e.usize > (16u << 20)) continue;
    CountingSink sink;
    (void)tavrozip::decodeEntry(*archive, e, sink, error);
  }
  return 0;
}
