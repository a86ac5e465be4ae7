// tavro.ini shared by several PCs: locking, whole-file replacement, what a
// replacement keeps, and writes that cannot be done.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "sandbox.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;
using tavro_test::Sandbox;

// fcntl locks belong to processes, so each PC is a forked process.
// True once pid waits for a lock: the kernel lists each waiter after "->".
bool waitsForALock(pid_t pid) {
  // The file is read afresh on each call, so a caller can poll with it. A waiter's line looks like
  // "1: -> POSIX ADVISORY WRITE 1234 ...", which puts 1234 in holder. The line of a lock already
  // held has no arrow, so its second field is "POSIX" and it is passed over.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string id, arrow, kind, advisory, access;
    pid_t holder = 0;
    if (fields >> id >> arrow >> kind >> advisory >> access >> holder && arrow == "->" && holder == pid) return true;
  }
  return false;
}

// Runs body in a forked child and returns the child's pid to the parent, which has to reap it with
// exitStatus or waitpid.
pid_t spawn(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int rc = 0;
    try {
      body();
    } catch (...) {
      // An exception must not travel up into the copy of the test runner that the child holds, so
      // it becomes exit status 3.
      rc = 3;
    }
    // _exit skips static destructors and stdio flushing, and the child never returns into the
    // test. With a plain return it would carry on with the remaining tests and tear down the
    // fixture the parent still uses.
    _exit(rc);
  }
  return pid;
}

// Blocks until the child ends. A child stopped by a signal gives 128 plus its number, so SIGKILL
// (9) gives 137; -1 means there was nothing to reap.
int exitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Children wait on the read end until the parent closes the write end, so
// they all start at once.
struct StartGate {
  int fds[2];
  StartGate() {
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
  }
  // A read sees end of file only when no process holds the write end. Each child was forked with a
  // copy, so it has to drop its own here, or the gate would stay shut even after the parent opened
  // it.
  void wait() {
    ::close(fds[1]);
    char c;
    // No byte is ever sent: read returns 0 at end of file, and only an interrupting signal makes
    // it try again.
    while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
    }
  }
  // For the parent, once, after the last spawn: a child forked later would inherit descriptors
  // that are already closed.
  void open() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  // directory_iterator promises no order, hence the sort before lists are compared.
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// A new fixture object, and with it a new Sandbox, is made for each test. The text is compared as
// raw bytes, so line ends and the order of keys count as well.
class Sharing : public ::testing::Test {
 protected:
  std::string text() const { return Sandbox::readFile(sb.iniPath()); }
  // The folder already ends in a backslash, so the file name is joined on directly.
  std::string expectedError() const { return "Unable to write to " + settings::ProgramFolder() + "tavro.ini"; }
  Sandbox sb;
};

TEST_F(Sharing, ProgramFolderIsTheExecutablesFolderInDosForm) {
  std::string folder = settings::ProgramFolder();
  EXPECT_EQ(folder, dos::programFolderDos());
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '\\');
  EXPECT_EQ(settings::SettingsFile().hostPath(), sb.prog() + "/tavro.ini");
}

TEST_F(Sharing, DeepProgramFolderIsCutButTheFileIsStillFound) {
  // The folder is lengthened until its DOS form has at least 300 characters, well over the 255
  // that ProgramFolder may return.
  std::string deep = sb.prog();
  while (dos::toDos(deep).size() < 300) deep += "/a-rather-long-folder-name";
  Sandbox::makeDirs(deep);
  dos::overrideExecutablePath(deep + "/tavro");
  EXPECT_LE(settings::ProgramFolder().size(), 255u);
  // rfind from position 0 can match only at the start, so this checks that the short form is a
  // plain prefix of the full one. The write below still has to reach the file in the uncut folder.
  EXPECT_EQ(dos::programFolderDos().rfind(settings::ProgramFolder(), 0), 0u);
  settings::SettingsFile().WriteValue(settings::kMainSection, "sources", "d:\\zips");
  EXPECT_EQ(Sandbox::readFile(deep + "/tavro.ini"), "[Lindqor - 1997]\r\nsources=d:\\zips\r\n");
  EXPECT_EQ(settings::SettingsFile().ReadValue(settings::kMainSection, "sources"), "d:\\zips");
}

