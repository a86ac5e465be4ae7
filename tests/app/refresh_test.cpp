// The morning refresh in place, run as the lab runs it (the real tavro
// --unzip and pkunzip.exe): whatever yesterday's class became, the tree
// afterwards is the one a fresh unzip into an empty folder makes, only what
// changed is written, and nothing outside is touched.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "child.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using app_test::Ended;
using app_test::runToEnd;
using tavro_test::Sandbox;

namespace {

// What a tree holds, as far as a refresh must get it right.
struct Node {
  char type = '?';  // f file, d folder, l link, p FIFO, other: another kind
  std::string data;  // a file's bytes, a link's target
  unsigned mode = 0;
  std::int64_t sec = 0;
  long nsec = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  nlink_t links = 0;  // files only
  bool dosAttrib = false;
  bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;

std::ostream& operator<<(std::ostream& os, const Node& n) {
  return os << n.type << " " << std::oct << n.mode << std::dec << " " << n.sec << "." << n.nsec << " uid " << n.uid << " gid " << n.gid
            << " links " << n.links << (n.dosAttrib ? " dosattrib" : "") << " [" << n.data << "]";
}

Node nodeAt(const std::string& path, bool withTime) {
  struct stat st;
  Node n;
  if (::lstat(path.c_str(), &st) != 0) return n;
  n.mode = st.st_mode & 07777;
  n.uid = st.st_uid;
  n.gid = st.st_gid;
  if (withTime) {
    n.sec = st.st_mtim.tv_sec;
    n.nsec = st.st_mtim.tv_nsec;
  }
  n.dosAttrib = !S_ISLNK(st.st_mode) && ::lgetxattr(path.c_str(), "user.DOSATTRIB", nullptr, 0) >= 0;
  if (S_ISREG(st.st_mode)) {
    n.type = 'f';
    n.links = st.st_nlink;
    n.data = Sandbox::readFile(path);
  } else if (S_ISDIR(st.st_mode)) {
    n.type = 'd';
  } else if (S_ISLNK(st.st_mode)) {
    n.type = 'l';
    n.data = fs::read_symlink(path).string();
  } else {
    n.type = S_ISFIFO(st.st_mode) ? 'p' : 'o';
  }
  return n;
}

// Everything below root, links not followed, nothing but regular files opened.
Tree treeOf(const std::string& root) {
  Tree t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    t[fs::relative(it->path(), root).string()] = nodeAt(it->path().string(), true);
  return t;
}

void setTime(const std::string& path, std::time_t t) {
  const timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::time_t mtimeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// The clock file times are taken from: a time read from it before a run is
// never later than what the run then stamps.
timespec fileClock() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return t;
}

bool notBefore(const std::string& path, const timespec& t) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return st.st_mtim.tv_sec > t.tv_sec || (st.st_mtim.tv_sec == t.tv_sec && st.st_mtim.tv_nsec >= t.tv_nsec);
}

// Gives a file or folder the DOS hidden attribute; false where the file
// system keeps no user attributes.
bool hide(const std::string& path) { return ::setxattr(path.c_str(), "user.DOSATTRIB", "0x22", 4, 0) == 0; }

// The outside as a refresh must leave it; a hard link into the class
// counts one link fewer once the class's name is replaced.
Tree outsideOf(const std::string& root) {
  Tree t = treeOf(root);
  for (auto& [rel, node] : t) node.links = 0;
  return t;
}

// One state yesterday's class may be in: `change` gets the class's host
// folder and a folder outside it.
struct State {
  const char* name;
  std::function<void(const std::string& cls, const std::string& outside)> change;
};

void PrintTo(const State& s, std::ostream* os) { *os << s.name; }

const State kStates[] = {
    {"identical", [](const std::string&, const std::string&) {}},
    {"byte_same_size_time",
     [](const std::string& c, const std::string&) {
       const std::time_t t = mtimeOf(c + "/lesson/one.txt");
       Sandbox::writeFile(c + "/lesson/one.txt", "lesson One");
       setTime(c + "/lesson/one.txt", t);
     }},
    {"only_time", [](const std::string& c, const std::string&) { setTime(c + "/lesson/one.txt", 1500000000); }},
    {"only_mode", [](const std::string& c, const std::string&) { fs::permissions(c + "/lesson/one.txt", fs::perms(0600)); }},
    {"hidden",
     [](const std::string& c, const std::string&) {
       if (!hide(c + "/readme.txt")) GTEST_SKIP() << "no user attributes here";
     }},
    // Folders the refresh keeps end as a fresh unzip makes them: the class
    // itself (made by the job, no entry of its own) and ones with entries.
    {"folder_0700",
     [](const std::string& c, const std::string&) {
       fs::permissions(c, fs::perms(0700));
       fs::permissions(c + "/lesson", fs::perms(0700));
     }},
    {"folder_hidden",
     [](const std::string& c, const std::string&) {
       if (!hide(c) || !hide(c + "/lesson") || !hide(c + "/empty")) GTEST_SKIP() << "no user attributes here";
     }},
    {"folder_old_time",
     [](const std::string& c, const std::string&) {
       setTime(c, 1500000000);
       setTime(c + "/lesson/deep", 1500000000);
     }},
    {"folder_other_owner",
     [](const std::string& c, const std::string&) {
       if (::geteuid() != 0) GTEST_SKIP() << "only root gives a folder away";
       ASSERT_EQ(::lchown((c + "/lesson/deep").c_str(), 12345, 12345), 0);
       ASSERT_EQ(::lchown((c + "/empty").c_str(), 0, 12345), 0);
     }},
    {"extra_file", [](const std::string& c, const std::string&) { Sandbox::writeFile(c + "/lesson/notes.txt", "mine"); }},
    {"extra_empty_folder", [](const std::string& c, const std::string&) { fs::create_directory(c + "/scratch"); }},
    {"extra_tree",
     [](const std::string& c, const std::string&) {
       Sandbox::writeFile(c + "/game/levels/one.dat", "1");
       Sandbox::writeFile(c + "/lesson/deep/saves/two.dat", "2");
     }},
    {"file_missing", [](const std::string& c, const std::string&) { fs::remove(c + "/lesson/one.txt"); }},
    {"folder_missing", [](const std::string& c, const std::string&) { fs::remove_all(c + "/lesson/deep"); }},
    {"file_for_folder",
     [](const std::string& c, const std::string&) {
       fs::remove_all(c + "/lesson/deep");
       Sandbox::writeFile(c + "/lesson/deep", "a file");
     }},
    {"folder_for_file",
     [](const std::string& c, const std::string&) {
       fs::remove(c + "/readme.txt");
       Sandbox::writeFile(c + "/readme.txt/inside.txt", "a folder");
     }},
    {"link_for_file",
     [](const std::string& c, const std::string& out) {
       fs::remove(c + "/readme.txt");
       fs::create_symlink(out + "/secret.txt", c + "/readme.txt");
     }},
    {"link_for_folder",
     [](const std::string& c, const std::string& out) {
       fs::remove_all(c + "/lesson/deep");
       fs::create_directory_symlink(out, c + "/lesson/deep");
     }},
    {"hard_link_outside",
     [](const std::string& c, const std::string& out) {
       ASSERT_EQ(::link((c + "/readme.txt").c_str(), (out + "/hard.txt").c_str()), 0);
     }},
    {"fifo_for_file",
     [](const std::string& c, const std::string&) {
       fs::remove(c + "/lesson/one.txt");
       ASSERT_EQ(::mkfifo((c + "/lesson/one.txt").c_str(), 0644), 0);
     }},
    {"read_only", [](const std::string& c, const std::string&) { fs::permissions(c + "/readme.txt", fs::perms(0444)); }},
    {"other_owner",
     [](const std::string& c, const std::string&) {
       if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file away";
       ASSERT_EQ(::lchown((c + "/readme.txt").c_str(), 12345, 12345), 0);
     }},
    {"case_differs",
     [](const std::string& c, const std::string&) { fs::rename(c + "/readme.txt", c + "/README.TXT"); }},
    // Only root can still remove what nobody may read; as anyone else the
    // removal reports what it could not delete.
    {"unreadable_file",
     [](const std::string& c, const std::string&) {
       if (::geteuid() != 0) GTEST_SKIP() << "only root removes what it cannot read";
       Sandbox::writeFile(c + "/lesson/locked.txt", "mine");
       fs::permissions(c + "/lesson/locked.txt", fs::perms::none);
       fs::permissions(c + "/lesson/one.txt", fs::perms::none);
     }},
    {"unreadable_folder",
     [](const std::string& c, const std::string&) {
       if (::geteuid() != 0) GTEST_SKIP() << "only root removes what it cannot read";
       Sandbox::writeFile(c + "/locked/inside.txt", "mine");
       fs::permissions(c + "/locked", fs::perms::none);
       fs::permissions(c + "/lesson/deep", fs::perms::none);
     }},
};

class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(tavro_test::binDir() + "/pkunzip.exe")) GTEST_SKIP() << "pkunzip.exe is not built";
    if (!tavro_test::onPath("zip")) GTEST_SKIP() << "Info-ZIP zip is missing";
    fs::copy_file(tavro_test::binDir() + "/tavro", sb.prog() + "/tavro", fs::copy_options::overwrite_existing);
    sb.installTools();
    makeArchive();
    Sandbox::writeFile(outside() + "/secret.txt", "outside");
    Sandbox::writeFile(outside() + "/sub/kept.txt", "outside too");
  }

  std::string d(const std::string& rel) const { return sb.drivePath('d') + "/" + rel; }
  std::string outside() const { return sb.root() + "/outside"; }

  // A class with folders of their own modes, a file of its own mode, and
  // times from the past, made with Info-ZIP zip.
  void makeArchive() {
    const std::string src = sb.root() + "/content";
    Sandbox::writeFile(src + "/readme.txt", "hello class");
    Sandbox::writeFile(src + "/lesson/one.txt", "lesson one");
    Sandbox::writeFile(src + "/lesson/two.txt", "lesson two");
    Sandbox::writeFile(src + "/lesson/deep/three.txt", "lesson three");
    fs::create_directories(src + "/empty");
    fs::permissions(src + "/lesson/two.txt", fs::perms(0600));
    fs::permissions(src + "/lesson/deep", fs::perms(0750));
    std::time_t t = 1600000000;
    for (const char* p : {"readme.txt", "lesson/one.txt", "lesson/two.txt", "lesson/deep/three.txt",
                          "lesson/deep", "lesson", "empty"})
      setTime(src + "/" + p, t += 86400);
    Sandbox::makeDirs(d("zips"));
    ASSERT_EQ(tavro_test::runPeer({"zip", "-q", "-r", "-X", d("zips/course.zip"), "readme.txt", "lesson", "empty"}, src)
                  .status,
              0);
  }

  void configure(const std::string& deletes, const std::string& dests) {
    Sandbox::writeFile(sb.iniPath(), "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndests=" + dests +
                                         "\r\ndeletes=" + deletes + "\r\n");
  }

  Ended unzip(const std::string& name = "course") { return runToEnd({sb.prog() + "/tavro", "--unzip", name}); }

  // What a fresh unzip into an empty folder makes.
  Tree fresh(const std::string& name = "course") {
    const Ended r = runToEnd({sb.prog() + "/pkunzip.exe", "-d-o", "d:\\zips\\" + name + ".zip", "c:\\fresh"});
    EXPECT_EQ(r.status, 0) << r.err;
    return treeOf(sb.drivePath('c') + "/fresh");
  }

  // Held open across a run, so a removed file's inode cannot come back
  // under a new file of the same name.
  struct Held {
    explicit Held(const std::string& path) : path(path), fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
    // Still the file under its name: never removed nor replaced.
    bool same() const {
      struct stat held, named;
      return fd >= 0 && ::fstat(fd, &held) == 0 && held.st_nlink == 1 && ::lstat(path.c_str(), &named) == 0 &&
             named.st_ino == held.st_ino;
    }
    std::string path;
    int fd;
  };

  Sandbox sb;
};

