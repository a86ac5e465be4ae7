// Emptying a folder, opened and checked by the caller, from the bottom up.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string_view>

namespace dos {

// Opens the folder name of parent for reading without following a link;
// a folder the owner may not read is given the owner's rights first, as
// clearing its read-only attribute would. -1 with errno as openat sets it.
int openFolderAt(int parent, const char* name);

// Removes everything inside the folder open as dirFd (read access,
// O_DIRECTORY); dirFd stays open and the folder itself stays. Links are
// removed as links, a folder with something else mounted on it keeps its
// contents, and nothing outside the folder is reached however the tree
// changes meanwhile. Any depth with a bounded number of descriptors and no
// recursion. A big tree is shared out among threads, one for each core the
// process may run on (fewer under a low open-file limit); folders go from
// the bottom up. True when everything went.
bool emptyFolder(int dirFd);

// Whether an entry stays when its folder is emptied: its path below the
// emptied folder ('/'-separated) and its type (S_IFREG, S_IFDIR, S_IFLNK
// ...). A folder that stays is walked in turn; everything else goes by the
// rules above. May be called from several threads at once.
using StayRule = std::function<bool(std::string_view rel, mode_t type)>;

// Told of each folder that stays once it is open (never through a link) and
// checked to be on the tree's own mount, before anything in it is asked
// about: its path, its parent's descriptor, its own and its fstat. False
// sends it after all, with everything in it. The top is not told.
using KeptFolder = std::function<bool(std::string_view rel, int parentFd, int fd, const struct stat& st)>;
// Told of each entry the rules sent away once it is gone, by its path (in
// a dry run: when it is sent away). What could not be removed is not told.
using Gone = std::function<void(std::string_view rel)>;
struct StayRules {
  StayRule stays;
  KeptFolder kept;  // empty: not told
  Gone gone;        // empty: not told
};
// emptyFolder, leaving what `rules.stays` keeps; below a folder that goes
// the rules are not asked. They may be called from several threads at once.
bool emptyFolder(int dirFd, const StayRules& rules);
// Asks the rules about every entry emptyFolder(dirFd, rules) would ask
// about, changing nothing: what would go, for a dry run.
void askStayRule(int dirFd, const StayRules& rules);

// Tests only: called each time the walk has entered a folder and read it,
// with its depth below the top (1 for the top's own subfolders), so a test
// can change the tree in the middle of a walk. Empty: none.
// The hook may be called from several threads at once.
void setTreeWalkHook(std::function<void(std::size_t depth)> hook);
// Tests only: this many threads, asked to help once parallelAfter entries
// have gone; 0 restores the usual choice.
void setTreeWalkThreadsForTesting(unsigned threads, std::size_t parallelAfter);

}  // namespace dos
