// The shared settings file tavro.ini in the program folder.
#pragma once

#include <functional>

#include "platform/dos/sharing.h"
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace settings {

namespace profile {
class Document;
}

inline constexpr const char* kMainSection = "Lindqor - 1997";
inline constexpr const char* kFoldersSection = "Folders";

// Folder of the running executable in DOS form, ending with '\'.
std::string ProgramFolder();

// Raised when the file cannot be updated: "Unable to write to <full path>",
// and in its whole the host path (see dos::withWhere).
struct WriteError : dos::DetailedError {
  using dos::DetailedError::DetailedError;
};

// Opening does no input or output. Each call reads (and writes) the file
// afresh, so other PCs' changes are seen at once.
class SettingsFile {
 public:
  SettingsFile();                              // ProgramFolder() + "tavro.ini"
  explicit SettingsFile(std::string hostPath);  // tests
  const std::string& hostPath() const { return path_; }
  // True when someone besides this user and root may change what it holds:
  // the file or its folder is another's, or writable by group or others (a
  // link that is not followed counts too).
  bool othersMayWrite() const;

  std::string ReadValue(const std::string& section, const std::string& key) const;
  void WriteValue(const std::string& section, const std::string& key, const std::string& value);
  std::vector<std::pair<std::string, std::string>> ReadSectionPairs(const std::string& section) const;
  void ClearSection(const std::string& section);
  // ClearSection and then WriteValue of each entry in order, in one write:
  // another reader sees the old section or the new one, never a part.
  void ReplaceSection(const std::string& section, const std::vector<std::pair<std::string, std::string>>& entries);

 private:
  std::string readText() const;
  // Read-modify-write under the file's lock; change returns false when it
  // changed nothing, and then nothing is written.
  void update(const std::function<bool(profile::Document&)>& change);
  [[noreturn]] void cannotWrite() const;

  std::string path_;
  std::string dosPath_;  // for the error text
};

}  // namespace settings
