// Files that Tavro keeps in the program folder (tavro.ini, ribbo.bat and the
// temporary files of their rewrites) are shared by everyone who may write
// that folder: a lab's group, or the one user of a private copy.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/dos/result.h"

namespace dos {

struct FolderAccess {
  mode_t mode = 0;          // the folder's mode bits
  gid_t gid = 0;            // its group
  bool defaultAcl = false;  // it has a default ACL, which new files inherit
};

// The mode a file in folder should have. created is the mode the system gave
// a new file (the umask or the default ACL applied); previous is the mode of
// the file being replaced, if any. A new file in a group-writable or setgid
// folder gets group read and write whatever the umask, unless a default ACL
// decided; a replaced one keeps its mode and, in a group-writable folder
// without a default ACL, gains group write if its owner may write it and the
// group may read it.
// Never write access for others on a new file.
mode_t sharedMode(const FolderAccess& folder, mode_t created, std::optional<mode_t> previous);

// The folder's access, read from its host path, or from the folder open as
// dirFd (which no swap of a folder on its path can change).
Result<FolderAccess> folderAccess(const std::string& folderPath);
Result<FolderAccess> folderAccess(int dirFd);

// Gives the file open as fd, whose host path is filePath, the mode and group that sharedMode and the folder
// call for: a new file joins a group-writable folder's group where the user
// may give it that group. previousMode is the mode of the file it replaces,
// if any (whose group the caller keeps).
Result<void> shareInFolder(int fd, const std::string& filePath, std::optional<mode_t> previousMode);
// The same in a folder already looked at.
Result<void> shareInFolder(int fd, const FolderAccess& folder, std::optional<mode_t> previousMode);

// Whether a folder's sticky bit keeps others from changing it: there only a
// name's owner may remove or rename it, though anyone may add a new name.
enum class Sticky { Guards, Ignored };

// Why someone other than root and this user could change what st describes
// (a file, or the names in a folder): its owner ("owned by NAME"), or write
// access for its group or for everyone. With Sticky::Guards a folder with
// the sticky bit is excepted from the write access (what is there cannot be
// swapped); by default it is not (a missing name can still be planted).
// Empty when no one else can.
std::string othersMayChange(const struct stat& st, Sticky sticky = Sticky::Ignored);

// A program Tavro is about to run, or runs as: refused when the file, or a
// folder on its path (as given or with links resolved), is one that
// othersMayChange (the sticky bit guards). The error is the one line that
// says so: "Refusing to run PATH: FOLDER is writable by its group lab".
Result<void> trustedProgram(const std::string& hostPath);

// The file that hostPath names, as Tavro may read or write it in a folder
// that others may write: the path itself when it is a regular file or names
// nothing yet; through a symbolic link only when the link and its folder can
// be changed by no one but root and this user (the package's links from its
// read-only program folder into the group's folder), and only to a regular
// file. Anything else, a dangling link too, fails.
Result<std::string> trustedFile(const std::string& hostPath);

// A report that names no file, with what its reader needs to act on it:
// text, then in brackets the host path and, where the folder that holds it
// is writable by its group and this user is not in that group, the group.
// The window shows text alone; the journal and standard error this.
std::string withWhere(const std::string& text, const std::string& hostPath);

// An error whose text is what the window shows, and whose whole (withWhere)
// is what the journal and standard error say.
struct DetailedError : std::runtime_error {
  explicit DetailedError(const std::string& text) : std::runtime_error(text), whole(text) {}
  DetailedError(const std::string& text, std::string whole) : std::runtime_error(text), whole(std::move(whole)) {}
  std::string whole;
};
// The whole of a DetailedError, else what().
std::string wholeText(const std::exception& e);

}  // namespace dos
