// The text side of tavro.ini: finding sections and keys the way Windows
// profile files do, and changing only the lines a write is about. No input
// or output here; settings.cpp does the file handling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"

namespace settings::profile {

inline constexpr std::size_t kNameMax = 127;     // section names and keys
inline constexpr std::size_t kValueMax = 255;    // a value as read
inline constexpr std::size_t kKeyListBytes = 8192;
// Room a reader leaves after the file's bytes, so that a write's edits fit
// in place instead of copying a large file.
inline constexpr std::size_t kEditRoom = 64 * 1024;

using Pairs = std::vector<std::pair<std::string, std::string>>;

using dos::cp1252ToUtf8;
using dos::isValidUtf8;

// The file's bytes, searched line by line where they lie. Lines end at LF
// (a CR before it is not part of the line); a line that is not valid UTF-8
// is read as Windows-1252. A line that a change writes or adds is UTF-8
// with CR LF; every other byte stays as it was.
class Document {
 public:
  explicit Document(std::string text = {}) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

  // Empty when the section, the key or the file's entry is missing.
  std::string value(std::string_view section, std::string_view key) const;
  // Entries in file order, first occurrence of each key, empty values left
  // out, only keys that fit the key list.
  Pairs pairs(std::string_view section) const;
  // Each returns true when the text changed.
  bool set(std::string_view section, std::string_view key, std::string_view value);
  bool clearSection(std::string_view section);
  // The section erased and written again at the end, entry by entry in the
  // given order, empty values included.
  bool replaceSection(std::string_view section, const Pairs& entries);

 private:
  struct Line {
    std::size_t begin;  // first byte (past a byte order mark on the first line)
    std::size_t end;    // before the CR LF or LF
    std::size_t next;   // where the next line starts
  };
  enum class Kind { Other, Section, Entry };
  struct Item {
    Kind kind = Kind::Other;
    std::string name;        // section name or key in UTF-8, blanks dropped, at most kNameMax
    std::string_view value;  // entry value as the file holds it, blanks dropped
    bool cp1252 = false;     // the line is not UTF-8
  };

  Line lineAt(std::size_t pos) const;
  Item classify(const Line& line) const;
  static std::string readable(const Item& item);
  // Start of the first line at or after from that opens the section, or npos.
  std::size_t findSection(std::string_view name, std::size_t from = 0) const;
  // Start of the first section line at or after from, or the end of the text.
  std::size_t nextSection(std::size_t from) const;
  // Inserts whole lines at a line start, ending the line before it first
  // when the file's last line had no line end.
  void insertLines(std::size_t at, const std::string& lines);

  std::string text_;
};

// A name as the file keeps it: line breaks become blanks, outer blanks go,
// at most kNameMax bytes.
std::string cleanName(std::string_view name);
// A value as written: CR and LF become blanks, so one value is one line; it
// ends at a NUL, as every reader of the file takes it.
std::string cleanValue(std::string_view value);

}  // namespace settings::profile
