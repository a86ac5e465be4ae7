// A run of PKUNZIP on the archive of the file name field: the checks made
// before anything changes, which the unzip job and the browser's Open share.
#pragma once

#include <string>

namespace jobs {

// What a job reports when the archive named is not there.
inline constexpr const char* kNoArchive = "That file seems to not exist";
inline constexpr const char* kNoTool = "Pkunzip.exe must be in the same folder as Tavro.exe to continue";
inline constexpr const char* kConfigure = "Press F9 to configure Tavro";
inline constexpr const char* kUnzipTool = "PKUNZIP";

// The archive as typed, resolved against the source folder.
std::string unzipArchive(const std::string& typed, const std::string& sources);

struct UnzipRun {
  std::string tool;     // the program folder's pkunzip.exe
  std::string archive;  // see unzipArchive
  std::string refusal;  // why it cannot run; empty when it can
  std::string whole;    // the refusal and where it looked, when that says more
};

// In this order: pkunzip.exe in the program folder (kNoTool) and trusted
// (untrustedToolRefusal), a source and a destination configured
// (kConfigure), the archive there (kNoArchive), no double quote in the
// program folder or the archive (quoteRefusal). The destination's own
// checks are the caller's: they come at different moments.
UnzipRun checkUnzipRun(const std::string& typed, const std::string& sources, const std::string& dests);

}  // namespace jobs
