#include "tools/zip/extractor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "platform/dos/dos.h"
#include "tools/zip/cmdline.h"
#include "tools/zip/cores.h"
#include "tools/zip/entry_decoder.h"
#include "tools/zip/foldertree.h"
#include "tools/zip/mapguard.h"
#include "tools/zip/newfile.h"
#include "tools/zip/populate.h"
#include "tools/zip/safename.h"

namespace tavrozip {

namespace {

std::string lastComponent(const std::string& rel) {
  std::size_t p = rel.find_last_of('/');
  return p == std::string::npos ? rel : rel.substr(p + 1);
}

std::string_view parentOf(std::string_view rel) {
  std::size_t p = rel.find_last_of('/');
  return p == std::string_view::npos ? std::string_view() : rel.substr(0, p);
}

std::string joinPath(const std::string& base, const std::string& rel) {
  if (rel.empty()) return base;
  return base.back() == '/' ? base + rel : base + "/" + rel;
}

constexpr int kTempTries = 8;

// The longest host path the system takes (PATH_MAX, its NUL included).
constexpr std::size_t kHostPathMax = 4096;

// A name in a message: a few hundred bytes say which entry it is.
std::string shortened(const std::string& name) {
  constexpr std::size_t kShown = 240;
  if (name.size() <= kShown) return name;
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return name.substr(0, cut) + "... (" + std::to_string(name.size()) + " bytes)";
}

enum class Kind { Skip, File, Dir, Link, Fail };
enum class Outcome { None, Done, Pending, Failed, NotTried, Skipped };

struct Item {
  const ZipEntry* e = nullptr;
  Kind kind = Kind::Skip;
  std::string rel, dest, warning, error;
  std::string leaf;  // its name in its folder
  FolderTree::Id folder = FolderTree::kTarget;  // a folder entry's own, else the one it lies in
  bool serial = false;  // an earlier entry has the same destination
  bool quiet = false;   // skipped without a word (a folder in flat mode, a filespec miss)
  bool skipped = false;  // skipped with its warning
  // Filled by the worker.
  Outcome outcome = Outcome::None;
  std::string linkTarget;
  bool diskFull = false;
  const char* verb = "Inflating";
};

class FileSink : public EntrySink {
 public:
  FileSink(dos::File& f, bool mayMap) : f_(f), mayMap_(mayMap) {}
  ~FileSink() override { unmap(); }
  std::uint8_t* whole(std::uint64_t size) override {
    if (!mayMap_ || size == 0 || !roomFor(size)) return nullptr;
    if (::ftruncate(f_.fd(), static_cast<off_t>(size)) != 0) return nullptr;
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, f_.fd(), 0);
    // A page the disk has no room for raises SIGBUS when written: the guard
    // turns that into "disk full".
    if (m != MAP_FAILED && !guardMapping(m, size, &faulted_, true)) {
      ::munmap(m, size);
      m = MAP_FAILED;
    }
    if (m == MAP_FAILED) {
      if (::ftruncate(f_.fd(), 0) != 0) {
      }
      return nullptr;
    }
    map_ = static_cast<std::uint8_t*>(m);
    mapSize_ = size;
    ahead_ = std::make_unique<PopulateAhead>(m, size, &faulted_);
    return map_;
  }
  bool wholeLost() const override { return faulted_.load(std::memory_order_relaxed); }
  bool wholeWritten(std::string& error) override {
    ahead_.reset();
    if (!faulted_.load()) return true;
    fullDisk(error);
    return false;
  }
  // Positioned writes where they beat a mapping: on a file system with
  // blocks to allocate, one thread writing through a mapping pays for every
  // page, while writes from all cores share the cost. Memory-backed file
  // systems are faster through the mapping.
  bool positioned(std::uint64_t size) override {
    if (!mayMap_ || size == 0 || memoryBacked(f_.fd())) return false;
    // Space first, when the file system can: a full disk then shows at once.
    if (::fallocate(f_.fd(), 0, 0, static_cast<off_t>(size)) != 0)
      return errno != ENOSPC && errno != EDQUOT && ::ftruncate(f_.fd(), static_cast<off_t>(size)) == 0;
    return true;
  }
  bool writeAt(const std::uint8_t* p, std::size_t n, std::uint64_t at, std::string& error) override {
    while (n > 0) {
      ssize_t w = ::pwrite(f_.fd(), p, n, static_cast<off_t>(at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w < 0 && (errno == ENOSPC || errno == EDQUOT)) fullDisk(error);
        else error = "write error";
        return false;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
      at += static_cast<std::uint64_t>(w);
    }
    return true;
  }
  bool write(const std::uint8_t* p, std::size_t n, std::string& error) override {
    int r = f_.write(p, n);
    if (r == 0) return true;
    if (r == dos::errDiskFull) fullDisk(error);
    else error = "write error";
    return false;
  }
  void unmap() {
    ahead_.reset();
    if (!map_) return;
    unguardMapping(map_);
    ::munmap(map_, mapSize_);
    map_ = nullptr;
  }
  std::atomic<bool> diskFull{false};

 private:
  void fullDisk(std::string& error) {
    diskFull = true;
    error = "disk full";
  }
  // The guard makes a full disk safe, not cheap: what is written past it
  // goes to memory. A disk already too full takes the file through write().
  bool roomFor(std::uint64_t size) const {
    struct statvfs fs;
    return ::fstatvfs(f_.fd(), &fs) != 0 || std::uint64_t(fs.f_bavail) * fs.f_frsize >= size;
  }
  static bool memoryBacked(int fd) {
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
  }
  dos::File& f_;
  bool mayMap_;
  std::uint8_t* map_ = nullptr;
  std::uint64_t mapSize_ = 0;
  std::atomic<bool> faulted_{false};
  std::unique_ptr<PopulateAhead> ahead_;
};

class StringSink : public EntrySink {
 public:
  bool write(const std::uint8_t* p, std::size_t n, std::string& error) override {
    if (text.size() + n > 4096) {
      error = "link target too long";
      return false;
    }
    text.append(reinterpret_cast<const char*>(p), n);
    return true;
  }
  std::string text;
};

// Methods our own decoder does not know (bzip2, xz ...) come through libzip,
// one handle per worker.
class LibzipFallback {
 public:
  explicit LibzipFallback(const std::string& path) : path_(path) {}
  ~LibzipFallback() {
    if (za_) zip_discard(za_);
  }
  Decode decode(const ZipEntry& e, EntrySink& sink, std::string& error) {
    if (!zip_compression_method_supported(static_cast<zip_int32_t>(e.method), 0)) {
      error = "compression method " + std::to_string(e.method) + " is not supported";
      return Decode::Failed;
    }
    if (!za_) {
      int code = 0;
      za_ = zip_open(path_.c_str(), ZIP_RDONLY, &code);
      if (!za_) {
        error = "compression method " + std::to_string(e.method) + " cannot be read here";
        return Decode::Failed;
      }
    }
    zip_file_t* zf = zip_fopen_index(za_, e.index, 0);
    if (!zf) {
      error = zip_strerror(za_);
      return Decode::Failed;
    }
    std::vector<std::uint8_t> buf(1 << 18);
    std::uint64_t total = 0;
    Decode result = Decode::Ok;
    for (;;) {
      zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
      if (n < 0) {
        error = zip_file_strerror(zf);
        result = Decode::Failed;
        break;
      }
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      if (total > e.usize) {
        error = "the data is larger than its stated size";
        result = Decode::Failed;
        break;
      }
      if (!sink.write(buf.data(), static_cast<std::size_t>(n), error)) {
        result = Decode::SinkFailed;
        break;
      }
    }
    zip_fclose(zf);
    if (result == Decode::Ok && total != e.usize) {
      error = "the data is smaller than its stated size";
      result = Decode::Failed;
    }
    return result;
  }

