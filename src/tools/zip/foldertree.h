// The folders an extraction makes under its target. Each is a node (its
// parent and its own name), so the cost stays linear in the length of the
// entries' names however deep they go; each is reached through descriptors
// from the target down, never through a link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrozip {

// A folder's descriptor, owned when it had to be opened for the moment.
class Dir {
 public:
  Dir(int fd, bool owned) : fd_(fd), owned_(owned) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();
  int fd() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

class FolderTree {
 public:
  using Id = std::uint32_t;
  static constexpr Id kTarget = 0;

  explicit FolderTree(int targetFd) : targetFd_(targetFd) { nodes_.push_back({kTarget, {}, true, -1, {}}); }
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;
  ~FolderTree();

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
    int fd;  // held open, or -1
    std::string error;
  };
  int targetFd_;
  std::vector<Node> nodes_;
  std::unordered_map<std::string, Id> index_;  // parent id, NUL, name
};

}  // namespace tavrozip
