/*
 * Runs jobs::deltree on real trees in a sandbox and checks three things: what is gone, what
 * survives outside the tree, and which texts and current folder the run leaves. Trees are built
 * through host paths and removed through DOS paths. Hooks change the tree between the checks and
 * the removal, or while the walk runs, to show that swapped or moved folders don't lead it
 * outside. Hooks and the walker count are state shared by the whole process, so the fixture resets
 * them after a test. Other cases limit descriptors, stack size or permissions, or pass a rule for
 * entries that must stay.
 */
#include "jobs/deltree.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "immutable.h"
#include "platform/dos/dos.h"
#include "platform/dos/treewalk.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using jobs_test::setImmutable;
using tavro_test::Sandbox;

namespace {

// Collects the reports in order instead of showing them, so a test can compare both their texts
// and their number. An empty list means that deltree had nothing to complain about.
struct Recorder : catalogue::Reporter {
  std::vector<std::string> texts;
  void report(const std::string& text) override { texts.push_back(text); }
};

// Sets the attribute on the entry itself, not on a link's target, and replaces an earlier value.
// The result is ignored on purpose.
void setDosAttr(const std::string& path, const char* value) {
  // Where user attributes are missing the entry simply stays plain.
  (void)lsetxattr(path.c_str(), "user.DOSATTRIB", value, std::strlen(value), 0);
}

class DeltreeTest : public ::testing::Test {
 protected:
  // Hooks go first, because they capture locals of a test that has already returned. Immutable
  // flags and mounts must go before the sandbox member is destroyed: an immutable file can't be
  // deleted, and a bind mount still in place would show another folder's contents inside the tree.
  // MNT_DETACH takes a mount away even while something still uses it.
  void TearDown() override {
    jobs::setDeltreeRaceHook(nullptr);
    dos::setTreeWalkHook(nullptr);
    dos::setTreeWalkThreadsForTesting(0, 0);
    for (auto& p : immutable_) setImmutable(p, false);
    for (auto& p : mounted_) umount2(p.c_str(), MNT_DETACH);
  }
  std::string d(const std::string& rel) const { return sb_.drivePath('d') + "/" + rel; }
  std::string c(const std::string& rel) const { return sb_.drivePath('c') + "/" + rel; }
  // A host path written as a path on z:, which is "/".
  static std::string onZ(const std::string& host) {
    // "/tmp/x" becomes "z:\tmp\x".
    std::string dos = "z:" + host;
    for (char& ch : dos)
      if (ch == '/') ch = '\\';
    return dos;
  }
  // Mounts from over onto, making the mount point first. Only a mount that succeeded is remembered
  // for TearDown; false lets the caller skip the test, as mounting needs privileges.
  bool bindMount(const std::string& from, const std::string& onto) {
    Sandbox::makeDirs(onto);
    if (mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounted_.push_back(onto);
    return true;
  }
  // As with mounts, the path is remembered only when the flag was really set, so TearDown undoes
  // just what was done.
  bool makeImmutable(const std::string& path) {
    if (!setImmutable(path, true)) return false;
    immutable_.push_back(path);
    return true;
  }

  Sandbox sb_;
  Recorder rec_;
  std::vector<std::string> immutable_;
  std::vector<std::string> mounted_;
};

// ------------------------------------------------------------ complete removals

struct TreeCase {
  const char* name;
  // Fills the tree. It gets the host path of the top folder, which already exists by then, so a
  // builder that does nothing stands for an empty folder.
  std::function<void(const std::string& top)> build;
};

// How many walkers share the tree: the usual choice (one for trees this
// small) or four, asked to help from the first entry on.
enum class Walkers { Usual, Four };

// Zero hands the choice of thread count back to the walk, the same value TearDown uses to reset
// it.
void useWalkers(Walkers w) {
  dos::setTreeWalkThreadsForTesting(w == Walkers::Four ? 4 : 0, 0);
}

void PrintTo(const std::tuple<TreeCase, Walkers>& c, std::ostream* os) {
  *os << std::get<0>(c).name << (std::get<1>(c) == Walkers::Four ? " on four walkers" : "");
}

class DeltreeRemoves : public DeltreeTest,
                       public ::testing::WithParamInterface<std::tuple<TreeCase, Walkers>> {};

// Runs once for each pairing of tree and walker count. The DOS path is lower case while the
// folders are upper case, so the name lookup must ignore case. The run starts on c:, so ending in
// D:\WORK shows that deltree itself changed both drive and folder.
TEST_P(DeltreeRemoves, TopGoesAndItsParentIsCurrent) {
  const std::string top = d("WORK/OLD");
  Sandbox::makeDirs(top);
  // A neighbour of the top folder, which shows that the removal stops at the folder it was given.
  Sandbox::writeFile(d("WORK/keep.txt"), "stays");
  std::get<0>(GetParam()).build(top);
  useWalkers(std::get<1>(GetParam()));
  ASSERT_TRUE(dos::ChDir("c:\\"));

  jobs::deltree("d:\\work\\old", rec_);

  EXPECT_FALSE(Sandbox::exists(top));
  EXPECT_TRUE(Sandbox::exists(d("WORK/keep.txt")));
  EXPECT_TRUE(rec_.texts.empty());
  EXPECT_EQ(dos::currentDrive(), 'd');
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\WORK");
}

// Eleven trees times two walker choices make 22 cases for each TEST_P of this suite, including the
// descriptor test defined further down.
INSTANTIATE_TEST_SUITE_P(
    Trees, DeltreeRemoves,
    ::testing::Combine(::testing::Values(
        TreeCase{"Empty", [](const std::string&) {}},
        TreeCase{"PlainFiles",
                 [](const std::string& t) {
                   Sandbox::writeFile(t + "/a.txt", "a");
                   Sandbox::writeFile(t + "/B.DAT", "b");
                 }},
        TreeCase{"ReadOnlyFiles",
                 [](const std::string& t) {
                   Sandbox::writeFile(t + "/ro.txt", "r");
                   chmod((t + "/ro.txt").c_str(), 0444);
                   Sandbox::writeFile(t + "/sub/ro2.txt", "r");
                   chmod((t + "/sub/ro2.txt").c_str(), 0400);
                 }},
        TreeCase{"ReadOnlyFolders",
                 [](const std::string& t) {
                   Sandbox::writeFile(t + "/ro/inside.txt", "x");
                   Sandbox::writeFile(t + "/ro/deeper/more.txt", "x");
                   // The files are written before the modes change, since a folder without write
                   // permission takes no new entries from an ordinary user. Deleting a file needs
                   // write permission on its folder, not on the file, so these modes are what
                   // stands in the way.
                   chmod((t + "/ro/deeper").c_str(), 0555);
                   chmod((t + "/ro").c_str(), 0555);
                   chmod(t.c_str(), 0555);
                 }},
        TreeCase{"FolderWithoutAnyPermission",
                 [](const std::string& t) {
                   Sandbox::writeFile(t + "/locked/secret.txt", "x");
                   chmod((t + "/locked").c_str(), 0000);
                 }},
        TreeCase{"HiddenDotNames",
                 [](const std::string& t) {
                   Sandbox::writeFile(t + "/.hidden", "h");
                   Sandbox::writeFile(t + "/.dotdir/.inner", "h");
                   Sandbox::makeDirs(t + "/.empty");
                 }},
        TreeCase{"HiddenAndSystemAttributes",
                 [](const std::string& t) {
                   Sandbox::writeFile(t + "/sys.bin", "s");
                   setDosAttr(t + "/sys.bin", "0x07");
                   Sandbox::writeFile(t + "/hs/file", "s");
                   setDosAttr(t + "/hs", "0x16");
                   chmod((t + "/sys.bin").c_str(), 0444);
                 }},
        TreeCase{"NestedEmptyFolders", [](const std::string& t) { Sandbox::makeDirs(t + "/X/Y/Z"); }},
        TreeCase{"WideAndDeep",
                 [](const std::string& t) {
                   // Each of six levels gets three files and three side folders with an empty
                   // folder inside, then the next level hangs below "down". The walk must
                   // therefore finish siblings on the way back up as well as on the way down.
                   std::string level = t;
                   for (int depth = 0; depth < 6; ++depth) {
                     for (int i = 0; i < 3; ++i) {
                       Sandbox::writeFile(level + "/f" + std::to_string(i), "x");
                       Sandbox::makeDirs(level + "/side" + std::to_string(i) + "/empty");
                     }
                     level += "/down";
                   }
                   // The loop has only named the sixth "down"; this creates it, so the chain ends
                   // in an empty folder.
                   Sandbox::makeDirs(level);
                 }},
        TreeCase{"DanglingLink",
                 [](const std::string& t) {
                   // The target doesn't exist, so code that looked through the link would take the
                   // entry for missing and leave it, and the folder could then not be removed.
                   fs::create_symlink(t + "/no-such-target", t + "/dangling");
                 }},
        TreeCase{"ManyFoldersWithFiles",
                 [](const std::string& t) {
                   // 40 folders of 5 files each, 200 files in all, give several walkers something
                   // to share.
                   for (int i = 0; i < 40; ++i)
                     for (int j = 0; j < 5; ++j)
                       Sandbox::writeFile(t + "/f" + std::to_string(i) + "/sub/x" + std::to_string(j), "x");
                 }}),
                       ::testing::Values(Walkers::Usual, Walkers::Four)),
    [](const auto& info) {
      // Joined with an underscore, as in "Empty_FourWalkers", because gtest takes only letters,
      // digits and underscores in a test name.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Walkers::Four ? "_FourWalkers" : "_UsualWalkers");
    });

// Permissions stop only a user that is not root: run the removal as nobody.
TEST_F(DeltreeTest, ReadOnlyFoldersGoForAnOrdinaryUserToo) {
  // Root ignores permission bits, so the parametrised cases prove little about them when run as
  // root. Only root can switch to another user, though, hence the skip for others.
  if (getuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const std::string top = d("WORK/OLD");
  Sandbox::writeFile(top + "/ro/inside.txt", "x");
  Sandbox::writeFile(top + "/ro/deeper/more.txt", "x");
  Sandbox::writeFile(top + "/locked/secret.txt", "x");
  Sandbox::writeFile(top + "/rofile.txt", "x");
  for (auto it = fs::recursive_directory_iterator(d("WORK")); it != fs::recursive_directory_iterator(); ++it)
    ASSERT_EQ(lchown(it->path().c_str(), 65534, 65534), 0);
  // WORK changes owner as well: removing OLD means writing to the folder that holds it.
  ASSERT_EQ(lchown(d("WORK").c_str(), 65534, 65534), 0);
  chmod((top + "/rofile.txt").c_str(), 0444);
  chmod((top + "/ro/deeper").c_str(), 0555);
  chmod((top + "/ro").c_str(), 0555);
  chmod((top + "/locked").c_str(), 0000);
  chmod(top.c_str(), 0555);
  // The sandbox root must be searchable by others, or the child couldn't even reach the tree.
  chmod(sb_.root().c_str(), 0755);

  // Giving up root can't be undone, so it happens in a child process and the test itself stays
  // root.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group must change first, as after setuid the process no longer has the right to do it.
    // Status 3 tells this failure apart from status 1, which means that deltree reported
    // something.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    Recorder rec;
    jobs::deltree("d:\\work\\old", rec, "");
    // The child has its own copy of memory, so the exit status carries the outcome to the parent.
    // _exit also skips destructors and exit handlers, leaving the sandbox and the test framework
    // to the parent.
    _exit(rec.texts.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(Sandbox::exists(top));
  EXPECT_TRUE(Sandbox::exists(d("WORK")));
}

TEST_F(DeltreeTest, SecondRunOnTheSamePathDoesNothing) {
  Sandbox::writeFile(d("WORK/OLD/a.txt"), "a");
  jobs::deltree("d:\\work\\old", rec_);
  ASSERT_FALSE(Sandbox::exists(d("WORK/OLD")));
  ASSERT_TRUE(dos::ChDir("c:\\"));

  jobs::deltree("d:\\work\\old", rec_);

  EXPECT_TRUE(rec_.texts.empty());
  EXPECT_TRUE(Sandbox::exists(d("WORK")));
  EXPECT_EQ(dos::GetDriveDir('c'), "C:\\");
}

// All four spellings mean D:\WORK\OLD. "d:old" is given while c: is current and must start from
// the folder d: remembers, D:\WORK. The decoy in D:\OLD would go instead if a relative path were
// resolved from the root of the drive.
TEST_F(DeltreeTest, RelativePathsMeanWhatTheyMeantBeforeTheRemoval) {
  struct {
    const char* path;
    char currentBefore;
  } cases[] = {{"old", 'd'}, {"d:old", 'c'}, {"..\\work\\old", 'd'}, {"\\WORK\\OLD", 'd'}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    Sandbox::writeFile(d("WORK/OLD/file.txt"), "x");
    Sandbox::writeFile(d("OLD/decoy.txt"), "not this one");
    ASSERT_TRUE(dos::ChDir("d:\\work"));
    // Each drive keeps its own current folder, so leaving for c: doesn't disturb D:\WORK.
    if (tc.currentBefore == 'c') {
      ASSERT_TRUE(dos::ChDir("c:\\"));
    }

    jobs::deltree(tc.path, rec_);

    EXPECT_TRUE(rec_.texts.empty());
    EXPECT_FALSE(Sandbox::exists(d("WORK/OLD")));
    EXPECT_TRUE(Sandbox::exists(d("OLD/decoy.txt")));
    EXPECT_EQ(dos::GetCurrentDir(), "D:\\WORK");
  }
}

// ------------------------------------------------------------ nothing to do

TEST_F(DeltreeTest, EmptyPathChangesNothingAtAll) {
  Sandbox::makeDirs(c("here"));
  Sandbox::makeDirs(d("there"));
  ASSERT_TRUE(dos::ChDir("d:\\there"));
  ASSERT_TRUE(dos::ChDir("c:\\here"));

  jobs::deltree("", rec_);

  EXPECT_TRUE(rec_.texts.empty());
  EXPECT_EQ(dos::currentDrive(), 'c');
  EXPECT_EQ(dos::GetCurrentDir(), "C:\\here");
  EXPECT_EQ(dos::GetDriveDir('d'), "D:\\there");
  EXPECT_TRUE(Sandbox::exists(c("here")));
}

// Unlike the empty path, a path that isn't there still makes its drive current, but the folder
// remembered for that drive stays as it was, and nothing is reported.
TEST_F(DeltreeTest, MissingPathRemovesNothingButItsDriveBecomesCurrent) {
  Sandbox::makeDirs(c("here"));
  Sandbox::makeDirs(d("there"));
  Sandbox::writeFile(d("there/file.txt"), "x");
  ASSERT_TRUE(dos::ChDir("d:\\there"));
  ASSERT_TRUE(dos::ChDir("c:\\here"));

  jobs::deltree("d:\\there\\missing", rec_);

  EXPECT_TRUE(rec_.texts.empty());
  EXPECT_EQ(dos::currentDrive(), 'd');
  EXPECT_EQ(dos::GetDriveDir('d'), "D:\\there");
  EXPECT_EQ(dos::GetDriveDir('c'), "C:\\here");
  EXPECT_TRUE(Sandbox::exists(d("there/file.txt")));
}

TEST_F(DeltreeTest, DriveRootsAreRefusedAndStayCurrent) {
  for (const char* root : {"d:\\", "D:\\", "d:"}) {
    SCOPED_TRACE(root);
    rec_.texts.clear();
    Sandbox::writeFile(d("top.txt"), "x");
    Sandbox::writeFile(d("sub/inner.txt"), "x");
    ASSERT_TRUE(dos::ChDir("c:\\"));

    jobs::deltree(root, rec_);

    EXPECT_EQ(rec_.texts, std::vector<std::string>{"I cannot delete a root directory."});
    EXPECT_TRUE(Sandbox::exists(d("top.txt")));
    EXPECT_TRUE(Sandbox::exists(d("sub/inner.txt")));
    EXPECT_EQ(dos::GetCurrentDir(), "D:\\");
  }
}

// ------------------------------------------------------------ what cannot go

TEST_F(DeltreeTest, AnImmutableFileIsLeftTheRestRemovedAndOneReportMade) {
  const std::string top = d("WORK/OLD");
  Sandbox::writeFile(top + "/a.txt", "a");
  Sandbox::writeFile(top + "/deep/stuck.txt", "s");
  Sandbox::writeFile(top + "/deep/loose.txt", "l");
  Sandbox::writeFile(top + "/other/b.txt", "b");
  Sandbox::writeFile(top + "/stuck2.txt", "s");
  if (!makeImmutable(top + "/deep/stuck.txt") || !makeImmutable(top + "/stuck2.txt"))
    GTEST_SKIP() << "this file system has no immutable flag";

  jobs::deltree("d:\\work\\old", rec_);

  EXPECT_EQ(rec_.texts, std::vector<std::string>{"Some files in d:\\work\\old could not be deleted"});
  EXPECT_TRUE(Sandbox::exists(top + "/deep/stuck.txt"));
  EXPECT_TRUE(Sandbox::exists(top + "/stuck2.txt"));
  EXPECT_FALSE(Sandbox::exists(top + "/deep/loose.txt"));
  EXPECT_FALSE(Sandbox::exists(top + "/a.txt"));
  EXPECT_FALSE(Sandbox::exists(top + "/other"));
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\WORK");
}

// An immutable folder lets no entry in it be removed, so the ordinary file inside survives too.
// Only the number of reports is checked here, not the text.
TEST_F(DeltreeTest, AnImmutableFolderEndsTheRunWithAReport) {
  const std::string top = d("WORK/OLD");
  Sandbox::writeFile(top + "/frozen/inside.txt", "x");
  Sandbox::writeFile(top + "/free.txt", "x");
  if (!makeImmutable(top + "/frozen")) GTEST_SKIP() << "this file system has no immutable flag";

  jobs::deltree("d:\\work\\old", rec_);

  EXPECT_EQ(rec_.texts.size(), 1u);
  EXPECT_TRUE(Sandbox::exists(top + "/frozen/inside.txt"));
  EXPECT_FALSE(Sandbox::exists(top + "/free.txt"));
}

TEST_F(DeltreeTest, AFolderMountedInsideTheTreeKeepsItsContents) {
  const std::string top = d("WORK/OLD");
  Sandbox::writeFile(d("elsewhere/precious.txt"), "precious");
  Sandbox::writeFile(top + "/a.txt", "a");
  Sandbox::makeDirs(top + "/sub/mnt");
  if (mount(d("elsewhere").c_str(), (top + "/sub/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no bind mounts here";
  // Remembered so that TearDown unmounts it before the sandbox is destroyed.
  mounted_.push_back(top + "/sub/mnt");

  // The walk must not descend into the mount, where it would delete the contents of "elsewhere".
  // The mount point itself can't be removed while mounted, which accounts for the report.
  jobs::deltree("d:\\work\\old", rec_);

  EXPECT_EQ(rec_.texts, std::vector<std::string>{"Some files in d:\\work\\old could not be deleted"});
  EXPECT_EQ(Sandbox::readFile(d("elsewhere/precious.txt")), "precious");
  EXPECT_FALSE(Sandbox::exists(top + "/a.txt"));
}

// ------------------------------------------------------------ links

TEST_F(DeltreeTest, LinksInsideTheTreeGoAsLinksAndTheirTargetsStay) {
  const std::string top = d("WORK/OLD");
  Sandbox::writeFile(d("outside/keep.txt"), "precious");
  Sandbox::writeFile(d("outside/sub/more.txt"), "precious");
  Sandbox::makeDirs(top + "/nested");
  fs::create_directory_symlink(d("outside"), top + "/absolute");
  // A relative link starts from the folder that holds it: three steps up from WORK/OLD/nested is
  // the root of d:.
  fs::create_directory_symlink("../../../outside", top + "/nested/relative");
  fs::create_symlink(d("outside/keep.txt"), top + "/filelink");
  // Proves that the link really leads to the file. With a broken link the test would pass without
  // showing anything.
  ASSERT_TRUE(fs::exists(top + "/nested/relative/keep.txt"));

  jobs::deltree("d:\\work\\old", rec_);

  EXPECT_TRUE(rec_.texts.empty());
  EXPECT_FALSE(Sandbox::exists(top));
  EXPECT_EQ(Sandbox::readFile(d("outside/keep.txt")), "precious");
  EXPECT_EQ(Sandbox::readFile(d("outside/sub/more.txt")), "precious");
}

// The name is removed as a link and what it leads to stays whole, without a report. This differs
// from the links to protected folders further down, which are refused and left in place.
TEST_F(DeltreeTest, ATopThatIsALinkLosesOnlyTheLink) {
  Sandbox::writeFile(d("real/keep.txt"), "precious");
  Sandbox::makeDirs(d("WORK"));
  fs::create_directory_symlink(d("real"), d("WORK/OLD"));

  jobs::deltree("d:\\work\\old", rec_);

  EXPECT_FALSE(Sandbox::exists(d("WORK/OLD")));
  EXPECT_EQ(Sandbox::readFile(d("real/keep.txt")), "precious");
  EXPECT_TRUE(rec_.texts.empty());
}

// ------------------------------------------------------------ system folders

TEST_F(DeltreeTest, SystemFoldersAreRefusedWithoutTouchingAnything) {
  fs::create_directory_symlink("/usr", d("usrlink"));
  fs::create_directory_symlink("/etc", d("etclink"));
  struct {
    const char* path;
  } cases[] = {
      {"z:\\etc\\tavro-test-nonexistent-child"},
      {"/etc/tavro-test-nonexistent-child"},
      {"z:\\usr"},
      {"d:\\usrlink"},
      {"d:\\usrlink\\share\\tavro-test-nonexistent-child"},
      {"d:\\etclink"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    rec_.texts.clear();
    ASSERT_TRUE(dos::ChDir("c:\\"));

    jobs::deltree(tc.path, rec_);

    EXPECT_EQ(rec_.texts, std::vector<std::string>{"I cannot delete a system folder"});
    EXPECT_EQ(dos::GetCurrentDir(), "C:\\");
  }
  EXPECT_TRUE(fs::is_symlink(d("usrlink")));
  EXPECT_TRUE(fs::is_symlink(d("etclink")));
  EXPECT_TRUE(fs::exists("/usr/share"));
}

// The third argument names the home folder for the call. Both its own path and a link to it are
// refused, while a folder below it is removed in the ordinary way.
TEST_F(DeltreeTest, TheHomeFolderItselfIsRefusedButNotWhatLiesBelowIt) {
  const std::string home = d("home/op");
  Sandbox::writeFile(home + "/.profile", "p");
  Sandbox::writeFile(home + "/junk/old.txt", "j");
  fs::create_directory_symlink(home, d("homelink"));

  jobs::deltree("d:\\home\\op", rec_, home);
  jobs::deltree("d:\\homelink", rec_, home);
  EXPECT_EQ(rec_.texts, (std::vector<std::string>{"I cannot delete a system folder",
                                                   "I cannot delete a system folder"}));
  EXPECT_TRUE(Sandbox::exists(home + "/.profile"));

  rec_.texts.clear();
  jobs::deltree("d:\\home\\op\\junk", rec_, home);
  EXPECT_TRUE(rec_.texts.empty());
  EXPECT_FALSE(Sandbox::exists(home + "/junk"));
  EXPECT_TRUE(Sandbox::exists(home + "/.profile"));
}

// ------------------------------------------------------------ the tree changing meanwhile

struct SwapCase {
  const char* name;
  // Makes race/r lead to the home folder's parent after the checks; gives
  // where the home folder is then.
  std::function<std::string(const std::string& race, const std::string& homeParent)> swap;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class DeltreeRace : public DeltreeTest, public ::testing::WithParamInterface<SwapCase> {};

// The hook runs after deltree has checked the path and before it removes anything. By then
// race/r/op names the home folder, while the folder that was checked sits in race/r.old/op.
// Neither may lose a file, and the run ends with one report.
TEST_P(DeltreeRace, AFolderSwappedAfterTheChecksIsNotFollowedIntoTheHomeFolder) {
  const std::string home = d("home/op");
  Sandbox::writeFile(home + "/.profile", "p");
  Sandbox::writeFile(home + "/mail/inbox", "m");
  Sandbox::writeFile(d("race/r/op/junk.txt"), "j");
  const std::string race = d("race");
  std::string homeNow;
  // The swap returns the folder that now holds "op", so the checks below can find the home folder
  // wherever it went.
  jobs::setDeltreeRaceHook([&] { homeNow = GetParam().swap(race, d("home")) + "/op"; });

  jobs::deltree("d:\\race\\r\\op", rec_, home);

  EXPECT_EQ(rec_.texts, std::vector<std::string>{"Some files in d:\\race\\r\\op could not be deleted"});
  EXPECT_EQ(Sandbox::readFile(homeNow + "/.profile"), "p");
  EXPECT_EQ(Sandbox::readFile(homeNow + "/mail/inbox"), "m");
  // What was checked is left too: the tree changed, so nothing goes.
  EXPECT_TRUE(Sandbox::exists(race + "/r.old/op/junk.txt"));
}

// The first swap puts a link on the path, which refusing links would catch. The second puts a real
// folder there, so only a check that the folder is still the same one can notice it.
INSTANTIATE_TEST_SUITE_P(
    Swaps, DeltreeRace,
    ::testing::Values(
        SwapCase{"ByALink",
                 [](const std::string& race, const std::string& homeParent) {
                   fs::rename(race + "/r", race + "/r.old");
                   fs::create_directory_symlink(homeParent, race + "/r");
                   return homeParent;
                 }},
        SwapCase{"ByMovingTheHomeFolderIn",
                 [](const std::string& race, const std::string& homeParent) {
                   fs::rename(race + "/r", race + "/r.old");
                   fs::rename(homeParent, race + "/r");
                   return race + "/r";
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the final name itself is swapped, not a folder above it. The link that took its place is
// removed, and the home folder it points to keeps its file.
TEST_F(DeltreeTest, TheLastNameSwappedForALinkLosesOnlyTheLink) {
  const std::string home = d("home/op");
  Sandbox::writeFile(home + "/.profile", "p");
  Sandbox::writeFile(d("WORK/OLD/junk.txt"), "j");
  jobs::setDeltreeRaceHook([&] {
    fs::rename(d("WORK/OLD"), d("WORK/OLD.moved"));
    fs::create_directory_symlink(home, d("WORK/OLD"));
  });

  jobs::deltree("d:\\work\\old", rec_, home);

  EXPECT_FALSE(fs::is_symlink(d("WORK/OLD")));
  EXPECT_EQ(Sandbox::readFile(home + "/.profile"), "p");
}

// ------------------------------------------------------------ other ways to the same folder

TEST_F(DeltreeTest, AFolderHoldingTheHomeFolderIsRefused) {
  const std::string home = d("people/staff/op");
  Sandbox::writeFile(home + "/.profile", "p");
  fs::create_directory_symlink(d("people"), d("peoplelink"));
  for (const std::string& path : {std::string("d:\\people\\staff"), std::string("d:\\people"),
                                  std::string("d:\\peoplelink"), d("people")}) {
    SCOPED_TRACE(path);
    rec_.texts.clear();

    jobs::deltree(path, rec_, home);

    EXPECT_EQ(rec_.texts, std::vector<std::string>{"I cannot delete a system folder"});
    EXPECT_EQ(Sandbox::readFile(home + "/.profile"), "p");
  }
  // A sibling of the home folder is no business of it.
  Sandbox::writeFile(d("people/staff/other/x.txt"), "x");
  rec_.texts.clear();
  jobs::deltree("d:\\people\\staff\\other", rec_, home);
  EXPECT_TRUE(rec_.texts.empty());
  EXPECT_FALSE(Sandbox::exists(d("people/staff/other")));
}

// Drive e: is mapped to a folder inside d:, so D:\WORK\E is a root under another name. D:\WORK and
// the sandbox root count too, as they contain drive folders. The d: link to c: is refused and left
// in place instead of being removed as a link.
TEST_F(DeltreeTest, ADriveFolderReachedThroughAnotherLetterIsARoot) {
  sb_.setDrive('e', d("WORK/E"));
  dos::reloadConfig();
  Sandbox::writeFile(c("keep.txt"), "c");
  Sandbox::writeFile(d("WORK/E/keep.txt"), "e");
  Sandbox::writeFile(d("WORK/other.txt"), "o");
  fs::create_directory_symlink(sb_.drivePath('c'), d("clink"));
  for (const std::string& path : {onZ(sb_.drivePath('c')), sb_.drivePath('c'), std::string("d:\\clink"),
                                  std::string("d:\\work\\e"), std::string("d:\\work"), onZ(sb_.root())}) {
    SCOPED_TRACE(path);
    rec_.texts.clear();

    jobs::deltree(path, rec_, "");

    EXPECT_EQ(rec_.texts, std::vector<std::string>{"I cannot delete a root directory."});
    EXPECT_EQ(Sandbox::readFile(c("keep.txt")), "c");
    EXPECT_EQ(Sandbox::readFile(d("WORK/E/keep.txt")), "e");
    EXPECT_EQ(Sandbox::readFile(d("WORK/other.txt")), "o");
  }
  EXPECT_TRUE(fs::is_symlink(d("clink")));
}

// A bind mount has a path of its own that resolves to itself, so comparing resolved paths would
// miss it. It still has the device and inode numbers of the original folder, and the refusal
// depends on which folder that is.
TEST_F(DeltreeTest, ABindMountOfAProtectedFolderIsRefusedAsThatFolder) {
  const std::string home = d("home/op");
  Sandbox::writeFile(home + "/.profile", "p");
  Sandbox::writeFile(c("keep.txt"), "c");
  if (!bindMount(home, d("homeview")) || !bindMount(sb_.drivePath('c'), d("cview")))
    GTEST_SKIP() << "no bind mounts here";
  struct {
    const char* path;
    const char* refusal;
  } cases[] = {
      {"d:\\homeview", "I cannot delete a system folder"},
      {"d:\\cview", "I cannot delete a root directory."},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    rec_.texts.clear();

    jobs::deltree(tc.path, rec_, home);

    EXPECT_EQ(rec_.texts, std::vector<std::string>{tc.refusal});
  }
  EXPECT_EQ(Sandbox::readFile(home + "/.profile"), "p");
  EXPECT_EQ(Sandbox::readFile(c("keep.txt")), "c");
}

// ------------------------------------------------------------ names that are not UTF-8

TEST_F(DeltreeTest, AFolderNamedInWindows1252GoesByItsShownName) {
  const std::string top = d("WORK/Alt\xE9");
  Sandbox::writeFile(top + "/\x80uro.txt", "x");
  Sandbox::writeFile(top + "/Sub\xFC/f.txt", "x");
  Sandbox::writeFile(d("WORK/keep.txt"), "stays");

  jobs::deltree("d:\\work\\alt\xC3\xA9", rec_, "");

  EXPECT_TRUE(rec_.texts.empty());
  EXPECT_FALSE(Sandbox::exists(top));
  EXPECT_TRUE(Sandbox::exists(d("WORK/keep.txt")));
  EXPECT_EQ(dos::GetCurrentDir(), "D:\\WORK");
}

// Both folders show as "alté", one stored in Windows-1252 and the other in UTF-8. As the path
// can't tell which is meant, neither is touched, and no report is made.
TEST_F(DeltreeTest, AShownNameThatTwoFoldersShareRemovesNothing) {
  Sandbox::writeFile(d("WORK/alt\xE9/a.txt"), "a");
  Sandbox::writeFile(d("WORK/alt\xC3\xA9/b.txt"), "b");

  jobs::deltree("d:\\work\\alt\xC3\xA9", rec_, "");

  EXPECT_TRUE(rec_.texts.empty());
  EXPECT_TRUE(Sandbox::exists(d("WORK/alt\xE9/a.txt")));
  EXPECT_TRUE(Sandbox::exists(d("WORK/alt\xC3\xA9/b.txt")));
}

// ------------------------------------------------------------ any depth

// A chain of folders named "d", depth levels below top, built through
// descriptors so no path ever grows with the depth.
void buildChain(const std::string& top, int depth, const std::string& bottomFile) {
  Sandbox::makeDirs(top);
  int fd = open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << "level " << i;
    int next = openat(fd, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The parent is closed as soon as its child is open, so at most two descriptors of the chain
    // are held however deep it gets.
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int file = openat(fd, bottomFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);
}

// The test's own clean-up of a chain that was left, one level at a time at
// a constant depth: d/d is lifted into top's place until one level is left
// (remove_all would hold a descriptor per level).
void removeChain(const std::string& top) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // For top/d/d/d, the first round moves d/d to up, removes the emptied d and renames up to d,
  // leaving top/d/d. The second round leaves top/d, and the third rename finds no d/d and ends the
  // loop.
  while (renameat(fd, "d/d", fd, "up") == 0) {
    if (unlinkat(fd, "d", AT_REMOVEDIR) != 0 || renameat(fd, "up", fd, "d") != 0) break;
  }
  int last = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Only the last level holds a file. On success the stream owns the descriptor, so closedir
  // closes it too.
  if (DIR* dir = last >= 0 ? fdopendir(last) : nullptr) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') unlinkat(dirfd(dir), e->d_name, 0);
    closedir(dir);
  }
  unlinkat(fd, "d", AT_REMOVEDIR);
  close(fd);
  rmdir(top.c_str());
}

// Lowers the soft open-file limit for one test.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// Counts the entries of /proc/self/fd. Opening that folder takes a descriptor of its own, which is
// subtracted at the end. Returns -1 if the folder can't be opened.
int openDescriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n - 1;  // the listing's own
}

// Runs fn on a thread with a stack of the given size, as a recursion per
// level would overflow it long before the bottom of a deep tree.
void onSmallStack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  // The lambda captures nothing, so it converts to the plain function pointer that pthread_create
  // needs, and fn travels as the argument. Passing its address works because the thread is joined
  // before this function returns.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A 256 KiB stack leaves under 3 bytes per level, and 1024 descriptors are about a hundredth of
// the levels, so neither recursion nor one open folder per level can pass. A full path would be
// some 200000 bytes long, far beyond what Linux accepts in one call.
TEST_F(DeltreeTest, AHundredThousandLevelsGoOnASmallStackWithinTheUsualOpenFileLimit) {
  const std::string top = d("WORK/DEEP");
  buildChain(top, 100000, "bottom.txt");
  Sandbox::writeFile(d("WORK/keep.txt"), "stays");
  OpenFileLimit limit(1024);
  ASSERT_TRUE(limit.ok());

  onSmallStack(256 * 1024, [&] { jobs::deltree("d:\\work\\deep", rec_, ""); });

  // The outcome is noted first, then a chain that is left gets removed before the fixture's own
  // clean-up meets it.
  const bool gone = !Sandbox::exists(top);
  if (!gone) removeChain(top);
  EXPECT_TRUE(gone);
  // The streamed text is evaluated only when the check fails, and then the list has at least one
  // entry, so front() is valid.
  EXPECT_TRUE(rec_.texts.empty()) << rec_.texts.front();
  EXPECT_TRUE(Sandbox::exists(d("WORK/keep.txt")));
}

// With only a handful of descriptors left the walk still reaches the bottom
// and comes back up, several times (side branches at each level).
TEST_F(DeltreeTest, AFewFreeDescriptorsAreEnoughForADeepTree) {
  const std::string top = d("WORK/DEEP");
  buildChain(top, 300, "bottom.txt");
  std::string level = top;
  for (int i = 0; i < 60; ++i) {
    level += "/d";
    Sandbox::writeFile(level + "/side/f.txt", "x");
    Sandbox::writeFile(level + "/g.txt", "x");
  }
  const int inUse = openDescriptors();
  ASSERT_GT(inUse, 0);
  {
    // The limit is set by what is open now plus six, far fewer than the 300 levels. The inner
    // block ends before the checks, so they run with the old limit.
    OpenFileLimit limit(static_cast<rlim_t>(inUse + 6));
    ASSERT_TRUE(limit.ok());

    jobs::deltree("d:\\work\\deep", rec_, "");
  }

  EXPECT_TRUE(rec_.texts.empty()) << rec_.texts.front();
  EXPECT_FALSE(Sandbox::exists(top));
}

// A folder far above the walk's deepest point is moved out of the tree
// while the walk is below it: the way back up then leads elsewhere, and
// nothing there is touched.
TEST_F(DeltreeTest, AFolderMovedOutOfTheTreeMidWalkSendsNothingOutside) {
  const std::string top = d("WORK/OLD");
  buildChain(top, 40, "bottom.txt");
  std::string ninth = top;
  for (int i = 0; i < 9; ++i) ninth += "/d";
  const std::string outside = d("outside");
  for (int i = 0; i < 50; ++i) {
    const std::string name = "/f" + std::to_string(i);
    Sandbox::writeFile(ninth + name, "ours");
    Sandbox::writeFile(outside + name, "precious");
  }
  dos::setTreeWalkHook([&](std::size_t depth) {
    if (depth == 40) fs::rename(ninth + "/d", outside + "/d");
  });

  jobs::deltree("d:\\work\\old", rec_, "");

  EXPECT_EQ(rec_.texts, std::vector<std::string>{"Some files in d:\\work\\old could not be deleted"});
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(Sandbox::readFile(outside + "/f" + std::to_string(i)), "precious") << i;
}

// While four walkers remove a wide tree, every folder they have not reached
// yet is swapped for a link to a folder outside: the links go as links and
// nothing outside is touched.
TEST_F(DeltreeTest, FoldersSwappedForLinksWhileSeveralWalkersRemoveSendNothingOutside) {
  const std::string top = d("WORK/OLD");
  const std::string outside = d("outside");
  for (int i = 0; i < 40; ++i) Sandbox::writeFile(outside + "/keep" + std::to_string(i), "precious");
  for (int i = 0; i < 48; ++i)
    for (int j = 0; j < 20; ++j)
      Sandbox::writeFile(top + "/t" + std::to_string(i) + "/sub/f" + std::to_string(j), "ours");
  dos::setTreeWalkThreadsForTesting(4, 0);
  std::mutex mutex;
  std::set<std::thread::id> walkers;
  int calls = 0;
  // Several walkers call the hook, so the mutex guards both the set and the counter. On the sixth
  // call only, the folders still present are renamed and replaced by links. A rename fails for a
  // folder that is already gone, and then no link is made for it.
  dos::setTreeWalkHook([&](std::size_t) {
    std::lock_guard lock(mutex);
    walkers.insert(std::this_thread::get_id());
    if (++calls != 6) return;
    for (int i = 0; i < 48; ++i) {
      const std::string t = top + "/t" + std::to_string(i);
      if (rename(t.c_str(), (t + ".old").c_str()) == 0) fs::create_directory_symlink(outside, t);
    }
  });

  jobs::deltree("d:\\work\\old", rec_, "");

  EXPECT_EQ(rec_.texts, std::vector<std::string>{"Some files in d:\\work\\old could not be deleted"});
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(Sandbox::readFile(outside + "/keep" + std::to_string(i)), "precious") << i;
  // Shows that at least two threads took part; with one walker the test would say nothing about
  // several.
  EXPECT_GE(walkers.size(), 2u);
}

// Whichever walker removes the top's last subfolder, the descriptors the
// walk opened are all closed again when it is through.
TEST_P(DeltreeRemoves, NoDescriptorIsLeftOpen) {
  const std::string top = d("WORK/OLD");
  Sandbox::makeDirs(top);
  std::get<0>(GetParam()).build(top);
  useWalkers(std::get<1>(GetParam()));
  // Counted after the tree is built, so the difference covers the removal alone.
  const int before = openDescriptors();
  ASSERT_GT(before, 0);

  jobs::deltree("d:\\work\\old", rec_);

  EXPECT_FALSE(Sandbox::exists(top));
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace

// ------------------------------------------------------------ removal with a stay rule

namespace {

class DeltreeStays : public DeltreeTest, public ::testing::WithParamInterface<Walkers> {
 protected:
  // t0..t23/sub/f0..f9: the rule keeps the folders and f0..f4; x/ and the
  // rest go.
  void build(const std::string& top) {
    for (int i = 0; i < 24; ++i)
      for (int j = 0; j < 10; ++j)
        Sandbox::writeFile(top + "/t" + std::to_string(i) + "/sub/f" + std::to_string(j), "ours");
    Sandbox::writeFile(top + "/x/y/z.txt", "extra");
  }
  // Gets the path relative to the top folder and the file type bits. "t3" and "t3/sub" stay, "x"
  // and "x/y" go. Of the files, "t3/sub/f4" stays as its last two characters are f and a digit
  // below 5, while "t3/sub/f5" and "x/y/z.txt" go. A symbolic link is neither type, so it never
  // stays.
  static bool stays(std::string_view rel, mode_t type) {
    const std::string r(rel);
    if (type == S_IFDIR) return r.find('/') == std::string::npos ? r[0] == 't' : r.ends_with("/sub");
    return type == S_IFREG && r.size() >= 2 && r[r.size() - 2] == 'f' && r.back() < '5';
  }
};

TEST_P(DeltreeStays, KeepsWhatTheRuleHoldsAndRemovesTheRest) {
  const std::string top = d("WORK/OLD");
  build(top);
  useWalkers(GetParam());
  jobs::deltree("d:\\work\\old", rec_, jobs::keepFor(""), dos::StayRules{stays, {}, {}});
  // Entries kept by the rule are not failures: the top folder remains with 120 of its 240 numbered
  // files, and still nothing is reported.
  EXPECT_TRUE(rec_.texts.empty());
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 10; ++j)
      EXPECT_EQ(Sandbox::exists(top + "/t" + std::to_string(i) + "/sub/f" + std::to_string(j)), j < 5) << i << " " << j;
  EXPECT_FALSE(Sandbox::exists(top + "/x"));
}

// Kept folders swapped for links to a folder outside while the walk runs:
// the links are never followed and nothing outside is touched.
TEST_P(DeltreeStays, KeptFoldersSwappedForLinksSendNothingOutside) {
  const std::string top = d("WORK/OLD");
  const std::string outside = d("outside");
  build(top);
  // The outside folder copies the layout of the kept ones. If a link were followed, the rule would
  // let f5 to f9 in outside/sub be removed.
  for (int j = 0; j < 10; ++j) Sandbox::writeFile(outside + "/sub/f" + std::to_string(j), "precious");
  useWalkers(GetParam());
  std::mutex mutex;
  int calls = 0;
  dos::setTreeWalkHook([&](std::size_t) {
    std::lock_guard lock(mutex);
    // Swaps once, on the third call, early enough that much of the tree is usually still ahead of
    // the walk.
    if (++calls != 3) return;
    for (int i = 0; i < 24; ++i) {
      const std::string t = top + "/t" + std::to_string(i);
      if (rename(t.c_str(), (t + ".old").c_str()) == 0) fs::create_directory_symlink(outside, t);
    }
  });
  jobs::deltree("d:\\work\\old", rec_, jobs::keepFor(""), dos::StayRules{stays, {}, {}});
  for (int j = 0; j < 10; ++j) EXPECT_EQ(Sandbox::readFile(outside + "/sub/f" + std::to_string(j)), "precious") << j;
  // A link made where the walk had already been stays, unfollowed: pkunzip
  // refuses to write through it.
  EXPECT_TRUE(fs::exists(top));
}

// Lets gtest print the parameter in words instead of as a number or raw bytes.
void PrintTo(Walkers w, std::ostream* os) { *os << (w == Walkers::Four ? "four walkers" : "the usual walkers"); }

INSTANTIATE_TEST_SUITE_P(Walks, DeltreeStays, ::testing::Values(Walkers::Usual, Walkers::Four),
                         [](const auto& info) { return std::string(info.param == Walkers::Four ? "Four" : "Usual"); });

}  // namespace
