// Make A: disk: a portable unzip kit on the diskette in drive A: (pkunzip.exe,
// the install batch file and the archive), or, when the three do not fit,
// the archive unzipped on C: and zipped again over several diskettes.
#pragma once

#include <cstdint>
#include <string>

#include "jobs/host.h"

namespace jobs {

inline constexpr const char* kInvalidA = "The A: drive appears to be invalid";
inline constexpr const char* kMakingDisk = "Making A: disk. Please wait.";
inline constexpr const char* kZippingToA = "Zipping files to A:\\. Please wait.";
inline constexpr const char* kNoPkzip = "Pkzip.exe must be in the same folder as Tavro.exe to continue";
inline constexpr const char* kKitReady =
    "Install these files on a PC by running the \"ribbo.bat\" file located on disk 1";
inline constexpr const char* kZipTool = "PKZIP";
inline constexpr const char* kScratchTree = "c:\\ribbo";
inline constexpr const char* kScratchFolder = "c:\\ribbo\\tavrozip";
// How long the progress display is given to show before the copies begin.
inline constexpr std::uint32_t kPauseMs = 250;

// The command of the MD button and of F2.
void CopytoAClick(JobHost& host);

// Size in bytes of the first entry of any kind that matches path; -1 when
// nothing matches.
std::int64_t GetFileSize(const std::string& path);

}  // namespace jobs