TEST_F(Sharing, EightWritersAtOnceLoseNoKey) {
  constexpr int kProcs = 8, kKeys = 200;
  StartGate gate;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pids.push_back(spawn([&, p] {
      gate.wait();
      settings::SettingsFile ini;
      // Half of them race to create the second section as well.
      const char* section = p % 2 ? settings::kFoldersSection : settings::kMainSection;
      // Each write changes one key in a file that seven other processes are changing too. A writer
      // working from a stale copy would drop their keys. The values are unique, as k stays below
      // 1000: process 3 stores v3007 under pc3key7, so a mixed-up value shows as well.
      for (int k = 0; k < kKeys; ++k)
        ini.WriteValue(section, "pc" + std::to_string(p) + "key" + std::to_string(k), "v" + std::to_string(p * 1000 + k));
    }));
  }
  gate.open();
  for (pid_t pid : pids) EXPECT_EQ(exitStatus(pid), 0);

  settings::SettingsFile ini;
  // Counted rather than checked one by one, so a broken lock gives one number and not up to 1600
  // failures.
  int missing = 0;
  for (int p = 0; p < kProcs; ++p) {
    const char* section = p % 2 ? settings::kFoldersSection : settings::kMainSection;
    for (int k = 0; k < kKeys; ++k)
      if (ini.ReadValue(section, "pc" + std::to_string(p) + "key" + std::to_string(k)) != "v" + std::to_string(p * 1000 + k))
        ++missing;
  }
  EXPECT_EQ(missing, 0);
  std::string all = text();
  // 8 processes times 200 keys is 1600 lines, plus one line for each of the two section headers:
  // 1602. A doubled or torn line would change the sum.
  EXPECT_EQ(count(all, "\r\n"), std::size_t{kProcs * kKeys + 2});
  // Two writers that both found the section absent could each add a header; the lock has to make
  // the second one see the first one's.
  EXPECT_EQ(count(all, "[Lindqor - 1997]"), 1u);
  EXPECT_EQ(count(all, "[Folders]"), 1u);
  EXPECT_EQ(folderEntries(sb.prog()), std::vector<std::string>{"tavro.ini"});
}

