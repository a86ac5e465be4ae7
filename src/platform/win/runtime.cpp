/*
 * Yields a per-user folder for runtime files, created on demand and checked again on every call. A
 * folder that fails a check ends in a std::runtime_error naming it and the reason, so a caller
 * that gets a path back has one that passed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/win/win.h"

namespace win {

namespace {

[[noreturn]] void refuse(const std::string& folder, const std::string& why) {
  throw std::runtime_error("Cannot use the runtime folder " + folder + ": " + why);
}

// The folder exists as a real folder of ours, reachable by nobody else.
void ensurePrivate(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) refuse(folder, std::strerror(errno));
  struct stat st;
  // lstat does not follow a symbolic link, so a link at this name fails the folder test below.
  if (::lstat(folder.c_str(), &st) != 0) refuse(folder, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) refuse(folder, "it is not a folder");
  if (st.st_uid != ::geteuid()) refuse(folder, "another user owns it");
  // A folder found at 0755 leaves 055 here and is narrowed to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) refuse(folder, std::strerror(errno));
}

}  // namespace

std::string UserRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime && *runtime == '/' ? std::string(runtime) + "/tavro"
                                                  : "/tmp/tavro-" + std::to_string(::geteuid());
  ensurePrivate(folder);
  return folder;
}

}  // namespace win
