// The output side of pkzip: one archive file, or a set of volumes of the
// same name written one after another onto changed diskettes.
//
// Free space is taken from the drive (dos::DiskFree) when a volume is opened
// and counted down as bytes go out, so a full diskette is seen before a write
// fails. Headers are written whole on one volume; data may run on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace tavrozip {

// Where a record begins: the volume (0 for the first) and the offset in it.
struct VolumePos {
  std::uint32_t disk = 0;
  std::uint64_t offset = 0;
};

class SpanWriter {
 public:
  // Asked for the next diskette; disk is 1-based (2 for the second volume).
  // Returns false when the user gives up (end of input).
  using AskForDisk = std::function<bool(std::uint32_t disk, char driveLetter)>;
  // Told when the disk just inserted still holds the volume written last.
  using SameDisk = std::function<void(std::uint32_t disk, char driveLetter)>;

  SpanWriter() = default;
  ~SpanWriter();
  SpanWriter(const SpanWriter&) = delete;
  SpanWriter& operator=(const SpanWriter&) = delete;

  // Opens (truncates) hostPath. With span, a full drive leads to the next
  // volume; without it, to errDiskFull. 0 or a DOS error code.
  int open(const std::string& hostPath, bool span, AskForDisk ask, SameDisk same = {});

  // Makes sure the next n bytes fit whole on the current volume, moving to a
  // new one if needed, and says where they will start. 0 or a DOS error code.
  int reserve(std::size_t n, VolumePos& at);
  // Writes a record that must not be split (call reserve first, or it does),
  // on a volume with room for the first keepWith bytes after it too: a
  // local header whose data starts only on the next volume trips up
  // Info-ZIP zip 3.0 when it joins the set.
  int writeWhole(const void* data, std::size_t n, VolumePos* at = nullptr, std::size_t keepWith = 0);
  // Writes data that may run over onto following volumes.
  int writeData(const void* data, std::size_t n);

  VolumePos position() const { return {disk_, offset_}; }
  std::uint32_t disk() const { return disk_; }
  std::uint32_t volumes() const { return disk_ + 1; }
  std::uint64_t totalWritten() const { return total_; }
  bool spanning() const { return span_; }

  // Finishes the last volume. For a set that never left its first volume,
  // the spanning marker becomes the one-volume marker. 0 or a DOS error.
  int finish();
  // Gives up: closes and removes the volume being written.
  void abandon();

  // The text of the last error (for messages).
  const std::string& errorText() const { return error_; }

 private:
  int flush();
  int nextVolume();
  int openVolume();

  std::string path_;
  bool span_ = false;
  AskForDisk ask_;
  SameDisk same_;
  char letter_ = 0;
  dos::File file_;
  std::vector<unsigned char> buf_;
  std::uint32_t disk_ = 0;
  std::uint64_t offset_ = 0;   // bytes of this volume, buffered ones included
  std::int64_t free_ = 0;      // what the drive can still take on this volume
  std::uint64_t total_ = 0;
  dev_t lastDev_ = 0;
  ino_t lastIno_ = 0;
  std::string error_;
};

}  // namespace tavrozip
