// DOS command lines for the zip tools: options, paths and wildcard filespecs.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrozip {

// Exit status of both tools. The jobs treat anything but kExitOk as failure.
constexpr int kExitOk = 0;        // every entry done exactly as asked
constexpr int kExitWarning = 1;   // all done, with warnings (a name made safe, a device or FIFO skipped)
constexpr int kExitError = 2;     // an entry or an archive failed
constexpr int kExitUsage = 3;     // the command line itself is wrong
constexpr int kExitDiskFull = 4;  // the target drive ran out of space

// Options start with '-' and are single characters: "-d-o", "-d -o", "-DO"
// and "-&" all work. Letters are folded to lower case.
struct CommandLine {
  std::set<char> options;
  std::vector<std::string> args;  // everything that is not an option, in order
  std::string error;              // set when an option is not in `allowed`

  bool has(char option) const { return options.count(option) != 0; }
};

CommandLine parseCommandLine(const std::vector<std::string>& argv, std::string_view allowed);
CommandLine parseCommandLine(int argc, char** argv, std::string_view allowed);

// A lone "--help" prints help, a lone "--version" prints "NAME (Tavro)
// VERSION", each to standard output: the exit status then (0, or kExitError
// when the text could not be written). Nothing for any other command line.
std::optional<int> answerInfoOption(int argc, char** argv, std::string_view name, std::string_view help);

bool hasWildcards(std::string_view filespec);

// Index just past the last separator ('\', '/' or ':'); 0 when there is none.
std::size_t namePartStart(std::string_view filespec);

// "foo" -> "foo.zip", "a:*" -> "a:*.zip"; a name with any extension (even a
// lone ".") is left alone.
std::string withDefaultExtension(std::string_view filespec, std::string_view ext = ".zip");

// A DOS path ("c:\x", "x\y", "\x", "d:x") or a host path beginning with '/'
// as a host path. Relative DOS paths are taken from the process's working
// directory, which the caller inherited. Empty when the path names nothing
// (unknown or unusable drive, ambiguous name); `error` then says why.
std::optional<std::string> toHostPath(std::string_view path, std::string* error = nullptr);

// The process's working directory (host form).
std::string currentHostDir();

struct SpecMatch {
  std::string hostPath;  // full host path
  std::string name;      // the host name of the entry
  bool isDir = false;
};

// Expands a filespec such as "c:\ribbo\tavrozip\*.*" or "a:*.zip" into the
// entries of that folder whose names match (DOS wildcards, any case), sorted
// by name. A filespec without wildcards yields the one entry it names, if it
// exists. Folders are included only when `withDirs`; names beginning with '.'
// only when `withHidden`. `error` is set when the folder names nothing.
std::vector<SpecMatch> expandSpec(std::string_view filespec, bool withDirs, bool withHidden,
                                  std::string* error = nullptr);

}  // namespace tavrozip
