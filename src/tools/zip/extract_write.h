// The step that writes one planned entry: its data decoded into a new file,
// checked, closed and only then given its name; a link's target read for
// the links made last. One writer per worker thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dos/result.h"
#include "tools/zip/extract_plan.h"
#include "tools/zip/newfile.h"
#include "tools/zip/span_reader.h"

namespace dos {
class Progress;
}

namespace tavrozip {

class LibzipFallback;

class EntryWriter {
 public:
  // Under the host folder `target`; mayMap: large entries may go through a
  // mapping of the new file. The bytes written are added to `progress`.
  EntryWriter(Archive& archive, const std::string& target, bool mayMap, mode_t umask,
              dos::Progress* progress = nullptr);
  ~EntryWriter();
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  // Into the folder open as dirFd. The error's err is EEXIST when the name
  // is taken and replace is false (nothing is left behind), ENOSPC when the
  // disk is full. takenByFile: a file was just seen under the name.
  dos::Result<void> writeFile(const PlannedEntry& it, int dirFd, bool replace, bool takenByFile = false);
  dos::Result<std::string> linkTarget(const PlannedEntry& it);

 private:
  Archive& a_;
  const std::string& target_;
  bool mayMap_;
  Over overFile_;  // how a file just seen under the name is replaced
  mode_t umask_;
  dos::Progress* progress_;
  std::unique_ptr<LibzipFallback> fallback_;
  // Written since the last look at the archive.
  unsigned filesUnasked_ = 0;
  std::uint64_t bytesUnasked_ = 0;
};

}  // namespace tavrozip
