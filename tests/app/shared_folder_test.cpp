// A program folder shared by a group (root:group 2775), used by two users
// who are not this process: ids of no account, set in child processes, each
// with umask 022. The first saves the configuration; the second unzips with
// the real tavro and so rewrites the history in the same tavro.ini. Needs root.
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
    if (!tavro_test::onPath("zip")) GTEST_SKIP() << "Info-ZIP zip is missing";
    const std::optional<Ids> found = unusedIds();
    if (!found) GTEST_SKIP() << "no unused ids";
    ids = *found;
    WindowTest::SetUp();
    fs::copy_file(tavro_test::binDir() + "/tavro", sb.prog() + "/tavro", fs::copy_options::overwrite_existing);
    sb.installTools(true, true, Sandbox::Install::Copy);
    app_test::makeCourseArchive(sb, d("zips/course1.zip"));
    ASSERT_EQ(::chmod(sb.root().c_str(), 0755), 0);
    ASSERT_EQ(::chown(sb.prog().c_str(), 0, ids.group), 0);
    ASSERT_EQ(::chmod(sb.prog().c_str(), 02775), 0);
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
  ASSERT_FALSE(Sandbox::exists(sb.iniPath()));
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

}  // namespace
