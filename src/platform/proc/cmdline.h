// DOS command-line text: the interpreter prefixes and word splitting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace win {

// Words split at blanks (space, tab); a stretch in double quotes may hold
// blanks and the quotes themselves are dropped, so "a b"c is the word a bc
// and "" is an empty word.
std::vector<std::string> splitCommandWords(std::string_view line);

// The line without a leading "command.com /c " or "cmd.exe /c " (any letter
// case); other lines come back unchanged.
std::string_view stripInterpreter(std::string_view line);

}  // namespace win
