// How tavro.ini is read and written: the conventions of Windows profile files.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "settings/settings.h"

namespace {

using tavro_test::Sandbox;
using namespace std::string_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Puts exact bytes into the sandbox's ini file, drives SettingsFile over it and compares the
// values read back or the whole resulting text. Two tables cover single reads and single writes;
// the tests after them cover sequences of calls, whole sections, size limits and damaged files.
// The file on disk is what put(), text() and the SettingsFile objects share, so the order of calls
// within a test matters. A fresh fixture, and with it a fresh Sandbox, serves each test.
class Profile : public ::testing::Test {
 protected:
  void put(const std::string& text) { Sandbox::writeFile(sb.iniPath(), text); }
  std::string text() const { return Sandbox::readFile(sb.iniPath()); }
  // A new object per call means that a read after a write doesn't lean on anything the writing
  // object may have kept.
  settings::SettingsFile ini() const { return settings::SettingsFile(); }
  Sandbox sb;
};

TEST_F(Profile, MissingFileReadsEveryKeyAsEmpty) {
  // Guards the premise: with a leftover file the empty values below could have another cause.
  ASSERT_FALSE(Sandbox::exists(sb.iniPath()));
  for (const char* key : {"sources", "dests", "creates", "deletes", "thefile"})
    EXPECT_EQ(ini().ReadValue(settings::kMainSection, key), "") << key;
  EXPECT_TRUE(ini().ReadSectionPairs(settings::kFoldersSection).empty());
  EXPECT_FALSE(Sandbox::exists(sb.iniPath())) << "reading must not create the file";
}

struct ReadCase {
  const char* what;
  std::string file;
  std::string section;
  std::string key;
  std::string expected;
};

// Failure output shows the description through this overload, since the test names themselves are
// only numbers.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ProfileRead : public Profile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProfileRead, ReadsAsWindowsProfileFilesDo) {
  const ReadCase& c = GetParam();
  put(c.file);
  EXPECT_EQ(ini().ReadValue(c.section, c.key), c.expected) << c.what;
}

// This is the header that writes with settings::kMainSection produce, so files built from it and
// calls using the constant meet in the same section.
const std::string kMain = "[Lindqor - 1997]\r\n";