 private:
  std::string path_;
  zip_t* za_ = nullptr;
};

const char* verbFor(const ZipEntry& e) {
  switch (e.method) {
    case 0: return "Extracting";
    case 8: return "Inflating";
    default: return "Unpacking";
  }
}

class Extraction {
 public:
  Extraction(Archive& a, const ExtractOptions& o) : a_(a), o_(o) {
    mode_t m = ::umask(0);
    ::umask(m);
    umask_ = m;
  }

  ~Extraction() {
    folders_.reset();
    if (targetFd_ >= 0) ::close(targetFd_);
  }

  ExtractStats run() {
    mayMap_ = !targetHasCapacity();
    // Every folder is held open and reached from its parent's descriptor, so
    // swapping one for a link during the run sends nothing elsewhere.
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    // Past this many folders the rest are opened again when needed.
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      heldMax_ = rl.rlim_cur > 512 ? std::min<std::size_t>(rl.rlim_cur - 256, 65536) : rl.rlim_cur / 4;
    targetFd_ = ::open(o_.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (targetFd_ < 0) {
      fail(o_.target + ": cannot open the target: " + std::strerror(errno));
      stats_.status = kExitError;
      return stats_;
    }
    folders_ = std::make_unique<FolderTree>(targetFd_);
    plan();
    makeFolders();
    schedule();
    std::size_t left = 0;
    for (const auto& it : items_)
      if (it.outcome == Outcome::NotTried && (it.kind == Kind::File || it.kind == Kind::Link))
        ++left;
    if (left) std::fflush(o_.out);
    if (left)
      std::fprintf(o_.err, "%s: error: stopped; %zu more %s not extracted\n", o_.tool.c_str(), left,
                   left == 1 ? "entry was" : "entries were");
    finishLinks();
    finishFolders();
    ExtractStats s = stats_;
    if (s.errors) s.status = s.diskFull ? kExitDiskFull : kExitError;
    else if (s.warnings) s.status = kExitWarning;
    else s.status = kExitOk;
    return s;
  }

 private:
  void plan() {
    const auto& entries = a_.entries();
    items_.resize(entries.size());
    std::unordered_set<std::string> taken;
    taken.reserve(entries.size());
    // Entries of one folder mostly come together: its id is looked up once.
    std::string lastParent;
    FolderTree::Id lastFolder = FolderTree::kTarget;
    bool haveLast = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ZipEntry& e = entries[i];
      Item& it = items_[i];
      it.e = &e;
      it.verb = verbFor(e);
      if (!o_.filespecs.empty() && !entryMatches(e.name, o_.filespecs)) {
        it.quiet = true;
        continue;
      }
      SafeName safe = neutraliseName(e.name);
      bool dir = e.isDir() || safe.isDir;
      if (dir && !o_.recreateDirs) {
        it.quiet = true;
        continue;
      }
      if (e.isSpecial()) {
        it.warning = printable(e.name) + ": a device, FIFO or socket entry; skipped";
        it.skipped = true;
        continue;
      }
      if (safe.name.empty()) {
        // A folder that leaves nothing is the target itself; a file would be lost.
        if (!dir) {
          it.kind = Kind::Fail;
          it.error = printable(e.name) + ": the name leaves no file name; not extracted";
        } else if (safe.changed) {
          it.warning = printable(e.name) + ": the name leaves nothing to extract; skipped";
          it.skipped = true;
        } else {
          it.quiet = true;
        }
        continue;
      }
      if (safe.changed) it.warning = printable(e.name) + ": unsafe name, extracted as " + safe.name;
      if (e.encrypted()) {
        it.kind = Kind::Fail;
        it.error = printable(e.name) + ": encrypted, not extracted";
        continue;
      }
      it.rel = o_.recreateDirs ? safe.name : lastComponent(safe.name);
      it.dest = joinPath(o_.target, it.rel);
      if (it.dest.size() >= kHostPathMax) {
        // No call of the system could reach it: the target would lack it.
        it.kind = Kind::Fail;
        it.error = shortened(printable(safe.name)) + ": the path would be longer than " +
                   std::to_string(kHostPathMax) + " bytes; not extracted";
        it.rel.clear();
        it.dest.clear();
        continue;
      }
      if (dir) {
        it.kind = Kind::Dir;
        it.folder = folders_->add(it.rel);
        continue;
      }
      it.kind = e.isSymlink() ? Kind::Link : Kind::File;
      const std::string_view parent = parentOf(it.rel);
      if (!haveLast || parent != lastParent) {
        lastFolder = folders_->add(parent);
        lastParent.assign(parent);
        haveLast = true;
      }
      it.folder = lastFolder;
      if (!taken.insert(it.rel).second) it.serial = true;
    }
  }

