// A file that nobody sees under its name until it is complete: written
// without a name where the file system allows (O_TMPFILE), else under a
// hidden temporary name that a flock marks as alive while its writer runs.
#pragma once

#include <string>

#include "platform/dos/dos.h"

namespace tavrozip {

class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // In the folder open as dirFd; hostPath is where the file will lie (it
  // picks the drive whose capacity counts it). 0 or a DOS error code.
  int create(int dirFd, const std::string& hostPath, int perm);
  dos::File& file() { return f_; }

  // Gives the finished file the name `leaf`: only where nothing has it
  // (EEXIST otherwise), or over whatever file has it. 0 or an errno.
  int place(int dirFd, const std::string& leaf, bool replace);
  // Closes a placed file; a DOS error code when the data did not make it.
  int close();
  // Drops an unplaced file and frees what it counted on a diskette stand-in.
  void discard(int dirFd);

 private:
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
