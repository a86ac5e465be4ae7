// A set of paths ('/'-separated) kept in one buffer and found through an
// open-addressed table of small slots: adding and asking allocate nothing
// per path, a question mostly stays in the cache until the path itself is
// compared, and the set goes with a few frees. It counts for tens of
// thousands of paths asked about from every core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jobs {

class PathSet {
 public:
  // Room for n paths of about `chars` characters in all, without growing.
  void reserve(std::size_t n, std::size_t chars = 0);
  // False when the path was there already.
  bool insert(std::string_view path);
  bool contains(std::string_view path) const;
  std::size_t size() const { return paths_.size(); }

 private:
  struct Path {
    std::size_t at = 0;  // in text_
    std::size_t length = 0;
  };
  // A slot holds a path's hash in its high half and its number + 1 in the
  // low one; 0 is empty.
  static std::uint64_t slotOf(std::uint32_t hash, std::size_t number) {
    return static_cast<std::uint64_t>(hash) << 32 | (number + 1);
  }
  static std::uint32_t hashOf(std::string_view path);
  // The slot holding path, or the empty one where it would go.
  std::size_t find(std::string_view path, std::uint32_t hash) const;
  void grow();

  std::string text_;
  std::vector<Path> paths_;
  std::vector<std::uint64_t> slots_;  // a power of two long, never more than half full
};

}  // namespace jobs