class RefreshStates : public Refresh, public ::testing::WithParamInterface<State> {};

TEST_P(RefreshStates, EndsAsAFreshUnzipAndTouchesNothingOutside) {
  configure("d:\\class", "d:\\class");
  fs::create_directories(d("class"));
  ASSERT_EQ(unzip().status, 0);
  const Held untouched(d("class/lesson/two.txt"));
  GetParam().change(d("class"), outside());
  if (testing::Test::IsSkipped()) return;
  const Tree outsideBefore = outsideOf(outside());
  const timespec start = fileClock();

  const Ended r = unzip();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(treeOf(d("class")), fresh());
  // The class itself, made again by the job in a fresh run, as a new
  // folder: the mode, owner and attributes a fresh one has, today's time.
  EXPECT_EQ(nodeAt(d("class"), false), nodeAt(sb.drivePath('c') + "/fresh", false));
  EXPECT_TRUE(notBefore(d("class"), start));
  EXPECT_EQ(outsideOf(outside()), outsideBefore);
  // What did not change was neither removed nor written again.
  EXPECT_TRUE(untouched.same());
}

INSTANTIATE_TEST_SUITE_P(Trees, RefreshStates, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

// Delete First holds the class with other folders beside it: they go, the
// class is refreshed in place.
TEST_F(Refresh, DeleteFirstHoldingTheClass) {
  configure("d:\\room", "d:\\room\\class");
  fs::create_directories(d("room/class"));
  ASSERT_EQ(unzip().status, 0);
  const Held untouched(d("room/class/lesson/two.txt"));
  Sandbox::writeFile(d("room/other/old.txt"), "another class");
  Sandbox::writeFile(d("room/loose.txt"), "loose");
  fs::create_symlink(outside(), d("room/door"));
  Sandbox::writeFile(d("room/class/lesson/notes.txt"), "mine");
  const Tree outsideBefore = outsideOf(outside());

  const Ended r = unzip();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  Tree room = treeOf(d("room"));
  EXPECT_EQ(room.count("class"), 1u);
  for (const auto& [rel, node] : room) EXPECT_EQ(rel.rfind("class", 0), 0u) << rel;
  EXPECT_EQ(treeOf(d("room/class")), fresh());
  EXPECT_EQ(outsideOf(outside()), outsideBefore);
  EXPECT_TRUE(untouched.same());
}

// The folders between Delete First and the class have no entries: they end
// as the job makes them anew after a removal, whatever they had become.
TEST_F(Refresh, FoldersOnTheWayEndAsNewOnes) {
  configure("d:\\room", "d:\\room\\class");
  fs::create_directories(d("room/class"));
  ASSERT_EQ(unzip().status, 0);
  const Held untouched(d("room/class/lesson/two.txt"));
  for (const char* f : {"room", "room/class"}) {
    fs::permissions(d(f), fs::perms(0700));
    setTime(d(f), 1500000000);
  }
  const bool hidden = hide(d("room/class"));
  const timespec start = fileClock();

  const Ended r = unzip();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(treeOf(d("room/class")), fresh());
  const Node made = nodeAt(sb.drivePath('c') + "/fresh", false);
  for (const char* f : {"room", "room/class"}) {
    EXPECT_EQ(nodeAt(d(f), false), made) << f << (hidden ? "" : " (no user attributes here)");
    EXPECT_TRUE(notBefore(d(f), start)) << f;
  }
  EXPECT_TRUE(untouched.same());
}

// The class itself belongs to another user: no chmod makes it ours, so it
// goes whole and the job makes it anew, as a removal would.
TEST_F(Refresh, ClassOfAnotherOwnerIsMadeAnew) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a folder away";
  configure("d:\\class", "d:\\class");
  fs::create_directories(d("class"));
  ASSERT_EQ(unzip().status, 0);
  const Held old(d("class/lesson/two.txt"));
  ASSERT_EQ(::lchown(d("class").c_str(), 12345, 12345), 0);
  const Tree outsideBefore = outsideOf(outside());

  const Ended r = unzip();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("Summary: 4 written, 0 kept, 1 removed\n")) << r.out;
  EXPECT_EQ(treeOf(d("class")), fresh());
  EXPECT_EQ(nodeAt(d("class"), false), nodeAt(sb.drivePath('c') + "/fresh", false));
  EXPECT_FALSE(old.same());
  EXPECT_EQ(outsideOf(outside()), outsideBefore);
}

