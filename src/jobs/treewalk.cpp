#include "jobs/treewalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace jobs {

namespace {

// The deepest folders of the walk that stay open; the walk reopens the ones
// above through ".." when it comes back to them, so a tree of any depth
// costs this many descriptors and no more.
constexpr std::size_t kOpenLevels = 16;

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

// The mount a folder belongs to; a bind mount shares the device number.
std::uint64_t mountOf(int fd) {
  struct statx stx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0) return 0;
  return (stx.stx_mask & STATX_MNT_ID) ? stx.stx_mnt_id : 0;
}

// Adds the owner's rights so entries can be unlinked by a user that is not
// root, as clearing the read-only attribute would.
bool makeWritable(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  mode_t want = st.st_mode | S_IRWXU;
  if ((st.st_mode & 07777) == (want & 07777)) return false;
  return fchmod(fd, want & 07777) == 0;
}

bool makeWritableAt(int parent, const char* name) {
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
  mode_t want = st.st_mode | S_IRWXU;
  if ((st.st_mode & 07777) == (want & 07777)) return false;
  return fchmodat(parent, name, want & 07777, 0) == 0;
}

std::function<void(std::size_t)>& walkHook() {
  static std::function<void(std::size_t)> hook;
  return hook;
}

bool isDotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// One folder's listing, read in full before anything in it goes: removing
// entries while the stream is open may make it skip or repeat names.
struct Listing {
  std::string names;  // each ended by a NUL
  std::vector<std::uint32_t> offsets;
  std::vector<unsigned char> types;
  std::size_t next = 0;
  bool done() const { return next >= offsets.size(); }
};

// A buffer for getdents64, aligned for its records.
using DirBuffer = std::vector<std::uint64_t>;

bool readListing(int fd, Listing& out, DirBuffer& buf) {
  for (;;) {
    ssize_t n = getdents64(fd, buf.data(), buf.size() * sizeof(std::uint64_t));
    if (n < 0) return false;
    if (n == 0) return true;
    const char* base = reinterpret_cast<const char*>(buf.data());
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(base + at);
      at += d->d_reclen;
      if (isDotOrDotDot(d->d_name)) continue;
      out.offsets.push_back(static_cast<std::uint32_t>(out.names.size()));
      out.types.push_back(d->d_type);
      out.names.append(d->d_name, std::strlen(d->d_name) + 1);
    }
  }
}

struct Frame {
  int fd = -1;  // -1: closed to save descriptors, reopened through ".."
  Identity id;
  std::string name;  // in the folder above
  Listing listing;
  bool triedWritable = false;
};

// The walk keeps its own stack of the folders it is in, from the top down.
class Walker {
 public:
  explicit Walker(int topFd) : buf_(4096) {
    struct stat st;
    if (fstat(topFd, &st) != 0) {
      left_ = true;
      return;
    }
    device_ = st.st_dev;
    mount_ = mountOf(topFd);
    Frame top;
    top.fd = topFd;
    top.id = {st.st_dev, st.st_ino};
    if (!readListing(topFd, top.listing, buf_)) left_ = true;
    frames_.push_back(std::move(top));
  }

  bool run() {
    while (!frames_.empty()) {
      const std::size_t level = frames_.size() - 1;
      Listing& listing = frames_[level].listing;
      if (!listing.done()) {
        const std::size_t k = listing.next++;
        removeEntry(level, listing.names.data() + listing.offsets[k], listing.types[k]);
        continue;
      }
      if (level == 0) break;
      if (!ascend()) break;
    }
    // The top's descriptor is the caller's.
    for (std::size_t i = 1; i < frames_.size(); ++i)
      if (frames_[i].fd >= 0) close(frames_[i].fd);
    frames_.clear();
    return !left_;
  }

