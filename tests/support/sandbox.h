// A private world for one test: a program folder, drives c: and d: in
// temporary folders, its own platform.ini and a shutdown recorder. Nothing
// outside the sandbox folder is touched.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tavro_test {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  // Host folder of the program folder (tavro.ini lives here).
  const std::string& prog() const { return prog_; }
  std::string iniPath() const { return prog_ + "/tavro.ini"; }
  // Host folder behind a drive letter.
  std::string drivePath(char letter) const;

  // Adds or replaces a drive and rewrites platform.ini (folder is created
  // unless create is false).
  void setDrive(char letter, const std::string& hostFolder,
                std::optional<std::int64_t> capacity = std::nullopt, bool create = true);
  void removeDrive(char letter);
  void setNT(bool nt);
  // Jobs' journal entries are off in a sandbox unless a test turns them on
  // (and then it has a journal of its own).
  void setJournal(bool on);
  // [System] Refresh: off, Delete First always removes the whole tree.
  void setRefreshInPlace(bool on);
  // Puts pkunzip.exe and pkzip.exe of the build into the program folder:
  // linked, or copied (a search reports a link's own size, not the tool's).
  enum class Install { Link, Copy };
  void installTools(bool pkunzip = true, bool pkzip = true, Install how = Install::Link);

  // What the shutdown recorder saw: one line per call.
  std::string shutdownLog() const;

  // Helpers for fixtures, host paths.
  static void writeFile(const std::string& hostPath, const std::string& content);
  static std::string readFile(const std::string& hostPath);
  static void makeDirs(const std::string& hostPath);
  static bool exists(const std::string& hostPath);
  // A well-formed archive with no entries: passes every check a job makes
  // before it runs pkunzip.
  static std::string emptyZip();
  // n bytes that do not compress, the same for the same seed.
  static std::string noise(std::size_t n, unsigned seed);

 private:
  void writePlatformIni();
  std::string root_, prog_, config_, data_, savedCwd_;
  struct DriveDef {
    std::string folder;
    std::optional<std::int64_t> capacity;
  };
  std::map<char, DriveDef> drives_;
  bool nt_ = true;
  bool journal_ = false;
  bool refresh_ = true;
};

// Where the build puts tavro, pkunzip.exe and pkzip.exe.
std::string binDir();

}  // namespace tavro_test