  void makeFolders() {
    folders_->makeAll(heldMax_);
    for (auto& it : items_) {
      if (it.kind != Kind::File && it.kind != Kind::Link && it.kind != Kind::Dir) continue;
      if (folders_->ok(it.folder)) continue;
      FolderTree::Id bad = folders_->firstBroken(it.folder);
      const std::string& why = folders_->error(bad);
      it.kind = Kind::Fail;
      it.error = it.rel + ": cannot make folder " + folders_->path(bad) + ": " + (why.empty() ? "failed" : why);
    }
    for (auto& it : items_)
      if (it.kind == Kind::File || it.kind == Kind::Link) it.leaf = lastComponent(it.rel);
    swept_ = std::vector<std::atomic<bool>>(folders_->size());
  }

  void schedule() {
    std::size_t n = items_.size();
    // Chunks of neighbouring entries of one folder: creating files takes the
    // folder's lock, so workers in different folders do not wait for each other.
    std::vector<std::size_t> bounds{0};
    std::uint64_t bytes = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      bytes += items_[i].e->csize;
      ++count;
      bool folderEnds = i + 1 < n && items_[i + 1].folder != items_[i].folder;
      if (count >= 64 || bytes >= (4u << 20) || folderEnds) {
        bounds.push_back(i + 1);
        bytes = count = 0;
      }
    }
    if (bounds.back() != n) bounds.push_back(n);
    std::size_t chunks = bounds.size() - 1;
    unsigned threads = o_.threads ? o_.threads : usableCores();
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, chunks));
    done_ = std::vector<std::atomic<bool>>(n);

