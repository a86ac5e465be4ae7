// Damaged and hostile archives: every one ends in a clear message and the
// right exit status, leaves no partial file and touches nothing outside the
// target.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dos/handed.h"
#include "sandbox.h"
#include "tools/zip/span_reader.h"
#include "unzip_helpers.h"

namespace fs = std::filesystem;
using namespace unzip_test;

namespace {

// One bad archive and what extracting it must lead to. The label also becomes part of the test's
// name, so it must be unique and hold nothing but letters, digits and underscores.
struct Hostile {
  const char* label;
  // Pasted into a script as Python source, so escapes pass through two languages: four backslashes
  // here are two in the script and one in the entry's name. An ext_attr of a Unix mode << 16 sets
  // the entry's type, so 0o120777 makes a symbolic link whose data is its target.
  const char* entries;  // python list of zipraw entries; OUTSIDE is a host folder outside the target
  const char* extraArgs;  // more zipraw arguments
  int status;           // 1: warnings; 2: an error (any status of 2 or more)
  // Looked for as a substring. Where a row shows \x00, that is four printable characters, the
  // escaped form the program has to print; a real NUL would end this string early.
  const char* message;  // on standard error
  std::vector<std::string> present;  // under the target
  std::vector<std::string> absent;   // under the target
};

// Rows with status 1 have an entry renamed or left out while the rest arrives. With status 2,
// damage to one entry's data spares its neighbour (good.txt beside a bad CRC), but damage to the
// structure, such as an overlap or a false local header, means that even sound entries are listed
// as absent. In first_of_many_bad the list is reversed, so f2999 comes first and, of the bad
// entries 30, 700 and 1200, the directory reaches f1200 first. In size_beyond_deflate the stated
// 4000000000 bytes exceed deflate's limit of roughly 1032 to 1.
const Hostile kHostile[] = {
    {"dot_dot", "[dict(name=b'../../evil.txt', data=b'x'), dict(name=b'good.txt', data=b'g')]", "", 1,
     "unsafe name", {"evil.txt", "good.txt"}, {}},
    {"absolute", "[dict(name=b'/abs/evil.txt', data=b'x')]", "", 1, "unsafe name", {"abs/evil.txt"}, {}},
    {"drive_letter", "[dict(name=b'C:\\\\windows\\\\win.ini', data=b'x', made_by=0x0014, ext_attr=0x20)]", "", 1,
     "unsafe name", {"windows/win.ini"}, {}},
    {"backslashes", "[dict(name=b'a\\\\b\\\\c.txt', data=b'x', made_by=0x0014, ext_attr=0x20)]", "", 1,
     "unsafe name", {"a/b/c.txt"}, {}},
    {"control_bytes_in_name", "[dict(name=b'a\\x1b[2J\\x07\\n0 files extracted\\x7f.txt', data=b'x')]", "", 1,
     "a\\x1b[2J\\x07\\x0a0 files extracted\\x7f.txt: unsafe name, extracted as a_[2J__0 files extracted_.txt",
     {"a_[2J__0 files extracted_.txt"}, {}},
    {"control_bytes_in_folder", "[dict(name=b'd\\x1b/f.txt', data=b'x')]", "", 1, "unsafe name", {"d_/f.txt"}, {}},
    {"nothing_left", "[dict(name=b'../', data=b''), dict(name=b'ok.txt', data=b'ok')]", "", 1, "nothing to extract",
     {"ok.txt"}, {}},
    {"link_climbs_out", "[dict(name=b'up', data=b'../../..', ext_attr=0o120777 << 16), dict(name=b'f.txt', data=b'f')]",
     "", 1, "leads outside", {"f.txt"}, {"up"}},
    {"link_absolute_then_file_through_it",
     "[dict(name=b'door', data=OUTSIDE.encode(), ext_attr=0o120777 << 16),"
     " dict(name=b'door/planted.txt', data=b'planted')]",
     "", 1, "leads outside", {"door/planted.txt"}, {}},
    {"link_down_then_up", "[dict(name=b'sub/x.txt', data=b'x'), dict(name=b'sub/l', data=b'x.txt/../../..', ext_attr=0o120777 << 16)]",
     "", 1, "leads outside", {"sub/x.txt"}, {"sub/l"}},
    // The system stops at the NUL: "up" would lead to "..", and "x" through it.
    {"link_target_nul",
     "[dict(name=b'up', data=b'..\\x00x', ext_attr=0o120777 << 16),"
     " dict(name=b'x', data=b'up/canary', ext_attr=0o120777 << 16)]",
     "", 1, "link target ..\\x00x holds a control byte", {}, {"up"}},
    {"link_target_newline", "[dict(name=b'nl', data=b'a\\nb', ext_attr=0o120777 << 16), dict(name=b'f.txt', data=b'f')]",
     "", 1, "holds a control byte", {"f.txt"}, {"nl"}},
    // The system would stop at the NUL: the rest of the name is not lost without a word.
    {"nul_in_name", "[dict(name=b'a\\x00b.txt', data=b'x')]", "", 1, "a\\x00b.txt: unsafe name, extracted as a_b.txt",
     {"a_b.txt"}, {"a"}},
    {"fifo_entry", "[dict(name=b'pipe', data=b'', ext_attr=0o010644 << 16), dict(name=b'f.txt', data=b'f')]", "", 1,
     "pipe: a device, FIFO or socket entry; skipped", {"f.txt"}, {"pipe"}},
    {"device_entry", "[dict(name=b'dev/null', data=b'', ext_attr=0o020666 << 16)]", "", 1,
     "dev/null: a device, FIFO or socket entry; skipped", {}, {"dev/null"}},
    {"crc_mismatch", "[dict(name=b'bad.txt', data=b'hello world' * 100, crc=0x12345678), dict(name=b'good.txt', data=b'g')]",
     "", 2, "CRC error", {"good.txt"}, {"bad.txt"}},
    {"crc_mismatch_large", "[dict(name=b'big.bin', data=bytes(range(256)) * 16384, crc=1)]", "", 2, "CRC error", {},
     {"big.bin"}},
    {"crc_mismatch_stored", "[dict(name=b'st.bin', data=b'abc' * 1000, method=0, crc=7)]", "", 2, "CRC error", {},
     {"st.bin"}},
    {"truncated", "[dict(name=b'a.txt', data=b'a' * 5000), dict(name=b'b.txt', data=b'b' * 5000)]", "cut=60", 2,
     "truncated", {}, {"a.txt", "b.txt"}},
    {"data_past_directory", "[dict(name=b'a.txt', data=b'abc' * 100, csize=100000)]", "", 2,
     "past the start of the central directory", {}, {"a.txt"}},
    {"overlapping_entries",
     "[dict(name=b'a.txt', data=b'z' * 100000), dict(name=b'b.txt', data=b'z' * 100000, local_of=0),"
     " dict(name=b'c.txt', data=b'z' * 100000, local_of=0)]",
     "", 2, "overlap", {}, {"a.txt", "b.txt", "c.txt"}},
    {"size_beyond_deflate", "[dict(name=b'bomb.txt', data=b'q' * 1000, usize=4000000000)]", "", 2, "cannot come from",
     {}, {"bomb.txt"}},
    {"size_understated", "[dict(name=b'more.txt', data=b'abcdefgh' * 1000, usize=100)]", "", 2,
     "larger than its stated size", {}, {"more.txt"}},
    {"size_overstated", "[dict(name=b'less.txt', data=b'abcdefgh' * 1000, usize=9000)]", "", 2,
     "smaller than its stated size", {}, {"less.txt"}},
    {"size_understated_large", "[dict(name=b'more.bin', data=bytes(range(256)) * 20000, usize=3000000)]", "", 2,
     "larger than its stated size", {}, {"more.bin"}},
    {"damaged_deflate", "[dict(name=b'junk.txt', data=b'x' * 100, comp=b'\\xff' * 60)]", "", 2,
     "damaged compressed data", {}, {"junk.txt"}},
    {"stored_sizes_disagree", "[dict(name=b's.txt', data=b'abc', method=0, usize=10)]", "", 2, "stored sizes disagree",
     {}, {"s.txt"}},
    {"encrypted", "[dict(name=b'secret.txt', data=b'xx', flags=1), dict(name=b'open.txt', data=b'o')]", "", 2,
     "secret.txt: encrypted", {"open.txt"}, {"secret.txt"}},
    // Read before anything is written: a damaged archive costs no file.
    {"local_name_disagrees",
     "[dict(name=b'a.txt', data=b'a'), dict(name=b'b.txt', data=b'b', local_name=b'B.txt')]", "", 2,
     "b.txt: its local header disagrees with the central directory", {}, {"a.txt", "b.txt", "B.txt"}},
    {"local_crc_disagrees", "[dict(name=b'a.txt', data=b'a'), dict(name=b'b.txt', data=b'b', local_crc=5)]", "", 2,
     "b.txt: its local header disagrees with the central directory", {}, {"a.txt", "b.txt"}},
    // Checked in slices on every core: the first bad header in the
    // directory's order is the one told, wherever it lies.
    {"first_of_many_bad",
     "[dict(name=b'f%04d' % i, data=b'x', **({'local_name': b'X'} if i == 700 else"
     " {'local_crc': 5} if i in (30, 1200) else {})) for i in range(3000)][::-1]",
     "", 2, "f1200: its local header disagrees with the central directory", {}, {"f1200", "f0001"}},
    {"last_of_many_bad", "[dict(name=b'f%04d' % i, data=b'x', **({'local_crc': 5} if i == 2999 else {}))"
     " for i in range(3000)]", "", 2, "f2999: its local header disagrees with the central directory", {},
     {"f2999", "f0001"}},
    {"count_mismatch", "[dict(name=b'a.txt', data=b'a')]", "cd_count=3", 2, "end record", {}, {"a.txt"}},
    {"not_a_zip", "[]", "cut=0", 2, "not a zip archive", {}, {}},
    {"zip64_locator_astray", "[dict(name=b'a.txt', data=b'a')]", "zip64=True, locator_at=3", 2, "ZIP64 end record",
     {}, {"a.txt"}},
    {"zip64_overlap", "[dict(name=b'a.txt', data=b'a' * 5000), dict(name=b'b.txt', data=b'b', local_of=0)]",
     "zip64=True", 2, "overlap", {}, {"a.txt", "b.txt"}},
};

// GoogleTest finds this by argument-dependent lookup and prints the label in its messages instead
// of the struct's raw bytes.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.label; }

class HostileArchives : public ::testing::TestWithParam<Hostile> {
 protected:
  tavro_test::Sandbox sb;
};

TEST_P(HostileArchives, FailCleanly) {
  const Hostile& h = GetParam();
  std::string c = sb.drivePath('c');
  std::string outside = sb.root() + "/outside";
  // Made before the first snapshot, so the folder itself counts as old and just what lands in it
  // shows up as new.
  tavro_test::Sandbox::makeDirs(outside);
  // The outside folder's path is known only at run time, so the script defines it as a variable
  // that a row's entries can use. A row with extra arguments ends up as: zipraw('bad.zip', [...],
  // cut=60).
  std::string script = "OUTSIDE = '" + outside + "'\nzipraw('bad.zip', " + h.entries;
  if (*h.extraArgs) script += std::string(", ") + h.extraArgs;
  script += ")\n";
  python(script, c);
  // Taken after the archive is written and before the run, so bad.zip is part of it and must come
  // through unchanged too.
  Tree before = readTree(sb.root());

  RunResult r = run({pkunzip(), "-d-o", "c:\\bad.zip", "c:\\out"}, c);
  if (h.status == 1)
    EXPECT_EQ(r.status, 1) << r.err;
  else
    EXPECT_GE(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(h.message), std::string::npos) << r.err;
  std::string out = c + "/out";
  // These paths pass through any linked folder on the way: door/planted.txt would be found even if
  // door led outside. Where the file really landed is settled by the comparison of the trees
  // below.
  for (auto& p : h.present) EXPECT_TRUE(tavro_test::Sandbox::exists(out + "/" + p)) << p;
  for (auto& p : h.absent) EXPECT_FALSE(tavro_test::Sandbox::exists(out + "/" + p)) << p;
  EXPECT_TRUE(leftoverTemps(sb.root()).empty());
  // Nothing from the archive can move the cursor or forge a line.
  for (const std::string* text : {&r.out, &r.err})
    for (char ch : *text) EXPECT_TRUE(ch == '\n' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F)) << *text;

