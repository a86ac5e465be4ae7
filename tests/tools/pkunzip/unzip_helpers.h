// Helpers for the pkunzip tests: running programs, building archives with
// python3 and the peer tools, and comparing folder trees.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace unzip_test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Runs argv[0] (a path) with `input` on standard input, in `cwd`, with the
// test's environment and `env` (NAME=value) over it.
RunResult run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input = "",
              const std::vector<std::string>& env = {});

// Like run, but calls `onOutput` with everything written to standard output
// so far whenever more arrives; what it returns is written to standard input.
RunResult runInteractive(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::function<std::string(const std::string& out)>& onOutput,
                         const std::vector<std::string>& env = {});


// Waits up to 30 s for `path` to appear; false when it did not.
bool waitForPath(const std::string& path);

// pkunzip.exe from the build.
std::string pkunzip();
std::string pkzip();

// Runs a shell command line (fixtures only); fails the test when it fails.
void sh(const std::string& command, const std::string& cwd);

// Runs python3 on a script that has `zipraw` (a raw zip writer) defined.
void python(const std::string& script, const std::string& cwd);

struct TreeEntry {
  char type = 'f';  // f file, d folder, l link
  std::string content;  // file data or link target
  unsigned mode = 0;
  std::int64_t mtime = 0;
  bool operator==(const TreeEntry&) const = default;
};
using Tree = std::map<std::string, TreeEntry>;

// Everything under root (relative names), links not followed.
Tree readTree(const std::string& root);

// Temporary files left by an extraction anywhere under root.
std::vector<std::string> leftoverTemps(const std::string& root);

void writeFile(const std::string& path, const std::string& data);

}  // namespace unzip_test
