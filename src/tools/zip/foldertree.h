// The folders an extraction makes under its target. Each is a node (its
// parent and its own name), so the cost stays linear in the length of the
// entries' names however deep they go; each is reached through descriptors
// from the target down, never through a link. Workers may open folders
// already made while the owner adds and makes more.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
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

  explicit FolderTree(int targetFd);
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;

  // The folder at `rel` ('/'-separated, "" for the target), added with
  // every parent that is new.
  Id add(std::string_view rel);
  std::size_t size() const { return nodes_.size(); }
  // Relative path, for messages.
  std::string path(Id f) const;

  // Makes every folder added since the last call, parents first, holding up
  // to `held` of them open in all. An existing name that is not a real
  // folder (a file, or a link that could lead outside) stops everything
  // beneath it. Only the owner adds and makes folders.
  void makeAdded(std::size_t held);
  bool ok(Id f) const { return nodes_[f].ok; }
  // Made by this run, so it held nothing before: no file there to keep or
  // sweep. False for the target and for a folder that was there.
  bool madeNow(Id f) const { return nodes_[f].madeNow; }
  // The topmost folder on the way to f that could not be made, and why.
  Id firstBroken(Id f) const;
  const std::string& error(Id f) const { return nodes_[f].error; }

  // Reached from the nearest held ancestor one component at a time; fd -1
  // (errno set) when it cannot be opened. Any thread, for a folder made; a
  // thread with a descriptor table of its own fetches each held folder once.
  Dir open(Id f) const;
  // True for the first caller only, on any thread: who does a folder's
  // one-time work before the first write there.
  bool firstVisit(Id f) { return !nodes_[f].visited.exchange(true); }
  // The group a new file there gets, plus one; 0 until someone looked.
  std::atomic<std::int64_t>& newFileGroupOf(Id f) { return nodes_[f].newFileGroup; }

 private:
  struct Node {
    Id parent = kTarget;
    std::string name;
    bool ok = true;
    bool madeNow = false;
    dos::UniqueFd fd;  // held open, or none
    std::string error;
    std::atomic<bool> visited{false};
    std::atomic<std::int64_t> newFileGroup{0};
  };
  // Nodes in blocks of doubling size that never move, so a reader of a
  // made folder races with no append.
  class Nodes {
   public:
    Node& operator[](std::size_t i) { return at(i); }
    const Node& operator[](std::size_t i) const { return at(i); }
    std::size_t size() const { return size_; }
    Node& push();

   private:
    static constexpr unsigned kFirstBits = 6;
    static std::size_t block(std::size_t i) { return std::bit_width((i >> kFirstBits) + 1) - 1; }
    Node& at(std::size_t i) const {
      const std::size_t b = block(i);
      return blocks_[b][i + (std::size_t{1} << kFirstBits) - (std::size_t{1} << (b + kFirstBits))];
    }
    std::array<std::unique_ptr<Node[]>, 40> blocks_;
    std::size_t size_ = 0;
  };

  // A held folder's descriptor (the target's for kTarget) as the calling
  // thread reaches it.
  int held(Id f) const;

  int targetFd_;
  std::uint64_t serial_;  // tells this tree's fetched descriptors from an earlier one's
  Nodes nodes_;
  std::unordered_map<std::string, Id> index_;  // parent id, NUL, name
  Id made_ = 1;  // nodes before this one are made (or failed)
  std::size_t holding_ = 0;
  // The last folder made and not held stays open for its children, so a
  // deep chain past what may be held is not walked again for every level.
  dos::UniqueFd last_;
  Id lastId_ = kTarget;
};

}  // namespace tavrozip
