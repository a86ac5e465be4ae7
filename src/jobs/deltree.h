// Removing a directory tree: the Delete First folder of the unzip job and
// the diskette builder's scratch folder.
#pragma once

#include <functional>
#include <string>

#include "catalogue/catalogue.h"
#include "jobs/protect.h"
#include "platform/dos/treewalk.h"

namespace jobs {

// Removes path (a DOS path such as d:\class) with everything below it.
// An empty or missing path does nothing. What keep and the host guard
// (see protect.h) is refused with a report, a drive root included.
// Symbolic links are removed as links. What cannot be removed is left in
// place and reported once. Afterwards the working directory is the parent
// of path on its drive.
void deltree(const std::string& path, catalogue::Reporter& reporter, const Keep& keep);
// The same, leaving path itself and whatever `rules.stays` keeps below it;
// path itself (rel "") is told to `rules.kept` first: sent away, it goes
// with everything in it.
void deltree(const std::string& path, catalogue::Reporter& reporter, const Keep& keep, const dos::StayRules& rules);
// With keepFor(""): no source folder to keep.
void deltree(const std::string& path, catalogue::Reporter& reporter);
// The same with the user's home folder given (host path; empty: none).
void deltree(const std::string& path, catalogue::Reporter& reporter, const std::string& homeFolder);

// Tests only: called after the checks, just before the tree is opened, so a
// test can change the tree at the worst moment. Empty: none.
void setDeltreeRaceHook(std::function<void()> hook);

inline constexpr const char* kSomeLeft = "Some files in %s could not be deleted";
// kSomeLeft for the DOS path, as the removal reports it.
std::string someLeftReport(const std::string& path);

}  // namespace jobs