TEST_F(Sharing, WriterWaitingOnAReplacedFileStartsAgain) {
  Sandbox::writeFile(sb.iniPath(), "[S]\r\nold=1\r\n");
  int fd = ::open(sb.iniPath().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  // Start and length stay zero from the initialiser, which for fcntl means the whole file.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLKW, &fl), 0);

  // A forked child does not inherit fcntl locks, so it has to queue behind the parent even though
  // it has a copy of fd.
  pid_t child = spawn([] { settings::SettingsFile().WriteValue("S", "mine", "2"); });
  bool blocked = false;
  // Up to 2000 tries 5 ms apart, about ten seconds, and it stops as soon as the child is seen
  // waiting. Replacing the file before that would not exercise the wait at all.
  for (int i = 0; i < 2000 && !(blocked = waitsForALock(child)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(blocked) << "the child never waited on the lock";
  // Another PC replaces the file while the child waits on the old one.
  Sandbox::writeFile(sb.prog() + "/other.new", "[S]\r\nold=1\r\ntheirs=3\r\n");
  // The name now leads to a new inode, while the child is queued on the old one. If it went on
  // with the old contents once it got the lock, theirs=3 would be lost.
  EXPECT_EQ(::rename((sb.prog() + "/other.new").c_str(), sb.iniPath().c_str()), 0);
  ::close(fd);  // before any assertion can return: the child waits on it
  EXPECT_EQ(exitStatus(child), 0);
  // The child's key comes after theirs=3, which shows that it read the new file before adding to
  // it.
  EXPECT_EQ(text(), "[S]\r\nold=1\r\ntheirs=3\r\nmine=2\r\n");
}

TEST_F(Sharing, ReaderNeverSeesAHalfWrittenFile) {
  // A large value before the last key: a file caught mid-write would lack it.
  Sandbox::writeFile(sb.iniPath(), "[S]\r\nbig=" + std::string(200000, 'a') + "\r\nend=ok\r\n");
  StartGate gate;
  std::vector<pid_t> writers;
  for (int p = 0; p < 2; ++p)
    writers.push_back(spawn([&, p] {
      gate.wait();
      settings::SettingsFile ini;
      // Even turns write 260000 characters and odd turns 150000, so the file both grows and
      // shrinks. Each writer has its own letter, b or c.
      for (int i = 0; i < 25; ++i)
        ini.WriteValue("S", "big", std::string(i % 2 ? 150000 : 260000, static_cast<char>('b' + p)));
    }));
  gate.open();
  settings::SettingsFile ini;
  // Starting at 2 makes the loop read at least once, however quickly the writers finish.
  int reads = 0, bad = 0, running = 2;
  while (running > 0) {
    if (ini.ReadValue("S", "end") != "ok") ++bad;
    std::string big = ini.ReadValue("S", "big");
    // A long value comes back cut to 255 characters. They must all be the same letter, as a mix
    // would mean that two versions of the file were seen in one read.
    if (big.size() != 255 || big.find_first_not_of(big[0]) != std::string::npos) ++bad;
    ++reads;
    running = 0;
    for (pid_t& pid : writers) {
      // A reaped writer is set to 0 and skipped, since waitpid with 0 would wait for any child in
      // the process group.
      if (pid == 0) continue;
      int status;
      // WNOHANG keeps the reads going while the writers work.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = 0;
      } else {
        ++running;
      }
    }
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(bad, 0);
}

TEST_F(Sharing, KilledWriterLeavesTheOldOrTheNewFile) {
  const std::string tail = "\r\nend=ok\r\n";
  Sandbox::writeFile(sb.iniPath(), "[S]\r\nbig=" + std::string(300000, 'a') + tail);
  for (int round = 0; round < 8; ++round) {
    pid_t child = spawn([round] {
      settings::SettingsFile ini;
      // The loop has no end, so only the kill stops it. Lengths run from 250000 to 310000 in steps
      // of 10000 and then start over, and each round uses a new letter.
      for (int i = 0;; ++i) ini.WriteValue("S", "big", std::string(250000 + (i % 7) * 10000, static_cast<char>('b' + round)));
    });
    // The delay grows from 5 ms to 54 ms over the rounds, so that the kill lands at different
    // points of a write.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 7));
    ::kill(child, SIGKILL);
    // 137 shows that the child was still writing when killed and had not failed earlier by itself.
    EXPECT_EQ(exitStatus(child), 128 + SIGKILL);
    std::string all = text();
    // Must stop the test here: with a shorter file the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(all.size(), tail.size());
    EXPECT_EQ(all.substr(all.size() - tail.size()), tail) << round;
    EXPECT_EQ(settings::SettingsFile().ReadValue("S", "end"), "ok");
  }
  // The next write clears what the killed writers left behind.
  settings::SettingsFile().WriteValue("S", "end", "done");
  // Neither temporary files nor separate lock files may stay beside tavro.ini.
  EXPECT_EQ(folderEntries(sb.prog()), std::vector<std::string>{"tavro.ini"});
}

TEST_F(Sharing, ReplacementKeepsModeAndExtendedAttributes) {
  settings::SettingsFile ini;
  ini.WriteValue(settings::kMainSection, "sources", "d:\\zips");
  ASSERT_EQ(::chmod(sb.iniPath().c_str(), 0640), 0);
  // The length 3 leaves out the terminating null. Where the file system has no user attributes,
  // only this part of the test is dropped.
  bool xattrs = ::setxattr(sb.iniPath().c_str(), "user.DOSATTRIB", "0x2", 3, 0) == 0;
  if (!xattrs) {
    ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << errno;
  }

  ini.WriteValue(settings::kMainSection, "dests", "c:\\work");
  ini.ClearSection(settings::kFoldersSection);  // nothing to clear: untouched
  ini.WriteValue(settings::kFoldersSection, "1", "c:\\x");

  struct stat st;
  ASSERT_EQ(::stat(sb.iniPath().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, ::getuid());
  if (xattrs) {
    char buf[16] = {};
    // A failed call returns -1, which is turned into an empty string below and so fails the
    // comparison.
    ssize_t n = ::getxattr(sb.iniPath().c_str(), "user.DOSATTRIB", buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "0x2");
  }
  EXPECT_EQ(text(), "[Lindqor - 1997]\r\nsources=d:\\zips\r\ndests=c:\\work\r\n[Folders]\r\n1=c:\\x\r\n");
}

TEST_F(Sharing, ReplacementKeepsAnotherUsersOwnership) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand the file to another user";
  settings::SettingsFile ini;
  ini.WriteValue(settings::kMainSection, "sources", "d:\\zips");
  // User and group get different numbers, so swapping them would show. A replacement made by root
  // belongs to root unless it is handed over explicitly.
  ASSERT_EQ(::chown(sb.iniPath().c_str(), 4242, 4343), 0);
  ASSERT_EQ(::chmod(sb.iniPath().c_str(), 0660), 0);
  ini.WriteValue(settings::kMainSection, "dests", "c:\\work");
  struct stat st;
  ASSERT_EQ(::stat(sb.iniPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(ini.ReadValue(settings::kMainSection, "dests"), "c:\\work");
}

TEST_F(Sharing, SymbolicLinkIsUpdatedWhereItPoints) {
  Sandbox::makeDirs(sb.root() + "/shared");
  Sandbox::writeFile(sb.root() + "/shared/real.ini", "[S]\r\na=1\r\n");
  // Renaming a new file onto the link's own path would turn the link into a plain file and leave
  // real.ini as it was. Both outcomes are checked below.
  fs::create_symlink(sb.root() + "/shared/real.ini", sb.iniPath());
  settings::SettingsFile().WriteValue("S", "b", "2");
  EXPECT_TRUE(fs::is_symlink(sb.iniPath()));
  EXPECT_EQ(Sandbox::readFile(sb.root() + "/shared/real.ini"), "[S]\r\na=1\r\nb=2\r\n");
  EXPECT_EQ(settings::SettingsFile().ReadValue("S", "b"), "2");
}

// Root ignores permission bits; the immutable flag binds it too. Lifted
// again on destruction so the sandbox can be removed.
class Immutable {
 public:
  explicit Immutable(std::string path) : path_(std::move(path)) { ok_ = set(true); }
  // Lifted only if this object set it.
  ~Immutable() {
    if (ok_) set(false);
  }
  bool ok() const { return ok_; }

 private:
  // Reads the flags, changes the one bit and writes them back, so the file's other flags survive.
  // False means that the open or either ioctl failed, for instance where the file system has no
  // such flags.
  bool set(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  std::string path_;
  bool ok_ = false;
};

// One way of making the write impossible. fileMode counts only when fileExists is true.
struct Unwritable {
  const char* what;
  bool fileExists;
  mode_t fileMode;
  mode_t folderMode;
};

// GoogleTest finds this by argument lookup and names the case in its messages; otherwise it would
// dump the struct's bytes.
void PrintTo(const Unwritable& c, std::ostream* os) { *os << c.what; }

class SharingUnwritable : public Sharing, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(SharingUnwritable, RaisesWithTheFullPathAndChangesNothing) {
  const Unwritable& c = GetParam();
  const std::string before = "[Lindqor - 1997]\r\nsources=d:\\zips\r\n";
  if (c.fileExists) Sandbox::writeFile(sb.iniPath(), before);
  const bool root = ::geteuid() == 0;
  // Held by pointer because a growing vector would copy the objects and destroy the old ones, and
  // that destructor lifts the flag.
  std::vector<std::unique_ptr<Immutable>> locks;
  auto protect = [&](const std::string& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    // 0200 is the owner's write bit: 0444 and 0555 lack it and need the flag under root, while
    // 0644 and 0755 do not.
    if (root && !(mode & 0200)) {
      locks.push_back(std::make_unique<Immutable>(path));
      if (!locks.back()->ok()) GTEST_SKIP() << "root, and no immutable flag here";
    }
  };
  if (c.fileExists) protect(sb.iniPath(), c.fileMode);
  protect(sb.prog(), c.folderMode);
  // The skip inside protect only leaves the lambda, so the test itself has to return here.
  if (IsSkipped()) return;
  settings::SettingsFile ini;
  // All three changing calls are tried in turn, and each must raise the same error.
  for (int op = 0; op < 3; ++op) {
    try {
      if (op == 0)
        ini.WriteValue(settings::kMainSection, "thefile", "d:\\zips\\a.zip");
      else if (op == 1)
        ini.ClearSection(settings::kMainSection);
      else
        ini.ReplaceSection(settings::kMainSection, {{"sources", "c:\\"}});
      ADD_FAILURE() << c.what << ": no error, operation " << op;
    } catch (const settings::WriteError& e) {
      EXPECT_EQ(std::string(e.what()), expectedError()) << c.what;
    }
  }
  // The flags go first, as an immutable folder refuses chmod even from root.
  locks.clear();
  ::chmod(sb.prog().c_str(), 0755);
  if (c.fileExists) {
    EXPECT_EQ(text(), before) << c.what;
    EXPECT_EQ(ini.ReadValue(settings::kMainSection, "sources"), "d:\\zips");
  } else {
    EXPECT_FALSE(Sandbox::exists(sb.iniPath())) << c.what;
  }
  EXPECT_LE(folderEntries(sb.prog()).size(), 1u) << "no temporary file left";
}

// The tests are named case0 to case2 by index, because test names may not contain the spaces and
// commas of the descriptions.
INSTANTIATE_TEST_SUITE_P(Cases, SharingUnwritable,
                         ::testing::Values(Unwritable{"read-only file", true, 0444, 0755},
                                           Unwritable{"read-only folder", true, 0644, 0555},
                                           Unwritable{"read-only folder, no file yet", false, 0, 0555}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Sharing, FolderNamedTavroIniReadsEmptyAndCannotBeWritten) {
  Sandbox::makeDirs(sb.iniPath());
  settings::SettingsFile ini;
  EXPECT_EQ(ini.ReadValue(settings::kMainSection, "sources"), "");
  EXPECT_TRUE(ini.ReadSectionPairs(settings::kFoldersSection).empty());
  try {
    ini.WriteValue(settings::kMainSection, "sources", "d:\\");
    ADD_FAILURE() << "no error";
  } catch (const settings::WriteError& e) {
    EXPECT_EQ(std::string(e.what()), expectedError());
  }
}

TEST_F(Sharing, FifoNamedTavroIniNeitherHangsNorIsWritten) {
  // A plain blocking open of a FIFO for reading waits until somebody opens it for writing. Nobody
  // does here, so such an open would hang the test.
  ASSERT_EQ(::mkfifo(sb.iniPath().c_str(), 0644), 0);
  settings::SettingsFile ini;
  EXPECT_EQ(ini.ReadValue(settings::kMainSection, "sources"), "");
  EXPECT_THROW(ini.WriteValue(settings::kMainSection, "sources", "d:\\"), settings::WriteError);
}

TEST_F(Sharing, ALinkedFilesNeighboursAreLeftAlone) {
  // Only our own temporary files are cleared beside a linked target.
  std::string shared = sb.root() + "/shared";
  Sandbox::writeFile(shared + "/real.ini", "[S]\r\na=1\r\n");
  Sandbox::writeFile(shared + "/.real.ini.ABCDEF", "someone else's");
  Sandbox::writeFile(shared + "/.real.ini.tavro-ABCDEF", "left by a writer that died");
  fs::create_symlink(shared + "/real.ini", sb.iniPath());
  settings::SettingsFile().WriteValue("S", "b", "2");
  // The two hidden names differ only in the "tavro-" part, so the clearing has to match on that
  // and not on ".real.ini." alone.
  EXPECT_EQ(Sandbox::readFile(shared + "/.real.ini.ABCDEF"), "someone else's");
  EXPECT_FALSE(Sandbox::exists(shared + "/.real.ini.tavro-ABCDEF"));
}

TEST_F(Sharing, ADanglingLinkIsNotFollowedIntoANewFile) {
  std::string gone = sb.root() + "/elsewhere/new.ini";
  // The target's folder exists, so an open that creates files would succeed through the link and
  // make new.ini there.
  Sandbox::makeDirs(sb.root() + "/elsewhere");
  fs::create_symlink(gone, sb.iniPath());
  settings::SettingsFile ini;
  EXPECT_EQ(ini.ReadValue(settings::kMainSection, "sources"), "");
  EXPECT_THROW(ini.WriteValue(settings::kMainSection, "sources", "d:\\"), settings::WriteError);
  EXPECT_FALSE(Sandbox::exists(gone));
  EXPECT_TRUE(fs::is_symlink(sb.iniPath()));
}

}  // namespace
