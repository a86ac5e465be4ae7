#include "tools/zip/foldertree.h"

#include <fcntl.h>
#include <sys/stat.h>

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

FolderTree::Id FolderTree::add(std::string_view rel) {
  Id at = kTarget;
  std::size_t pos = 0;
  while (pos < rel.size()) {
    std::size_t end = std::min(rel.find('/', pos), rel.size());
    std::string_view comp = rel.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty()) continue;
    auto [it, added] = index_.try_emplace(key(at, comp), static_cast<Id>(nodes_.size()));
    if (added) nodes_.push_back({at, std::string(comp), true, {}, {}});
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
  dos::UniqueFd last;
  Id lastId = kTarget;
  // Ids grow from parents to children, so one pass in order suffices.
  for (Id f = 1; f < nodes_.size(); ++f) {
    Node& n = nodes_[f];
    if (!nodes_[n.parent].ok) {
      n.ok = false;
      continue;
    }
    Dir parent = last && n.parent == lastId ? Dir::borrowed(last.get()) : open(n.parent);
    int made = parent.fd() < 0 ? errno : ::mkdirat(parent.fd(), n.name.c_str(), 0777) == 0 ? 0 : errno;
    if (made == 0 || made == EEXIST) {
      // An existing link is refused here, not followed.
      dos::UniqueFd fd(openChild(parent.fd(), n.name));
      if (fd) {
        if (holding < held) {
          n.fd = std::move(fd);
          ++holding;
        } else {
          last = std::move(fd);
          lastId = f;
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
  Id bad = f;
  while (nodes_[bad].parent != kTarget && !nodes_[nodes_[bad].parent].ok) bad = nodes_[bad].parent;
  return bad;
}

Dir FolderTree::open(Id f) const {
  if (f == kTarget) return Dir::borrowed(targetFd_);
  if (nodes_[f].fd) return Dir::borrowed(nodes_[f].fd.get());
  std::vector<Id> down;
  Id base = f;
  while (base != kTarget && !nodes_[base].fd) {
    down.push_back(base);
    base = nodes_[base].parent;
  }
  const int from = base == kTarget ? targetFd_ : nodes_[base].fd.get();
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
