// The record signatures of the zip format, as they read little-endian.
#pragma once

#include <cstdint>

namespace tavrozip {

constexpr std::uint32_t kSigLocal = 0x04034b50;
constexpr std::uint32_t kSigCentral = 0x02014b50;
constexpr std::uint32_t kSigEnd = 0x06054b50;
constexpr std::uint32_t kSigEnd64 = 0x06064b50;
constexpr std::uint32_t kSigLocator64 = 0x07064b50;
// Starts a spanned set; the same value marks a data descriptor.
constexpr std::uint32_t kSigSpan = 0x08074b50;
constexpr std::uint32_t kSigDescriptor = kSigSpan;
// "PK00": a spanned set that turned out to fit on one disk.
constexpr std::uint32_t kSigSpanTemp = 0x30304b50;

}  // namespace tavrozip
