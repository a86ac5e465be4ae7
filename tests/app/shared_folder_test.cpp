// The README's shared folders, used by two users who are not this process:
// ids of no account, set in child processes, each with umask 022. The
// programs lie in a folder only root may change (root 0755); tavro.ini is a
// link from there into a folder the group shares (root:group 2775), as the
// package links /opt/tavro/bin to /var/lib/tavro. The first user saves the
// configuration; the second unzips with the real tavro and so rewrites the
// history in the same tavro.ini. And a program that a member could have
// replaced never runs. Needs root.
#include <fcntl.h>
#include <sys/types.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "../mainwindow/window_support.h"
#include "course_archive.h"
#include "main_controls.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using mainwindow::Tmainform;
using tavro_test::Sandbox;

namespace {

using tavro_test::ui;

struct Ids {
  uid_t first, second, outsider;
  gid_t group, outsiderGroup;
};

// Ids that no account or group of this machine has.
std::optional<Ids> unusedIds() {
  auto freeUid = [](uid_t u) { return !::getpwuid(u); };
  auto freeGid = [](gid_t g) { return !::getgrgid(g); };
  for (uid_t u = 61100; u < 62000; u += 3)
    if (freeUid(u) && freeUid(u + 1) && freeUid(u + 2) && freeGid(u) && freeGid(u + 2))
      return Ids{u, u + 1, u + 2, u, u + 2};
  return std::nullopt;
}

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs body in a child process as uid with gid as its only group, umask 022
// and home folders of its own; what it writes goes to the outcome.
Outcome runAs(uid_t uid, gid_t gid, const std::string& home, const std::function<int()>& body) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) _exit(120);
    ::umask(022);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    // Each user's job lock lies in a folder of their own.
    ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    _exit(body());
  }
  ::close(out[1]);
  Outcome o;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    o.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid) o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

class SharedFolder : public window_test::WindowTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    if (!fs::exists(tavro_test::binDir() + "/pkunzip.exe")) GTEST_SKIP() << "pkunzip.exe is not built";
    if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "Info-ZIP zip is missing";
    const std::optional<Ids> found = unusedIds();
    if (!found) GTEST_SKIP() << "no unused ids";
    ids = *found;
    WindowTest::SetUp();
    fs::copy_file(tavro_test::binDir() + "/tavro", sb.prog() + "/tavro", fs::copy_options::overwrite_existing);
    sb.installTools(true, true, Sandbox::Install::Copy);
    app_test::makeCourseArchive(sb, d("zips/course1.zip"));
    ASSERT_EQ(::chmod(sb.root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sb.prog().c_str(), 0755), 0);
    // The group's folder, and the settings the administrator made there.
    Sandbox::writeFile(lab() + "/tavro.ini", "");
    ASSERT_EQ(::chown(lab().c_str(), 0, ids.group), 0);
    ASSERT_EQ(::chmod(lab().c_str(), 02775), 0);
    ASSERT_EQ(::chown((lab() + "/tavro.ini").c_str(), 0, ids.group), 0);
    ASSERT_EQ(::chmod((lab() + "/tavro.ini").c_str(), 0664), 0);
    ASSERT_EQ(::symlink("../lab/tavro.ini", sb.iniPath().c_str()), 0);
    Sandbox::makeDirs(d("class"));
    ASSERT_EQ(::chown(d("class").c_str(), 0, ids.group), 0);
    ASSERT_EQ(::chmod(d("class").c_str(), 02775), 0);
    for (uid_t u : {ids.first, ids.second, ids.outsider}) {
      const std::string h = homeOf(u);
      Sandbox::makeDirs(h + "/run");
      ASSERT_EQ(::chown(h.c_str(), u, u), 0);
      ASSERT_EQ(::chown((h + "/run").c_str(), u, u), 0);
      ASSERT_EQ(::chmod((h + "/run").c_str(), 0700), 0);
    }
  }

  std::string homeOf(uid_t u) const { return sb.root() + "/home-" + std::to_string(u); }
  std::string lab() const { return sb.root() + "/lab"; }

  // The real tavro without a window, as uid of gid.
  Outcome unzipAs(uid_t uid, gid_t gid) {
    const std::string exe = sb.prog() + "/tavro";
    return runAs(uid, gid, homeOf(uid), [&] {
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::execl(exe.c_str(), exe.c_str(), "--unzip", "course1", static_cast<char*>(nullptr));
      return 127;
    });
  }

  static std::string modeAndGroup(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04o %u", static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_gid));
    return buf;
  }

  Ids ids{};
};

