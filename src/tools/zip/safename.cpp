#include "tools/zip/safename.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tavrozip {

namespace {
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }
}  // namespace

SafeName neutraliseName(std::string_view entryName) {
  SafeName r;
  std::string s(entryName);
  for (char& c : s) {
    if (c == '\\') {
      c = '/';
      r.changed = true;
    } else if (isControl(c)) {
      // Would reach file names and the console as they are.
      c = '_';
      r.changed = true;
    }
  }
  std::string_view v = s;
  if (!v.empty() && v.back() == '/') r.isDir = true;
  // Drive letters, also after a leading separator ("/c:/x").
  for (;;) {
    if (!v.empty() && v[0] == '/') {
      r.changed = true;
      v.remove_prefix(1);
    } else if (v.size() >= 2 && v[1] == ':' && std::isalpha(static_cast<unsigned char>(v[0]))) {
      r.changed = true;
      v.remove_prefix(2);
    } else {
      break;
    }
  }
  std::string out;
  std::size_t pos = 0;
  while (pos <= v.size()) {
    std::size_t end = v.find('/', pos);
    if (end == std::string_view::npos) end = v.size();
    std::string_view comp = v.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      r.changed = true;
      continue;
    }
    if (!out.empty()) out += '/';
    out.append(comp);
  }
  r.name = std::move(out);
  return r;
}

bool hasControlBytes(std::string_view s) { return std::any_of(s.begin(), s.end(), isControl); }

std::string printable(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (char c : s) {
    if (!isControl(c)) {
      out += c;
      continue;
    }
    auto b = static_cast<unsigned char>(c);
    out += "\\x";
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool linkStaysInside(std::string_view linkName, std::string_view linkTarget) {
  // The system reads the target only up to a NUL, so the text judged here
  // must be all there is.
  if (linkTarget.empty() || linkTarget[0] == '/' || linkTarget.find('\\') != std::string_view::npos ||
      hasControlBytes(linkTarget))
    return false;
  // Depth below the target of the folder holding the link.
  int depth = 0;
  for (char c : linkName)
    if (c == '/') ++depth;
  // ".." is allowed only as leading components: once the path has gone down
  // through a name that may itself be a link, going up again could leave the
  // target without the text showing it.
  bool goneDown = false;
  std::size_t pos = 0;
  while (pos <= linkTarget.size()) {
    std::size_t end = linkTarget.find('/', pos);
    if (end == std::string_view::npos) end = linkTarget.size();
    std::string_view comp = linkTarget.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (goneDown || --depth < 0) return false;
    } else {
      goneDown = true;
    }
  }
  return true;
}

}  // namespace tavrozip