  // Outside the target everything is as it was.
  Tree after = readTree(sb.root());
  // Drops the target from the second snapshot. The slash in the prefix matters: a bare "c/out"
  // would also excuse a stray "c/outside.txt". erase() hands back the next position, so the loop
  // advances in one of two ways.
  for (auto it = after.begin(); it != after.end();) {
    bool inTarget = it->first == "c/out" || it->first.rfind("c/out/", 0) == 0;
    it = inTarget ? after.erase(it) : std::next(it);
  }
  // What was there before must still be there with the same content, and is then struck off, so
  // what remains in `after` is new. The ASSERT has to come first, since after[rel] would quietly
  // create a missing entry.
  for (auto& [rel, e] : before) {
    ASSERT_TRUE(after.count(rel)) << rel << " vanished";
    EXPECT_EQ(after[rel].content, e.content) << rel;
    after.erase(rel);
  }
  for (auto& [rel, e] : after) ADD_FAILURE() << "written outside the target: " << rel;
}

// The label ends the full name, as in Cases/HostileArchives.FailCleanly/dot_dot, so one row can be
// run alone with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, HostileArchives, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.label); });

// What an entry that is not extracted costs the run: a warning where the
// target still gets what the archive means, an error where it would lack it.
// The entries after it are extracted either way.
enum class Class { Warning, Error };