TEST_F(SharedFolder, OneMembersSaveLetsTheOtherUnzipAndWriteTheHistory) {
  ASSERT_EQ(iniText(), "");
  const Outcome saved = runAs(ids.first, ids.group, homeOf(ids.first), [&] {
    Tmainform& f = open();
    click(ui(f).config);
    goTo(f, "d:\\zips");
    ui(f).destedit->setFocus();
    QTest::keyClicks(ui(f).destedit, "d:\\class");
    click(ui(f).getbutton);
    return ui(f).configpan->isHidden() && Sandbox::exists(sb.iniPath()) ? 0 : 1;
  });
  ASSERT_EQ(saved.status, 0) << saved.output;
  const std::string shared = "0664 " + std::to_string(ids.group);
  EXPECT_EQ(modeAndGroup(sb.iniPath()), shared);

  const Outcome unzipped = unzipAs(ids.second, ids.group);
  EXPECT_EQ(unzipped.status, 0) << unzipped.output;
  EXPECT_EQ(Sandbox::readFile(d("class/readme.txt")), "hello class");
  EXPECT_EQ(get("thefile"), "d:\\zips\\course1.zip");
  EXPECT_EQ(get("dests"), "d:\\class");
  EXPECT_EQ(modeAndGroup(sb.iniPath()), shared) << "after the second user's write";
  EXPECT_TRUE(fs::is_symlink(sb.iniPath())) << "the link into the group's folder stays";
}

// Read access to the folder and the file, and no more: refused before
// anything is removed or unzipped, in one line.
TEST_F(SharedFolder, AUserOutsideTheGroupIsRefusedAndNothingIsUnzipped) {
  writeIni("sources=d:\\zips\r\ndests=d:\\class\r\ndeletes=d:\\old\r\n");
  // A Delete First folder the user could remove, were the job to start.
  Sandbox::writeFile(d("old/keep.txt"), "Delete First");
  ASSERT_EQ(::chmod(d("old").c_str(), 0777), 0);
  ASSERT_EQ(::chown(sb.iniPath().c_str(), ids.first, ids.group), 0);
  ASSERT_EQ(::chmod(sb.iniPath().c_str(), 0664), 0);
  ASSERT_EQ(::chmod(d("class").c_str(), 0777), 0);
  const std::string before = iniText();
  const Outcome r = unzipAs(ids.outsider, ids.outsiderGroup);
  EXPECT_EQ(r.status, 1) << r.output;
  // The report, and the summary: nothing changed.
  EXPECT_EQ(r.output, "Unable to write to " + settings::ProgramFolder() +
                          "tavro.ini.\nSummary: 0 written, 0 kept, 0 removed\n");
  EXPECT_FALSE(Sandbox::exists(d("class/readme.txt")));
  EXPECT_TRUE(Sandbox::exists(d("old/keep.txt")));
  EXPECT_EQ(iniText(), before);
}

// A program another member could have replaced is never run: one line
// names the host path and why, and nothing is unzipped.
class PlantedProgram : public SharedFolder {
 protected:
  std::string marker() const { return homeOf(ids.second) + "/planted-ran"; }
  // What a member would put in the place of pkunzip.exe.
  void plant(const std::string& path) const {
    Sandbox::writeFile(path, "#!/bin/sh\ntouch '" + marker() + "'\n");
    ::chmod(path.c_str(), 0755);
  }
  std::string refusal(const std::string& program, const std::string& why) const {
    return "Refusing to run " + program + ": " + why + "\n";
  }
  std::string byTheGroup() const { return " is writable by its group gid " + std::to_string(ids.group); }

