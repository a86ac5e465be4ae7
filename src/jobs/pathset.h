// A set of paths ('/'-separated) kept in one buffer and found through an
// open-addressed table: adding and asking allocate nothing per path, and
// the set goes with two frees, which counts for tens of thousands of paths
// asked about from every core.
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
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::size_t at = 0;  // in text_
    std::size_t length = 0;
    std::size_t hash = 0;
    bool used = false;
  };
  static std::size_t hashOf(std::string_view path);
  // The slot holding path, or the empty one where it would go.
  std::size_t find(std::string_view path, std::size_t hash) const;
  void grow();

  std::string text_;
  std::vector<Slot> slots_;  // a power of two long, never more than half full
  std::size_t size_ = 0;
};

}  // namespace jobs
