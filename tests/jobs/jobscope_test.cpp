/*
 * Checks that a running job keeps out jobs of other processes, and where its lock file may live.
 * The rivals are real forked children that take the same lock with flock, either to hold it
 * against a job or to probe whether it is free. The tests rely on win::JobLockFile to make the
 * lock's folder as well as name it, so they ask it for the path before a child opens the file. The
 * last tests put links and folders of other users in the way; those that need a second user are
 * skipped unless run as root.
 */
#include "jobs/jobscope.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "jobs/unzipjob.h"
#include "platform/proc/process.h"
#include "sandbox.h"
#include "settings/settings.h"

using jobs_test::FakeHost;
using tavro_test::Sandbox;

namespace {

// Another Tavro of the same user: a process that holds the lock until told
// to let go.
class OtherProcess {
 public:
  // Returns only once the child has tried for the lock and reported through the first pipe, so
  // locked() is settled from then on. The second pipe keeps the child waiting.
  explicit OtherProcess(const std::string& lockPath) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // Opened anew in the child, because flock belongs to the open file: a descriptor inherited
      // from the parent would share the parent's lock and not compete with it.
      const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
      // Does not wait for a lock that is taken, so a probe gets its "n" at once and cannot hang.
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      // The child leaves by _exit, so it does not run the exit handlers and static destructors
      // copied from the test program.
      if (::write(ready[1], &ok, 1) != 1) _exit(2);
      char c;
      // Nothing is ever written to this pipe. The read ends when the parent closes its end, or
      // dies, which is why the child closed its own copy of that end first.
      if (::read(release[0], &c, 1) < 0) _exit(2);
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 'n';
    // If the fork failed or the child died early, the read meets end of file, as the parent's
    // write end is closed by now. That counts as not locked.
    if (::read(ready[0], &ok, 1) != 1) ok = 'n';
    ::close(ready[0]);
    locked_ = ok == 'y';
  }
  ~OtherProcess() { letGo(); }
  bool locked() const { return locked_; }
  // May be called twice, as the destructor does after an explicit call. It waits for the child to
  // end, so the lock is really free on return.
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
  // The probe takes the lock itself for a moment; its destructor gives it back before the caller
  // goes on.
  OtherProcess probe(lockPath);
  return probe.locked();
}

class JobScopeTest : public ::testing::Test {
 protected:
  // Spelled out here and not derived from JobLockFile, so that a test can plant something in its
  // place before that function runs.
  std::string lockFolder() const { return sb_.root() + "/state/tavro"; }
  std::string lockPath() const { return win::JobLockFile(); }
  Sandbox sb_;
  FakeHost host_;
};

