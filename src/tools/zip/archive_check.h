// Whether an archive can be unzipped at all, judged from its directory and
// local headers before anything is written or removed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/zip/span_reader.h"

namespace tavrozip {

// A drive whose archives may be diskette sets, asked for disk by disk.
bool takesDiskettes(char letter);

// The archive at hostPath as pkunzip names it in its lines (the summary
// line too) and as its caller names it in reports: its DOS path, control
// bytes shown as entry names show them, so that no name can colour a
// terminal or break a line.
std::string shownArchive(const std::string& hostPath);

// The report pkunzip gives for an archive it will not touch (without its
// "pkunzip: error: "), or empty. `shown` is the archive's DOS name. The
// local headers are read unless `checked` is the archive's identity (as
// the caller names it in dos::kCheckedVariable).
std::string unzipRefusal(Archive& archive, const std::string& shown, const std::string& checked = {});

// An archive file opened and judged: the refusal (the open's own error, or
// unzipRefusal's report), else the archive ready to be read. Neither for an
// archive on a diskette drive: only the extraction, which can ask for each
// disk, can read such a set. `beside`, when given, reads the opened archive
// on a thread of its own while it is checked (whatever the outcome; it must
// change nothing).
struct CheckedArchive {
  std::shared_ptr<Archive> archive;
  std::string refusal;
  std::string identity;  // of the archive passed, when it did not change while checked
};
using Beside = std::function<void(const std::shared_ptr<Archive>&)>;
CheckedArchive openChecked(const std::string& hostPath, const std::string& shown, const Beside& beside = nullptr);

}  // namespace tavrozip