// Limits count bytes of UTF-8 for values: 254 x and a two-byte é would make 256, so the é is
// dropped whole and 254 bytes remain. Names are cut on both sides before they are compared: 127 k
// plus "tail" in the file matches 127 k plus "other" in the request. Inputs with an embedded NUL
// need the s suffix, or the string would end there. Tests are named by index because the
// descriptions hold blanks and punctuation, which GoogleTest names may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    ::testing::Values(
        ReadCase{"plain entry", kMain + "sources=d:\\zips\r\n", "Lindqor - 1997", "sources", "d:\\zips"},
        ReadCase{"section and key ignore case", "[LINDQOR - 1997]\r\nSources=d:\\zips\r\n", "Lindqor - 1997",
                 "SOURCES", "d:\\zips"},
        ReadCase{"non-ASCII names ignore case", "[ÅRSBOK]\r\nÉTÉ=1\r\n", "årsbok", "été", "1"},
        ReadCase{"blanks around section, key and value", "  [ Folders ]  \r\n\t1  =  c:\\a b  \r\n", "Folders",
                 "1", "c:\\a b"},
        ReadCase{"comment line is ignored", kMain + ";sources=x\r\n", "Lindqor - 1997", "sources", ""},
        ReadCase{"indented comment is ignored", kMain + "   ; sources=x\r\nsources=y\r\n", "Lindqor - 1997",
                 "sources", "y"},
        ReadCase{"line without equals is ignored", kMain + "sources\r\nsources=y\r\n", "Lindqor - 1997",
                 "sources", "y"},
        ReadCase{"value in double quotes", kMain + "dests=\"c:\\my work\"\r\n", "Lindqor - 1997", "dests",
                 "c:\\my work"},
        ReadCase{"lone quote stays", kMain + "dests=\"c:\\work\r\n", "Lindqor - 1997", "dests", "\"c:\\work"},
        ReadCase{"empty value", kMain + "creates=\r\n", "Lindqor - 1997", "creates", ""},
        ReadCase{"hand-edited No is kept as written", kMain + "creates=No\r\n", "Lindqor - 1997", "creates",
                 "No"},
        ReadCase{"value is cut at 255", kMain + "dests=" + std::string(300, 'x') + "\r\n", "Lindqor - 1997",
                 "dests", std::string(255, 'x')},
        ReadCase{"cut never splits a character", kMain + "dests=" + std::string(254, 'x') + "éé\r\n",
                 "Lindqor - 1997", "dests", std::string(254, 'x')},
        ReadCase{"LF line ends", "[Lindqor - 1997]\nsources=d:\\\nthefile=d:\\a.zip\n", "Lindqor - 1997",
                 "thefile", "d:\\a.zip"},
        ReadCase{"last line without line end", kMain + "sources=d:\\", "Lindqor - 1997", "sources", "d:\\"},
        ReadCase{"key of another section", kMain + "1=x\r\n[Folders]\r\n2=y\r\n", "Folders", "1", ""},
        ReadCase{"entries before any section", "sources=x\r\n" + kMain, "Lindqor - 1997", "sources", ""},
        ReadCase{"first of two entries wins", kMain + "dests=a\r\ndests=b\r\n", "Lindqor - 1997", "dests", "a"},
        ReadCase{"first of two sections wins", kMain + "dests=a\r\n" + kMain + "dests=b\r\n", "Lindqor - 1997",
                 "dests", "a"},
        ReadCase{"Windows-1252 line", kMain + "dests=c:\\caf\xE9 \x80\r\n", "Lindqor - 1997", "dests",
                 "c:\\café €"},
        ReadCase{"byte order mark before the first section", "\xEF\xBB\xBF" + kMain + "dests=a\r\n",
                 "Lindqor - 1997", "dests", "a"},
        ReadCase{"names are at most 127 characters", "[S]\r\n" + std::string(127, 'k') + "tail=v\r\n", "S",
                 std::string(127, 'k') + "other", "v"},
        ReadCase{"value ends at a NUL", kMain + "dests=a\0b\r\n"s, "Lindqor - 1997", "dests",
                 "a"},
        ReadCase{"Windows-1252 section and key", "[Caf\xE9]\r\nK\xE9y=v\r\n", "café", "kéy", "v"},
        ReadCase{"Windows-1252 value is cut at 255 bytes of UTF-8", kMain + "dests=" + std::string(300, '\xE9') + "\r\n",
                 "Lindqor - 1997", "dests",
                 [] {
                   std::string s;
                   // Each é takes two bytes, so 127 of them make 254 and one more would reach 256,
                   // over the limit of 255. The file holds 300 single bytes, so a cut made before
                   // the conversion to UTF-8 would leave 255 characters instead.
                   for (int i = 0; i < 127; ++i) s += "é";
                   return s;
                 }()},
        ReadCase{"entry without key", kMain + "=x\r\ndests=y\r\n", "Lindqor - 1997", "dests", "y"},
        ReadCase{"unclosed section line opens nothing", "[Folders\r\n1=x\r\n", "Folders", "1", ""},
        ReadCase{"text after the closing bracket", "[Folders] old history\r\n1=x\r\n", "Folders", "1", "x"},
        ReadCase{"only the first equals splits", kMain + "dests=a=b\r\n", "Lindqor - 1997", "dests", "a=b"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return "case" + std::to_string(info.index); });

struct WriteCase {
  const char* what;
  std::string before;  // empty: no file
  std::string section, key, value;
  std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }

class ProfileWrite : public Profile, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ProfileWrite, RewritesOnlyWhatChanges) {
  const WriteCase& c = GetParam();
  // For an empty text no file is put down, so the write has to create it.
  if (!c.before.empty()) put(c.before);
  ini().WriteValue(c.section, c.key, c.value);
  // Comparing the whole text also catches changes to lines the write had no business with.
  EXPECT_EQ(text(), c.after) << c.what;
}