    if (threads <= 1 || !a_.concurrent()) {
      for (std::size_t i = 0; i < n; ++i) {
        process(items_[i], mainFallback());
        conclude(items_[i]);
      }
      return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        LibzipFallback fallback(a_.path());
        for (;;) {
          std::size_t c = next.fetch_add(1);
          if (c >= chunks) break;
          for (std::size_t i = bounds[c]; i < bounds[c + 1]; ++i) {
            process(items_[i], fallback);
            done_[i].store(true);
            // The main thread waits for the first entry not yet done; it is
            // woken once the chunk holding that entry is through, not for
            // every entry: a wake-up costs a small file more than its writing.
            const std::size_t waited = waitingFor_.load();
            if (i + 1 == bounds[c + 1] && waited >= bounds[c] && waited <= i) {
              std::lock_guard lock(mu_);
              cv_.notify_one();
            }
          }
        }
      });
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!done_[i].load()) {
        std::unique_lock lock(mu_);
        waitingFor_.store(i);
        cv_.wait(lock, [&] { return done_[i].load(); });
        waitingFor_.store(kNobody);
      }
      conclude(items_[i]);
    }
    for (auto& w : workers) w.join();
  }

  unsigned filePerm(const ZipEntry& e) const {
    if (e.madeOnUnix()) return e.unixMode() & 01777;  // never set-id bits from an archive
    return e.dosReadOnly() ? 0444 : 0666;
  }

  // Worker side. An entry whose name an earlier one also has waits for the
  // main thread, which decides in archive order.
  void process(Item& it, LibzipFallback& fallback) {
    if (it.kind != Kind::File && it.kind != Kind::Link) return;
    if (abort_.load()) {
      it.outcome = Outcome::NotTried;
      return;
    }
    if (it.kind == Kind::Link) {
      std::string error;
      StringSink sink;
      Decode d = decodeEntry(a_, *it.e, sink, error);
      if (d == Decode::Unsupported) d = fallback.decode(*it.e, sink, error);
      if (a_.changed()) {
        d = Decode::Failed;
        error = kChangedWhileRead;
        abort_.store(true);
      }
      if (d != Decode::Ok) {
        it.outcome = Outcome::Failed;
        it.error = it.rel + ": " + error;
        return;
      }
      it.linkTarget = sink.text;
      it.outcome = Outcome::Done;
      return;
    }
    if (it.serial) {
      it.outcome = Outcome::Pending;
      return;
    }
    write(it, fallback, o_.overwrite || overwriteAll_.load());
  }

  static bool nameTaken(int dirFd, const std::string& leaf) {
    struct stat st;
    return ::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  // Stale temporary files of a killed run go once the run writes there.
  void sweepOnce(const Item& it, int dirFd) {
    if (swept_[it.folder].exchange(true)) return;
    sweepStaleTemps(dirFd, joinPath(o_.target, std::string(parentOf(it.rel))));
  }

  // Decodes the entry into a new file and gives it its name. Pending, with
  // nothing written, when the name is taken and may not simply be replaced.
  void write(Item& it, LibzipFallback& fallback, bool replace) {
    Dir dir = folders_->open(it.folder);
    if (dir.fd() < 0) {
      it.outcome = Outcome::Failed;
      it.error = it.rel + ": cannot open its folder: " + std::strerror(errno);
      return;
    }
    sweepOnce(it, dir.fd());
    if (!replace && nameTaken(dir.fd(), it.leaf)) {
      it.outcome = Outcome::Pending;
      return;
    }
    unsigned perm = filePerm(*it.e);
    NewFile nf;
    int rc = nf.create(dir.fd(), it.dest, static_cast<int>(perm));
    if (rc != 0) {
      it.outcome = Outcome::Failed;
      it.error = it.rel + ": cannot create the file (DOS error " + std::to_string(rc) + ")";
      return;
    }
    std::string error;
    FileSink sink(nf.file(), mayMap_);
    Decode d = decodeEntry(a_, *it.e, sink, error);
    if (d == Decode::Unsupported) d = fallback.decode(*it.e, sink, error);
    sink.unmap();
    if (d == Decode::Ok) {
      std::int64_t t = it.e->modTime();
      struct timespec ts[2];
      ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(t);
      ts[0].tv_nsec = ts[1].tv_nsec = 0;
      if (!it.e->mtime && it.e->mtimeNs) {
        ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(*it.e->mtimeNs / 1000000000);
        ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(*it.e->mtimeNs % 1000000000);
      }
      ::futimens(nf.file().fd(), ts);
      if ((perm & ~umask_) != perm) ::fchmod(nf.file().fd(), perm);
    }
    if (d != Decode::SinkFailed && a_.changed()) {
      // Its data may have been read after the change, whatever the checks said.
      nf.discard(dir.fd());
      it.outcome = Outcome::Failed;
      it.error = it.rel + ": " + kChangedWhileRead + "; not extracted";
      abort_.store(true);
      return;
    }
    if (d != Decode::Ok) {
      nf.discard(dir.fd());
      it.outcome = Outcome::Failed;
      it.diskFull = sink.diskFull;
      it.error = it.rel + ": " + error + (d == Decode::Failed ? "; not extracted" : "");
      if (sink.diskFull || a_.gaveUp()) abort_.store(true);
      return;
    }
    if (auto placed = nf.finish(dir.fd(), it.leaf, replace); !placed) {
      nf.discard(dir.fd());
      if (placed.error().err == EEXIST && !replace) {
        it.outcome = Outcome::Pending;
        return;
      }
      it.outcome = Outcome::Failed;
      it.diskFull = placed.error().err == ENOSPC;
      it.error = it.rel + ": " + placed.error().text;
      if (it.diskFull) abort_.store(true);
      return;
    }
    it.outcome = Outcome::Done;
  }

  // A diskette stand-in counts every byte through the file services, so
  // nothing is written there through a mapping.
  bool targetHasCapacity() const {
    std::string dosPath = dos::toDos(o_.target);
    if (dosPath.size() < 2 || dosPath[1] != ':') return false;
    auto d = dos::drive(static_cast<char>(std::tolower(static_cast<unsigned char>(dosPath[0]))));
    return d && d->capacity.has_value();
  }

  bool mayReplace(const Item& it) {
    if (o_.overwrite || overwriteAll_.load()) return true;
    if (!o_.askOverwrite) return false;
    std::fflush(o_.out);
    Answer ans = o_.askOverwrite(it.rel);
    if (ans == Answer::All) overwriteAll_.store(true);
    return ans != Answer::No;
  }

  // Main thread, in archive order: messages, prompts and late renames.
  void conclude(Item& it) {
    if (!it.warning.empty()) {
      std::fflush(o_.out);
      std::fprintf(o_.err, "%s: warning: %s\n", o_.tool.c_str(), it.warning.c_str());
      ++stats_.warnings;
      if (it.skipped) ++stats_.skipped;
    }
    switch (it.kind) {
      case Kind::Skip:
      case Kind::Dir:
        return;
      case Kind::Fail:
        fail(it.error);
        return;
      case Kind::File:
      case Kind::Link:
        break;
    }
    if (it.outcome == Outcome::NotTried) return;
    if (it.outcome == Outcome::Failed) {
      if (it.diskFull) stats_.diskFull = true;
      fail(it.error);
      return;
    }
    if (it.kind == Kind::Link) {
      if (hasControlBytes(it.linkTarget)) {
        std::fflush(o_.out);
        std::fprintf(o_.err, "%s: warning: %s: link target %s holds a control byte; skipped\n", o_.tool.c_str(),
                     it.rel.c_str(), printable(it.linkTarget).c_str());
        ++stats_.warnings;
        ++stats_.skipped;
        it.outcome = Outcome::Skipped;
        return;
      }
      if (!linkStaysInside(it.rel, it.linkTarget)) {
        std::fflush(o_.out);
        std::fprintf(o_.err, "%s: warning: %s: link to %s leads outside the target; skipped\n", o_.tool.c_str(),
                     it.rel.c_str(), it.linkTarget.c_str());
        ++stats_.warnings;
        ++stats_.skipped;
        it.outcome = Outcome::Skipped;
        return;
      }
      std::fprintf(o_.out, "    Linking: %s -> %s\n", it.rel.c_str(), it.linkTarget.c_str());
      links_.push_back(&it);
      return;
    }
    bool asked = false;  // the operator said this file may replace the one there
    if (it.outcome == Outcome::Pending) {
      Dir dir = folders_->open(it.folder);
      if (dir.fd() < 0) {
        fail(it.rel + ": cannot open its folder: " + std::strerror(errno));
        return;
      }
      bool replace = nameTaken(dir.fd(), it.leaf);
      asked = replace && !o_.overwrite && !overwriteAll_.load() && o_.askOverwrite;
      if (replace && !mayReplace(it)) {
        std::fprintf(o_.out, "   Skipping: %s\n", it.rel.c_str());
        ++stats_.skipped;
        // The operator's No about a file already there is as asked; losing
        // an entry to an earlier one of this run, or with nobody to ask, is not.
        if (placed_.count(it.rel)) warn(it.rel + ": an earlier entry was extracted under the same name; skipped");
        else if (!o_.askOverwrite) warn(it.rel + ": exists; skipped");
        return;
      }
      write(it, mainFallback(), replace);
      if (it.outcome == Outcome::Pending) {
        fail(it.rel + ": the name was taken while the file was written");
        return;
      }
      if (it.outcome == Outcome::Failed) {
        if (it.diskFull) stats_.diskFull = true;
        fail(it.error);
        return;
      }
    }
    if (placed_.count(it.rel)) {
      // One file on disk, however many entries went into it.
      std::fprintf(o_.out, "  %9s: %s\n", it.verb, it.rel.c_str());
      if (!asked) warn(it.rel + ": a later entry of the same name replaced the earlier one");
      progress();
      return;
    }
    std::fprintf(o_.out, "  %9s: %s\n", it.verb, it.rel.c_str());
    ++stats_.files;
    placed_.insert(it.rel);
    progress();
  }

  LibzipFallback& mainFallback() {
    if (!mainFallback_) mainFallback_ = std::make_unique<LibzipFallback>(a_.path());
    return *mainFallback_;
  }

  void warn(const std::string& text) {
    std::fflush(o_.out);
    std::fprintf(o_.err, "%s: warning: %s\n", o_.tool.c_str(), text.c_str());
    ++stats_.warnings;
  }

  // A console watching the output sees progress a few times a second
  // without paying for a write per line.
  void progress() {
    auto now = std::chrono::steady_clock::now();
    if (now - lastFlush_ > std::chrono::milliseconds(100)) {
      std::fflush(o_.out);
      lastFlush_ = now;
    }
  }

  void fail(const std::string& text) {
    // What was said before the error stays before it in a shared pipe.
    std::fflush(o_.out);
    std::fprintf(o_.err, "%s: error: %s\n", o_.tool.c_str(), text.c_str());
    if (stats_.firstError.empty()) stats_.firstError = text;
    ++stats_.errors;
  }

  // Links come last, so no file of this archive is ever written through one.
  void finishLinks() {
    for (Item* it : links_) {
      Dir dir = folders_->open(it->folder);
      if (dir.fd() < 0) {
        fail(it->rel + ": cannot open its folder: " + std::strerror(errno));
        continue;
      }
      std::string temp;
      int made = -1;
      for (int tries = 0; tries < kTempTries && made != 0; ++tries) {
        temp = tempName(".lnk");
        made = ::symlinkat(it->linkTarget.c_str(), dir.fd(), temp.c_str());
        if (made != 0 && errno != EEXIST) break;
      }
      if (made != 0) {
        fail(it->rel + ": cannot make the link: " + std::strerror(errno));
        continue;
      }
      int r = renameNoReplace(dir.fd(), temp, it->leaf);
      if (r == EEXIST)
        r = !mayReplace(*it) ? -1 : ::renameat(dir.fd(), temp.c_str(), dir.fd(), it->leaf.c_str()) == 0 ? 0 : errno;
      if (r != 0) {
        ::unlinkat(dir.fd(), temp.c_str(), 0);
        if (r > 0) fail(it->rel + ": cannot put the link in place: " + std::strerror(r));
        else ++stats_.skipped;
        if (r < 0 && (placed_.count(it->rel) || !o_.askOverwrite))
          warn(it->rel + ": the name is taken; link skipped");
        continue;
      }
      std::int64_t t = it->e->modTime();
      struct timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
      ::utimensat(dir.fd(), it->leaf.c_str(), ts, AT_SYMLINK_NOFOLLOW);
      ++stats_.files;
    }
  }

  // Folder times and modes once nothing more is written into them, deepest first.
  void finishFolders() {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      if (it->kind != Kind::Dir) continue;
      const ZipEntry& e = *it->e;
      // Through the folder's own descriptor: chmod would follow a link.
      Dir dir = folders_->open(it->folder);
      if (dir.fd() < 0) continue;
      if (e.madeOnUnix()) ::fchmod(dir.fd(), e.unixMode() & 01777);
      std::int64_t t = e.modTime();
      struct timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
      ::futimens(dir.fd(), ts);
    }
  }

  Archive& a_;
  const ExtractOptions& o_;
  mode_t umask_ = 022;
  std::vector<Item> items_;
  int targetFd_ = -1;
  std::unique_ptr<FolderTree> folders_;
  std::size_t heldMax_ = 65536;
  std::vector<std::atomic<bool>> done_;
  static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
  std::atomic<std::size_t> waitingFor_{kNobody};
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> abort_{false};
  std::atomic<bool> overwriteAll_{false};
  bool mayMap_ = true;
  std::vector<Item*> links_;
  std::unordered_set<std::string> placed_;  // names this run has put in place
  std::unique_ptr<LibzipFallback> mainFallback_;
  std::vector<std::atomic<bool>> swept_;  // folders cleared of stale temporary files
  ExtractStats stats_;
  std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
};

}  // namespace

bool entryMatches(const std::string& entryName, const std::vector<std::string>& filespecs) {
  std::string name = entryName;
  std::replace(name.begin(), name.end(), '\\', '/');
  while (!name.empty() && name.back() == '/') name.pop_back();
  std::string base = lastComponent(name);
  for (std::string filespec : filespecs) {
    std::replace(filespec.begin(), filespec.end(), '\\', '/');
    bool whole = filespec.find('/') != std::string::npos;
    if (dos::matchesMask(whole ? name : base, filespec)) return true;
  }
  return false;
}

ExtractStats extractArchive(Archive& archive, const ExtractOptions& options) {
  Extraction x(archive, options);
  return x.run();
}

}  // namespace tavrozip
