// The modes of tavro.ini in a program folder that several users may write:
// what a new file gets, what a replaced one keeps, and a default ACL.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "child_process.h"
#include "sandbox.h"
#include "settings/settings.h"

namespace {

using tavro_test::Sandbox;

// Keeps the setuid, setgid and sticky bits beside the nine permission bits. When stat fails the
// result is 0, which no test here expects, so a missing file fails the comparison.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

gid_t groupOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
}

// A group this process may give its files other than its own: any for root.
std::optional<gid_t> anotherGroup() {
  if (::geteuid() == 0) {
    // Root may chown to a number that names no group, so the first such number from 61000 to 61999
    // will do.
    for (gid_t g = 61000; g < 62000; ++g)
      if (!::getgrgid(g)) return g;
    return std::nullopt;
  }
  std::array<gid_t, 64> groups{};
  // With more than 64 groups getgroups returns -1, the loop doesn't run and the calling test is
  // skipped.
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[i] != ::getegid()) return groups[i];
  return std::nullopt;
}

class FolderModes : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so a value set by one test would leak into the next if
  // TearDown() didn't put this one back.
  void SetUp() override { savedUmask = ::umask(022); }
  void TearDown() override { ::umask(savedUmask); }
  void save() { settings::SettingsFile().WriteValue(settings::kMainSection, "sources", "d:\\zips"); }
  std::string ini() const { return sb.iniPath(); }
  Sandbox sb;
  mode_t savedUmask = 0;
};

struct ModeCase {
  // Ends the generated test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  mode_t folder;
  mode_t umask;
  std::optional<mode_t> before;  // the file's mode before the write; none: a new file
  mode_t after;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class FolderModesOf : public FolderModes, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(FolderModesOf, SaveGivesTheFileItsMode) {
  const ModeCase& c = GetParam();
  // The old file is made before the case's umask is set, and chmod ignores the umask, so the file
  // starts with exactly the mode under test.
  if (c.before) {
    Sandbox::writeFile(ini(), "[Lindqor - 1997]\r\n");
    ASSERT_EQ(::chmod(ini().c_str(), *c.before), 0);
  }
  ASSERT_EQ(::chmod(sb.prog().c_str(), c.folder), 0);
  ::umask(c.umask);
  save();
  EXPECT_EQ(modeOf(ini()), c.after) << std::oct << "got 0" << modeOf(ini());
  EXPECT_EQ(settings::SettingsFile().ReadValue(settings::kMainSection, "sources"), "d:\\zips");
}

// For a new file, 0666 less umask 022 is 0644, and a group-writable or setgid folder adds 020,
// giving 0664. Under umask 077 the group still gets read and write, so 0600 becomes 0660, while
// umask 0 doesn't let others write. An old 0644 file gains group write in such a folder, but 0600
// stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderModesOf,
    ::testing::Values(ModeCase{"PrivateFolder", 0755, 022, std::nullopt, 0644},
                      ModeCase{"GroupFolder", 0775, 022, std::nullopt, 0664},
                      ModeCase{"SetgidFolder", 02755, 022, std::nullopt, 0664},
                      ModeCase{"SetgidGroupFolder", 02775, 022, std::nullopt, 0664},
                      ModeCase{"StrictUmask", 02775, 077, std::nullopt, 0660},
                      ModeCase{"OthersNeverWrite", 0777, 0, std::nullopt, 0664},
                      ModeCase{"OldFileHeals", 02775, 022, 0644, 0664},
                      ModeCase{"PrivateFileStays", 02775, 022, 0600, 0600},
                      ModeCase{"ReadOnlyForGroupInPrivateFolder", 0755, 022, 0640, 0640},
                      ModeCase{"ReplacedKeepsOthersWrite", 0775, 022, 0666, 0666}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// The folder has no setgid bit, so the system would normally give a new file the process's own
// group. A match with the folder's group therefore has to come from the settings code.
TEST_F(FolderModes, ANewFileJoinsTheGroupOfAGroupWritableFolder) {
  const std::optional<gid_t> g = anotherGroup();
  if (!g) GTEST_SKIP() << "no second group to give the folder";
  ASSERT_EQ(::chown(sb.prog().c_str(), static_cast<uid_t>(-1), *g), 0);
  ASSERT_EQ(::chmod(sb.prog().c_str(), 0775), 0);
  save();
  EXPECT_EQ(groupOf(ini()), *g);
  EXPECT_EQ(modeOf(ini()), 0664u);
}

TEST_F(FolderModes, AReplacedFileKeepsItsGroup) {
  const std::optional<gid_t> g = anotherGroup();
  if (!g) GTEST_SKIP() << "no second group to give the file";
  ASSERT_EQ(::chmod(sb.prog().c_str(), 0775), 0);
  Sandbox::writeFile(ini(), "[Lindqor - 1997]\r\n");
  ASSERT_EQ(::chown(ini().c_str(), static_cast<uid_t>(-1), *g), 0);
  save();
  EXPECT_EQ(groupOf(ini()), *g);
}

class FolderModesAcl : public FolderModes {
 protected:
  void SetUp() override {
    // Runs before any skip, because TearDown() follows a skipped SetUp() too and needs the saved
    // umask.
    FolderModes::SetUp();
    if (!tavro_test::onPath("setfacl") || !tavro_test::onPath("getfacl"))
      GTEST_SKIP() << "setfacl is missing (package acl)";
    ASSERT_EQ(::chmod(sb.prog().c_str(), 02775), 0);
  }
  bool setDefaultAcl(const std::string& entries) {
    return tavro_test::Child({"setfacl", "-d", "-m", entries, sb.prog()}).finish().status == 0;
  }
  std::string acl() const { return tavro_test::Child({"getfacl", "-cp", ini()}).finish().out; }
};

// The default ACL's mask is the most the group gets: the umask and the
// group rule both stand aside.
TEST_F(FolderModesAcl, ADefaultAclDecidesOverTheGroupRule) {
  // Without the ACL, this setgid folder would lead to 0664, as in the SetgidGroupFolder case, so
  // 0644 shows that the ACL decided.
  if (!setDefaultAcl("u::rw,g::r,o::r")) GTEST_SKIP() << "no ACLs on this file system";
  save();
  EXPECT_EQ(modeOf(ini()), 0644u);
}

TEST_F(FolderModesAcl, ANamedGroupOfTheDefaultAclKeepsWriteAcrossRewrites) {
  const std::optional<gid_t> g = anotherGroup();
  if (!g) GTEST_SKIP() << "no second group to name";
  if (!setDefaultAcl("u::rw,g::r,o::-,g:" + std::to_string(*g) + ":rw,m::rw")) GTEST_SKIP() << "no ACLs here";
  ::umask(077);
  save();
  const std::string entry = "group:" + std::to_string(*g) + ":rw-";
  EXPECT_NE(acl().find(entry), std::string::npos) << acl();
  // getfacl prints a named entry as rw- even where the mask takes write away, so the entry alone
  // doesn't prove access. The mask has to be checked as well.
  EXPECT_NE(acl().find("mask::rw-"), std::string::npos) << acl();
  // The file exists by now, so this write tests keeping its ACL, not taking one from the folder.
  settings::SettingsFile().WriteValue(settings::kMainSection, "dests", "d:\\class");
  EXPECT_NE(acl().find(entry), std::string::npos) << "after a rewrite: " << acl();
  EXPECT_NE(acl().find("mask::rw-"), std::string::npos) << "after a rewrite: " << acl();
  EXPECT_NE(acl().find("other::---"), std::string::npos) << acl();
}

}  // namespace
