#include "jobs/pathset.h"

#include <functional>

namespace jobs {

std::size_t PathSet::hashOf(std::string_view path) { return std::hash<std::string_view>{}(path); }

void PathSet::reserve(std::size_t n, std::size_t chars) {
  text_.reserve(chars);
  std::size_t want = 16;
  while (want < 2 * n) want *= 2;
  while (slots_.size() < want) grow();
}

std::size_t PathSet::find(std::string_view path, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.used) return i;
    if (s.hash == hash && std::string_view(text_).substr(s.at, s.length) == path) return i;
  }
}

bool PathSet::insert(std::string_view path) {
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::size_t hash = hashOf(path);
  Slot& s = slots_[find(path, hash)];
  if (s.used) return false;
  s = {text_.size(), path.size(), hash, true};
  text_.append(path);
  ++size_;
  return true;
}

bool PathSet::contains(std::string_view path) const {
  if (slots_.empty()) return false;
  return slots_[find(path, hashOf(path))].used;
}

void PathSet::grow() {
  std::vector<Slot> old(slots_.empty() ? 16 : 2 * slots_.size());
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.used) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace jobs