// A site that wants the whole class removed every time says so in
// platform.ini: nothing of yesterday's tree is left, not even what matches.
TEST_F(Refresh, RefreshZeroRemovesTheWholeTree) {
  configure("d:\\class", "d:\\class");
  sb.setRefreshInPlace(false);
  fs::create_directories(d("class"));
  const Ended first = unzip();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const Held old(d("class/lesson/two.txt"));
  const Ended r = unzip();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(old.same());
  EXPECT_EQ(treeOf(d("class")), fresh());
}

// Info-ZIP zip of the files under src (host paths relative to it, in this
// order) as d:\zips\NAME.zip, stored so their sizes on disk are known.
void zipFolder(const std::string& src, const std::string& zip, const std::string& names) {
  fs::remove(zip);
  const std::string cmd = "zip -q -0 -X '" + zip + "' " + names;
  ASSERT_EQ(tavro_test::runPeer({"sh", "-c", cmd}, src).status, 0) << cmd;
}

// A small tmpfs, mounted for one test (root only).
struct SmallDisk {
  SmallDisk(const std::string& path, const char* size) : path(path) {
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  std::string path;
  bool mounted;
};

// The disk fills while today's lessons replace yesterday's: the job says it
// failed, and every lesson left is whole, yesterday's or today's, with no
// temporary file beside them.
TEST_F(Refresh, FullDiskLeavesEveryFileWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root mounts a small disk";
  sb.setDrive('e', sb.root() + "/small");
  // Yesterday's four files take 400K, today's 1200K; 748K fills on the second.
  SmallDisk disk(sb.root() + "/small", "size=750k");
  if (!disk.mounted) GTEST_SKIP() << "no tmpfs to mount here";
  const std::string src = sb.root() + "/big";
  const std::string names = "f1.dat f2.dat f3.dat f4.dat";
  std::map<std::string, std::string> yesterday, today;
  for (unsigned i = 1; i <= 4; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    yesterday[name] = Sandbox::noise(100 * 1024, i);
    today[name] = Sandbox::noise(300 * 1024, 10 + i);
    Sandbox::writeFile(src + "/" + name, yesterday[name]);
  }
  zipFolder(src, d("zips/big.zip"), names);
  configure("e:\\class", "e:\\class");
  fs::create_directories(sb.drivePath('e') + "/class");
  const Ended first = unzip("big");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  for (const auto& [name, bytes] : today) Sandbox::writeFile(src + "/" + name, bytes);
  zipFolder(src, d("zips/big.zip"), names);
  const Tree outsideBefore = outsideOf(outside());

  const Ended r = unzip("big");
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err, "");
  int replaced = 0;
  for (const auto& [rel, node] : treeOf(sb.drivePath('e') + "/class")) {
    ASSERT_TRUE(today.count(rel)) << "left on the disk: " << rel;
    EXPECT_EQ(node.type, 'f') << rel;
    const bool old = node.data == yesterday[rel], now = node.data == today[rel];
    EXPECT_TRUE(old || now) << rel << " is a half file of " << node.data.size() << " bytes";
    replaced += now;
  }
  EXPECT_LT(replaced, 4);
  // What was written before the disk filled is counted.
  EXPECT_NE(r.out.find("Summary: " + std::to_string(replaced) + " written, 0 kept, 0 removed\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(outsideOf(outside()), outsideBefore);
}

// A small disk of one kind for one test (root only): tmpfs, or ext4 in an
// image file (written through fallocate, replaced by swapping names).
struct SmallFs {
  const char* name;
  bool ext4;
};

void PrintTo(const SmallFs& f, std::ostream* os) { *os << f.name; }

const SmallFs kSmallFs[] = {{"tmpfs", false}, {"ext4", true}};

class RefreshOnASmallDisk : public Refresh, public ::testing::WithParamInterface<SmallFs> {
 protected:
  void TearDown() override {
    if (mounted_) ::umount2(mnt().c_str(), MNT_DETACH);
  }
  std::string mnt() const { return sb.root() + "/small"; }
  // Free bytes on the disk, mounted as e:, for root; 0 when it cannot be.
  std::uint64_t mount(const char* size) {
    fs::create_directories(mnt());
    if (GetParam().ext4) {
      const std::string image = sb.root() + "/small.img";
      const std::string cmd = "truncate -s " + std::string(size) + " '" + image + "' && mkfs.ext4 -q -F '" + image +
                              "' && mount -o loop '" + image + "' '" + mnt() + "' && rm -rf '" + mnt() + "/lost+found'";
      mounted_ = tavro_test::runPeer({"sh", "-c", cmd}).status == 0;
    } else {
      mounted_ = ::mount("tmpfs", mnt().c_str(), "tmpfs", 0, ("size=" + std::string(size)).c_str()) == 0;
    }
    if (!mounted_) return 0;
    sb.setDrive('e', mnt(), std::nullopt, false);
    struct statvfs vfs;
    // Root may fill the blocks kept for it too.
    return ::statvfs(mnt().c_str(), &vfs) == 0 ? std::uint64_t(vfs.f_bfree) * vfs.f_frsize : 0;
  }
  bool mounted_ = false;
};

// Two changed files on a disk with no room for a second copy of either:
// the refresh fits where removing the whole class first fits, as the old
// copies go when their new ones find no room.
TEST_P(RefreshOnASmallDisk, FitsWhereTheWholeRemovalFits) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root mounts a small disk";
  const std::uint64_t free = mount("8m");
  if (free == 0) GTEST_SKIP() << GetParam().name << " cannot be mounted here";
  // Nine tenths of the disk, yesterday and today; one changed file more
  // does not fit beside them.
  const std::size_t big = free * 6 / 10, changed = free * 15 / 100;
  const std::string src = sb.root() + "/big";
  const std::string names = "same.dat f1.dat f2.dat";
  auto write = [&](unsigned seed) {
    for (unsigned i = 1; i <= 2; ++i)
      Sandbox::writeFile(src + "/f" + std::to_string(i) + ".dat", Sandbox::noise(changed, seed + i));
    zipFolder(src, d("zips/big.zip"), names);
  };
  Sandbox::writeFile(src + "/same.dat", Sandbox::noise(big, 1));
  write(1);
  configure("e:\\class", "e:\\class");
  fs::create_directories(mnt() + "/class");
  const Ended first = unzip("big");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const Held untouched(mnt() + "/class/same.dat");
  write(10);

  const Ended r = unzip("big");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.ends_with("Summary: 2 written, 1 kept, 0 removed\n")) << r.out;
  const Tree made = treeOf(mnt() + "/class");
  EXPECT_TRUE(made == fresh("big")) << "not as a fresh unzip";
  EXPECT_TRUE(untouched.same());
}

