// The file copy of Make A: disk, and the making of a file that must not
// exist yet. Paths are DOS paths (or host paths beginning with '/').
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace jobs {

// The errors of a copy; what() is the text that the default error report shows.
struct EFOpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct EFCreateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct EFReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct EFWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kCopyChunk = 8192;

// Copies source to destination in chunks of kCopyChunk bytes. The source is
// opened so that others cannot write it meanwhile (a shared advisory lock
// where the file system has one); "Cannot open file %s" names it as passed.
// The destination is expanded to a full path, never cut, and created or
// truncated through the platform's file services, so a diskette's capacity
// holds; "Cannot create file %s" names the expanded path. The copy keeps the
// source's execute bits. A link at the destination is replaced by the copy,
// never written through. A copy that cannot be read or written whole is
// removed, and "Cannot read file %s" or "Cannot write file %s" is raised. A
// destination that is the source itself is left as it is.
void CopyFileTo(const std::string& source, const std::string& destination);

// Creates path holding bytes, but only when no entry of that name exists at
// all (a link included); false, and nothing written, when one does. Raises
// "Cannot create file %s" or, removing what it began, "Cannot write file %s".
bool CreateFileWith(const std::string& path, const std::string& bytes);

}  // namespace jobs
