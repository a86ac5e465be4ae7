// Removing a directory tree: the Delete First folder of the unzip job and
// the diskette builder's scratch folder.
#pragma once

#include <functional>
#include <string>

#include "catalogue/catalogue.h"

namespace jobs {

// Removes path (a DOS path such as d:\class) with everything below it.
// An empty or missing path does nothing. A drive root and the host's system
// folders, the user's home folder and any folder holding it are refused
// with a report, and so is a drive's folder or one holding it, whatever
// letter reaches it.
// Symbolic links are removed as links. What cannot be removed is left in
// place and reported once. Afterwards the working directory is the parent
// of path on its drive.
void deltree(const std::string& path, catalogue::Reporter& reporter);
// The same with the user's home folder given (host path; empty: none).
void deltree(const std::string& path, catalogue::Reporter& reporter, const std::string& homeFolder);

// Tests only: called after the checks, just before the tree is opened, so a
// test can change the tree at the worst moment. Empty: none.
void setDeltreeRaceHook(std::function<void()> hook);

// True when hostPath, with its symbolic links resolved, is one of the
// host's system folders or lies inside one, or is homeFolder itself.
bool isProtectedHostFolder(const std::string& hostPath, const std::string& homeFolder);

// The user's home folder from the password database (not the environment).
std::string userHomeFolder();

inline constexpr const char* kRootRefused = "I cannot delete a root directory.";
inline constexpr const char* kSystemRefused = "I cannot delete a system folder";
inline constexpr const char* kSomeLeft = "Some files in %s could not be deleted";

}  // namespace jobs
