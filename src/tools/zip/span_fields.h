// What the span reader's two halves share: the format's little-endian
// fields, and finding the end record on the last volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tavrozip {

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// All n bytes at off, or false.
bool preadAll(int fd, void* buf, std::size_t n, std::uint64_t off);
// The end record's position: the last signature whose comment fits.
std::optional<std::uint64_t> findEnd(const std::uint8_t* tail, std::size_t tailLen, std::uint64_t tailStart,
                                     std::uint64_t fileSize);
std::optional<std::uint64_t> findEndInFile(int fd, std::uint64_t size);

}  // namespace tavrozip
