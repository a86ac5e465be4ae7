#include "platform/dos/treewalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/uniquefd.h"
#include "platform/dos/workers.h"

namespace dos {

namespace {

// The deepest folders of one walker's stack that stay open; the walker
// reopens the ones above through ".." when it comes back to them, so a tree
// of any depth costs this many descriptors a walker and no more.
constexpr std::size_t kOpenLevels = 16;
// Descriptors a walker may hold at once: its open levels, the folder it is
// entering, one reopened through "..", and one handed to another walker.
constexpr std::size_t kWalkerDescriptors = kOpenLevels + 4;
// Left to the rest of the process when the open-file limit is shared out.
constexpr rlim_t kReservedDescriptors = 64;
// Entries removed on one thread before others are asked to help: below
// this a tree goes faster than threads start.
constexpr std::size_t kDefaultParallelAfter = 2000;

std::atomic<std::size_t> gParallelAfter{kDefaultParallelAfter};
std::atomic<unsigned> gThreadsForTesting{0};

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

// A folder on its way out. It goes (bottom up) once its own listing is
// done and every subfolder is gone, whichever walker gets there last.
struct Node {
  Node* parent = nullptr;  // null: the top, which the caller removes
  std::string name;        // in the parent
  std::string rel;         // below the top, kept only under a stay rule
  bool stays = false;      // emptied, not removed
  Identity id;
  // Its own listing, plus each subfolder not yet removed.
  std::atomic<int> pending{1};
};

// A folder handed from one walker to another, open and checked.
struct Task {
  Node* node = nullptr;
  UniqueFd fd;
};

// What the walkers share: the tree's device and mount, the outcome, and
// the folders waiting for a walker.
class Shared {
 public:
  Shared(dev_t device, std::uint64_t mount, unsigned threads, const StayRules& rules, bool dry = false)
      : device(device), mount(mount), stays(rules.stays), kept(rules.kept), gone(rules.gone), dry(dry),
        threads_(threads) {}

  const dev_t device;
  const std::uint64_t mount;  // 0: the kernel does not tell
  const StayRule& stays;      // empty: everything goes
  const KeptFolder& kept;     // empty: a folder that stays is not told
  const Gone& gone;           // empty: what goes is not told
  const bool dry;             // only the rule is asked; nothing changes
  std::atomic<bool> left{false};

  // Counts removed entries; once the tree proves big, helpers start.
  void counted(std::size_t entries);
  // True when a subfolder should go to another walker than the one that
  // found it: helpers are running and the queue is short.
  bool wantsWork() const { return helping_.load(std::memory_order_relaxed) && queued_.load(std::memory_order_relaxed) < threads_; }
  void give(Task task);
  // Blocks until a folder is waiting or all work is done (false).
  bool take(Task& task);
  // A walker finished what it took.
  void finished();
  void joinHelpers();

 private:
  void help();

  const unsigned threads_;
  std::atomic<bool> helping_{false};
  std::atomic<unsigned> queued_{0};
  std::size_t removed_ = 0;  // by the first walker, until helpers start
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  unsigned busy_ = 1;  // the first walker
  Workers helpers_;
};

// One walker keeps its own stack of the folders it is in, from the folder
// it took down to the deepest one.
class Walker {
 public:
  explicit Walker(Shared& shared) : shared_(shared), buf_(4096) {}

  // Clears and removes task's folder; the top's folder is only cleared.
  void run(Task task) {
    Frame root;
    root.fd = std::move(task.fd);
    root.node = task.node;
    if (!readListing(root.fd.get(), root.listing, buf_)) shared_.left = true;
    frames_.push_back(std::move(root));
    if (task.node->parent && walkHook()) walkHook()(depthOf(task.node));
    while (!frames_.empty()) {
      const std::size_t level = frames_.size() - 1;
      Listing& listing = frames_[level].listing;
      if (!listing.done()) {
        const std::size_t k = listing.next++;
        removeEntry(level, listing.names.data() + listing.offsets[k], listing.types[k]);
        continue;
      }
      if (!finishDeepest()) break;
    }
    for (Frame& f : frames_)
      if (!f.node->parent) f.fd.release();  // the top's descriptor is the caller's
    frames_.clear();
  }

 private:
  struct Frame {
    UniqueFd fd;  // none: closed to save descriptors, reopened through ".."
    Node* node = nullptr;
    Listing listing;
    bool triedWritable = false;
  };

