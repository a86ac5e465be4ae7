/*
 * Records folders as numbered nodes and makes them on disk under their parents' descriptors. add
 * only turns a relative path into node ids; makeAdded later creates whatever was added since its
 * last run and decides which descriptors stay open; open then walks down to a made folder from the
 * nearest one still held. A node's id is its index, and the constructor pushes node 0, the target,
 * before anything else. A failure stays in its node, so later calls can ask about it.
 */
#include "tools/zip/foldertree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/dos/dos.h"

namespace tavrozip {

namespace {

int openChild(int parentFd, const std::string& name) {
  return ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::uint64_t nextSerial() {
  static std::atomic<std::uint64_t> last{0};
  // The first serial is 1, so the 0 in a fresh Fetched matches no tree.
  return ++last;
}

// The held folders a thread with a table of its own has fetched, for the
// tree it works in.
struct Fetched {
  std::uint64_t tree = 0;
  std::vector<int> fds;
  void clear() {
    for (const int fd : fds)
      if (fd >= 0) ::close(fd);
    fds.clear();
  }
  ~Fetched() { clear(); }
};
thread_local Fetched fetched;

// The decimal id holds no NUL, so the first NUL ends it: parent 1 with "2a" and parent 12 with "a"
// get different keys.
std::string key(FolderTree::Id parent, std::string_view name) {
  std::string k = std::to_string(parent);
  k += '\0';
  k.append(name);
  return k;
}

}  // namespace

FolderTree::Node& FolderTree::Nodes::push() {
  // Indexes 0 to 63 fall in block 0 and 64 to 191 in block 1: node 64 allocates 128 nodes and
  // lands at 64 + 64 - 128 = 0.
  const std::size_t b = block(size_);
  if (!blocks_[b]) blocks_[b] = std::make_unique<Node[]>(std::size_t{1} << (b + kFirstBits));
  return at(size_++);
}

FolderTree::FolderTree(int targetFd) : targetFd_(targetFd), serial_(nextSerial()) { nodes_.push(); }

FolderTree::Id FolderTree::add(std::string_view rel) {
  Id at = kTarget;
  std::size_t pos = 0;
  while (pos < rel.size()) {
    std::size_t end = std::min(rel.find('/', pos), rel.size());
    std::string_view comp = rel.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty()) continue;
    // The id offered is the index the push below will give, so nothing may be pushed in between;
    // for a known name it is dropped.
    auto [it, added] = index_.try_emplace(key(at, comp), static_cast<Id>(nodes_.size()));
    if (added) {
      Node& n = nodes_.push();
      n.parent = at;
      n.name = comp;
    }
    at = it->second;
  }
  return at;
}

std::string FolderTree::path(Id f) const {
  std::vector<Id> chain;
  for (Id i = f; i != kTarget; i = nodes_[i].parent) chain.push_back(i);
  std::string p;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!p.empty()) p += '/';
    p += nodes_[*it].name;
  }
  return p;
}

void FolderTree::makeAdded(std::size_t held) {
  // Ids grow from parents to children, so one pass in order suffices.
  for (; made_ < nodes_.size(); ++made_) {
    const Id f = made_;
    Node& n = nodes_[f];
    if (!nodes_[n.parent].ok) {
      // No error text is set here: firstBroken leads to the ancestor that has it.
      n.ok = false;
      continue;
    }
    Dir parent = last_ && n.parent == lastId_ ? Dir::borrowed(last_.get()) : open(n.parent);
    int made = parent.fd() < 0 ? errno : ::mkdirat(parent.fd(), n.name.c_str(), 0777) == 0 ? 0 : errno;
    if (made == 0 || made == EEXIST) {
      // An existing link is refused here, not followed.
      dos::UniqueFd fd(openChild(parent.fd(), n.name));
      if (fd) {
        n.madeNow = made == 0;
        if (holding_ < held) {
          n.fd = std::move(fd);
          ++holding_;
        } else {
          // This closes the previous last_, which parent may be borrowing, so parent must not be
          // used afterwards.
          last_ = std::move(fd);
          lastId_ = f;
        }
        continue;
      }
      made = errno == ELOOP || errno == ENOTDIR ? EEXIST : errno;
    }
    n.ok = false;
    n.error = made == EEXIST ? "something that is not a folder is in the way" : std::string(std::strerror(made));
  }
}

FolderTree::Id FolderTree::firstBroken(Id f) const {
  // Takes f itself as broken and climbs only while the parent is too.
  Id bad = f;
  while (nodes_[bad].parent != kTarget && !nodes_[nodes_[bad].parent].ok) bad = nodes_[bad].parent;
  return bad;
}

int FolderTree::held(Id f) const {
  const int shared = f == kTarget ? targetFd_ : nodes_[f].fd.get();
  if (!dos::hasOwnDescriptorTable()) return shared;
  if (fetched.tree != serial_) {
    fetched.clear();
    fetched.tree = serial_;
  }
  if (fetched.fds.size() <= f) fetched.fds.resize(std::size_t{f} + 1, -1);
  int& mine = fetched.fds[f];
  if (mine < 0) mine = dos::sharedDescriptor(shared);
  return mine;
}

Dir FolderTree::open(Id f) const {
  if (f == kTarget || nodes_[f].fd) return Dir::borrowed(held(f));
  std::vector<Id> down;
  Id base = f;
  while (base != kTarget && !nodes_[base].fd) {
    down.push_back(base);
    base = nodes_[base].parent;
  }
  const int from = held(base);
  dos::UniqueFd fd;
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    dos::UniqueFd next(openChild(fd ? fd.get() : from, nodes_[*it].name));
    if (!next) {
      // The caller reads why in errno, which closing must not change.
      const int err = errno;
      fd.reset();
      errno = err;
      return Dir::borrowed(-1);
    }
    fd = std::move(next);
  }
  return Dir(std::move(fd));
}

}  // namespace tavrozip
