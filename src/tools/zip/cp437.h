// Entry names in code page 437, the DOS character set of unflagged names.
#pragma once

#include <string>
#include <string_view>

namespace tavrozip {

std::string cp437ToUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view s);

}  // namespace tavrozip
