#include "jobs/jobscope.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "jobs/unzipjob.h"
#include "platform/win/win.h"
#include "sandbox.h"
#include "settings/settings.h"

using jobs_test::FakeHost;
using tavro_test::Sandbox;

namespace {

// Another Tavro of the same user: a process that holds the lock until told
// to let go.
class OtherProcess {
 public:
  explicit OtherProcess(const std::string& lockPath) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) _exit(2);
      char c;
      if (::read(release[0], &c, 1) < 0) _exit(2);
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 'n';
    if (::read(ready[0], &ok, 1) != 1) ok = 'n';
    ::close(ready[0]);
    locked_ = ok == 'y';
  }
  ~OtherProcess() { letGo(); }
  bool locked() const { return locked_; }
  void letGo() {
    if (pid_ <= 0) return;
    ::close(release_);
    int st;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// Whether another process could take the lock now.
bool freeForOthers(const std::string& lockPath) {
  OtherProcess probe(lockPath);
  return probe.locked();
}

class JobScopeTest : public ::testing::Test {
 protected:
  std::string lockPath() const { return sb_.root() + "/run/tavro/job.lock"; }
  Sandbox sb_;
  FakeHost host_;
};

TEST_F(JobScopeTest, HeldForTheWholeJobAndFreedAfter) {
  {
    jobs::JobScope scope;
    ASSERT_TRUE(scope.held());
    EXPECT_TRUE(jobs::jobRunning());
    EXPECT_FALSE(freeForOthers(lockPath()));
    struct stat st;
    ASSERT_EQ(::stat((sb_.root() + "/run/tavro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(jobs::jobRunning());
  EXPECT_TRUE(freeForOthers(lockPath()));
}

TEST_F(JobScopeTest, AJobOfAnotherProcessRefusesTheUnzipBeforeAnythingHappens) {
  Sandbox::writeFile(sb_.prog() + "/pkunzip.exe", "stand-in");
  Sandbox::writeFile(sb_.drivePath('d') + "/zips/course1.zip", Sandbox::emptyZip());
  Sandbox::writeFile(sb_.drivePath('d') + "/old/keep.txt", "kept");
  settings::SettingsFile ini;
  ini.WriteValue(settings::kMainSection, "sources", "D:\\ZIPS");
  ini.WriteValue(settings::kMainSection, "dests", "D:\\CLASS");
  ini.WriteValue(settings::kMainSection, "deletes", "D:\\OLD");
  Sandbox::makeDirs(sb_.drivePath('d') + "/class");
  host_.fileName = "course1";

  win::UserRuntimeFolder();  // made by the other Tavro
  OtherProcess other(lockPath());
  ASSERT_TRUE(other.locked());
  jobs::getclose1Click(host_);
  EXPECT_EQ(host_.reports, std::vector<std::string>{jobs::kBusy});
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_TRUE(Sandbox::exists(sb_.drivePath('d') + "/old/keep.txt"));
  EXPECT_EQ(host_.opts.afterUnzip, jobs::AfterAction::None);
  EXPECT_EQ(host_.closes, 0);
  EXPECT_FALSE(jobs::jobRunning());

  other.letGo();
  host_.reports.clear();
  jobs::getbuttonClick(host_);
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_EQ(host_.commands.size(), 1u);
  EXPECT_EQ(host_.marks, 1);
}

TEST_F(JobScopeTest, WithoutARuntimeFolderTheLockLivesInAPrivateFolderUnderTmp) {
  unsetenv("XDG_RUNTIME_DIR");
  const std::string folder = "/tmp/tavro-" + std::to_string(::geteuid());
  {
    // That folder is this user's for real: a test of another program of the
    // same user (the windowless job's) may hold its lock for a moment.
    std::optional<jobs::JobScope> scope;
    for (int i = 0; i < 600 && !(scope && scope->held()); ++i) {
      if (scope) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      scope.emplace();
    }
    ASSERT_TRUE(scope->held());
    EXPECT_FALSE(freeForOthers(folder + "/job.lock"));
  }
  struct stat st;
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(JobScopeTest, ARuntimeFolderOfAnotherUserOrALinkIsRefused) {
  const std::string folder = sb_.root() + "/run/tavro";
  ASSERT_EQ(::symlink("/tmp", folder.c_str()), 0);
  EXPECT_THROW(win::UserRuntimeFolder(), std::runtime_error);
  ASSERT_EQ(::unlink(folder.c_str()), 0);
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_THROW(jobs::JobScope(), std::runtime_error);
  EXPECT_FALSE(jobs::jobRunning());
}

}  // namespace
