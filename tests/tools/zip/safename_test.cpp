/*
 * Runs tables of hostile and harmless archive names through neutraliseName, linkStaysInside and
 * printable. The first must give a relative path that does not climb, the second judges a link
 * target by where the link itself sits, and the third makes control bytes visible. hasControlBytes
 * is the shared check: neither a neutralised name nor a printed string may contain one.
 */
#include "tools/zip/safename.h"

#include <gtest/gtest.h>

namespace {

using namespace std::literals;

struct NameCase {
  const char* entry;
  const char* safe;
  // Dropping . and empty parts does not count as a change, so ./a//b gives a/b with false; losing
  // a root, a drive or .., turning a backslash or replacing a control byte does.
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
    {"a\x1b[2Jb.txt", "a_[2Jb.txt", true, false},
    {"bell\a/new\nline\r", "bell_/new_line_", true, false},
    {"del\x7f\t", "del__", true, false},
};

TEST(NeutraliseName, Table) {
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.entry);
    tavrozip::SafeName s = tavrozip::neutraliseName(c.entry);
    EXPECT_EQ(s.name, c.safe);
    EXPECT_EQ(s.changed, c.changed);
    EXPECT_EQ(s.isDir, c.isDir);
    EXPECT_FALSE(tavrozip::hasControlBytes(s.name));
    // Whatever came in, the result never climbs or roots itself.
    EXPECT_NE(s.name.rfind("/", 0), 0u);
    // Running to p equal to the size lets an empty name be checked as one empty part.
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
  // A view, because a target may hold a zero byte: as a C string, the row with .. and a zero byte
  // would end after the two dots.
  std::string_view target;
  // Counted from the link's own folder: from a/b/l two .. reach the root and are allowed, a third
  // leaves it.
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
    {"a/b/l", "..\0x"sv, false},  // the system sees only ".."
    {"l", "x\ny"sv, false},
    {"l", "x\x1b[2Jy"sv, false},
    {"l", "x\x7f"sv, false},
};

TEST(LinkStaysInside, Table) {
  for (const auto& c : kLinks) {
    // Some targets hold control bytes, so the trace prints them escaped.
    SCOPED_TRACE(std::string(c.link) + " -> " + tavrozip::printable(c.target));
    EXPECT_EQ(tavrozip::linkStaysInside(c.link, c.target), c.inside);
  }
}

TEST(Printable, ControlBytesAreShownAsHex) {
  const std::pair<std::string_view, const char*> cases[] = {
      {"plain ä.txt", "plain ä.txt"},
      {"a\0b"sv, "a\\x00b"},
      {"\x1b[2J\a\n\x7f", "\\x1b[2J\\x07\\x0a\\x7f"},
  };
  for (const auto& [in, shown] : cases) {
    EXPECT_EQ(tavrozip::printable(in), shown);
    EXPECT_FALSE(tavrozip::hasControlBytes(tavrozip::printable(in)));
  }
}

}  // namespace