INSTANTIATE_TEST_SUITE_P(Disks, RefreshOnASmallDisk, ::testing::ValuesIn(kSmallFs),
                         [](const auto& info) { return std::string(info.param.name); });

// Something mounted on a student's folder is not the class's to remove: the
// job says so, and counts only what it did remove.
TEST_F(Refresh, CountsOnlyWhatTheRemovalTook) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root mounts a disk";
  configure("d:\\class", "d:\\class");
  fs::create_directories(d("class"));
  ASSERT_EQ(unzip().status, 0);
  fs::create_directories(d("class/stick"));
  SmallDisk stick(d("class/stick"), "size=64k");
  if (!stick.mounted) GTEST_SKIP() << "no tmpfs to mount here";
  Sandbox::writeFile(d("class/stick/work.txt"), "on the stick");
  Sandbox::writeFile(d("class/lesson/notes.txt"), "mine");

  const Ended r = unzip();
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.err, "Some files in d:\\class could not be deleted\n");
  EXPECT_TRUE(r.out.ends_with("Summary: 0 written, 4 kept, 1 removed\n")) << r.out;
  EXPECT_EQ(Sandbox::readFile(d("class/stick/work.txt")), "on the stick");
  EXPECT_FALSE(fs::exists(d("class/lesson/notes.txt")));
}

