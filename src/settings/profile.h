// The text side of tavro.ini: parsing a profile file into lines, finding
// sections and keys the way Windows profile files do, and rewriting it.
// No input or output here; settings.cpp does the file handling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings::profile {

inline constexpr std::size_t kNameMax = 127;     // section names and keys
inline constexpr std::size_t kValueMax = 255;    // a value as read
inline constexpr std::size_t kKeyListBytes = 8192;

bool isValidUtf8(std::string_view s);
// Windows-1252 to UTF-8 (the five unassigned bytes become C1 controls).
std::string cp1252ToUtf8(std::string_view s);

class Document {
 public:
  // Splits at LF (a CR before it is dropped); a line that is not valid UTF-8
  // is taken as Windows-1252.
  static Document parse(std::string_view data);
  // Every line ended by CR LF.
  std::string serialize() const;

  // Empty when the section, the key or the file's entry is missing.
  std::string value(std::string_view section, std::string_view key) const;
  // Entries in file order, first occurrence of each key, empty values left
  // out, only keys that fit the key list.
  std::vector<std::pair<std::string, std::string>> pairs(std::string_view section) const;
  // Both return true when the text changed.
  bool set(std::string_view section, std::string_view key, std::string_view value);
  bool clearSection(std::string_view section);

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  enum class Kind { Other, Section, Entry };
  struct Item {
    Kind kind = Kind::Other;
    std::string name;   // section name or key, blanks dropped, at most kNameMax
    std::string value;  // entry value as written, blanks dropped
  };
  void reclassify();
  // Index of the first line of the section, or npos.
  std::size_t findSection(std::string_view name) const;
  // One past the last line that belongs to the section starting at start.
  std::size_t sectionEnd(std::size_t start) const;

  std::vector<std::string> lines_;
  std::vector<Item> items_;
};

// A name as the file keeps it: line breaks become blanks, outer blanks go,
// at most kNameMax bytes.
std::string cleanName(std::string_view name);
// A value as written: CR and LF become blanks, so one value is one line.
std::string cleanValue(std::string_view value);

}  // namespace settings::profile
