/*
 * Works out the path of the job lock for this user and host, and readies the folder it lies in.
 * JobLockFolder just computes a path, from XDG_STATE_HOME, else HOME, else the password database,
 * and creates nothing. JobLockFile takes that path, has the folder made and checked, then adds a
 * file name holding the host name. With no home to be found the first returns an empty string and
 * the second throws; a folder that cannot be used throws as well.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/proc/process.h"

namespace win {

namespace {

[[noreturn]] void refuse(const std::string& folder, const std::string& why) {
  throw std::runtime_error("Cannot use the lock folder " + folder + ": " + why);
}

// An empty or relative value counts as unset, so a path from the environment does not hang on the
// current directory.
std::string absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? std::string(v) : std::string();
}

std::string passwordHome() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 where the system names no limit; 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return {};
  return found->pw_dir;
}

// Made with its missing parents, private to us as the base directory rules ask.
void makeFolders(const std::string& folder) {
  // For "/a/b" this makes "/a", then "/a/b": at the end find gives npos and substr takes the whole
  // path.
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string head = folder.substr(0, end);
    if (::mkdir(head.c_str(), 0700) != 0 && errno != EEXIST) refuse(folder, std::strerror(errno));
    if (end == std::string::npos) return;
  }
}

// The folder exists as a real folder of ours, reachable by nobody else.
void ensurePrivate(const std::string& folder) {
  makeFolders(folder);
  struct stat st;
  // lstat, not stat: a symbolic link in the folder's place is refused, not followed.
  if (::lstat(folder.c_str(), &st) != 0) refuse(folder, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) refuse(folder, "it is not a folder");
  if (st.st_uid != ::geteuid()) refuse(folder, "another user owns it");
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) refuse(folder, std::strerror(errno));
}

// A host name as one file name: nothing in it can leave the folder.
std::string hostName() {
  // One zeroed byte more than gethostname may fill, so a cut name still ends.
  char buf[HOST_NAME_MAX + 1] = {};
  std::string name = ::gethostname(buf, sizeof buf - 1) == 0 ? buf : "";
  for (char& c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  if (name.empty() || name == "." || name == "..") name = "localhost";
  return name;
}

}  // namespace

std::string JobLockFolder() {
  std::string state = absoluteEnv("XDG_STATE_HOME");
  if (state.empty()) {
    std::string home = absoluteEnv("HOME");
    if (home.empty()) home = passwordHome();
    if (home.empty()) return {};
    // A home of "/" becomes empty first, giving "/.local/state" and not "//.local/state".
    state = (home == "/" ? std::string() : home) + "/.local/state";
  }
  while (state.size() > 1 && state.back() == '/') state.pop_back();
  return state + "/tavro";
}

std::string JobLockFile() {
  const std::string folder = JobLockFolder();
  if (folder.empty()) throw std::runtime_error("Cannot find a folder for the job lock: this user has no home folder");
  ensurePrivate(folder);
  return folder + "/job-" + hostName() + ".lock";
}

}  // namespace win
