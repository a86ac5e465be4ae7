// Whether a file already on disk is what extracting an entry would write,
// so that a refresh can leave it as it is and never read its data from the
// archive.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>

#include "platform/dos/uniquefd.h"
#include "tools/zip/span_reader.h"

namespace tavrozip {

// The modification time extraction gives an entry's file.
timespec entryTime(const ZipEntry& e);

// The permission bits extraction gives an entry's file, whatever the umask.
unsigned filePerm(const ZipEntry& e);

// A regular file of one link (never one shared with a name elsewhere) whose
// size, modification time and CRC-32 are the entry's. `st` is fd's fstat.
// The file is read, for its CRC, only when size and time agree. CRC-32 finds
// any accidental change but no forgery made to match it.
bool fileMatchesEntry(int fd, const struct stat& st, const ZipEntry& e);

// The group a file made in the folder open as dirFd gets: the folder's own
// when it is set-group-ID, else ours.
gid_t newFileGroup(int dirFd);

// What had the entry's name when it was looked at for a match.
enum class NameHolder { Unknown, Nothing, File, Other };

// The file named `leaf` in the folder open as dirFd, open for reading, when
// it matches the entry and has our owner and `group` (newFileGroup of that
// folder), as a new file there would; its mode and DOS attributes may
// differ. None when it must be written again. st gets its fstat, holder what
// had the name. Never follows a link, never waits on a FIFO, reads nothing
// but a regular file.
dos::UniqueFd openMatchingFile(int dirFd, const std::string& leaf, const ZipEntry& e, gid_t group, struct stat& st,
                               NameHolder& holder);

// Leaves that file as it is when it matches, its mode and DOS attributes
// set to what a new file gets. False (nothing changed) when it must be
// written again.
bool keepMatchingFile(int dirFd, const std::string& leaf, const ZipEntry& e, gid_t group, NameHolder& holder);

}  // namespace tavrozip
