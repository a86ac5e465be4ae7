#include "tools/zip/safename.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
  const char* entry;
  const char* safe;
  bool changed;
  bool isDir;
};

const NameCase kNames[] = {
    {"a/b/c.txt", "a/b/c.txt", false, false},
    {"./a//b", "a/b", false, false},
    {"dir/", "dir", false, true},
    {"/etc/passwd", "etc/passwd", true, false},
    {"//server/share/x", "server/share/x", true, false},
    {"C:\\windows\\win.ini", "windows/win.ini", true, false},
    {"c:evil.txt", "evil.txt", true, false},
    {"/c:/x", "x", true, false},
    {"a\\b\\c", "a/b/c", true, false},
    {"../../outside.txt", "outside.txt", true, false},
    {"a/../../b", "a/b", true, false},
    {"a/..\\..\\b", "a/b", true, false},
    {"..", "", true, false},
    {"../", "", true, true},
    {"a..b/c..", "a..b/c..", false, false},
    {"...", "...", false, false},
    {"docs/ümlaut ä.txt", "docs/ümlaut ä.txt", false, false},
};

TEST(NeutraliseName, Table) {
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.entry);
    tavrozip::SafeName s = tavrozip::neutraliseName(c.entry);
    EXPECT_EQ(s.name, c.safe);
    EXPECT_EQ(s.changed, c.changed);
    EXPECT_EQ(s.isDir, c.isDir);
    // Whatever came in, the result never climbs or roots itself.
    EXPECT_NE(s.name.rfind("/", 0), 0u);
    for (std::size_t p = 0; p <= s.name.size();) {
      std::size_t e = s.name.find('/', p);
      if (e == std::string::npos) e = s.name.size();
      EXPECT_NE(s.name.substr(p, e - p), "..");
      p = e + 1;
    }
  }
}

struct LinkCase {
  const char* link;
  const char* target;
  bool inside;
};

const LinkCase kLinks[] = {
    {"l", "file.txt", true},
    {"l", "sub/file.txt", true},
    {"l", "./x", true},
    {"l", "..", false},
    {"l", "../x", false},
    {"a/l", "../x", true},
    {"a/b/l", "../../x", true},
    {"a/b/l", "../../../x", false},
    {"l", "/etc/passwd", false},
    {"l", "a\\..\\..\\x", false},
    {"a/l", "b/../../x", false},  // ".." after going down: "b" could be a link
    {"a/l", "x/..", false},
    {"l", "", false},
};

TEST(LinkStaysInside, Table) {
  for (const auto& c : kLinks) {
    SCOPED_TRACE(std::string(c.link) + " -> " + c.target);
    EXPECT_EQ(tavrozip::linkStaysInside(c.link, c.target), c.inside);
  }
}

}  // namespace