// One entry that cannot be extracted as it stands, and whether that must count as a warning (exit
// status 1) or an error (exit status 2).
struct Skip {
  const char* label;
  const char* entry;  // python dict of one zipraw entry
  Class cls;
  // It may begin in the middle of a line: for very long names it starts at "bytes):", after the
  // shortened name.
  const char* message;  // after "pkunzip: warning: " or "pkunzip: error: "
  // Empty skips the check, because an empty path would mean the target folder itself, which
  // after.txt brings into being.
  const char* absent;   // under the target
};

// The long paths are over the 4096 limit by themselves: 'd/' * 2100 + 'f.txt' is 4205 bytes. Their
// first folder is listed as absent, so no part of the path may be made either. In
// component_too_long the path is short but one name has 304 bytes, past the 255 that Linux file
// systems commonly allow, so the refusal comes from the system. The two names that leave nothing
// differ in what is lost: a folder costs nothing, a file costs its data.
const Skip kSkips[] = {
    {"unsafe_name", "dict(name=b'../x.txt', data=b'x')", Class::Warning, "../x.txt: unsafe name, extracted as x.txt",
     "../x.txt"},
    {"nul_in_name", "dict(name=b'n\\x00m.txt', data=b'x')", Class::Warning,
     "n\\x00m.txt: unsafe name, extracted as n_m.txt", "n"},
    {"fifo", "dict(name=b'pipe', ext_attr=0o010644 << 16)", Class::Warning, "pipe: a device, FIFO or socket entry; skipped",
     "pipe"},
    {"socket", "dict(name=b'sock', ext_attr=0o140644 << 16)", Class::Warning,
     "sock: a device, FIFO or socket entry; skipped", "sock"},
    {"folder_leaves_nothing", "dict(name=b'../', ext_attr=0o040755 << 16)", Class::Warning,
     "../: the name leaves nothing to extract; skipped", ""},
    {"file_leaves_nothing", "dict(name=b'../..', data=b'lost')", Class::Error,
     "../..: the name leaves no file name; not extracted", ""},
    {"file_path_too_long", "dict(name=b'd/' * 2100 + b'f.txt', data=b'x')", Class::Error,
     "bytes): the path would be longer than 4096 bytes; not extracted", "d"},
    {"folder_path_too_long", "dict(name=b'e/' * 2100, ext_attr=0o040755 << 16)", Class::Error,
     "bytes): the path would be longer than 4096 bytes; not extracted", "e"},
    {"link_path_too_long", "dict(name=b'l/' * 2100 + b'k', data=b'x', ext_attr=0o120777 << 16)", Class::Error,
     "bytes): the path would be longer than 4096 bytes; not extracted", "l"},
    {"component_too_long", "dict(name=b'c' * 300 + b'.txt', data=b'x')", Class::Error,
     ".txt: cannot put the file in place: File name too long", ""},
};

