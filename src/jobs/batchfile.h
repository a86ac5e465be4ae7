// The install batch file "ribbo.bat" that Make A: disk puts on every kit.
#pragma once

#include <string>

namespace jobs {

// Its template, one line per '\n'; the hidden batchfile memo shows it.
inline constexpr const char* kBatchTemplate =
    "@echo off\n"
    "if %1!==! goto dels\n"
    "if %1==/nodel goto nodels\n"
    ":dels\n"
    "echo y | del c:\\class\n"
    "echo y | del c:\\class\\finished\n"
    ":nodels\n"
    "md c:\\class\n"
    "if exist a:*.zip pkunzip -d -o a:*.zip c:\\class\n"
    "echo.\n"
    "echo     FINISHED -- YOU CAN CLOSE THIS WINDOW\n"
    "exit";

// The bytes of the file: every line of the template followed by CR LF.
std::string batchFileBytes();

// The batch file of the program folder (a DOS path) as Make A: disk may read
// and make it: the file itself, or where a link that no other user can change
// points (see dos::trustedFile). Raises EFOpenError "Cannot open file %s"
// naming batch otherwise: the folder may be one that others write.
std::string trustedBatchFile(const std::string& batch);

}  // namespace jobs
