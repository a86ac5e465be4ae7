/*
 * Insertion and lookup share one linear probe, whose result serves both as the duplicate test and
 * as the place to fill. Paths are never removed, so an empty slot proves absence.
 */
#include "jobs/pathset.h"

#include <functional>
#include <stdexcept>

namespace jobs {

std::uint32_t PathSet::hashOf(std::string_view path) {
  const std::size_t h = std::hash<std::string_view>{}(path);
  return static_cast<std::uint32_t>(h ^ (static_cast<std::uint64_t>(h) >> 32));
}

void PathSet::reserve(std::size_t n, std::size_t chars) {
  text_.reserve(chars);
  paths_.reserve(n);
  while (slots_.size() < 2 * n) grow();
}

std::size_t PathSet::find(std::string_view path, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t s = slots_[i];
    // Ends the loop for an absent path: insert keeps at least half the slots empty.
    if (s == 0) return i;
    if (static_cast<std::uint32_t>(s >> 32) != hash) continue;
    const Path& p = paths_[static_cast<std::uint32_t>(s) - 1];
    if (std::string_view(text_).substr(p.at, p.length) == path) return i;
  }
}

bool PathSet::insert(std::string_view path) {
  // The slot keeps a path's number in 32 bits.
  if (paths_.size() + 1 >= UINT32_MAX) throw std::length_error("too many paths");
  // Must precede find, because growing moves the slots. The ninth path gives 18 > 16, so 16 slots
  // become 32.
  if (2 * (paths_.size() + 1) > slots_.size()) grow();
  const std::uint32_t hash = hashOf(path);
  std::uint64_t& s = slots_[find(path, hash)];
  if (s != 0) return false;
  // Taken before push_back, so the size is the new path's index.
  s = slotOf(hash, paths_.size());
  paths_.push_back({text_.size(), path.size()});
  text_.append(path);
  return true;
}

bool PathSet::contains(std::string_view path) const {
  // Without slots, find's mask would wrap and index out of bounds.
  if (slots_.empty()) return false;
  return slots_[find(path, hashOf(path))] != 0;
}

void PathSet::grow() {
  std::vector<std::uint64_t> old(slots_.empty() ? 16 : 2 * slots_.size());
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t s : old) {
    if (s == 0) continue;
    // The stored hash suffices; entries are already distinct, so no text is compared.
    std::size_t i = (s >> 32) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace jobs