 private:
  void removeEntry(std::size_t level, const char* name, unsigned char type) {
    Frame& frame = frames_[level];
    bool isDir = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(frame.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) left_ = true;
        return;
      }
      isDir = S_ISDIR(st.st_mode);
    }
    if (!isDir) {
      if (unlinkat(frame.fd, name, 0) == 0 || errno == ENOENT) return;
      if (errno != EISDIR) {
        // A read-only folder: give it the owner's rights once and retry.
        if ((errno == EACCES || errno == EPERM) && !frame.triedWritable) {
          frame.triedWritable = true;
          if (makeWritable(frame.fd) && (unlinkat(frame.fd, name, 0) == 0 || errno == ENOENT)) return;
        }
        left_ = true;
        return;
      }
      // A folder took the file's place meanwhile.
    }
    descend(level, name);
  }

  void descend(std::size_t level, const char* name) {
    const int parent = frames_[level].fd;
    int fd = open(parent, name);
    if (fd < 0) {
      if (errno == ENOENT) return;
      if (errno == ENOTDIR || errno == ELOOP) {
        // Replaced by a file or a link meanwhile: that entry goes as itself.
        if (unlinkat(parent, name, 0) != 0 && errno != ENOENT) left_ = true;
        return;
      }
      left_ = true;
      return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != device_ || (mount_ && mountOf(fd) != mount_)) {
      // Something mounted here: its contents are not ours to remove.
      close(fd);
      left_ = true;
      return;
    }
    Frame child;
    child.fd = fd;
    child.id = {st.st_dev, st.st_ino};
    child.name = name;
    if (!readListing(fd, child.listing, buf_)) {
      close(fd);
      left_ = true;
      return;
    }
    frames_.push_back(std::move(child));
    if (frames_.size() > kOpenLevels + 1) {
      Frame& far = frames_[frames_.size() - 1 - kOpenLevels];
      if (far.fd >= 0) {
        close(far.fd);
        far.fd = -1;
      }
    }
    if (walkHook()) walkHook()(frames_.size() - 1);
  }

  // Removes the deepest folder, now empty, from the one above it; false
  // when the way up is lost (the folder was moved out of the tree).
  bool ascend() {
    Frame& done = frames_.back();
    Frame& above = frames_[frames_.size() - 2];
    if (above.fd < 0) {
      above.fd = openParent(done.fd, above.id);
      if (above.fd < 0) {
        left_ = true;
        return false;
      }
    }
    close(done.fd);
    done.fd = -1;
    if (unlinkat(above.fd, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      if (!((errno == EACCES || errno == EPERM) && makeWritable(above.fd) &&
            (unlinkat(above.fd, done.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)))
        left_ = true;
    }
    frames_.pop_back();
    return true;
  }

  // The folder above fd through "..", only when it is still the very folder
  // the walk came down through.
  int openParent(int fd, const Identity& want) {
    int up = openRetrying([&] { return openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    struct stat st;
    if (up >= 0 && (fstat(up, &st) != 0 || !(Identity{st.st_dev, st.st_ino} == want))) {
      close(up);
      return -1;
    }
    return up;
  }

  int open(int parent, const char* name) {
    return openRetrying([&] { return openFolderAt(parent, name); });
  }

  // Out of descriptors (a low limit, or other threads using them): the
  // folders between the top and the deepest one are closed, then retried.
  template <class F>
  int openRetrying(F&& openIt) {
    int fd = openIt();
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && releaseDescriptors()) fd = openIt();
    return fd;
  }

  bool releaseDescriptors() {
    bool any = false;
    for (std::size_t i = 1; i + 1 < frames_.size(); ++i) {
      if (frames_[i].fd >= 0) {
        close(frames_[i].fd);
        frames_[i].fd = -1;
        any = true;
      }
    }
    return any;
  }

  DirBuffer buf_;
  std::vector<Frame> frames_;
  dev_t device_ = 0;
  std::uint64_t mount_ = 0;  // 0: the kernel does not tell
  bool left_ = false;
};

}  // namespace

int openFolderAt(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && makeWritableAt(parent, name))
    fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

bool emptyFolder(int dirFd) { return Walker(dirFd).run(); }

void setTreeWalkHook(std::function<void(std::size_t)> hook) { walkHook() = std::move(hook); }

}  // namespace jobs
