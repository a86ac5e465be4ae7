// What Tavro hands the tools it starts beside their command line. A program
// gets these variables only from the Tavro that starts it: one Tavro itself
// inherited would name what is not there.
#pragma once

#include "platform/dos/progress.h"

namespace dos {

// The archive file the job has just checked against its local headers, as
// tavrozip::Archive::identity() gives it: pkunzip need not read them again
// when that is the archive it opened.
inline constexpr const char* kCheckedVariable = "TAVRO_ARCHIVE_CHECKED";
// The descriptor of that same archive file, open for reading: pkunzip reads
// it, and only it, when it is the file its command line names.
inline constexpr const char* kArchiveFdVariable = "TAVRO_ARCHIVE_FD";

// Set and not empty (tavro --unzip --quiet): pkunzip prints no line for
// each file; warnings, errors and the summary line stay.
inline constexpr const char* kQuietVariable = "TAVRO_QUIET";

// The destination the job refreshed in place: the files there that the
// archive replaces are the removal's (tavrozip::ExtractOptions::oldGoesWhenFull).
inline constexpr const char* kRefreshedVariable = "TAVRO_REFRESHED";

inline constexpr const char* kHandedVariables[] = {kProgressFdVariable, kCheckedVariable, kArchiveFdVariable,
                                                   kQuietVariable, kRefreshedVariable};

}  // namespace dos