// An archive whose entries differ only in case: the refresh ends as a fresh
// unzip of it ends, whatever yesterday's class became.
struct Twins {
  const char* name;
  std::function<void(const std::string& cls)> change;
};

void PrintTo(const Twins& t, std::ostream* os) { *os << t.name; }

const Twins kTwins[] = {
    {"as_unzipped", [](const std::string&) {}},
    {"one_edited",
     [](const std::string& c) {
       for (const char* n : {"Notes.txt", "notes.txt"})
         if (fs::exists(c + "/" + n)) Sandbox::writeFile(c + "/" + n, "student");
     }},
    {"third_spelling",
     [](const std::string& c) {
       fs::remove_all(c);
       Sandbox::writeFile(c + "/NOTES.TXT", "third");
     }},
    {"folder_in_the_way",
     [](const std::string& c) {
       fs::remove_all(c);
       Sandbox::writeFile(c + "/notes.txt/inside.txt", "a folder");
     }},
};

class RefreshTwins : public Refresh, public ::testing::WithParamInterface<Twins> {};

TEST_P(RefreshTwins, EndsAsAFreshUnzipAndTouchesNothingOutside) {
  const std::string src = sb.root() + "/twins";
  Sandbox::writeFile(src + "/Notes.txt", "upper");
  Sandbox::writeFile(src + "/notes.txt", "lower case");
  zipFolder(src, d("zips/twins.zip"), "Notes.txt notes.txt");
  configure("d:\\class", "d:\\class");
  fs::create_directories(d("class"));
  const Ended first = unzip("twins");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  GetParam().change(d("class"));
  const Tree outsideBefore = outsideOf(outside());
  const Tree zips = treeOf(d("zips"));

  const Ended r = unzip("twins");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(treeOf(d("class")), fresh("twins"));
  EXPECT_EQ(outsideOf(outside()), outsideBefore);
  EXPECT_EQ(treeOf(d("zips")), zips);
}

INSTANTIATE_TEST_SUITE_P(Trees, RefreshTwins, ::testing::ValuesIn(kTwins),
                         [](const auto& info) { return std::string(info.param.name); });

