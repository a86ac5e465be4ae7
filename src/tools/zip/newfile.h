// A file that nobody sees under its name until it is complete: written
// without a name where the file system allows (O_TMPFILE), else under a
// hidden temporary name that a flock marks as alive while its writer runs.
#pragma once

#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/result.h"

namespace tavrozip {

// How a finished file is to take a name: one not known to be taken, or one
// a file was just seen under. A rename over a file makes some file systems
// write the new one out at once (ext4's auto_da_alloc); swapping the two
// and removing the old one does not.
enum class Over { Unseen, Rename, Exchange };

class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // In the folder open as dirFd; hostPath is where the file will lie (it
  // picks the drive whose capacity counts it). 0 or a DOS error code.
  int create(int dirFd, const std::string& hostPath, int perm);
  dos::File& file() { return f_; }

  // Gives the finished file the name `leaf` and closes it: only where
  // nothing has it (error EEXIST otherwise), or over whatever file has it
  // (a name seen taken by a file is not tried as a new one).
  // Closed and checked before it takes another file's place, so a write
  // error that shows only at close leaves the old file whole; a new name
  // whose close fails is taken back. The error's err is ENOSPC when the
  // disk is full.
  dos::Result<void> finish(int dirFd, const std::string& leaf, bool replace, Over over = Over::Unseen);
  // Drops an unfinished file and frees what it counted on a diskette stand-in.
  void discard(int dirFd);

 private:
  dos::Result<void> closeNamed(int dirFd, const std::string& leaf);
  dos::Result<void> nameTemporarily(int dirFd);
  bool exchange(int dirFd, const std::string& leaf);

  dos::File f_;
  std::string hostPath_;
  std::string temp_;  // its temporary name; empty while it has none
};

// Within one open folder: `to` only where nothing has it; EEXIST when
// something does. 0 or an errno.
int renameNoReplace(int dirFd, const std::string& from, const std::string& to);

// A hidden temporary name in this program's pattern.
std::string tempName(const char* ext);
bool isTempName(const std::string& name);

// Removes the temporary files in the folder open as dirFd whose writer is
// gone (their lock can be taken); hostFolder counts their bytes free again.
void sweepStaleTemps(int dirFd, const std::string& hostFolder);

}  // namespace tavrozip
