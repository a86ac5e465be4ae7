#include "platform/proc/cmdline.h"

#include <array>

namespace win {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char lowerAsciiChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lowerAsciiChar(s[i]) != prefix[i]) return false;
  return true;
}

}  // namespace

std::vector<std::string> splitCommandWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;  // "" still makes a word
    } else if (isBlank(c) && !quoted) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string_view stripInterpreter(std::string_view line) {
  static constexpr std::array<std::string_view, 2> prefixes{"command.com /c ", "cmd.exe /c "};
  for (auto p : prefixes)
    if (startsWithNoCase(line, p)) return line.substr(p.size());
  return line;
}

}  // namespace win
