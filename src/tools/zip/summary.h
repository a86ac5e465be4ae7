// pkunzip's closing line for an archive, a contract its man page gives:
// "<N> files extracted from <archive>: <W> written, <K> kept, <B> bytes",
// then ", <S> skipped", ", <n> warnings", ", <n> errors" where not 0.
// The unzip job reads its figures back from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrozip {

struct Summary {
  std::uint64_t written = 0, kept = 0;  // N = written + kept
  std::uint64_t bytes = 0;              // of those N files
  std::uint64_t skipped = 0, warnings = 0, errors = 0;
};

std::string summaryLine(const Summary& s, const std::string& archive);
// The figures of such a line; nothing when it is not one.
std::optional<Summary> readSummaryLine(std::string_view line);

}  // namespace tavrozip
