/*
 * Splits a DOS-style command line into options and arguments, and turns its filespecs into host
 * paths and lists of matching entries. A filespec is cut just past its last separator: the folder
 * half is resolved through the dos layer, the name half serves as a mask. No state is kept between
 * calls, but relative paths depend on the working directory at the moment of the call. Failures
 * come back as empty results, with a message in some cases.
 */
#include "tools/zip/cmdline.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/dos/dos.h"

namespace tavrozip {

CommandLine parseCommandLine(const std::vector<std::string>& argv, std::string_view allowed) {
  CommandLine cl;
  for (const auto& arg : argv) {
    // A lone "-" or an empty string is an argument, not an option.
    if (arg.size() < 2 || arg[0] != '-') {
      cl.args.push_back(arg);
      continue;
    }
    // Dashes are skipped wherever they stand, so "--" sets nothing and does not end the options.
    for (char c : std::string_view(arg).substr(1)) {
      if (c == '-') continue;  // "-d-o"
      char opt = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (allowed.find(opt) == std::string_view::npos) {
        // Only the first unknown letter is reported, as typed; parsing goes on behind it.
        if (cl.error.empty()) cl.error = std::string("Unknown option: -") + c;
        continue;
      }
      cl.options.insert(opt);
    }
  }
  return cl;
}

CommandLine parseCommandLine(int argc, char** argv, std::string_view allowed) {
  std::vector<std::string> v;
  for (int i = 1; i < argc; ++i) v.emplace_back(argv[i]);
  return parseCommandLine(v, allowed);
}

std::optional<int> answerInfoOption(int argc, char** argv, std::string_view name, std::string_view help) {
  if (argc != 2) return std::nullopt;
  const std::string_view arg = argv[1];
  std::string text;
  if (arg == "--help")
    text = help;
  else if (arg == "--version")
    text = std::string(name) + " (Tavro) " TAVRO_VERSION "\n";
  else
    return std::nullopt;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // Output is buffered, so a full disk may show only at the flush. The flush comes first in the
  // test so that it runs even after a short write.
  return std::fflush(stdout) == 0 && written ? kExitOk : kExitError;
}

bool hasWildcards(std::string_view filespec) {
  // Only the name part counts: "a*\b.txt" has no wildcards.
  return filespec.substr(namePartStart(filespec)).find_first_of("*?") != std::string_view::npos;
}

std::size_t namePartStart(std::string_view filespec) {
  std::size_t p = filespec.find_last_of("\\/:");
  return p == std::string_view::npos ? 0 : p + 1;
}

std::string withDefaultExtension(std::string_view filespec, std::string_view ext) {
  std::string s(filespec);
  std::string_view name = std::string_view(s).substr(namePartStart(s));
  // A dot in a folder name does not count: "c:\x.y\foo" becomes "c:\x.y\foo.zip". `name` views the
  // buffer of `s`, which appending may move, so it must not be used after this.
  if (name.find('.') == std::string_view::npos) s += ext;
  return s;
}

std::string currentHostDir() {
  std::string buf(4096, '\0');
  // A path too long for the buffer makes getcwd fail, and the root stands in.
  if (!getcwd(buf.data(), buf.size())) return "/";
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

static bool hasDriveLetter(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

std::optional<std::string> toHostPath(std::string_view path, std::string* error) {
  std::string dosPath;
  if (path.empty()) return currentHostDir();
  if (path[0] == '/' || hasDriveLetter(path)) {
    dosPath = path;
  } else {
    // Relative and rooted paths follow the working directory we inherited,
    // not whatever drive the platform starts on.
    std::string here = dos::toDos(currentHostDir());
    if (path[0] == '\\') {
      // The drive comes from the working directory: "\x" in "D:\work" becomes "D:\x".
      dosPath = here.substr(0, 2) + std::string(path);
    } else {
      if (!here.empty() && here.back() != '\\') here += '\\';
      dosPath = here + std::string(path);
    }
  }
  dos::HostPath hp = dos::toHost(dosPath);
  if (!hp.ok) {
    if (error) {
      if (hasDriveLetter(dosPath) && !dos::driveUsable(static_cast<char>(std::tolower(dosPath[0]))))
        *error = "Drive " + std::string(1, static_cast<char>(std::toupper(dosPath[0]))) +
                 ": is not available: " + std::string(path);
      else
        *error = "Path names nothing: " + std::string(path);
    }
    return std::nullopt;
  }
  return hp.path;
}

std::vector<SpecMatch> expandSpec(std::string_view filespec, bool withDirs, bool withHidden, std::string* error) {
  std::vector<SpecMatch> out;
  std::size_t cut = namePartStart(filespec);
  std::string dirPart(filespec.substr(0, cut));
  std::string mask(filespec.substr(cut));

  if (!hasWildcards(filespec) && !mask.empty()) {
    auto host = toHostPath(filespec, error);
    if (!host) return out;
    struct stat st;
    // lstat does not follow links, so a dangling link is still found and a link to a folder is not
    // a folder. A missing entry gives an empty list without setting `error`.
    if (lstat(host->c_str(), &st) != 0) return out;
    bool isDir = S_ISDIR(st.st_mode);
    if (isDir && !withDirs) return out;
    std::string name = host->substr(host->find_last_of('/') + 1);
    out.push_back({*host, name, isDir});
    return out;
  }
  // A filespec ending in a separator, such as "c:\x\", means everything in that folder.
  if (mask.empty()) mask = "*.*";

  std::optional<std::string> dir;
  if (dirPart.empty()) {
    dir = currentHostDir();
  } else {
    dir = toHostPath(dirPart, error);
    if (!dir) return out;
  }
  DIR* d = opendir(dir->c_str());
  if (!d) {
    if (error) *error = "Folder not found: " + (dirPart.empty() ? std::string(".") : dirPart);
    return out;
  }
  std::string base = *dir;
  if (base.empty() || base.back() != '/') base += '/';
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!withHidden && name[0] == '.') continue;
    if (!dos::matchesMask(dos::shownName(name), mask)) continue;
    bool isDir = false;
    if (e->d_type == DT_DIR) {
      isDir = true;
    } else if (e->d_type == DT_UNKNOWN) {
      // Some file systems leave the type unknown, and only then is the extra lstat paid for.
      struct stat st;
      isDir = lstat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir && !withDirs) continue;
    out.push_back({base + name, name, isDir});
  }
  closedir(d);
  // readdir gives no useful order. This one compares bytes, so "B" sorts before "a".
  std::sort(out.begin(), out.end(), [](const SpecMatch& a, const SpecMatch& b) { return a.name < b.name; });
  return out;
}

}  // namespace tavrozip
