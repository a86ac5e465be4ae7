#include "tools/zip/extract_write.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/progress.h"
#include "tools/zip/entry_decoder.h"
#include "tools/zip/entry_match.h"
#include "tools/zip/mapguard.h"
#include "tools/zip/newfile.h"
#include "tools/zip/populate.h"

namespace tavrozip {

namespace {

class FileSink : public EntrySink {
 public:
  FileSink(dos::File& f, bool mayMap, dos::Progress* progress) : f_(f), mayMap_(mayMap), progress_(progress) {}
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
  void filled(std::uint64_t n) override { shown(n); }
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
      shown(static_cast<std::uint64_t>(w));
    }
    return true;
  }
  bool write(const std::uint8_t* p, std::size_t n, std::string& error) override {
    int r = f_.write(p, n);
    if (r == 0) {
      shown(n);
      return true;
    }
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
  void shown(std::uint64_t n) {
    if (progress_) progress_->add(n);
  }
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
  dos::Progress* progress_;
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

}  // namespace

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

namespace {

// Between two looks at the archive: a chunk's worth of files, or one entry
// too big to inflate in one piece.
constexpr unsigned kAskFiles = 64;
constexpr std::uint64_t kAskBytes = kSmallEntry;

void setTimeAndMode(int fd, const ZipEntry& e, unsigned perm, mode_t umask) {
  const timespec ts[2] = {entryTime(e), entryTime(e)};
  ::futimens(fd, ts);
  if ((perm & ~umask) != perm) ::fchmod(fd, perm);
}

// ext4 writes a file out at once when it is renamed over another, one small
// write per file (auto_da_alloc), and ext2 and ext3 share its magic number.
bool renameOverWritesOut(const std::string& folder) {
  struct statfs fs;
  return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
}

}  // namespace

EntryWriter::EntryWriter(Archive& archive, const std::string& target, bool mayMap, mode_t umask,
                         dos::Progress* progress)
    : a_(archive),
      target_(target),
      mayMap_(mayMap),
      overFile_(renameOverWritesOut(target) ? Over::Exchange : Over::Rename),
      umask_(umask),
      progress_(progress),
      fallback_(std::make_unique<LibzipFallback>(archive.path())) {}

EntryWriter::~EntryWriter() = default;

dos::Result<void> EntryWriter::writeFile(const PlannedEntry& it, int dirFd, bool replace, bool takenByFile) {
  const unsigned perm = filePerm(*it.e);
  NewFile nf;
  if (int rc = nf.create(dirFd, joinPath(target_, it.rel), static_cast<int>(perm)); rc != 0)
    return dos::fail("cannot create the file (DOS error " + std::to_string(rc) + ")");
  std::string error;
  FileSink sink(nf.file(), mayMap_, progress_);
  Decode d = decodeEntry(a_, *it.e, sink, error);
  if (d == Decode::Unsupported) d = fallback_->decode(*it.e, sink, error);
  sink.unmap();
  // The CRC vouches for the bytes of each entry, so the system is asked
  // whether the archive changed only after a failure (to say which it was)
  // and after so many files or bytes (to stop the run soon after a change).
  ++filesUnasked_;
  bytesUnasked_ += it.e->usize;
  const bool ask = d != Decode::Ok || filesUnasked_ >= kAskFiles || bytesUnasked_ >= kAskBytes;
  if (ask) filesUnasked_ = bytesUnasked_ = 0;
  dos::Result<void> done;
  if (d != Decode::SinkFailed && (a_.faulted() || (ask && a_.changed())))
    // Its data may have been read after the change, whatever the checks said.
    done = dos::fail(a_.lostReason() + "; not extracted");
  else if (d != Decode::Ok)
    done = dos::fail(error + (d == Decode::Failed ? "; not extracted" : ""), sink.diskFull ? ENOSPC : 0);
  if (done) {
    setTimeAndMode(nf.file().fd(), *it.e, perm, umask_);
    done = nf.finish(dirFd, it.leaf, replace, takenByFile ? overFile_ : Over::Unseen);
  }
  if (!done) nf.discard(dirFd);
  return done;
}

dos::Result<std::string> EntryWriter::linkTarget(const PlannedEntry& it) {
  std::string error;
  StringSink sink;
  Decode d = decodeEntry(a_, *it.e, sink, error);
  if (d == Decode::Unsupported) d = fallback_->decode(*it.e, sink, error);
  if (std::string lost = a_.lostReason(); !lost.empty()) return dos::fail(lost);
  if (d != Decode::Ok) return dos::fail(error);
  return std::move(sink.text);
}

}  // namespace tavrozip
