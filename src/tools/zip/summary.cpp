#include "tools/zip/summary.h"

#include <charconv>

namespace tavrozip {

namespace {

std::string counted(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Takes a number at the front of s; false when there is none.
bool takeNumber(std::string_view& s, std::uint64_t& n) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end == s.data()) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return true;
}

bool takeText(std::string_view& s, std::string_view text) {
  if (s.substr(0, text.size()) != text) return false;
  s.remove_prefix(text.size());
  return true;
}

// "<n> <one>" or "<n> <many>", as n asks.
bool takeCount(std::string_view& s, std::uint64_t& n, std::string_view one, std::string_view many) {
  std::string_view t = s;
  if (!takeNumber(t, n) || !takeText(t, " ") || !takeText(t, n == 1 ? one : many)) return false;
  s = t;
  return true;
}

// The figures and the optional tail, to the end of the line.
std::optional<Summary> readFigures(std::string_view s) {
  Summary t;
  if (!takeNumber(s, t.written) || !takeText(s, " written, ") || !takeNumber(s, t.kept) ||
      !takeText(s, " kept, ") || !takeNumber(s, t.bytes) || !takeText(s, " bytes"))
    return std::nullopt;
  struct Tail {
    std::uint64_t Summary::*count;
    const char *one, *many;
  };
  // In this order, each only where it is not 0.
  for (const Tail& tail : {Tail{&Summary::skipped, "skipped", "skipped"}, Tail{&Summary::warnings, "warning", "warnings"},
                           Tail{&Summary::errors, "error", "errors"}}) {
    std::string_view rest = s;
    std::uint64_t n = 0;
    if (takeText(rest, ", ") && takeCount(rest, n, tail.one, tail.many) && n != 0) {
      t.*tail.count = n;
      s = rest;
    }
  }
  if (!s.empty()) return std::nullopt;
  return t;
}

}  // namespace

std::string summaryLine(const Summary& s, const std::string& archive) {
  std::string line = counted(s.written + s.kept, "file", "files") + " extracted from " + archive + ": " +
                     std::to_string(s.written) + " written, " + std::to_string(s.kept) + " kept, " +
                     std::to_string(s.bytes) + " bytes";
  if (s.skipped) line += ", " + std::to_string(s.skipped) + " skipped";
  if (s.warnings) line += ", " + counted(s.warnings, "warning", "warnings");
  if (s.errors) line += ", " + counted(s.errors, "error", "errors");
  return line;
}

std::optional<Summary> readSummaryLine(std::string_view line) {
  std::uint64_t files = 0;
  if (!takeCount(line, files, "file", "files") || !takeText(line, " extracted from ")) return std::nullopt;
  // The archive's name may hold ": " itself: the figures follow the last
  // one that reads as such.
  for (std::size_t at = line.rfind(": "); at != std::string_view::npos; at = line.rfind(": ", at - 1)) {
    if (const std::optional<Summary> s = readFigures(line.substr(at + 2)); s && s->written + s->kept == files)
      return s;
    if (at == 0) break;
  }
  return std::nullopt;
}

}  // namespace tavrozip
