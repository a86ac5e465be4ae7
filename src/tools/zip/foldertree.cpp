#include "tools/zip/foldertree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavrozip {

namespace {

int openChild(int parentFd, const std::string& name) {
  return ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string key(FolderTree::Id parent, std::string_view name) {
  std::string k = std::to_string(parent);
  k += '\0';
  k.append(name);
  return k;
}

}  // namespace

Dir::~Dir() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

FolderTree::~FolderTree() {
  for (auto& n : nodes_)
    if (n.fd >= 0) ::close(n.fd);
}

FolderTree::Id FolderTree::add(std::string_view rel) {
  Id at = kTarget;
  std::size_t pos = 0;
  while (pos < rel.size()) {
    std::size_t end = std::min(rel.find('/', pos), rel.size());
    std::string_view comp = rel.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty()) continue;
    auto [it, added] = index_.try_emplace(key(at, comp), static_cast<Id>(nodes_.size()));
    if (added) nodes_.push_back({at, std::string(comp), true, -1, {}});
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

void FolderTree::makeAll(std::size_t held) {
  std::size_t holding = 0;
  // The last folder made and not held stays open for its children, so a
  // deep chain past what may be held is not walked again for every level.
  int lastFd = -1;
  Id lastId = kTarget;
  // Ids grow from parents to children, so one pass in order suffices.
  for (Id f = 1; f < nodes_.size(); ++f) {
    Node& n = nodes_[f];
    if (!nodes_[n.parent].ok) {
      n.ok = false;
      continue;
    }
    Dir parent = lastFd >= 0 && n.parent == lastId ? Dir(lastFd, false) : open(n.parent);
    int made = parent.fd() < 0 ? errno : ::mkdirat(parent.fd(), n.name.c_str(), 0777) == 0 ? 0 : errno;
    if (made == 0 || made == EEXIST) {
      // An existing link is refused here, not followed.
      int fd = openChild(parent.fd(), n.name);
      if (fd >= 0) {
        if (holding < held) {
          n.fd = fd;
          ++holding;
        } else {
          if (lastFd >= 0) ::close(lastFd);
          lastFd = fd;
          lastId = f;
        }
        continue;
      }
      made = errno == ELOOP || errno == ENOTDIR ? EEXIST : errno;
    }
    n.ok = false;
    n.error = made == EEXIST ? "something that is not a folder is in the way" : std::string(std::strerror(made));
  }
  if (lastFd >= 0) ::close(lastFd);
}

FolderTree::Id FolderTree::firstBroken(Id f) const {
  Id bad = f;
  while (nodes_[bad].parent != kTarget && !nodes_[nodes_[bad].parent].ok) bad = nodes_[bad].parent;
  return bad;
}

Dir FolderTree::open(Id f) const {
  if (f == kTarget) return Dir(targetFd_, false);
  if (nodes_[f].fd >= 0) return Dir(nodes_[f].fd, false);
  std::vector<Id> down;
  Id base = f;
  while (base != kTarget && nodes_[base].fd < 0) {
    down.push_back(base);
    base = nodes_[base].parent;
  }
  int fd = base == kTarget ? targetFd_ : nodes_[base].fd;
  bool owned = false;
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    int next = openChild(fd, nodes_[*it].name);
    int err = errno;
    if (owned) ::close(fd);
    if (next < 0) {
      errno = err;
      return Dir(-1, false);
    }
    fd = next;
    owned = true;
  }
  return Dir(fd, owned);
}

}  // namespace tavrozip
