// Whether an archive can be unzipped at all, judged from its directory and
// local headers before anything is written or removed.
#pragma once

#include <string>

#include "tools/zip/span_reader.h"

namespace tavrozip {

// A drive whose archives may be diskette sets, asked for disk by disk.
bool takesDiskettes(char letter);

// The report pkunzip gives for an archive it will not touch (without its
// "pkunzip: error: "), or empty. `shown` is the archive's DOS name.
std::string unzipRefusal(Archive& archive, const std::string& shown);

// The same for an archive file not yet opened, or the open's own error.
// Empty for an archive on a diskette drive: only the extraction, which can
// ask for each disk, can read such a set.
std::string checkArchiveFile(const std::string& hostPath, const std::string& shown);

}  // namespace tavrozip
