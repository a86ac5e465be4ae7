// Writes a zip archive from a list of files, compressing them on several
// threads while writing them in list order, so the bytes of the archive do not
// depend on the number of threads.
//
// Small files are compressed whole with libdeflate and stored when that does
// not shrink them. Big files are cut into fixed chunks that zlib compresses
// separately and joins into one deflate stream, listed as pieces in the
// central directory; their sizes follow the data in a data descriptor. Memory
// stays bounded: only a window of chunks is held at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/zip/span_writer.h"

namespace dos {
class Progress;
}

namespace tavrozip {

struct ZipSource {
  enum class Kind { File, Directory, Symlink };
  Kind kind = Kind::File;
  std::string hostPath;      // what to read
  std::string name;          // stored name, '/' between folders; folders end in '/'
  std::uint32_t mode = 0;    // st_mode
  std::int64_t size = 0;     // as the folder listing said
  std::int64_t mtime = 0;    // seconds since the epoch
  std::string linkTarget;    // for symbolic links
};

struct ZipEntryReport {
  const ZipSource* source = nullptr;
  bool written = false;      // false: skipped, see warning
  bool stored = false;
  std::uint64_t size = 0;
  std::uint64_t compressed = 0;
  std::string warning;
};

struct ZipWriterOptions {
  unsigned threads = 0;      // 0: one per core
  bool span = false;
  SpanWriter::AskForDisk askForDisk;
  SpanWriter::SameDisk sameDisk;
  std::function<void(const ZipEntryReport&)> onEntry;  // in archive order
  dos::Progress* progress = nullptr;  // the files' bytes are added to it as their data is written
};

struct ZipResult {
  bool ok = false;           // false: the archive is not complete (see error)
  int errorCode = 0;         // DOS error code of the failure
  std::string error;
  std::uint64_t entries = 0;
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint32_t volumes = 0;
  unsigned warnings = 0;
};

ZipResult writeZip(const std::string& hostPath, const std::vector<ZipSource>& sources,
                   const ZipWriterOptions& options);

// The DOS date and time of t in local time, clamped to what DOS can hold.
void dosDateTime(std::int64_t t, std::uint16_t& date, std::uint16_t& time);

}  // namespace tavrozip