// An archive written entry by entry, in this order, each holding its own
// name: names no folder on disk can hold at once (a file and a folder).
void zipEntries(const std::string& zip, const std::string& names) {
  fs::remove(zip);
  const std::string cmd = "python3 -c \"import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                          "  for n in sys.argv[2:]: z.writestr(n, 'entry ' + n)\" '" + zip + "' " + names;
  const tavro_test::Ended made = tavro_test::runPeer({"sh", "-c", cmd});
  ASSERT_EQ(made.status, 0) << cmd << made.err;
}

// Yesterday's d: drive, and the job as configured today: the refresh in
// place ends with the tree and the status the whole removal gives.
struct Start {
  const char* name;
  const char* entries;  // the archive's, in order; null: the course
  const char* deletes;
  const char* dests;
  // Gets d:'s host folder and a pkunzip -d-o into a DOS folder.
  std::function<void(const std::string& d, const std::function<void(const std::string&)>& unzipTo)> yesterday;
  int status;
};

void PrintTo(const Start& s, std::ostream* os) { *os << s.name; }

// Yesterday's class unzipped into d:\room\real\<below>, reached through
// the link d:\room\door to d:\room\real.
auto behindADoor(std::string below) {
  return [below](const std::string& d, const std::function<void(const std::string&)>& unzipTo) {
    fs::create_directories(d + "/room/real/" + below);
    unzipTo("d:\\room\\real\\" + below);
    fs::create_directory_symlink("real", d + "/room/door");
  };
}

const Start kStarts[] = {
    // Through a link on the way, the destination is made anew where the
    // link was; the folder it led to goes as any other.
    {"destination_through_a_link_inside", nullptr, "d:\\room", "d:\\room\\door\\class", behindADoor("class"), 0},
    {"destination_is_a_link_inside", nullptr, "d:\\room", "d:\\room\\door", behindADoor(""), 0},
    // A fresh unzip makes x the folder and fails the file x, whichever
    // comes first.
    {"file_and_folder_of_one_name", "x x/y.txt", "d:\\class", "d:\\class",
     [](const std::string& d, const auto&) { Sandbox::writeFile(d + "/class/x", "entry x"); },
     1},
    {"folder_and_file_of_one_name", "x/y.txt x", "d:\\class", "d:\\class",
     [](const std::string& d, const auto&) { Sandbox::writeFile(d + "/class/x", "entry x"); },
     1},
};

class RefreshLikeRemoval : public Refresh, public ::testing::WithParamInterface<Start> {
 protected:
  // d: as the job leaves it, but the archives; folders the run made or
  // stamped with its own time carry none, so two runs compare.
  struct End {
    int status;
    Tree tree;
  };
  End runFrom(const Start& s, bool inPlace) {
    for (const auto& e : fs::directory_iterator(sb.drivePath('d')))
      if (e.path().filename() != "zips") fs::remove_all(e.path());
    s.yesterday(sb.drivePath('d'), [&](const std::string& into) {
      const Ended r = runToEnd({sb.prog() + "/pkunzip.exe", "-d-o", "d:\\zips\\course.zip", into});
      EXPECT_EQ(r.status, 0) << r.err;
    });
    sb.setRefreshInPlace(inPlace);
    const timespec start = fileClock();
    const Ended r = unzip();
    Tree t = treeOf(sb.drivePath('d'));
    for (auto it = t.begin(); it != t.end();) {
      if (it->first == "zips" || it->first.rfind("zips/", 0) == 0) {
        it = t.erase(it);
        continue;
      }
      if (it->second.type == 'd' && notBefore(sb.drivePath('d') + "/" + it->first, start))
        it->second.sec = it->second.nsec = 0;
      ++it;
    }
    return {r.status, std::move(t)};
  }
};

TEST_P(RefreshLikeRemoval, EndsAsTheWholeRemovalEnds) {
  const Start& c = GetParam();
  if (c.entries) zipEntries(d("zips/course.zip"), c.entries);
  configure(c.deletes, c.dests);
  const Tree outsideBefore = outsideOf(outside());
  const End inPlace = runFrom(c, true);
  EXPECT_EQ(outsideOf(outside()), outsideBefore);
  const End removal = runFrom(c, false);
  EXPECT_EQ(removal.status, c.status);
  EXPECT_EQ(inPlace.status, removal.status);
  EXPECT_EQ(inPlace.tree, removal.tree);
}

