// Which folders must never be removed: the one rule shared by the tree
// removal and the configuration panel's Delete First field, so the two can
// never disagree.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jobs {

inline constexpr const char* kRootRefused = "I cannot delete a root directory.";
inline constexpr const char* kSystemRefused = "I cannot delete a system folder";
inline constexpr const char* kTavroRefused = "I cannot delete the folder of Tavro or of its archives";

// What a removal would take that must stay, in the order they are checked.
enum class Guard {
  None,
  System,  // a host system folder or what is in one, a home folder, or a folder holding a home
  Root,    // a drive's folder, or one holding it, through any letter
  Tavro,   // a folder of Tavro's own or of its archives, or a folder holding one
};

// The refusal text of a guard; null for Guard::None.
const char* refusalText(Guard guard);

// What is kept besides the host's system folders and the drives.
struct Keep {
  std::string homeFolder;     // host path; empty: none
  std::string programFolder;  // DOS path; empty: none
  std::string sources;        // DOS path of the archives; empty: none
  std::vector<std::string> ownFolders;  // host paths of Tavro's other folders
};
// The user's home folder, the program folder, the given source folder, and
// Tavro's other folders: platform.ini's, the job lock's, /var/lib/tavro.
Keep keepFor(const std::string& sources);

struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FolderId&) const = default;
};

// A folder as looked at once: its real parent and last name. The checks and
// the removal both work on this, so what was checked is what goes.
struct Folder {
  std::string parent;    // real path, no symbolic links
  std::string name;      // last component as given
  std::string resolved;  // real path of the whole, through a last link
  bool exists = false;
  bool isDir = false;    // a folder, not a link to one
  FolderId id{};
};
Folder lookAt(const std::string& hostPath);

// The first guard that folder falls under.
Guard guardOf(const Folder& folder, const Keep& keep);
// The same for a DOS path, as the configuration panel holds it; a drive
// root (three characters, or a letter and colon) is a Root. A path on no
// usable drive names nothing and is not guarded.
Guard guardOfDos(const std::string& dosPath, const Keep& keep);

// Every kept folder and drive folder, by identity: the removal's last look
// before it empties a folder.
std::vector<FolderId> guardedIds(const Keep& keep);

// True when hostPath, with its symbolic links resolved, is one of the host's
// system folders or lies inside one (but not inside /var/tmp or /run/media),
// or is a home folder itself: homeFolder or /root.
bool isProtectedHostFolder(const std::string& hostPath, const std::string& homeFolder);

// The configuration Save's own rule for Delete First: characters 2 to 10
// are ":\windows", or characters 2 to 9 ":windows", in any case. That is the
// windows folder of a drive, anything below it, and any top-level folder
// whose name begins with the word.
inline constexpr const char* kWindowsRefused = "I cannot delete anything from \\windows";
bool inWindowsFolder(std::string_view dosPath);

// hostPath with its symbolic links resolved as far as it exists; the rest
// as written.
std::string resolveHost(const std::string& path);
// path is folder or lies inside it (both host paths).
bool sameOrInside(const std::string& path, const std::string& folder);

// The user's home folder from the password database (not the environment).
std::string userHomeFolder();
// Tests only: the home folder that keepFor() uses instead; nullopt: the real one.
void overrideHomeFolder(std::optional<std::string> home);

}  // namespace jobs
