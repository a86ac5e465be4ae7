#include "tools/zip/span_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tavrozip {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr unsigned char kSpanMarker[4] = {'P', 'K', 7, 8};
constexpr unsigned char kOneVolumeMarker[4] = {'P', 'K', '0', '0'};

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

SpanWriter::~SpanWriter() {
  if (file_.isOpen()) file_.close();
}

int SpanWriter::open(const std::string& hostPath, bool span, AskForDisk ask, SameDisk same) {
  path_ = hostPath;
  span_ = span;
  ask_ = std::move(ask);
  same_ = std::move(same);
  disk_ = 0;
  total_ = 0;
  letter_ = dos::toHost(hostPath).drive;
  if (letter_ == 0) {
    std::string dosForm = dos::toDos(hostPath);
    if (dosForm.size() >= 2 && dosForm[1] == ':') letter_ = static_cast<char>(dosForm[0] | 0x20);
  }
  buf_.reserve(kBufferSize);
  int rc = openVolume();
  if (rc != 0) return rc;
  if (span_) return writeWhole(kSpanMarker, sizeof kSpanMarker);
  return 0;
}

int SpanWriter::openVolume() {
  std::string folder = parentOf(path_);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    // A fresh diskette may lack the folder the first one had.
    try {
      dos::ForceDirectories(dos::toDos(folder));
    } catch (const dos::InOutError& e) {
      error_ = "cannot create folder " + folder;
      return e.code;
    }
  }
  int rc = file_.open(path_, dos::File::Mode::Create);
  if (rc != 0) {
    error_ = "cannot create " + path_;
    return rc;
  }
  offset_ = 0;
  buf_.clear();
  // Asked after the truncation, so an old archive of the same name is not counted.
  free_ = letter_ ? dos::DiskFree(letter_ - 'a' + 1) : -1;
  if (free_ < 0) {
    // No usable figure: leave it to the writes themselves.
    free_ = INT64_MAX;
  }
  return 0;
}

int SpanWriter::flush() {
  if (buf_.empty()) return 0;
  int rc = file_.write(buf_.data(), buf_.size());
  buf_.clear();
  if (rc != 0) error_ = rc == dos::errDiskFull ? "the disk is full" : "cannot write " + path_;
  return rc;
}

int SpanWriter::nextVolume() {
  if (!span_) {
    error_ = "the disk is full";
    return dos::errDiskFull;
  }
  // A volume with nothing of the archive on it yet cannot be helped by a new disk.
  if (offset_ <= (disk_ == 0 ? sizeof kSpanMarker : 0)) {
    error_ = "the disk is too small to hold a part of the archive";
    return dos::errDiskFull;
  }
  int rc = flush();
  if (rc != 0) return rc;
  struct stat st;
  bool known = ::fstat(file_.fd(), &st) == 0;
  rc = file_.close();
  if (rc != 0) {
    error_ = rc == dos::errDiskFull ? "the disk is full" : "cannot write " + path_;
    return rc;
  }
  if (known) {
    lastDev_ = st.st_dev;
    lastIno_ = st.st_ino;
  }
  char upper = static_cast<char>(letter_ ? letter_ - 'a' + 'A' : 'A');
  for (;;) {
    if (!ask_ || !ask_(disk_ + 2, upper)) {
      error_ = "no disk " + std::to_string(disk_ + 2) + " was inserted";
      return dos::errDiskFull;
    }
    // The same file still there means the diskette was not changed: writing
    // now would overwrite the volume just finished.
    struct stat now;
    if (known && ::stat(path_.c_str(), &now) == 0 && now.st_dev == lastDev_ && now.st_ino == lastIno_) {
      if (same_) same_(disk_ + 1, upper);
      continue;
    }
    break;
  }
  ++disk_;
  return openVolume();
}

int SpanWriter::reserve(std::size_t n, VolumePos& at) {
  if (static_cast<std::int64_t>(n) > free_) {
    int rc = nextVolume();
    if (rc != 0) return rc;
    if (static_cast<std::int64_t>(n) > free_) {
      error_ = span_ ? "the disk is too small to hold a part of the archive" : "the disk is full";
      return dos::errDiskFull;
    }
  }
  at = {disk_, offset_};
  return 0;
}

int SpanWriter::writeWhole(const void* data, std::size_t n, VolumePos* at, std::size_t keepWith) {
  VolumePos pos;
  int rc = reserve(n + keepWith, pos);
  if (rc != 0) return rc;
  if (at) *at = pos;
  const auto* p = static_cast<const unsigned char*>(data);
  if (buf_.size() + n > kBufferSize) {
    rc = flush();
    if (rc != 0) return rc;
  }
  if (n >= kBufferSize) {
    rc = file_.write(p, n);
    if (rc != 0) {
      error_ = rc == dos::errDiskFull ? "the disk is full" : "cannot write " + path_;
      return rc;
    }
  } else {
    buf_.insert(buf_.end(), p, p + n);
  }
  offset_ += n;
  total_ += n;
  free_ -= static_cast<std::int64_t>(n);
  return 0;
}

int SpanWriter::writeData(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    if (free_ <= 0) {
      int rc = nextVolume();
      if (rc != 0) return rc;
      if (free_ <= 0) {
        error_ = "the disk is too small to hold a part of the archive";
        return dos::errDiskFull;
      }
    }
    std::size_t part = static_cast<std::size_t>(std::min<std::int64_t>(free_, static_cast<std::int64_t>(n)));
    VolumePos ignored;
    int rc = reserve(part, ignored);
    if (rc != 0) return rc;
    rc = writeWhole(p, part);
    if (rc != 0) return rc;
    p += part;
    n -= part;
  }
  return 0;
}

int SpanWriter::finish() {
  int rc = flush();
  if (rc != 0) return rc;
  if (span_ && disk_ == 0) {
    // Overwrites four bytes in place, while the volume is still the file
    // made for it: reopened by name, it could be a link planted meanwhile.
    if (::pwrite(file_.fd(), kOneVolumeMarker, sizeof kOneVolumeMarker, 0) != sizeof kOneVolumeMarker) {
      error_ = "cannot write " + path_;
      file_.close();
      return dos::errAccessDenied;
    }
  }
  rc = file_.close();
  if (rc != 0) {
    error_ = rc == dos::errDiskFull ? "the disk is full" : "cannot write " + path_;
    return rc;
  }
  return 0;
}

void SpanWriter::abandon() {
  buf_.clear();
  // Only the volume being written goes; one already finished is left alone,
  // as is whatever is on a diskette that was never opened.
  if (file_.isOpen()) {
    file_.close();
    ::unlink(path_.c_str());
  }
}

}  // namespace tavrozip