void PrintTo(const Skip& k, std::ostream* os) { *os << k.label; }

class SkippedEntries : public ::testing::TestWithParam<Skip> {
 protected:
  tavro_test::Sandbox sb;
};

TEST_P(SkippedEntries, WarnWhereNothingIsLostAndFailWhereAFileIs) {
  const Skip& k = GetParam();
  std::string c = sb.drivePath('c');
  // The entry under test comes first and after.txt second, so finding after.txt later shows that
  // the run went on past it.
  python(std::string("zipraw('s.zip', [") + k.entry + ", dict(name=b'after.txt', data=b'after')])\n", c);
  RunResult r = run({pkunzip(), "-d-o", "c:\\s.zip", "c:\\out"}, c);
  bool error = k.cls == Class::Error;
  // An error of an entry, not a full disk nor a usage error.
  EXPECT_EQ(r.status, error ? 2 : 1) << r.err.substr(0, 2000);
  std::string said = std::string("pkunzip: ") + (error ? "error: " : "warning: ");
  // Goes from the message back to the start of its line and compares the prefix there, so that an
  // error elsewhere in the output cannot vouch for this entry. With no newline before it, the
  // message is on the first line and the line starts at 0.
  std::size_t at = r.err.find(k.message);
  ASSERT_NE(at, std::string::npos) << r.err.substr(0, 2000);
  std::size_t line = r.err.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  EXPECT_EQ(r.err.compare(line, said.size(), said), 0) << r.err.substr(line, 300);
  EXPECT_EQ(tavro_test::Sandbox::readFile(c + "/out/after.txt"), "after");
  if (*k.absent) {
    // symlink_status does not follow a final link, so a link left behind counts as present even if
    // its target is missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c + "/out/" + k.absent))) << k.absent;
  }
  EXPECT_TRUE(leftoverTemps(sb.root()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SkippedEntries, ::testing::ValuesIn(kSkips),
                         [](const auto& info) { return std::string(info.param.label); });

// The counterpart of the refused links above: a target may contain ".." as long as it stays
// inside. From sub/deep, ../x.txt is sub/x.txt, so `back` is made, and status 0 shows that not
// even a warning was given.
TEST(SafeLinks, LinksThatStayInsideAreMade) {
  tavro_test::Sandbox sb;
  std::string c = sb.drivePath('c');
  python(R"(
zipraw('links.zip', [
    dict(name=b'sub/x.txt', data=b'x'),
    dict(name=b'top', data=b'sub/x.txt', ext_attr=0o120777 << 16),
    dict(name=b'sub/deep/back', data=b'../x.txt', ext_attr=0o120777 << 16),
])
)",
         c);
  RunResult r = run({pkunzip(), "-d-o", "c:\\links.zip", "c:\\out"}, c);
  EXPECT_EQ(r.status, 0) << r.err;
  Tree t = readTree(c + "/out");
  // For a link, the tree's content is the target as stored, so this compares the text; the last
  // check reads through the link to show that it resolves.
  EXPECT_EQ(t["top"].type, 'l');
  EXPECT_EQ(t["top"].content, "sub/x.txt");
  EXPECT_EQ(t["sub/deep/back"].content, "../x.txt");
  EXPECT_EQ(tavro_test::Sandbox::readFile(c + "/out/sub/deep/back"), "x");
}

TEST(SafeTarget, ExistingLinkedFolderInTheTargetIsNotFollowed) {
  tavro_test::Sandbox sb;
  std::string c = sb.drivePath('c');
  std::string outside = sb.root() + "/outside";
  tavro_test::Sandbox::makeDirs(outside);
  tavro_test::Sandbox::makeDirs(c + "/out");
  // The entry's name is harmless; it is the folder already in the target that leads outside.
  // Extraction has to refuse data/file.txt, name it in the error and still deliver other.txt.
  fs::create_directory_symlink(outside, c + "/out/data");
  python("zipraw('k.zip', [dict(name=b'data/file.txt', data=b'f'), dict(name=b'other.txt', data=b'o')])\n", c);
  RunResult r = run({pkunzip(), "-d-o", "c:\\k.zip", "c:\\out"}, c);
  EXPECT_GE(r.status, 2);
  EXPECT_NE(r.err.find("data/file.txt"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::exists(c + "/out/other.txt"));
}

// Someone who knows the process id plants a link under the temporary name
// the first entry would once have got; exec keeps the id.
TEST(SafeTemp, LinkPlantedUnderATemporaryNameIsNotWrittenThrough) {
  // The three ways an existing a.txt is handled: kept at the prompt, replaced at the prompt, and
  // replaced without a question, which is why the last one needs no input.
  struct Case {
    const char* option;
    const char* input;
    const char* kept;  // a.txt afterwards
  } cases[] = {
      {"-d", "n\n", "old"},
      {"-d", "y\n", "new"},
      {"-d-o", "", "new"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(std::string(cs.option) + " " + cs.input);
    tavro_test::Sandbox sb;
    std::string c = sb.drivePath('c');
    std::string outside = sb.root() + "/outside";
    tavro_test::Sandbox::makeDirs(outside);
    writeFile(c + "/out/a.txt", "old");
    python("zipraw('a.zip', [dict(name=b'a.txt', data=b'new')])\n", c);
    // Plants four links, numbered 0 to 3, whose targets victim0 to victim3 do not exist. Opening
    // one of them for writing would create its victim, so an empty outside folder is proof enough.
    writeFile(c + "/launch.py", "import os, sys\n"
                                "for i in range(4):\n"
                                "    os.symlink(sys.argv[1] + '/victim%d' % i, 'out/.tvz%d-%d.tmp' % (os.getpid(), i))\n"
                                "os.execv(sys.argv[2], [sys.argv[2], '" + std::string(cs.option) +
                                    "', 'c:\\\\a.zip', 'c:\\\\out'])\n");
    RunResult r = run({"/usr/bin/python3", c + "/launch.py", outside, pkunzip()}, c, cs.input);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_empty(outside)) << "written through the planted link";
    // Had a planted link been renamed into place as if it were the finished file, a.txt would now
    // be a link itself.
    EXPECT_FALSE(fs::is_symlink(c + "/out/a.txt"));
    EXPECT_EQ(tavro_test::Sandbox::readFile(c + "/out/a.txt"), cs.kept);
  }
}

// While the prompt waits, someone swaps a folder of the target for a link
// leading outside: what follows still lands in the folder that was made.
TEST(SafeTarget, FolderSwappedForALinkDuringTheRunIsNotFollowed) {
  tavro_test::Sandbox sb;
  std::string c = sb.drivePath('c');
  std::string outside = sb.root() + "/outside";
  tavro_test::Sandbox::makeDirs(outside);
  writeFile(c + "/out/sub/a.txt", "old");
  python("zipraw('race.zip', [dict(name=b'sub/a.txt', data=b'new'), dict(name=b'sub/b.txt', data=b'b'),"
         " dict(name=b'sub/l', data=b'b.txt', ext_attr=0o120777 << 16)])\n",
         c);
  // Makes the swap happen once, however often the callback is handed output, and tells afterwards
  // whether it happened at all.
  bool swapped = false;
  RunResult r = runInteractive({pkunzip(), "-d", "c:\\race.zip", "c:\\out"}, c, [&](const std::string& out) {
    // An empty answer types nothing, so the program goes on until the prompt has appeared in full.
    if (swapped || out.find("Overwrite sub/a.txt?") == std::string::npos) return std::string();
    swapped = true;
    // The rename comes first because the link needs the name `sub` free. The folder itself stays
    // the same one under its new name, so a program that holds it open still writes there, while
    // one that looks up `sub` again ends up outside.
    fs::rename(c + "/out/sub", c + "/out/real");
    fs::create_directory_symlink(outside, c + "/out/sub");
    // Declines the overwrite, so a.txt stays "old"; the \x04 after it is the byte a terminal takes
    // as end of input.
    return std::string("n\n\x04");
  });
  // Without the swap the checks below would pass and prove nothing.
  ASSERT_TRUE(swapped) << r.out;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_empty(outside)) << "written outside the target";
  EXPECT_EQ(tavro_test::Sandbox::readFile(c + "/out/real/a.txt"), "old");
  EXPECT_EQ(tavro_test::Sandbox::readFile(c + "/out/real/b.txt"), "b");
  EXPECT_TRUE(fs::is_symlink(c + "/out/real/l"));
  EXPECT_TRUE(leftoverTemps(c + "/out/real").empty());
}

// More folders than descriptors may be held: the rest are opened again as needed.
TEST(SafeTarget, MoreFoldersThanDescriptorsAllExtract) {
  tavro_test::Sandbox sb;
  std::string c = sb.drivePath('c');
  // Entry i lies i % 5 + 1 folders deep and then in its own x folder: 1 gives d0/d1/x1/f.txt, and
  // 6 gives d0/d1/x6/f.txt. That makes 300 x folders and 5 shared ones, far more than the 64
  // descriptors allowed below. The link beside x6 must read "6".
  python("zipraw('many.zip', [dict(name=('/'.join('d%d' % j for j in range(i % 5 + 1)) + '/x%d/f.txt' % i).encode(),"
         " data=b'%d' % i) for i in range(300)] + [dict(name=b'd0/d1/l', data=b'x6/f.txt', ext_attr=0o120777 << 16)])\n",
         c);
  // The limit set in the shell survives exec, so it binds pkunzip and not the test. The program's
  // path is passed as $0, which spares quoting it inside the script.
  RunResult r = run({"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" -d c:\\\\many.zip c:\\\\out", pkunzip()}, c);
  EXPECT_EQ(r.status, 0) << r.err;
  int found = 0;
  for (auto& e : fs::recursive_directory_iterator(c + "/out"))
    if (e.path().filename() == "f.txt") ++found;
  EXPECT_EQ(found, 300);
  EXPECT_EQ(tavro_test::Sandbox::readFile(c + "/out/d0/d1/x1/f.txt"), "1");
  EXPECT_EQ(tavro_test::Sandbox::readFile(c + "/out/d0/d1/l"), "6");
}

TEST(SameName, LaterEntryWinsWithOverwriteAndIsWarned) {
  tavro_test::Sandbox sb;
  std::string c = sb.drivePath('c');
  std::string many;
  // Forty other files between the two entries of the same name, so the duplicates are not
  // neighbours in the archive.
  for (int i = 0; i < 40; ++i) many += "dict(name=b'f" + std::to_string(i) + ".txt', data=b'" + std::to_string(i) + "'),";
  python("zipraw('dup.zip', [dict(name=b'same.txt', data=b'first' * 9000)," + many +
             "dict(name=b'same.txt', data=b'second')])\n",
         c);
  RunResult r = run({pkunzip(), "-o", "c:\\dup.zip", "c:\\out"}, c);
  // Said, and counted as the one file it is.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("same.txt: a later entry of the same name replaced the earlier one"), std::string::npos) << r.err;
  // The archive has 42 entries, but the two named same.txt leave one file: 40 + 1 = 41.
  EXPECT_NE(r.out.find("41 files extracted"), std::string::npos) << r.out;
  EXPECT_EQ(tavro_test::Sandbox::readFile(c + "/out/same.txt"), "second");
  EXPECT_TRUE(leftoverTemps(c).empty());
}

struct FullCase {
  const char* label;
  std::int64_t capacity;
  const char* entries;
  std::vector<std::string> present, absent;
  bool stopped;  // entries after the full one are not tried
};

// In small_entries, a.bin takes 20000 of the 60000 bytes and b.bin would bring the total to 70000.
// c.bin would still fit at 25000, yet it is not tried once the drive is full. In large_entry a
// single file of 3000000 bytes outgrows the whole drive, with no entry after it to give up.
const FullCase kFull[] = {
    {"small_entries", 60000,
     "[dict(name=b'a.bin', data=os.urandom(20000)), dict(name=b'b.bin', data=os.urandom(50000)),"
     " dict(name=b'c.bin', data=os.urandom(5000))]",
     {"a.bin"}, {"b.bin"}, true},
    {"large_entry", 1000000, "[dict(name=b'big.bin', data=os.urandom(3000000))]", {}, {"big.bin"}, false},
};

void PrintTo(const FullCase& f, std::ostream* os) { *os << f.label; }

class DiskFull : public ::testing::TestWithParam<FullCase> {};

TEST_P(DiskFull, EndsWithClearMessageAndNoPartialFile) {
  const FullCase& fc = GetParam();
  tavro_test::Sandbox sb;
  std::string c = sb.drivePath('c');
  // The capacity is a figure in the sandbox's platform.ini, so no real disk has to be filled.
  sb.setDrive('e', sb.root() + "/e", fc.capacity);
  python(std::string("zipraw('full.zip', ") + fc.entries + ")\n", c);
  RunResult r = run({pkunzip(), "-d-o", "c:\\full.zip", "e:\\out"}, c);
  EXPECT_GE(r.status, 2);
  EXPECT_NE(r.err.find("disk full"), std::string::npos) << r.err;
  if (fc.stopped) {
    EXPECT_NE(r.err.find("not extracted"), std::string::npos) << r.err;
  }
  for (auto& p : fc.present) EXPECT_TRUE(fs::exists(sb.root() + "/e/out/" + p)) << p;
  for (auto& p : fc.absent) EXPECT_FALSE(fs::exists(sb.root() + "/e/out/" + p)) << p;
  EXPECT_TRUE(leftoverTemps(sb.root()).empty());
  // Adds up what the drive really holds: the limit must have been kept, not just reported.
  std::uintmax_t used = 0;
  for (auto& e : fs::recursive_directory_iterator(sb.root() + "/e"))
    if (e.is_regular_file()) used += e.file_size();
  EXPECT_LE(used, static_cast<std::uintmax_t>(fc.capacity));
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskFull, ::testing::ValuesIn(kFull),
                         [](const auto& info) { return std::string(info.param.label); });

// Yesterday's two files fill most of a diskette stand-in, and today's
// replace them: there is room for each beside the other's old copy, never
// beside its own. Only where the caller says its removal would have taken
// the old copies (TAVRO_REFRESHED naming the target) does an old copy make
// room for its new one.
struct OldCopies {
  const char* label;
  const char* refreshed;  // e:\ folder named, under the stand-in's folder; null: unset
  bool fits;
};

const OldCopies kOldCopies[] = {
    {"caller_removal", "out", true},
    {"by_hand", nullptr, false},
    {"another_folder", "elsewhere", false},
};

void PrintTo(const OldCopies& o, std::ostream* os) { *os << o.label; }

class RoomOfOldCopies : public ::testing::TestWithParam<OldCopies> {};

TEST_P(RoomOfOldCopies, IsTakenOnlyForTheCallersRemoval) {
  const OldCopies& oc = GetParam();
  tavro_test::Sandbox sb;
  const std::string c = sb.drivePath('c'), e = sb.root() + "/e";
  sb.setDrive('e', e, 100000);
  fs::create_directories(e + "/elsewhere");
  python("zipraw('old.zip', [dict(name=b'a.bin', data=b'a' * 40000), dict(name=b'b.bin', data=b'b' * 40000)])\n"
         "zipraw('new.zip', [dict(name=b'a.bin', data=b'A' * 40000), dict(name=b'b.bin', data=b'B' * 40000)])\n",
         c);
  ASSERT_EQ(run({pkunzip(), "-d-o", "c:\\old.zip", "e:\\out"}, c).status, 0);
  std::vector<std::string> env;
  if (oc.refreshed) env.push_back(std::string("TAVRO_REFRESHED=") + e + "/" + oc.refreshed);
  RunResult r = run({pkunzip(), "-d-o", "c:\\new.zip", "e:\\out"}, c, "", env);
  const std::string a = tavro_test::Sandbox::readFile(e + "/out/a.bin");
  const std::string b = tavro_test::Sandbox::readFile(e + "/out/b.bin");
  if (oc.fits) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(a, std::string(40000, 'A'));
    EXPECT_EQ(b, std::string(40000, 'B'));
  } else {
    // As it always was: the old copies stay whole.
    EXPECT_GE(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("disk full"), std::string::npos) << r.err;
    EXPECT_EQ(a, std::string(40000, 'a'));
    EXPECT_EQ(b, std::string(40000, 'b'));
  }
  EXPECT_TRUE(leftoverTemps(sb.root()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RoomOfOldCopies, ::testing::ValuesIn(kOldCopies),
                         [](const auto& info) { return std::string(info.param.label); });

// Past the host's path limit an entry is an error, named, and costs nothing
// more than its name; just under it, thousands of folders deep, it is made.
TEST(DeepArchive, PathPastTheLimitFailsAndOneJustUnderIsExtracted) {
  tavro_test::Sandbox sb;
  std::string c = sb.drivePath('c');
  // The far name is 32000 * 2 + 7 = 64007 bytes, the figure the error must give. The near one is
  // 1900 * 2 + 8 = 3808 bytes, which leaves 288 below 4096 for the path of the target in front of
  // it.
  python("zipraw('deep.zip', [dict(name=b'd/' * 32000 + b'far.txt', data=b'far'),"
         " dict(name=b'n/' * 1900 + b'near.txt', data=b'near')])\n",
         c);
  RunResult r = run({pkunzip(), "-d-o", "c:\\deep.zip", "c:\\out"}, c);
  EXPECT_EQ(r.status, 2) << r.err.substr(0, 1000);
  EXPECT_NE(r.err.find("pkunzip: error: d/d/d/d/"), std::string::npos) << r.err.substr(0, 1000);
  EXPECT_NE(r.err.find("(64007 bytes): the path would be longer than 4096 bytes; not extracted"), std::string::npos)
      << r.err.substr(0, 1000);
  EXPECT_LT(r.err.size(), 1000u) << "the error names the entry, it does not copy 64 KB of it";
  EXPECT_NE(r.out.find("1 file extracted"), std::string::npos) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
  // The path is refused as a whole, so not even its first folder may be left behind.
  EXPECT_FALSE(fs::exists(c + "/out/d"));
  std::string near = c + "/out";
  for (int i = 0; i < 1900; ++i) near += "/n";
  EXPECT_EQ(tavro_test::Sandbox::readFile(near + "/near.txt"), "near");
}

// A caller that has just read every local header names the archive it
// checked: only that very file, not written since, goes unchecked again.
struct Vouched {
  const char* label;
  bool rewritten;  // the same bytes written over the file after it was named
  bool other;      // a name that is not this archive's
  bool checked;    // the local headers are read (and the damage found)
};
void PrintTo(const Vouched& v, std::ostream* os) { *os << v.label; }

class VouchedArchives : public ::testing::TestWithParam<Vouched> {
 protected:
  tavro_test::Sandbox sb;
};

TEST_P(VouchedArchives, OnlyTheVeryFileCheckedGoesUncheckedAgain) {
  const Vouched& v = GetParam();
  const std::string c = sb.drivePath('c');
  // A local CRC that disagrees shows whether the headers were read: the
  // data and the directory's CRC are right.
  python("zipraw('v.zip', [dict(name=b'a.txt', data=b'a'), dict(name=b'b.txt', data=b'b', local_crc=5)])\n", c);
  std::string error;
  // Opening has to succeed in spite of the wrong local CRC: the test depends on that damage
  // showing up only when the local headers are read.
  auto archive = tavrozip::Archive::open(c + "/v.zip", error);
  ASSERT_TRUE(archive) << error;
  // The made-up name stands for some other archive; the real one comes from the file as it is at
  // this moment.
  std::string named = v.other ? "1:2:3:4:5.6" : archive->identity();
  ASSERT_FALSE(named.empty());
  archive.reset();
  if (v.rewritten) {
    // The same bytes go back into the same file, so neither size nor content gives the rewrite
    // away; the name must depend on more than those two.
    const std::string bytes = tavro_test::Sandbox::readFile(c + "/v.zip");
    writeFile(c + "/v.zip", bytes);
  }
  RunResult r = run({pkunzip(), "-d-o", "c:\\v.zip", "c:\\out"}, c, "", {"TAVRO_ARCHIVE_CHECKED=" + named});
  // The damage serves as the probe. If the headers are read, the run fails before writing, so even
  // the sound a.txt is missing; if the name is accepted, b.txt is extracted with status 0, because
  // its data matches the directory's CRC.
  if (v.checked) {
    EXPECT_GE(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("b.txt: its local header disagrees with the central directory"), std::string::npos) << r.err;
    EXPECT_FALSE(tavro_test::Sandbox::exists(c + "/out/a.txt"));
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tavro_test::Sandbox::readFile(c + "/out/b.txt"), "b");
  }
}

// The flags stand in the order rewritten, other, checked: the headers go unread just in the row
// where both of the first two are false.
INSTANTIATE_TEST_SUITE_P(Cases, VouchedArchives,
                         ::testing::Values(Vouched{"named_as_it_stands", false, false, false},
                                           Vouched{"written_since", true, false, true},
                                           Vouched{"another_archive", false, true, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Tavro's job hands pkunzip the archive file it checked, open: pkunzip reads
// that descriptor, and only while it is the file named on the command line.
struct Handed {
  const char* label;
  bool replaced;  // another archive renamed over the name after the check
  bool number;    // the variable names the descriptor (else "x")
  bool vouched;   // its identity in TAVRO_ARCHIVE_CHECKED too
  enum { Extracted, HeadersChecked, Changed } end;
};
void PrintTo(const Handed& h, std::ostream* os) { *os << h.label; }

class HandedArchives : public ::testing::TestWithParam<Handed> {
 protected:
  tavro_test::Sandbox sb;
};

TEST_P(HandedArchives, OnlyTheVeryFileNamedIsReadFromTheDescriptor) {
  const Handed& h = GetParam();
  const std::string c = sb.drivePath('c');
  // As in VouchedArchives: a local CRC that shows whether the headers were read.
  python("zipraw('v.zip', [dict(name=b'a.txt', data=b'a'), dict(name=b'b.txt', data=b'b', local_crc=5)])\n"
         "zipraw('n.zip', [dict(name=b'new.txt', data=b'new')])\n",
         c);
  std::string error;
  auto archive = tavrozip::Archive::open(c + "/v.zip", error);
  ASSERT_TRUE(archive) << error;
  const std::string identity = archive->identity();
  archive.reset();
  // Inherited by pkunzip, as Tavro hands it over.
  const int fd = ::open((c + "/v.zip").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  if (h.replaced) fs::rename(c + "/n.zip", c + "/v.zip");
  std::vector<std::string> env = {std::string(dos::kArchiveFdVariable) + "=" + (h.number ? std::to_string(fd) : "x")};
  if (h.vouched) env.push_back(std::string(dos::kCheckedVariable) + "=" + identity);
  RunResult r = run({pkunzip(), "-d-o", "c:\\v.zip", "c:\\out"}, c, "", env);
  ::close(fd);
  EXPECT_FALSE(tavro_test::Sandbox::exists(c + "/out/new.txt"));
  switch (h.end) {
    case Handed::Extracted:
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(tavro_test::Sandbox::readFile(c + "/out/b.txt"), "b");
      break;
    case Handed::HeadersChecked:
      EXPECT_GE(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("b.txt: its local header disagrees with the central directory"), std::string::npos) << r.err;
      break;
    case Handed::Changed:
      EXPECT_GE(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("v.zip: the archive changed while it was being read\n"), std::string::npos) << r.err;
      EXPECT_FALSE(tavro_test::Sandbox::exists(c + "/out/a.txt"));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HandedArchives,
                         ::testing::Values(Handed{"vouched_for", false, true, true, Handed::Extracted},
                                           Handed{"not_vouched_for", false, true, false, Handed::HeadersChecked},
                                           Handed{"replaced_after_the_check", true, true, true, Handed::Changed},
                                           Handed{"not_a_descriptor", false, false, true, Handed::Changed}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
