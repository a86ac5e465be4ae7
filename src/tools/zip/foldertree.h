// The folders an extraction makes under its target. Each is a node (its
// parent and its own name), so the cost stays linear in the length of the
// entries' names however deep they go; each is reached through descriptors
// from the target down, never through a link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos/uniquefd.h"

namespace tavrozip {

// A folder's descriptor, owned when it had to be opened for the moment.
class Dir {
 public:
  // One held open elsewhere, or -1.
  static Dir borrowed(int fd) { return Dir(fd, {}); }
  explicit Dir(dos::UniqueFd owned) : fd_(owned.get()), owned_(std::move(owned)) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  int fd() const { return fd_; }

 private:
  Dir(int fd, dos::UniqueFd owned) : fd_(fd), owned_(std::move(owned)) {}

  int fd_;  // before owned_, which takes it over
  dos::UniqueFd owned_;
};

class FolderTree {
 public:
  using Id = std::uint32_t;
  static constexpr Id kTarget = 0;

  explicit FolderTree(int targetFd) : targetFd_(targetFd) { nodes_.push_back({kTarget, {}, true, {}, {}}); }
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;

  // The folder at `rel` ('/'-separated, "" for the target), added with
  // every parent that is new.
  Id add(std::string_view rel);
  std::size_t size() const { return nodes_.size(); }
  // Relative path, for messages.
  std::string path(Id f) const;

  // Makes every folder once, parents first, holding up to `held` of them
  // open. An existing name that is not a real folder (a file, or a link that
  // could lead outside) stops everything beneath it.
  void makeAll(std::size_t held);
  bool ok(Id f) const { return nodes_[f].ok; }
  // The topmost folder on the way to f that could not be made, and why.
  Id firstBroken(Id f) const;
  const std::string& error(Id f) const { return nodes_[f].error; }

  // Reached from the nearest held ancestor one component at a time; fd -1
  // (errno set) when it cannot be opened.
  Dir open(Id f) const;

 private:
  struct Node {
    Id parent;
    std::string name;
    bool ok;
    dos::UniqueFd fd;  // held open, or none
    std::string error;
  };
  int targetFd_;
  std::vector<Node> nodes_;
  std::unordered_map<std::string, Id> index_;  // parent id, NUL, name
};

}  // namespace tavrozip