// A new key goes straight after the last entry of its section, so b=2 lands between a=1 and the
// note, not below the blank line. The written line ends in CR LF whatever its neighbours use, and
// an unfinished last line is completed first so that the new one doesn't run into it. CR and LF in
// a value each become one blank: "x\r\n[Evil]" turns into x, two blanks and [Evil], which keeps
// the value on a single line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWrite,
    ::testing::Values(
        WriteCase{"first write creates the file", "", "Lindqor - 1997", "sources", "d:\\zips",
                  "[Lindqor - 1997]\r\nsources=d:\\zips\r\n"},
        WriteCase{"replaced where it stands", "[S]\r\na=1\r\nb=2\r\nc=3\r\n", "S", "b", "9",
                  "[S]\r\na=1\r\nb=9\r\nc=3\r\n"},
        WriteCase{"new key after the section's last entry", "[S]\r\na=1\r\n; note\r\n\r\n[T]\r\nx=1\r\n", "S",
                  "b", "2", "[S]\r\na=1\r\nb=2\r\n; note\r\n\r\n[T]\r\nx=1\r\n"},
        WriteCase{"new key in a section without entries", "; top\r\n[S]\r\n\r\n[T]\r\n", "S", "a", "1",
                  "; top\r\n[S]\r\na=1\r\n\r\n[T]\r\n"},
        WriteCase{"new section at the end", "[S]\r\na=1", "T", "k", "v", "[S]\r\na=1\r\n[T]\r\nk=v\r\n"},
        WriteCase{"key matched without regard to case keeps the file's spelling", "[FOLDERS]\r\n Key = old \r\n",
                  "Folders", "key", "new", "[FOLDERS]\r\nKey=new\r\n"},
        WriteCase{"empty value is stored as key=", "[Lindqor - 1997]\r\ncreates=no\r\n", "Lindqor - 1997",
                  "creates", "", "[Lindqor - 1997]\r\ncreates=\r\n"},
        WriteCase{"other lines keep their LF, the written one has CR LF", "; hand made\n[S]\nodd line\na=1\n", "S",
                  "a", "2", "; hand made\n[S]\nodd line\na=2\r\n"},
        WriteCase{"Windows-1252 line of another section kept byte for byte",
                  "[Other]\r\nd=caf\xE9 \x80\r\n[S]\r\na=1\r\n", "S", "a", "2",
                  "[Other]\r\nd=caf\xE9 \x80\r\n[S]\r\na=2\r\n"},
        WriteCase{"Windows-1252 line beside a new key kept byte for byte", "[S]\r\nd=caf\xE9\r\n", "S", "a", "1",
                  "[S]\r\nd=caf\xE9\r\na=1\r\n"},
        WriteCase{"a written Windows-1252 line becomes UTF-8", "[S]\r\nd=caf\xE9\r\n", "S", "d", "thé",
                  "[S]\r\nd=thé\r\n"},
        WriteCase{"entry holding a NUL is replaced where it stands", "[S]\r\na=x\0y\r\nb=1\r\n"s,
                  "S", "a", "2", "[S]\r\na=2\r\nb=1\r\n"},
        WriteCase{"entry holding a NUL kept beside a new key", "[S]\r\na=x\0y\r\n"s, "S", "b", "1",
                  "[S]\r\na=x\0y\r\nb=1\r\n"s},
        WriteCase{"written value ends at a NUL", "[S]\r\na=1\r\n", "S", "a", "c:\\x\0[T]"s,
                  "[S]\r\na=c:\\x\r\n"},
        WriteCase{"byte order mark stays when the first section is cleared and written again",
                  "\xEF\xBB\xBF[S]\r\na=1\r\n", "S", "a", "2", "\xEF\xBB\xBF[S]\r\na=2\r\n"},
        WriteCase{"last line ended by a lone CR gets its LF", "[S]\r\na=1\r", "S", "b", "2",
                  "[S]\r\na=1\r\nb=2\r\n"},
        WriteCase{"line breaks in a value become blanks", "[S]\r\na=1\r\n", "S", "a", "x\r\n[Evil]\rsources=z:\\\n",
                  "[S]\r\na=x  [Evil] sources=z:\\ \r\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(Profile, AValueHoldingANulReadsBackAndIsNeverWrittenTwice) {
  // Another program stored it; before, the entry was invisible and each
  // write added one more line of the same key.
  put(kMain + "thefile=d:\\a.zip\0junk\r\n"s + "sources=d:\\\r\n");
  // The value stops at the NUL, so junk is not part of it.
  EXPECT_EQ(ini().ReadValue(settings::kMainSection, "thefile"), "d:\\a.zip");
  // The first write must recognise the entry with the NUL, the second the one just written.
  // Missing either match would leave a second thefile line in the text.
  ini().WriteValue(settings::kMainSection, "thefile", "d:\\b.zip");
  ini().WriteValue(settings::kMainSection, "thefile", "d:\\c.zip");
  EXPECT_EQ(text(), kMain + "thefile=d:\\c.zip\r\nsources=d:\\\r\n");
}

TEST_F(Profile, AWriteChangesNoByteOfALargeHandMadeFileButItsOwnLine) {
  // Windows-1252 and UTF-8 lines, LF and CR LF, comments and odd lines, as
  // several PCs and editors leave them.
  std::string before = "; made by hand\n[Lindqor - 1997]\r\n";
  // Odd numbers give Windows-1252 bytes with CR LF, even ones UTF-8 with LF, and each multiple of
  // seven is followed by a line without an equals sign. So k0 is a UTF-8 line with an odd line
  // after it, and k1 a Windows-1252 line. Converting the file as a whole or evening out its line
  // ends would show up at once.
  for (int i = 0; i < 2000; ++i)
    before += "k" + std::to_string(i) + (i % 2 ? "=c:\\caf\xE9\x93\r\n" : "=c:\\café\n") + (i % 7 ? "" : "odd\r\n");
  const std::string tail = "[Folders]\r\n1=c:\\\xC0 la carte\n";
  // The dests line is the last entry of its section, which puts the new creates line directly
  // below it and before the [Folders] header.
  put(before + "dests=c:\\old\r\n" + tail);
  ini().WriteValue(settings::kMainSection, "dests", "c:\\new");
  ini().WriteValue(settings::kMainSection, "creates", "no");
  EXPECT_EQ(text(), before + "dests=c:\\new\r\ncreates=no\r\n" + tail);
}

TEST_F(Profile, ReplaceSectionWritesTheWholeSectionAtTheEndInOrder) {
  // The section stands here twice, under two spellings and around another one. Both copies have to
  // go, while the bare LF and the Windows-1252 byte in [Next] must survive.
  put("[Folders]\r\n1=c:\\a\r\n[Next]\r\nk=v\xE9\n[folders]\r\n9=c:\\z\r\n");
  ini().ReplaceSection(settings::kFoldersSection, {{"1", "c:\\x"}, {"2", ""}, {"4", "c:\\y"}});
  EXPECT_EQ(text(), "[Next]\r\nk=v\xE9\n[Folders]\r\n1=c:\\x\r\n2=\r\n4=c:\\y\r\n");
  // The empty value is stored as "2=" but left out when pairs are read, so two of the three
  // entries come back.
  EXPECT_EQ(ini().ReadSectionPairs(settings::kFoldersSection), (Pairs{{"1", "c:\\x"}, {"4", "c:\\y"}}));
}

TEST_F(Profile, ValueWithLineBreaksCannotForgeKeys) {
  // If the line breaks reached the file, the rest of the value would open a real [Folders] section
  // with an entry in it.
  ini().WriteValue(settings::kMainSection, "thefile", "d:\\a.zip\r\n[Folders]\r\n1=c:\\forged");
  EXPECT_EQ(ini().ReadValue(settings::kFoldersSection, "1"), "");
  EXPECT_TRUE(ini().ReadSectionPairs(settings::kFoldersSection).empty());
  // Each CR LF pair leaves two blanks, one for each character.
  EXPECT_EQ(ini().ReadValue(settings::kMainSection, "thefile"), "d:\\a.zip  [Folders]  1=c:\\forged");
}

TEST_F(Profile, WrittenValuesReadBack) {
  auto f = ini();
  f.WriteValue(settings::kMainSection, "sources", "d:\\zips");
  f.WriteValue(settings::kMainSection, "dests", "c:\\work");
  f.WriteValue(settings::kMainSection, "creates", "");
  f.WriteValue(settings::kFoldersSection, "1", "c:\\one");
  // The second write of sources comes after [Folders] exists, yet must replace the first line in
  // place instead of adding one at the end of the main section or the file.
  f.WriteValue(settings::kMainSection, "sources", "e:\\");
  EXPECT_EQ(f.ReadValue(settings::kMainSection, "sources"), "e:\\");
  EXPECT_EQ(f.ReadValue(settings::kMainSection, "dests"), "c:\\work");
  EXPECT_EQ(f.ReadValue(settings::kMainSection, "creates"), "");
  EXPECT_EQ(text(),
            "[Lindqor - 1997]\r\nsources=e:\\\r\ndests=c:\\work\r\ncreates=\r\n[Folders]\r\n1=c:\\one\r\n");
}

TEST_F(Profile, SectionPairsInFileOrderWithoutEmptyValues) {
  // The entry 7 is dropped for its empty value and the second 1 for repeating a key; 2 loses its
  // quotes. What remains keeps the file's order 1, 4, 2, not a sorted one.
  put(kMain + "sources=d:\\\r\n[Folders]\r\n1=c:\\new\r\n; comment\r\n7=\r\n4=c:\\old\r\n2=\"c:\\q\"\r\n"
              "1=c:\\dup\r\n[Other]\r\n5=x\r\n");
  EXPECT_EQ(ini().ReadSectionPairs("folders"), (Pairs{{"1", "c:\\new"}, {"4", "c:\\old"}, {"2", "c:\\q"}}));
  EXPECT_TRUE(ini().ReadSectionPairs("Missing").empty());
}

TEST_F(Profile, SectionPairsOnlyForKeysThatFitTheKeyList) {
  // 8192 bytes: each key and its NUL, and one more NUL that ends the list.
  std::string file = "[Big]\r\n";
  Pairs expected;
  // Starts at one for the NUL that closes the list.
  std::size_t used = 1;
  for (int i = 0; i < 81; ++i) {
    // Six digits and 93 letters make 99 bytes, and the NUL brings each key to 100. The digits keep
    // the keys distinct, and the length stays below the 127 at which names are cut.
    std::string key = std::to_string(100000 + i) + std::string(93, 'k');  // 99 bytes
    file += key + (i == 0 ? "=" : "=v") + "\r\n";                          // the empty one still takes room
    if (i != 0) expected.emplace_back(key, "v");
    used += 100;
  }
  // After 81 keys used is 1 + 8100 = 8101, so this key gets 8192 - 8101 - 1 = 90 letters; with its
  // own NUL it fills the list to the last byte.
  std::string last(8192 - used - 1, 'L');  // exactly fills the list
  // Even a key of one letter needs two bytes, and none are left. If the entry with the empty value
  // took no room, 100 bytes would be free and both z and y would wrongly appear.
  file += last + "=fits\r\nz=nofit\r\ny=nofit\r\n";
  expected.emplace_back(last, "fits");
  put(file);
  EXPECT_EQ(ini().ReadSectionPairs("Big"), expected);
  EXPECT_EQ(ini().ReadValue("Big", "z"), "nofit") << "single reads are not limited by the list";
}

TEST_F(Profile, ClearSectionRemovesTheSectionAndItsEntries) {
  // The comment inside [Folders] goes with its section, and so does the later copy spelled in
  // lower case.
  put(kMain + "sources=d:\\\r\n[Folders]\r\n1=a\r\n; old\r\n2=b\r\n[Next]\r\nk=v\r\n[folders]\r\n3=c\r\n");
  ini().ClearSection(settings::kFoldersSection);
  EXPECT_EQ(text(), kMain + "sources=d:\\\r\n[Next]\r\nk=v\r\n");
  // The history is rewritten as clear, then key by key: file order is the order.
  for (auto [k, v] : {std::pair{"1", "c:\\x"}, std::pair{"2", "c:\\y"}, std::pair{"4", "c:\\z"}})
    ini().WriteValue(settings::kFoldersSection, k, v);
  // The section was gone, so the first write adds it anew after [Next] and the later ones follow
  // it in the order of the calls.
  EXPECT_EQ(ini().ReadSectionPairs(settings::kFoldersSection), (Pairs{{"1", "c:\\x"}, {"2", "c:\\y"}, {"4", "c:\\z"}}));
  EXPECT_EQ(ini().ReadValue("Next", "k"), "v");
}

TEST_F(Profile, ReplaceSectionPutsTheNewEntriesInOrderAndLeavesTheRest) {
  struct Case {
    const char* what;
    std::string before;
    Pairs pairs;
    std::string after;
  } cases[] = {
      {"old entries and a second copy of the section go", kMain + "sources=d:\\\r\n[Folders]\r\n1=a\r\n2=b\r\n[Next]\r\nk=v\r\n[folders]\r\n3=c\r\n",
       Pairs{{"1", "c:\\x"}, {"3", "c:\\y"}},
       kMain + "sources=d:\\\r\n[Next]\r\nk=v\r\n[Folders]\r\n1=c:\\x\r\n3=c:\\y\r\n"},
      {"missing section is added at the end", kMain + "sources=d:\\\r\n", Pairs{{"1", "e:\\"}},
       kMain + "sources=d:\\\r\n[Folders]\r\n1=e:\\\r\n"},
      {"no file yet", "", Pairs{{"1", "e:\\"}, {"2", "f:\\"}}, "[Folders]\r\n1=e:\\\r\n2=f:\\\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one sandbox, so the file left by the case before has to be removed for "no
    // file yet" to be true.
    if (c.before.empty())
      std::remove(sb.iniPath().c_str());
    else
      put(c.before);
    ini().ReplaceSection(settings::kFoldersSection, c.pairs);
    EXPECT_EQ(text(), c.after);
    // The pairs can be compared directly because none of these cases has an empty value, which
    // reading would leave out.
    EXPECT_EQ(ini().ReadSectionPairs(settings::kFoldersSection), c.pairs);
  }
}

TEST_F(Profile, ClearOfMissingSectionChangesNothing) {
  // Bare LF line ends make a needless rewrite visible if it were to normalise them to CR LF.
  const std::string lfOnly = "[Lindqor - 1997]\nsources=d:\\\n";
  put(lfOnly);
  ini().ClearSection(settings::kFoldersSection);
  EXPECT_EQ(text(), lfOnly);
}

TEST_F(Profile, BinaryAndMangledFilesNeverBreakReadingOrWriting) {
  std::string garbage;
  // A fixed start value gives the same bytes on every run, so a failure can be repeated. Unsigned
  // arithmetic wraps by definition, which the multiplication below relies on.
  std::uint32_t x = 12345;
  for (int i = 0; i < 65536; ++i) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    garbage += static_cast<char>(x >> 24);
  }
  // Besides the noise these are an empty file, stray brackets and equals signs, overlong names and
  // values, a lone byte order mark, mixed line ends, and a broken UTF-8 sequence beside a huge
  // entry.
  const std::vector<std::string> files = {
      "",
      garbage,
      "[[[[\r\n]]]]\r\n====\r\n[\r\n]\r\n[]\r\n=\r\n\r\n\r\n",
      std::string(5000, '[') + "\r\n" + std::string(5000, '='),
      "\xEF\xBB\xBF",
      "\r\r\r\n\n\r",
      kMain + "sources=\xC3\r\n" + std::string(70000, 'x') + "=" + std::string(70000, 'y') + "\r\n",
  };
  // The index goes into the failure messages, since the contents would be unreadable there.
  for (std::size_t i = 0; i < files.size(); ++i) {
    put(files[i]);
    EXPECT_NO_THROW({
      (void)ini().ReadValue(settings::kMainSection, "sources");
      (void)ini().ReadSectionPairs(settings::kFoldersSection);
    }) << i;
    ini().WriteValue(settings::kMainSection, "dests", "c:\\work");
    // Surviving the file is not enough: a value written into it must be found again by a later
    // read.
    EXPECT_EQ(ini().ReadValue(settings::kMainSection, "dests"), "c:\\work") << i;
    // Clearing first removes a [Folders] section that the input might happen to hold, so exactly
    // one pair can be expected afterwards.
    ini().ClearSection(settings::kFoldersSection);
    ini().WriteValue(settings::kFoldersSection, "1", "c:\\h");
    EXPECT_EQ(ini().ReadSectionPairs(settings::kFoldersSection), (Pairs{{"1", "c:\\h"}})) << i;
  }
}

TEST_F(Profile, ReadsAfterAnotherWriterSeeTheNewValue) {
  // Nothing is cached: a second SettingsFile (another PC) is seen at once.
  auto mine = ini();
  // Reading before the file exists would expose an object that remembers the empty answer.
  EXPECT_EQ(mine.ReadValue(settings::kMainSection, "sources"), "");
  ini().WriteValue(settings::kMainSection, "sources", "d:\\zips");
  EXPECT_EQ(mine.ReadValue(settings::kMainSection, "sources"), "d:\\zips");
  // This replaces the file without going through SettingsFile, like an editor would, so no object
  // could have been told of the change.
  put(kMain + "sources=e:\\by hand\r\n");
  EXPECT_EQ(mine.ReadValue(settings::kMainSection, "sources"), "e:\\by hand");
}

}  // namespace
