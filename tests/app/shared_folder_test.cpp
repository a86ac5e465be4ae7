// The README's shared folders, used by two users who are not this process:
// ids of no account, set in child processes, each with umask 022. The
// programs lie in a folder only root may change (root 0755); tavro.ini is a
// link from there into a folder the group shares (root:group 2775), as the
// package links /opt/tavro/bin to /var/lib/tavro. The first user saves the
// configuration; the second unzips with the real tavro and so rewrites the
// history in the same tavro.ini. And a program that a member could have
// replaced never runs. Needs root.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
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
#include "child_process.h"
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
// and home folders of its own; what it writes goes to the outcome. A passwd
// file given stands for /etc/passwd there (in a mount namespace of its own).
Outcome runAs(uid_t uid, gid_t gid, const std::string& home, const std::function<int()>& body,
              const std::string& passwd = {}) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (!passwd.empty() && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                            ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0))
      _exit(121);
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
    if (!tavro_test::onPath("zip")) GTEST_SKIP() << "Info-ZIP zip is missing";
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
  Outcome unzipAs(uid_t uid, gid_t gid, const std::string& passwd = {}) {
    const std::string exe = sb.prog() + "/tavro";
    return runAs(
        uid, gid, homeOf(uid),
        [&] {
          ::unsetenv("DISPLAY");
          ::unsetenv("WAYLAND_DISPLAY");
          ::execl(exe.c_str(), exe.c_str(), "--unzip", "course1", static_cast<char*>(nullptr));
          return 127;
        },
        passwd);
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
  // The report, with the host path and the group the user is not in, and
  // the summary: nothing changed. The path is where the link leads, as the
  // host names it.
  const std::string lab = fs::canonical(this->lab()).string();
  EXPECT_EQ(r.output, "Unable to write to " + settings::ProgramFolder() + "tavro.ini (" + lab + "/tavro.ini; " + lab +
                          " is writable by the group gid " + std::to_string(ids.group) +
                          ", which you are not in).\nSummary: 0 written, 0 kept, 0 removed\n");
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


// A member makes the group's tavro.ini a link to a settings file the other
// member keeps at home: the other's unzip must neither read nor rewrite it.
TEST_F(SharedFolder, AMembersLinkNeverHasTheOthersFileRewritten) {
  const std::string theirs = homeOf(ids.second) + "/own.ini";
  const std::string before = "[Lindqor - 1997]\r\nsources=d:\\zips\r\ndests=d:\\class\r\n";
  Sandbox::writeFile(theirs, before);
  ASSERT_EQ(::chown(theirs.c_str(), ids.second, ids.group), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
  const std::string flipped = lab() + "/tavro.ini";
  const Outcome linked = runAs(ids.first, ids.group, homeOf(ids.first), [&] {
    return ::unlink(flipped.c_str()) == 0 && ::symlink(theirs.c_str(), flipped.c_str()) == 0 ? 0 : 1;
  });
  ASSERT_EQ(linked.status, 0) << linked.output;

  const Outcome r = unzipAs(ids.second, ids.group);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(Sandbox::readFile(theirs), before);
  EXPECT_TRUE(fs::is_symlink(flipped));
  EXPECT_FALSE(Sandbox::exists(d("class/readme.txt")));
}

// The package's layout: tavro.ini in a folder only root may change is a
// link, by its full path as /opt/tavro/bin's, into the group's folder, and
// every member's write goes through it.
TEST_F(SharedFolder, ALinkOnlyRootMayChangeLeadsIntoTheGroupsFolder) {
  const std::string shared = lab();
  writeIni("sources=d:\\zips\r\ndests=d:\\class\r\n");
  ASSERT_EQ(::unlink(sb.iniPath().c_str()), 0);
  fs::create_symlink(shared + "/tavro.ini", sb.iniPath());

  const Outcome r = unzipAs(ids.second, ids.group);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Sandbox::readFile(d("class/readme.txt")), "hello class");
  EXPECT_TRUE(fs::is_symlink(sb.iniPath()));
  EXPECT_NE(Sandbox::readFile(shared + "/tavro.ini").find("thefile=d:\\zips\\course1.zip"), std::string::npos);
  EXPECT_EQ(modeAndGroup(shared + "/tavro.ini"), "0664 " + std::to_string(ids.group));
}

// Settings that one member writes name folders of the other member's: where
// the other's run may remove and unzip. The running member's home lies on
// no drive but z:; d:\homes\vic is a third account's, which a passwd file of
// the run names.
struct Reach {
  const char* name;
  const char* dests;    // "d:..." on the sandbox's drive d:, "home/..." in the running member's home
  const char* deletes;  // the same; empty: none
  bool sharedIni;       // the group may write tavro.ini
  int status;
  const char* says;     // part of the report on standard error; empty: none
  bool removed, unzipped;
  const char* leadsTo;  // dests is a link to this folder; empty: a folder
};

void PrintTo(const Reach& c, std::ostream* os) { *os << c.name; }

class SharedReach : public SharedFolder, public ::testing::WithParamInterface<Reach> {
 protected:
  // The host path of a folder of the case.
  std::string host(const std::string& folder) const {
    if (folder.rfind("d:", 0) == 0) return d(folder.substr(2));
    return homeOf(ids.second) + folder.substr(std::string("home").size());
  }
};

TEST_P(SharedReach, OnlyTheUsersOwnDrivesOutsideOthersHomes) {
  const Reach& c = GetParam();
  const std::string dests = host(c.dests);
  const std::string work = c.deletes[0] ? host(c.deletes) : "";
  const std::string theirs = d("homes/vic");
  // Every folder of the case is the running member's to change.
  const std::string target = c.leadsTo[0] ? host(c.leadsTo) : dests;
  for (const std::string& folder : {d("homes"), theirs, target, work}) {
    if (folder.empty()) continue;
    Sandbox::makeDirs(folder);
    ASSERT_EQ(::chown(folder.c_str(), ids.second, ids.group), 0);
  }
  if (c.leadsTo[0]) fs::create_symlink(target, dests);
  if (!work.empty()) {
    Sandbox::writeFile(work + "/keep.txt", "theirs");
    ASSERT_EQ(::chown((work + "/keep.txt").c_str(), ids.second, ids.group), 0);
  }
  writeIni("sources=d:\\zips\r\ndests=" + dos::toDos(dests) + "\r\ndeletes=" + (work.empty() ? "" : dos::toDos(work)) +
           "\r\n");
  if (c.sharedIni) {
    ASSERT_EQ(::chown(sb.iniPath().c_str(), ids.first, ids.group), 0);
    ASSERT_EQ(::chmod(sb.iniPath().c_str(), 0664), 0);
  } else {
    // Only the member who runs may change it: a file of their own in place
    // of the link into the group's folder.
    const std::string text = iniText();
    ASSERT_EQ(::unlink(sb.iniPath().c_str()), 0);
    Sandbox::writeFile(sb.iniPath(), text);
    ASSERT_EQ(::chown(sb.prog().c_str(), ids.second, ids.group), 0);
    ASSERT_EQ(::chmod(sb.prog().c_str(), 0755), 0);
    ASSERT_EQ(::chown(sb.iniPath().c_str(), ids.second, ids.group), 0);
    ASSERT_EQ(::chmod(sb.iniPath().c_str(), 0644), 0);
  }
  const std::string passwd = sb.root() + "/passwd";
  Sandbox::writeFile(passwd, Sandbox::readFile("/etc/passwd") + "vic:x:" + std::to_string(ids.outsider) + ":" +
                                 std::to_string(ids.outsiderGroup) + "::" + theirs + ":/bin/sh\n");
  ASSERT_EQ(::chmod(passwd.c_str(), 0644), 0);

  const Outcome r = unzipAs(ids.second, ids.group, passwd);
  EXPECT_EQ(r.status, c.status) << r.output;
  if (c.says[0]) {
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  if (!work.empty()) {
    EXPECT_EQ(Sandbox::exists(work + "/keep.txt"), !c.removed) << r.output;
  }
  EXPECT_EQ(Sandbox::exists(dests + "/readme.txt"), c.unzipped) << r.output;
}

constexpr const char* kBadDest = "Destination Location is currently invalid - Aborting: others may write ";
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedReach,
    ::testing::Values(
        Reach{"DestinationOnlyOnZ", "home/class", "", true, 1, kBadDest, false, false, ""},
        Reach{"ALinkOnADriveLeadingOffIt", "d:out", "", true, 1, kBadDest, false, false, "home/class"},
        // The destination is checked as the command line would name it.
        Reach{"ALinkToAFolderNamedWithAQuote", "d:quoted", "", true, 1,
              "A path holding a double quote cannot be handed to PKUNZIP", false, false, "d:a\"b"},
        Reach{"DeleteFirstOnlyOnZ", "d:class", "home/work", true, 3,
              "I cannot delete a system folder: others may write ", false, true, ""},
        Reach{"DestinationInAnotherUsersHome", "d:homes/vic/class", "", true, 1, " lies in the home folder of vic",
              false, false, ""},
        Reach{"PrivateSettingsReachAnywhere", "home/class", "home/work", false, 0, "", true, true, ""},
        Reach{"OwnDrivesStillServe", "d:mine", "d:mine", true, 0, "", true, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