  void removeEntry(std::size_t level, const char* name, unsigned char type) {
    Frame& frame = frames_[level];
    const int dir = frame.fd.get();
    if (++counted_ == 64) {
      shared_.counted(counted_);
      counted_ = 0;
    }
    bool isDir = type == DT_DIR;
    mode_t ifmt = DTTOIF(type);
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) shared_.left = true;
        return;
      }
      isDir = S_ISDIR(st.st_mode);
      ifmt = st.st_mode & S_IFMT;
    }
    bool stays = false;
    // Set only where the rules are asked (see tellGone).
    rel_.clear();
    // Nothing below a folder that goes can stay.
    if (shared_.stays && frame.node->stays) {
      // Built in room reused from entry to entry: most entries stay or go
      // without their path outliving the question.
      const std::string& above = frame.node->rel;
      rel_.assign(above);
      if (!above.empty()) rel_ += '/';
      rel_ += name;
      stays = shared_.stays(rel_, ifmt);
      if (stays && !isDir) return;
    }
    if (shared_.dry && !(stays && isDir)) {
      tellGone(rel_);
      return;
    }
    if (!isDir) {
      if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) return tellGone(rel_);
      if (errno != EISDIR) {
        // A read-only folder: give it the owner's rights once and retry.
        if ((errno == EACCES || errno == EPERM) && !frame.triedWritable) {
          frame.triedWritable = true;
          if (makeWritable(dir) && (unlinkat(dir, name, 0) == 0 || errno == ENOENT)) return tellGone(rel_);
        }
        shared_.left = true;
        return;
      }
      // A folder took the file's place meanwhile.
      stays = false;
    }
    descend(level, name, rel_, stays);
  }

  void descend(std::size_t level, const char* name, std::string rel, bool stays) {
    const int parent = frames_[level].fd.get();
    UniqueFd fd(openRetrying([&] {
      return shared_.dry ? openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                         : openFolderAt(parent, name);
    }));
    if (!fd) {
      if (errno == ENOENT) return;
      if (shared_.dry) return;
      if (errno == ENOTDIR || errno == ELOOP) {
        // Replaced by a file or a link meanwhile: that entry goes as itself.
        if (unlinkat(parent, name, 0) != 0 && errno != ENOENT) shared_.left = true;
        else tellGone(rel);
        return;
      }
      shared_.left = true;
      return;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || st.st_dev != shared_.device ||
        (shared_.mount && mountOf(fd.get()) != shared_.mount)) {
      // Something mounted here: its contents are not ours to remove.
      shared_.left = true;
      return;
    }
    if (stays && shared_.kept && !shared_.kept(rel, parent, fd.get(), st)) {
      stays = false;
      if (shared_.dry) return tellGone(rel);
    }
    Node* above = frames_[level].node;
    Node* node = new Node;
    node->parent = above;
    node->name = name;
    node->id = {st.st_dev, st.st_ino};
    node->rel = std::move(rel);
    node->stays = stays;
    above->pending.fetch_add(1, std::memory_order_relaxed);
    if (shared_.wantsWork()) {
      shared_.give({node, std::move(fd)});
      return;
    }
    Frame child;
    child.fd = std::move(fd);
    child.node = node;
    if (!readListing(child.fd.get(), child.listing, buf_)) shared_.left = true;
    frames_.push_back(std::move(child));
    if (frames_.size() > kOpenLevels + 1) {
      Frame& far = frames_[frames_.size() - 1 - kOpenLevels];
      if (far.node->parent) far.fd.reset();
    }
    if (walkHook()) walkHook()(depthOf(node));
  }

  static std::size_t depthOf(const Node* node) {
    std::size_t depth = 0;
    for (; node->parent; node = node->parent) ++depth;
    return depth;
  }

  // The deepest folder's listing is done: it goes once nothing below it
  // is left, and the folders above it that this completes go too. False
  // when the way up is lost (a folder was moved out of the tree).
  bool finishDeepest() {
    Frame& done = frames_.back();
    Node* node = done.node;
    UniqueFd fd = std::move(done.fd);
    if (!node->parent) fd.release();  // the top's descriptor is the caller's
    const bool inStack = frames_.size() >= 2;
    frames_.pop_back();
    if (node->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) {
      // Subfolders handed to other walkers are still there; the last of
      // them removes this folder. The walk goes on in the one above.
      bool wayUp = true;
      if (inStack && !frames_.back().fd) {
        frames_.back().fd = openParent(fd.get(), frames_.back().node->id);
        wayUp = static_cast<bool>(frames_.back().fd);
        if (!wayUp) shared_.left = true;
      }
      return wayUp;
    }
    return removeUpwards(node, std::move(fd), inStack);
  }

  // Removes node (empty, open as fd) from its parent, then each parent
  // this leaves with nothing pending.
  bool removeUpwards(Node* node, UniqueFd fd, bool parentInStack) {
    bool wayUp = true;
    while (node->parent) {
      Node* parent = node->parent;
      Frame* above = parentInStack ? &frames_.back() : nullptr;
      // The parent as the stack holds it, or opened here through "..".
      UniqueFd opened;
      int parentFd = -1;
      if (wayUp) {
        if (above && above->fd) {
          parentFd = above->fd.get();
        } else {
          if (fd) opened = openParent(fd.get(), parent->id);
          if (!opened) {
            shared_.left = true;
            wayUp = false;
          } else if (above) {
            above->fd = std::move(opened);
            parentFd = above->fd.get();
          } else {
            parentFd = opened.get();
          }
        }
      }
      fd.reset();
      if (parentFd >= 0 && !node->stays && removeFolder(parentFd, node->name.c_str())) tellGone(node->rel);
      delete node;
      if (parent->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return wayUp;
      // Only a folder outside this stack can be left with nothing pending.
      node = parent;
      fd = std::move(opened);
      parentInStack = false;
    }
    // The top: the caller removes it, with its own descriptor; one opened
    // here to reach it closes on the way out.
    return wayUp;
  }

  bool removeFolder(int parentFd, const char* name) {
    if (unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if ((errno == EACCES || errno == EPERM) && makeWritable(parentFd) &&
        (unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT))
      return true;
    shared_.left = true;
    return false;
  }

  // rel is set only where the rules were asked, so only what they sent
  // away is told, never what went with a folder they sent away.
  void tellGone(const std::string& rel) {
    if (!rel.empty() && shared_.gone) shared_.gone(rel);
  }

  // The folder above fd through "..", only when it is still the very folder
  // the walk came down through.
  UniqueFd openParent(int fd, const Identity& want) {
    UniqueFd up(openRetrying([&] { return openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    struct stat st;
    if (up && (fstat(up.get(), &st) != 0 || !(Identity{st.st_dev, st.st_ino} == want))) return {};
    return up;
  }

  // Out of descriptors: the folders between the walker's first and its
  // deepest are closed, then the open is tried again.
  template <class F>
  int openRetrying(F&& openIt) {
    int fd = openIt();
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && releaseDescriptors()) fd = openIt();
    return fd;
  }

  bool releaseDescriptors() {
    bool any = false;
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      Frame& f = frames_[i];
      if (f.fd && f.node->parent) {
        f.fd.reset();
        any = true;
      }
    }
    return any;
  }

  Shared& shared_;
  DirBuffer buf_;
  std::string rel_;  // the path last asked about
  std::vector<Frame> frames_;
  std::size_t counted_ = 0;
};

void Shared::counted(std::size_t entries) {
  if (threads_ < 2 || helping_.load(std::memory_order_relaxed)) return;
  removed_ += entries;
  if (removed_ < gParallelAfter.load()) return;
  helping_ = true;
  // Folders handed out stay open until taken: room for them before the
  // helpers start.
  reserveDescriptors(1024);
  // A helper that gave up halfway would leave the others waiting for its
  // folder: one that throws ends the process, as it always did. Without
  // more threads to be had, the ones started do the work.
  helpers_.start(threads_ - 1, [this]() noexcept { help(); });
}

void Shared::give(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    ++queued_;
  }
  cv_.notify_one();
}

bool Shared::take(Task& task) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return !queue_.empty() || busy_ == 0; });
  if (queue_.empty()) return false;
  task = std::move(queue_.front());
  queue_.pop_front();
  --queued_;
  ++busy_;
  return true;
}

