// Shared inside the DOS layer only.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace dos::detail {

char32_t decode(std::string_view s, std::size_t& i);
void encode(char32_t cp, std::string& out);
char32_t fold(char32_t c);
std::u32string folded(std::string_view s);

// A DOS path resolved against the drive table.
struct Resolved {
  bool ok = false;
  bool ambiguous = false;
  char drive = 0;
  std::string root;                     // the drive's host folder
  std::vector<std::string> components;  // below the root, host names where they exist
  std::string host() const;
};
Resolved resolve(std::string_view dosPath);

// The drive letter whose folder holds hostPath (longest prefix), 0 when none.
char driveOfHost(std::string_view hostPath);
std::optional<std::int64_t> capacityOf(char letter);

// errno to a DOS error code.
int dosError(int err);

// DOS attributes of a host entry that lstat found, with its name.
int hostAttributes(const std::string& hostPath, std::string_view name, const struct stat& st);

// Bytes of the regular files under a folder (links not followed).
std::int64_t bytesUnder(const std::string& hostFolder);

// Sets this process's count of the bytes on a drive with a capacity.
void refreshSpace(char letter, std::int64_t used);

}  // namespace dos::detail