TEST_F(JobScopeTest, HeldForTheWholeJobAndFreedAfter) {
  {
    jobs::JobScope scope;
    ASSERT_TRUE(scope.held());
    EXPECT_TRUE(jobs::jobRunning());
    EXPECT_FALSE(freeForOthers(lockPath()));
    // The folder must be closed to everybody but its owner.
    struct stat st;
    ASSERT_EQ(::stat(lockFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(jobs::jobRunning());
  EXPECT_TRUE(freeForOthers(lockPath()));
}

TEST_F(JobScopeTest, AJobOfAnotherProcessRefusesTheUnzipBeforeAnythingHappens) {
  Sandbox::writeFile(sb_.prog() + "/pkunzip.exe", "stand-in");
  Sandbox::writeFile(sb_.drivePath('d') + "/zips/course1.zip", Sandbox::emptyZip());
  // Stands in the Delete First folder, so it would be gone if the job deleted before it looked at
  // the lock.
  Sandbox::writeFile(sb_.drivePath('d') + "/old/keep.txt", "kept");
  settings::SettingsFile ini;
  ini.WriteValue(settings::kMainSection, "sources", "D:\\ZIPS");
  ini.WriteValue(settings::kMainSection, "dests", "D:\\CLASS");
  ini.WriteValue(settings::kMainSection, "deletes", "D:\\OLD");
  Sandbox::makeDirs(sb_.drivePath('d') + "/class");
  host_.fileName = "course1";

  OtherProcess other(lockPath());  // its folder made by the other Tavro
  ASSERT_TRUE(other.locked());
  jobs::getclose1Click(host_);
  EXPECT_EQ(host_.reports, std::vector<std::string>{jobs::kBusy});
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_TRUE(Sandbox::exists(sb_.drivePath('d') + "/old/keep.txt"));
  // The handler that also closes the window must leave no such wish behind when refused, or a
  // later job would act on it.
  EXPECT_EQ(host_.opts.afterUnzip, jobs::AfterAction::None);
  EXPECT_EQ(host_.closes, 0);
  EXPECT_FALSE(jobs::jobRunning());

  other.letGo();
  // Drops the refusal, so that the check below sees only what the second job reports.
  host_.reports.clear();
  jobs::getbuttonClick(host_);
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_EQ(host_.commands.size(), 1u);
  EXPECT_EQ(host_.marks, 1);
}

// Where the environment of a desktop session and that of cron or sudo
// differ, the lock does not.
struct PlaceCase {
  const char* name;
  std::vector<const char*> unset;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second Test base
// beside that of JobScopeTest.
class JobLockPlace : public JobScopeTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(JobLockPlace, IsInTheStateFolderOfTheHomeNamedByHost) {
  // Without this variable the state folder falls back to .local/state under HOME. Both cases
  // expect the very same path.
  unsetenv("XDG_STATE_HOME");
  for (const char* name : GetParam().unset) unsetenv(name);
  // Zeroed and passed one byte short, so the name ends in a null even if it is cut.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(win::JobLockFile(), sb_.root() + "/home/.local/state/tavro/job-" + host + ".lock");
  struct stat st;
  // Uses lstat so that a link in the folder's place is not followed and fails the mode check.
  ASSERT_EQ(::lstat((sb_.root() + "/home/.local/state/tavro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

INSTANTIATE_TEST_SUITE_P(Environments, JobLockPlace,
                         ::testing::Values(PlaceCase{"Window", {}},
                                           PlaceCase{"Cron", {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}}),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST_F(JobScopeTest, ALockFolderThatIsALinkOrOfAnotherUserIsRefused) {
  Sandbox::makeDirs(sb_.root() + "/state");
  // The link leads to a folder that exists, so only a check of the link itself can refuse it.
  ASSERT_EQ(::symlink("/tmp", lockFolder().c_str()), 0);
  EXPECT_THROW(win::JobLockFile(), std::runtime_error);
  ASSERT_EQ(::unlink(lockFolder().c_str()), 0);
  // The link half has already run by now; only the owner half is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  ASSERT_EQ(::mkdir(lockFolder().c_str(), 0700), 0);
  // The mode is the right one, so the owner is the only ground for refusal.
  ASSERT_EQ(::chown(lockFolder().c_str(), 65534, 65534), 0);
  EXPECT_THROW(jobs::JobScope(), std::runtime_error);
  EXPECT_FALSE(jobs::jobRunning());
}

uid_t unusedId() {
  // Starts at an id from 61000 to 62999 picked by the process id, so parallel runs tend to differ.
  // It must be free as user and as group, since the test uses it as both.
  for (uid_t id = 61000 + static_cast<uid_t>(::getpid() % 2000);; ++id)
    if (!::getpwuid(id) && !::getgrgid(id)) return id;
}

// Another local user plants the folder where the lock of a run without
// XDG_RUNTIME_DIR once lived: no job of ours cares.
TEST_F(JobScopeTest, AFolderPlantedInTmpByAnotherUserBlocksNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  const uid_t user = unusedId();
  const uid_t other = user + 1;
  const std::string planted = "/tmp/tavro-" + std::to_string(user);
  // Stops if the folder exists, before the chown and the later rmdir could touch one that is not
  // the test's.
  ASSERT_NE(::mkdir(planted.c_str(), 0700), -1) << planted << " exists already";
  ASSERT_EQ(::chown(planted.c_str(), other, other), 0);
  const std::string home = sb_.root() + "/user";
  Sandbox::makeDirs(home);
  ASSERT_EQ(::chown(home.c_str(), user, user), 0);
  // Lets the other user pass through the sandbox to its home without listing it.
  ASSERT_EQ(::chmod(sb_.root().c_str(), 0711), 0);

  // Giving up root cannot be undone, so the child does it and answers through its exit code.
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", home.c_str(), 1);
    // The order matters: once the user id is dropped, the process may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
      _exit(3);
    try {
      jobs::JobScope scope;
      _exit(scope.held() ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  // If the fork or the wait fails, the -1 stays and does not read as a normal exit, so the test
  // fails. The planted folder is removed before any check can end the test.
  int status = -1;
  ::waitpid(pid, &status, 0);
  ::rmdir(planted.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not held, 2: refused, 3: could not become the user";
  struct stat st;
  ASSERT_EQ(::stat((home + "/.local/state/tavro").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);
}

}  // namespace
