// What a started program is handed: the environment it inherits, the
// variables set for it, and descriptors beside its standard ones.
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/dos/handed.h"
#include "platform/dos/progress.h"
#include "platform/proc/instances.h"
#include "platform/proc/runner.h"

extern char** environ;

namespace win {

namespace detail {

namespace {

bool named(const char* entry, std::string_view name) {
  return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

}  // namespace

std::vector<char*> inheritedEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    const bool handed = std::any_of(std::begin(dos::kHandedVariables), std::end(dos::kHandedVariables),
                                    [&](const char* name) { return named(*e, name); });
    if (!handed) env.push_back(*e);
  }
  return env;
}

std::vector<char*> childEnvironment(bool withProgress, std::string& progressEntry) {
  auto& set = Registry::get().programVariables;
  progressEntry = std::string(dos::kProgressFdVariable) + "=" + std::to_string(kProgressChildFd);
  std::vector<char*> env = inheritedEnvironment();
  std::erase_if(env, [&](const char* e) {
    return std::any_of(set.begin(), set.end(), [&](const ProgramVariable& v) { return named(e, v.name); });
  });
  if (withProgress) env.push_back(progressEntry.data());
  for (ProgramVariable& v : set) env.push_back(v.entry.data());
  env.push_back(nullptr);
  return env;
}

}  // namespace detail

void SetProgramVariable(const std::string& name, const std::string& value) {
  auto& set = detail::Registry::get().programVariables;
  std::erase_if(set, [&](const detail::ProgramVariable& v) { return v.name == name; });
  if (!value.empty()) set.push_back({name, name + "=" + value});
}

void SetProgramDescriptor(int programFd, int fd) {
  auto& handed = detail::Registry::get().programDescriptors;
  handed.erase(programFd);
  if (fd < 0) return;
  // A copy above every number a program is given, so that no dup2 of the
  // start lands on it before it is handed on.
  dos::UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
  if (copy) handed.emplace(programFd, std::move(copy));
}

}  // namespace win