  void expectRefused(const Outcome& r, const std::string& line) const {
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
    EXPECT_FALSE(Sandbox::exists(marker())) << "the planted program ran";
    EXPECT_FALSE(Sandbox::exists(d("class/readme.txt")));
  }
};

// The README's folder before: the programs in the group's folder, where any
// member may rename one away and put their own in its place.
TEST_F(PlantedProgram, TavroInAGroupsFolderRefusesToRun) {
  writeIni("sources=d:\\zips\r\ndests=d:\\class\r\n");
  ASSERT_EQ(::chown(sb.prog().c_str(), 0, ids.group), 0);
  ASSERT_EQ(::chmod(sb.prog().c_str(), 02775), 0);
  const std::string pkunzip = sb.prog() + "/pkunzip.exe";
  const Outcome planted = runAs(ids.first, ids.group, homeOf(ids.first), [&] {
    if (::rename(pkunzip.c_str(), (pkunzip + ".old").c_str()) != 0) return 1;
    plant(pkunzip);
    return 0;
  });
  ASSERT_EQ(planted.status, 0) << "a member could not replace pkunzip.exe";
  expectRefused(unzipAs(ids.second, ids.group), refusal(sb.prog() + "/tavro", sb.prog() + byTheGroup()));
}

enum class Plant { OwnedByAMember, WritableByTheGroup, LinkedIntoTheGroupsFolder };
struct PlantedCase {
  const char* name;
  Plant how;
};
void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class PlantedTool : public PlantedProgram, public ::testing::WithParamInterface<PlantedCase> {};

// Tavro itself in the folder only root may change; pkunzip.exe is not.
TEST_P(PlantedTool, IsNeverStarted) {
  writeIni("sources=d:\\zips\r\ndests=d:\\class\r\n");
  const std::string pkunzip = sb.prog() + "/pkunzip.exe";
  ASSERT_EQ(::unlink(pkunzip.c_str()), 0);
  std::string why;
  switch (GetParam().how) {
    case Plant::OwnedByAMember:
      plant(pkunzip);
      ASSERT_EQ(::chown(pkunzip.c_str(), ids.first, ids.group), 0);
      why = pkunzip + " is owned by uid " + std::to_string(ids.first);
      break;
    case Plant::WritableByTheGroup:
      plant(pkunzip);
      ASSERT_EQ(::chown(pkunzip.c_str(), 0, ids.group), 0);
      ASSERT_EQ(::chmod(pkunzip.c_str(), 0775), 0);
      why = pkunzip + byTheGroup();
      break;
    case Plant::LinkedIntoTheGroupsFolder:
      plant(lab() + "/pkunzip.exe");
      ASSERT_EQ(::symlink("../lab/pkunzip.exe", pkunzip.c_str()), 0);
      why = lab() + byTheGroup();
      break;
  }
  expectRefused(unzipAs(ids.second, ids.group), refusal(pkunzip, why));
}

INSTANTIATE_TEST_SUITE_P(Tools, PlantedTool,
                         ::testing::Values(PlantedCase{"OwnedByAMember", Plant::OwnedByAMember},
                                           PlantedCase{"WritableByTheGroup", Plant::WritableByTheGroup},
                                           PlantedCase{"LinkedIntoTheGroupsFolder", Plant::LinkedIntoTheGroupsFolder}),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

// In a folder with the sticky bit only a name's owner may rename it: such a
// folder on the way, writable by everyone as /tmp is, refuses nothing.
TEST_F(PlantedProgram, AStickyFolderOnTheWayRefusesNothing) {
  writeIni("sources=d:\\zips\r\ndests=d:\\class\r\n");
  ASSERT_EQ(::chmod(sb.root().c_str(), 01777), 0);
  const Outcome r = unzipAs(ids.second, ids.group);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Sandbox::readFile(d("class/readme.txt")), "hello class");
}

}  // namespace
