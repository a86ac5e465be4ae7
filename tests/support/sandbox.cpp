/*
 * Builds a throwaway folder tree for a test and points the process at it through environment
 * variables, a platform.ini and an overridden executable path. The constructor lays out the
 * folders and drives first, then writes the ini. Each setter changes a member and rewrites the
 * whole ini from the members, which also reloads the configuration in this process. The destructor
 * goes back to the earlier working directory and removes the tree.
 */
#include "sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/dos/dos.h"

namespace fs = std::filesystem;

namespace tavro_test {

std::string binDir() { return TAVRO_BIN_DIR; }

Sandbox::Sandbox() {
  static std::atomic<int> counter{0};
  fs::create_directories(TAVRO_TEST_TMP);
  // The process id keeps parallel test programs apart and the counter the sandboxes within one;
  // mkdtemp then replaces the XXXXXX in buf, so buf holds the real folder name.
  std::string tmpl = std::string(TAVRO_TEST_TMP) + "/sb-" + std::to_string(getpid()) + "-" +
                     std::to_string(counter++) + "-XXXXXX";
  std::string buf = tmpl;
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  root_ = buf;
  prog_ = root_ + "/prog";
  config_ = root_ + "/config";
  data_ = root_ + "/data";
  for (auto& d : {prog_, config_ + "/tavro", data_, root_ + "/home", root_ + "/run"}) fs::create_directories(d);
  chmod((root_ + "/run").c_str(), 0700);
  // Tavro refuses to run a program from a folder that others may change:
  // the sandbox's are this user's alone, whatever the umask.
  chmod(TAVRO_TEST_TMP, 0755);
  chmod(prog_.c_str(), 0755);
  // The environment belongs to the whole process and passes to children started later, so a newer
  // sandbox takes over from an older one.
  setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  setenv("XDG_DATA_HOME", data_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
  setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
  setenv("HOME", (root_ + "/home").c_str(), 1);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) savedCwd_ = cwd;

  // Each call appends its arguments as a line: called with "-h now", it logs "shutdown -h now".
  writeFile(root_ + "/shutdown-recorder",
            "#!/bin/sh\necho \"shutdown $*\" >> '" + root_ + "/shutdown.log'\n");
  chmod((root_ + "/shutdown-recorder").c_str(), 0755);

  // Filled in directly rather than through setDrive, so the ini is written once, after all three;
  // z: is the host's root.
  drives_['c'] = {root_ + "/c", std::nullopt};
  drives_['d'] = {root_ + "/d", std::nullopt};
  drives_['z'] = {"/", std::nullopt};
  fs::create_directories(root_ + "/c");
  fs::create_directories(root_ + "/d");
  writePlatformIni();
  dos::overrideExecutablePath(prog_ + "/tavro");
}

Sandbox::~Sandbox() {
  if (!savedCwd_.empty() && chdir(savedCwd_.c_str()) != 0) {
  }
  // Make everything removable again (tests leave read-only files behind).
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped because chmod follows them and would change the build's own tools. A
    // folder gets its mode before the iterator steps into it, so a locked one can still be
    // entered.
    if (!it->is_symlink(ec)) chmod(it->path().c_str(), it->is_directory(ec) ? 0755 : 0644);
  }
  chmod(root_.c_str(), 0755);
  fs::remove_all(root_, ec);
}

std::string Sandbox::drivePath(char letter) const {
  auto it = drives_.find(letter);
  // An unknown letter gives an empty string.
  return it == drives_.end() ? std::string() : it->second.folder;
}

void Sandbox::setDrive(char letter, const std::string& hostFolder, std::optional<std::int64_t> capacity,
                       bool create) {
  drives_[letter] = {hostFolder, capacity};
  if (create) fs::create_directories(hostFolder);
  writePlatformIni();
}

void Sandbox::removeDrive(char letter) {
  drives_.erase(letter);
  writePlatformIni();
}

void Sandbox::setNT(bool nt) {
  nt_ = nt;
  writePlatformIni();
}

void Sandbox::setRefreshInPlace(bool on) {
  refresh_ = on;
  writePlatformIni();
}

void Sandbox::setJournal(bool on) {
  journal_ = on;
  writePlatformIni();
}

void Sandbox::installTools(bool pkunzip, bool pkzip, Install how) {
  for (auto [want, name] : {std::pair{pkunzip, "pkunzip.exe"}, std::pair{pkzip, "pkzip.exe"}}) {
    if (!want) continue;
    std::string from = binDir() + "/" + name;
    std::string to = prog_ + "/" + name;
    std::error_code ec;
    // Both the copy and the link fail if the name is taken, so an earlier install goes first;
    // remove takes away a link, not its target.
    fs::remove(to, ec);
    if (how == Install::Copy)
      fs::copy_file(from, to);  // permissions come along
    else
      fs::create_symlink(from, to);
  }
}

std::string Sandbox::shutdownLog() const {
  std::ifstream in(root_ + "/shutdown.log", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Sandbox::writePlatformIni() {
  std::string text = "[Drives]\n";
  // A drive with a capacity of 1000 becomes "d=FOLDER,1000"; without one the comma is left out.
  for (auto& [letter, def] : drives_) {
    text += std::string(1, letter) + "=" + def.folder;
    if (def.capacity) text += "," + std::to_string(*def.capacity);
    text += "\n";
  }
  text += "[System]\nNT=" + std::string(nt_ ? "1" : "0") + "\nShutdown=" + root_ + "/shutdown-recorder\n";
  text += "Journal=" + std::string(journal_ ? "1" : "0") + "\n";
  if (!refresh_) text += "Refresh=0\n";
  writeFile(config_ + "/tavro/platform.ini", text);
  dos::reloadConfig();
}

void Sandbox::writeFile(const std::string& hostPath, const std::string& content) {
  fs::create_directories(fs::path(hostPath).parent_path());
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + hostPath);
}

std::string Sandbox::emptyZip() {
  // Just the end record: signature, then zero disks, counts, size and offset.
  return std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

// A file that cannot be opened reads as empty, so use exists() to tell the two apart.
std::string Sandbox::readFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Sandbox::makeDirs(const std::string& hostPath) { fs::create_directories(hostPath); }

std::string Sandbox::noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  // Keeps the low 8 bits of each generator value.
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

bool Sandbox::exists(const std::string& hostPath) {
  struct stat st;
  // lstat looks at the link itself, so a dangling link counts as existing.
  return lstat(hostPath.c_str(), &st) == 0;
}

}  // namespace tavro_test