INSTANTIATE_TEST_SUITE_P(Trees, RefreshLikeRemoval, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

class DryRun : public Refresh {
 protected:
  // Yesterday's class, unzipped, then a changed lesson, a student's notes
  // and a scratch folder.
  void SetUp() override {
    Refresh::SetUp();
    if (IsSkipped()) return;
    configure("d:\\class", "d:\\class");
    fs::create_directories(d("class"));
    ASSERT_EQ(unzip().status, 0);
    const std::time_t t = mtimeOf(d("class/lesson/one.txt"));
    Sandbox::writeFile(d("class/lesson/one.txt"), "lesson One");
    setTime(d("class/lesson/one.txt"), t);
    Sandbox::writeFile(d("class/lesson/notes.txt"), "mine");
    fs::create_directory(d("class/scratch"));
  }
  Ended dryRun(const std::string& name = "course") {
    return runToEnd({sb.prog() + "/tavro", "--unzip", "--dry-run", name});
  }
};

TEST_F(DryRun, SaysWhatTheRefreshThenDoesAndChangesNothing) {
  const Tree before = treeOf(sb.drivePath('d'));
  const std::string ini = Sandbox::readFile(sb.iniPath());
  const Ended dry = dryRun();
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_EQ(dry.err, "");
  EXPECT_NE(dry.out.find("Would write 1: d:\\class\\lesson\\one.txt\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("Would keep 3: "), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("Would remove 2: "), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("d:\\class\\lesson\\notes.txt"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("d:\\class\\scratch"), std::string::npos) << dry.out;
  EXPECT_TRUE(dry.out.ends_with("Dry run, nothing changed: 1 to write, 3 to keep, 2 to remove\n")) << dry.out;
  EXPECT_EQ(treeOf(sb.drivePath('d')), before);
  EXPECT_EQ(Sandbox::readFile(sb.iniPath()), ini) << "thefile stays as it was";

  const Ended real = unzip();
  EXPECT_EQ(real.status, 0) << real.out << real.err;
  EXPECT_TRUE(real.out.ends_with("Summary: 1 written, 3 kept, 2 removed\n")) << real.out;
  EXPECT_EQ(treeOf(d("class")), fresh());
  // Nothing left to change: the next run says so.
  EXPECT_TRUE(dryRun().out.ends_with("Dry run, nothing changed: 0 to write, 4 to keep, 0 to remove\n"));
  EXPECT_TRUE(unzip().out.ends_with("Summary: 0 written, 4 kept, 0 removed\n"));
}

// What a line "HEAD: W <w>, K <k>, R <r>" of tavro counts, as "W K R".
std::string countsIn(const std::string& out, const char* format) {
  std::string last = out;
  while (!last.empty() && last.back() == '\n') last.pop_back();
  last.erase(0, last.rfind('\n') + 1);  // npos + 1 is 0: one line only
  unsigned w = 0, k = 0, r = 0;
  if (std::sscanf(last.c_str(), format, &w, &k, &r) != 3) return "no counts in: " + last;
  return std::to_string(w) + " " + std::to_string(k) + " " + std::to_string(r);
}

// Folders the refresh mends, or makes anew when no chmod can make them
// ours: the dry run counts what the real run then does.
struct FolderState {
  const char* name;
  std::function<void(const std::string& cls)> change;
  const char* counts;  // written kept removed
};

void PrintTo(const FolderState& f, std::ostream* os) { *os << f.name; }

const FolderState kFolderStates[] = {
    {"folder_0700",
     [](const std::string& c) {
       fs::permissions(c, fs::perms(0700));
       fs::permissions(c + "/lesson", fs::perms(0700));
     },
     "1 3 2"},
    {"folder_hidden",
     [](const std::string& c) {
       if (!hide(c) || !hide(c + "/lesson")) GTEST_SKIP() << "no user attributes here";
     },
     "1 3 2"},
    {"folder_other_owner",
     [](const std::string& c) {
       if (::geteuid() != 0) GTEST_SKIP() << "only root gives a folder away";
       ASSERT_EQ(::lchown((c + "/lesson/deep").c_str(), 12345, 12345), 0);
     },
     "2 2 3"},
    {"class_other_owner",
     [](const std::string& c) {
       if (::geteuid() != 0) GTEST_SKIP() << "only root gives a folder away";
       ASSERT_EQ(::lchown(c.c_str(), 12345, 12345), 0);
     },
     "4 0 1"},
};

class DryRunFolders : public DryRun, public ::testing::WithParamInterface<FolderState> {};

TEST_P(DryRunFolders, CountsWhatTheRefreshThenDoes) {
  GetParam().change(d("class"));
  if (IsSkipped()) return;
  const Tree before = treeOf(sb.drivePath('d'));
  const Ended dry = dryRun();
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_EQ(countsIn(dry.out, "Dry run, nothing changed: %u to write, %u to keep, %u to remove"), GetParam().counts)
      << dry.out;
  EXPECT_EQ(treeOf(sb.drivePath('d')), before);

  const Ended real = unzip();
  EXPECT_EQ(real.status, 0) << real.out << real.err;
  EXPECT_EQ(countsIn(real.out, "Summary: %u written, %u kept, %u removed"), GetParam().counts) << real.out;
  EXPECT_EQ(treeOf(d("class")), fresh());
  EXPECT_EQ(nodeAt(d("class"), false), nodeAt(sb.drivePath('c') + "/fresh", false));
}

INSTANTIATE_TEST_SUITE_P(Trees, DryRunFolders, ::testing::ValuesIn(kFolderStates),
                         [](const auto& info) { return std::string(info.param.name); });

// A class of many folders, a few files changed far apart: the dry run
// names the first of them, and the first kept, in the archive's order, as
// many as the refresh then writes and keeps.
TEST_F(DryRun, NamesTheFirstInTheArchivesOrderAcrossManyFolders) {
  const std::string src = sb.root() + "/many";
  for (int f = 0; f < 12; ++f)
    for (int i = 0; i < 60; ++i)
      Sandbox::writeFile(src + "/f" + std::to_string(f) + "/n" + std::to_string(i) + ".txt",
                         "file " + std::to_string(f * 100 + i));
  ASSERT_EQ(tavro_test::runPeer({"zip", "-q", "-r", "-X", d("zips/many.zip"), "."}, src).status, 0);
  fs::remove_all(d("class"));
  fs::create_directories(d("class"));
  ASSERT_EQ(unzip("many").status, 0);

  // The archive's files in its order, from its central directory.
  std::vector<std::string> names;
  {
    const tavro_test::Ended list = tavro_test::runPeer(
        {"python3", "-c",
         "import zipfile,sys; [print(n) for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith('/')]",
         d("zips/many.zip")});
    ASSERT_EQ(list.status, 0) << list.err;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
  }
  ASSERT_EQ(names.size(), 720u);
  std::vector<std::string> written, kept;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto path = names[i];
    if (path.rfind("./", 0) == 0) path.erase(0, 2);
    std::string shown = "d:\\class\\" + path;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    if (i % 97 == 40) {
      // The same size and time: only its bytes tell.
      const std::string onDisk = d("class/" + path);
      const std::time_t t = mtimeOf(onDisk);
      std::string data = Sandbox::readFile(onDisk);
      data[0] = 'F';
      Sandbox::writeFile(onDisk, data);
      setTime(onDisk, t);
      written.push_back(shown);
    } else {
      kept.push_back(shown);
    }
  }
  auto line = [](const char* head, const std::vector<std::string>& paths) {
    std::string text = std::string(head) + " " + std::to_string(paths.size());
    for (std::size_t i = 0; i < 5; ++i) text += (i ? ", " : ": ") + paths[i];
    return text + ", ...\n";
  };
  const Ended dry = dryRun("many");
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find(line("Would write", written)), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find(line("Would keep", kept)), std::string::npos) << dry.out;
  const Ended real = unzip("many");
  EXPECT_TRUE(real.out.ends_with("Summary: " + std::to_string(written.size()) + " written, " +
                                 std::to_string(kept.size()) + " kept, 0 removed\n"))
      << real.out;
}

// The refusals the job would meet end the dry run with the job's status
// and report, and still nothing changes; the job then ends so.
struct Refusal {
  const char* name;
  std::string deletes;
  std::string archive;  // as named on the command line
  // Gets d:'s host folder; returns what must last until the case ends.
  std::function<std::shared_ptr<void>(const std::string& d)> prepare;
  int status;
  std::string err;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

std::shared_ptr<void> skip(const char* why) {
  [&] { GTEST_SKIP() << why; }();
  return nullptr;
}

// A disk mounted deep in yesterday's class; `given` gives the class to
// another owner, so that it goes whole.
std::shared_ptr<void> stickIn(const std::string& d, bool given) {
  if (::geteuid() != 0) return skip("only root mounts a disk");
  fs::create_directories(d + "/class/scratch/stick");
  auto stick = std::make_shared<SmallDisk>(d + "/class/scratch/stick", "size=64k");
  if (!stick->mounted) return skip("no tmpfs to mount here");
  Sandbox::writeFile(d + "/class/scratch/stick/work.txt", "on the stick");
  if (given && ::lchown((d + "/class").c_str(), 12345, 12345) != 0) ADD_FAILURE() << "cannot give the class away";
  return stick;
}

const Refusal kRefusals[] = {
    {"no_archive", "d:\\class", "nosuch", nullptr, 1, "That file seems to not exist ("},
    {"truncated", "d:\\class", "course",
     [](const std::string& d) {
       const std::string z = d + "/zips/course.zip";
       fs::resize_file(z, fs::file_size(z) / 2);
       return nullptr;
     },
     1, "PKUNZIP reported an error: "},
    {"delete_first_is_a_root", "d:\\", "course", nullptr, 3, "I cannot delete a root directory.\n"},
    // A student's stick in the class keeps what it holds, and the folders
    // on the way to it stay.
    {"mount_point_in_the_class", "d:\\class", "course", [](const std::string& d) { return stickIn(d, false); }, 3,
     "Some files in d:\\class could not be deleted\n"},
    {"mount_point_in_a_class_made_anew", "d:\\class", "course", [](const std::string& d) { return stickIn(d, true); },
     3, "Some files in d:\\class could not be deleted\n"},
    // d:\class names both: it names nothing.
    {"destination_of_two_names", "d:\\class", "course",
     [](const std::string& d) {
       fs::create_directory(d + "/Class");
       return nullptr;
     },
     1, "I/O error 3 creating d:\\class (path not found)"},
};

class DryRunRefused : public DryRun, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DryRunRefused, EndsWithTheJobsStatus) {
  const Refusal& c = GetParam();
  configure(c.deletes, "d:\\class");
  const std::shared_ptr<void> held = c.prepare ? c.prepare(sb.drivePath('d')) : nullptr;
  if (IsSkipped()) return;
  const Tree before = treeOf(sb.drivePath('d'));
  const std::string ini = Sandbox::readFile(sb.iniPath());
  const Ended r = dryRun(c.archive);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  EXPECT_TRUE(r.out.ends_with(" to remove\n")) << r.out;
  EXPECT_EQ(treeOf(sb.drivePath('d')), before);
  EXPECT_EQ(Sandbox::readFile(sb.iniPath()), ini);

  const Ended real = unzip(c.archive);
  EXPECT_EQ(real.status, c.status) << real.out << real.err;
  EXPECT_EQ(real.err.rfind(c.err, 0), 0u) << real.err;
  EXPECT_EQ(countsIn(r.out, "Dry run, nothing changed: %u to write, %u to keep, %u to remove"),
            countsIn(real.out, "Summary: %u written, %u kept, %u removed"))
      << r.out << real.out;
}

INSTANTIATE_TEST_SUITE_P(Jobs, DryRunRefused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