void Shared::finished() {
  bool allDone;
  {
    std::lock_guard lock(mutex_);
    allDone = --busy_ == 0 && queue_.empty();
  }
  if (allDone) cv_.notify_all();
}

void Shared::help() {
  Walker walker(*this);
  Task task;
  while (take(task)) {
    walker.run(std::move(task));
    finished();
  }
}

void Shared::joinHelpers() { helpers_.wait(); }

// Walkers for this tree: the cores the process may run on, as far as the
// open-file limit allows each its share of descriptors.
unsigned walkerCount() {
  if (unsigned forced = gThreadsForTesting.load()) return forced;
  unsigned cores = usableCores();
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    rlim_t spare = lim.rlim_cur > kReservedDescriptors ? lim.rlim_cur - kReservedDescriptors : 0;
    cores = static_cast<unsigned>(std::min<rlim_t>(cores, spare / kWalkerDescriptors));
  }
  return std::max(1u, cores);
}

}  // namespace

int openFolderAt(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && makeWritableAt(parent, name))
    fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

bool emptyFolder(int dirFd) { return emptyFolder(dirFd, StayRules{}); }

namespace {

bool walk(int dirFd, const StayRules& rules, bool dry) {
  struct stat st;
  if (fstat(dirFd, &st) != 0) return false;
  Shared shared(st.st_dev, mountOf(dirFd), walkerCount(), rules, dry);
  Node top;
  top.id = {st.st_dev, st.st_ino};
  top.stays = static_cast<bool>(rules.stays);
  shared.counted(0);
  {
    Walker first(shared);
    // The top's descriptor stays the caller's: the walk gives it back.
    first.run({&top, UniqueFd(dirFd)});
    shared.finished();
    Task task;
    while (shared.take(task)) {
      first.run(std::move(task));
      shared.finished();
    }
  }
  shared.joinHelpers();
  return !shared.left;
}

}  // namespace

bool emptyFolder(int dirFd, const StayRules& rules) { return walk(dirFd, rules, false); }

void askStayRule(int dirFd, const StayRules& rules) { walk(dirFd, rules, true); }

void setTreeWalkHook(std::function<void(std::size_t)> hook) { walkHook() = std::move(hook); }

void setTreeWalkThreadsForTesting(unsigned threads, std::size_t parallelAfter) {
  gThreadsForTesting = threads;
  gParallelAfter = threads ? parallelAfter : kDefaultParallelAfter;
}

}  // namespace dos
