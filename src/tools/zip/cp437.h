// Entry names in code page 437, the DOS character set of unflagged names.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/dos.h"

namespace tavrozip {

std::string cp437ToUtf8(std::string_view bytes);
// One UTF-8 check for the whole program, in the DOS text layer.
using dos::isValidUtf8;

}  // namespace tavrozip
