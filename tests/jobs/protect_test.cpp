/*
 * Exercises the rules that decide which folders may be deleted, and the removal that obeys them.
 * The fixture builds a sandbox with drives, a home, a program folder, an archive folder and links,
 * and keep() bundles what a job must spare. The guard cases turn a DOS path into a Guard through
 * that bundle; the removal tests check that jobs::deltree reports the matching refusal and leaves
 * the files alone. Two more groups test the rule for host paths and the textual rule for Windows
 * folders, neither of which takes a Keep.
 */
#include "jobs/protect.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/deltree.h"
#include "platform/dos/dos.h"
#include "sandbox.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using jobs::Guard;
using tavro_test::Sandbox;

namespace {

struct Recorder : catalogue::Reporter {
  std::vector<std::string> texts;
  void report(const std::string& text) override { texts.push_back(text); }
};

// A host path written as a path on z:, which is "/".
std::string onZ(const std::string& host) {
  std::string dos = "z:" + host;
  for (char& ch : dos)
    if (ch == '/') ch = '\\';
  return dos;
}

std::string withoutTrailingSeparator(std::string path) {
  // A root such as "d:\" has three characters and must keep its backslash, since "d:" alone is a
  // different spelling.
  if (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

class ProtectTest : public ::testing::Test {
 public:
  void SetUp() override {
    Sandbox::makeDirs(home());
    // The program folder lies on d:, where no drive folder holds it.
    Sandbox::makeDirs(d("apps/tavro"));
    // Only the folder is created, not a file at this path. From here on the program folder is
    // d:\apps\tavro, wherever the test binary really lies.
    dos::overrideExecutablePath(d("apps/tavro") + "/tavro");
    Sandbox::makeDirs(d("zips/new/sub"));
    Sandbox::makeDirs(d("zips/old"));
    Sandbox::makeDirs(d("work/old"));
    // Drive e: lies inside d:, so d:\work\e is a drive's root and d:\work holds one. The
    // configuration is read again afterwards to take up the new drive.
    sb_.setDrive('e', d("work/e"));
    dos::reloadConfig();
    // Both links give a protected folder a second name, so comparing the path as written would
    // miss it.
    fs::create_directory_symlink("/usr", d("usrlink"));
    fs::create_directory_symlink(d("zips"), d("zipslink"));
  }
  std::string d(const std::string& rel) const { return sb_.drivePath('d') + "/" + rel; }
  std::string cOnZ() const { return onZ(sb_.drivePath('c')); }
  std::string home() const { return d("people/staff/op"); }
  // What the job keeps, with the sandbox's home folder.
  jobs::Keep keep() const {
    // The home folder is replaced after keepFor() so that the results do not depend on the account
    // that runs the tests.
    jobs::Keep k = jobs::keepFor("d:\\zips\\new");
    k.homeFolder = home();
    return k;
  }
  std::string rootOnZ(const std::string& rel) const { return onZ(sb_.root() + "/" + rel); }
  std::string programFolder() const { return withoutTrailingSeparator(settings::ProgramFolder()); }

  Sandbox sb_;
};

struct GuardCase {
  const char* name;
  // A function, because the case list is built before a fixture exists and the sandbox paths are
  // known only within a running test.
  std::function<std::string(const ProtectTest&)> path;
  Guard guard;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class Guards : public ProtectTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(Guards, OfADosPath) {
  EXPECT_EQ(jobs::guardOfDos(GetParam().path(*this), keep()), GetParam().guard);
}

// Captures just the pointer, so the text must outlive the test, as string literals do.
std::function<std::string(const ProtectTest&)> literal(const char* path) {
  return [path](const ProtectTest&) { return std::string(path); };
}

// Guarding works upwards: a kept folder and those holding it are refused, folders below it are
// not. So d:\zips\new and d:\zips give Tavro, while d:\zips\new\sub gives None. System trees such
// as /var and /run are refused further down as well, apart from what lies below /var/tmp and
// /run/media. Capitals and links must not change the answer, and an unknown drive or an empty path
// counts as unguarded.
INSTANTIATE_TEST_SUITE_P(
    Folders, Guards,
    ::testing::Values(
        GuardCase{"OrdinaryFolder", literal("d:\\work\\old"), Guard::None},
        GuardCase{"Empty", literal(""), Guard::None},
        GuardCase{"UnknownDrive", literal("q:\\work"), Guard::None},
        GuardCase{"BelowHome", literal("d:\\people\\staff\\op\\junk"), Guard::None},
        GuardCase{"HomeSibling", literal("d:\\people\\staff\\other"), Guard::None},
        GuardCase{"Home", literal("d:\\people\\staff\\op"), Guard::System},
        GuardCase{"HoldingHome", literal("d:\\people"), Guard::System},
        GuardCase{"SystemFolder", literal("z:\\usr"), Guard::System},
        GuardCase{"SystemFolderThroughLink", literal("d:\\usrlink"), Guard::System},
        GuardCase{"ProgramFolder", [](const ProtectTest& t) { return t.programFolder(); }, Guard::Tavro},
        GuardCase{"HoldingProgramFolder",
                  [](const ProtectTest& t) {
                    // The trailing separator is already gone, so cutting at the last backslash
                    // yields the parent: d:\apps for d:\apps\tavro.
                    std::string p = t.programFolder();
                    return p.substr(0, p.rfind('\\'));
                  },
                  Guard::Tavro},
        GuardCase{"ProgramFolderInCapitals", literal("D:\\APPS\\TAVRO"), Guard::Tavro},
        GuardCase{"BelowProgramFolder", literal("d:\\apps\\tavro\\old"), Guard::None},
        GuardCase{"SourceFolder", literal("d:\\zips\\new"), Guard::Tavro},
        GuardCase{"SourceInCapitals", literal("D:\\ZIPS\\NEW"), Guard::Tavro},
        GuardCase{"HoldingSource", literal("d:\\zips"), Guard::Tavro},
        GuardCase{"HoldingSourceThroughLink", literal("d:\\zipslink"), Guard::Tavro},
        GuardCase{"BelowSource", literal("d:\\zips\\new\\sub"), Guard::None},
        GuardCase{"SourceSibling", literal("d:\\zips\\old"), Guard::None},
        GuardCase{"DriveRoot", literal("d:\\"), Guard::Root},
        GuardCase{"DriveLetterAlone", literal("d:"), Guard::Root},
        GuardCase{"RootOfZ", literal("z:\\"), Guard::Root},
        GuardCase{"DriveFolderThroughAnotherLetter", literal("d:\\work\\e"), Guard::Root},
        GuardCase{"HoldingADriveFolder", literal("d:\\work"), Guard::Root},
        GuardCase{"DriveFolderOnZ", [](const ProtectTest& t) { return t.cOnZ(); }, Guard::Root},
        GuardCase{"RootsHome", literal("z:\\root"), Guard::System},
        GuardCase{"BelowRootsHome", literal("z:\\root\\work"), Guard::None},
        GuardCase{"VarTmp", literal("z:\\var\\tmp"), Guard::System},
        GuardCase{"BelowVarTmp", literal("z:\\var\\tmp\\class"), Guard::None},
        GuardCase{"RunMedia", literal("z:\\run\\media"), Guard::System},
        GuardCase{"BelowRunMedia", literal("z:\\run\\media\\op\\usb"), Guard::None},
        GuardCase{"RestOfVar", literal("z:\\var\\cache\\class"), Guard::System},
        GuardCase{"RestOfRun", literal("z:\\run\\user"), Guard::System},
        GuardCase{"PackageFolder", literal("z:\\var\\lib\\tavro"), Guard::System},
        GuardCase{"ConfigFolder", [](const ProtectTest& t) { return t.rootOnZ("config/tavro"); }, Guard::Tavro},
        GuardCase{"HoldingConfigFolder", [](const ProtectTest& t) { return t.rootOnZ("config"); }, Guard::Tavro},
        GuardCase{"BelowConfigFolder", [](const ProtectTest& t) { return t.rootOnZ("config/tavro/old"); },
                  Guard::None},
        GuardCase{"LockFolder", [](const ProtectTest& t) { return t.rootOnZ("state/tavro"); }, Guard::Tavro},
        GuardCase{"HoldingLockFolder", [](const ProtectTest& t) { return t.rootOnZ("state"); }, Guard::Tavro}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtectTest, EachGuardHasItsText) {
  EXPECT_EQ(jobs::refusalText(Guard::None), nullptr);
  EXPECT_STREQ(jobs::refusalText(Guard::System), "I cannot delete a system folder");
  EXPECT_STREQ(jobs::refusalText(Guard::Tavro), "I cannot delete the folder of Tavro or of its archives");
  EXPECT_STREQ(jobs::refusalText(Guard::Root), "I cannot delete a root directory.");
}

TEST_F(ProtectTest, TheRemovalKeepsTheSourceFolderItIsGiven) {
  Sandbox::writeFile(d("zips/new/course.zip"), "PK");
  Recorder rec;

  // The parent goes first: removing it would take the archive folder along, so it has to be
  // refused as a whole.
  jobs::deltree("d:\\zips", rec, keep());
  jobs::deltree("d:\\zips\\new", rec, keep());

  EXPECT_EQ(rec.texts, (std::vector<std::string>{"I cannot delete the folder of Tavro or of its archives",
                                                  "I cannot delete the folder of Tavro or of its archives"}));
  EXPECT_EQ(Sandbox::readFile(d("zips/new/course.zip")), "PK");

  // Without a source to keep the same folder is an ordinary one.
  rec.texts.clear();
  // The third field, the source, is empty here; the home and program folders are still kept.
  jobs::deltree("d:\\zips\\new", rec, jobs::Keep{home(), settings::ProgramFolder(), "", {}});
  EXPECT_TRUE(rec.texts.empty());
  EXPECT_FALSE(Sandbox::exists(d("zips/new")));
}

TEST_F(ProtectTest, TheRemovalKeepsTheProgramFolderAndTheSettings) {
  Sandbox::writeFile(d("apps/tavro/pkunzip.exe"), "tool");
  settings::SettingsFile().WriteValue(settings::kMainSection, "sources", "d:\\zips");
  Recorder rec;

  // No Keep is passed, so the protection has to come from what the call works out itself.
  jobs::deltree(programFolder(), rec);
  jobs::deltree("d:\\apps", rec);

  EXPECT_EQ(rec.texts, (std::vector<std::string>{"I cannot delete the folder of Tavro or of its archives",
                                                  "I cannot delete the folder of Tavro or of its archives"}));
  EXPECT_EQ(Sandbox::readFile(d("apps/tavro/pkunzip.exe")), "tool");
  EXPECT_TRUE(Sandbox::exists(d("apps/tavro/tavro.ini")));
}

TEST_F(ProtectTest, TheHomeFolderOverrideReachesKeepFor) {
  jobs::overrideHomeFolder(home());
  const jobs::Keep k = jobs::keepFor("d:\\zips");
  // The override is not tied to the fixture, so it is cleared at once. The checks below then show
  // that k holds its own home folder from the time of keepFor().
  jobs::overrideHomeFolder(std::nullopt);

  EXPECT_EQ(jobs::guardOfDos("d:\\people", k), Guard::System);
  EXPECT_EQ(jobs::guardOfDos("d:\\zips", k), Guard::Tavro);
  EXPECT_EQ(jobs::guardOfDos(programFolder(), k), Guard::Tavro);
  EXPECT_EQ(jobs::guardOfDos("d:\\people", jobs::keepFor("")), Guard::None);
}

TEST_F(ProtectTest, ProtectedHostFolders) {
  fs::create_directory_symlink("/var", d("varlink"));
  const std::string home = d("home/op");
  Sandbox::makeDirs(home);
  // Whole path components count, so /etcetera is not /etc. A path need not exist to be judged:
  // usrlink/missing/deeper is followed through the link into /usr. Unlike the guard above, this
  // rule does not refuse a folder for holding the home folder, nor "/" itself.
  struct {
    std::string path;
    bool refused;
  } cases[] = {
      {"/etc", true},
      {"/etc/x/y", true},
      {"/etcetera", false},
      {"/usr", true},
      {"/usr/local/share/tavro-test-missing", true},
      {"/bin/tavro-test-missing", true},
      {"/lib64", true},
      {"/proc/self", true},
      {"/root", true},
      {"/root/tavro-test-missing", false},
      {"/var/tmp", true},
      {"/var/tmp/tavro-test-missing", false},
      {"/var/cache/tavro-test-missing", true},
      {"/run", true},
      {"/run/media", true},
      {"/run/media/op/usb", false},
      {"/run/user/tavro-test-missing", true},
      {"/", false},
      {"/tmp/tavro-test-missing", false},
      {"/srv/tavro-test-missing", false},
      {d("usrlink"), true},
      {d("usrlink/missing/deeper"), true},
      {d("varlink/cache"), true},
      {d("ordinary"), false},
      {home, true},
      {home + "/sub", false},
      {d("home"), false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(jobs::isProtectedHostFolder(tc.path, home), tc.refused) << tc.path;
  }
  // An empty home folder protects nothing, so the same path is now allowed.
  EXPECT_FALSE(jobs::isProtectedHostFolder(home, ""));
}

struct WindowsCase {
  const char* name;
  const char* path;
  bool refused;
};

void PrintTo(const WindowsCase& c, std::ostream* os) { *os << c.name; }

class WindowsRule : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(WindowsRule, OfADeleteFirstPath) {
  EXPECT_EQ(jobs::inWindowsFolder(GetParam().path), GetParam().refused);
}

// The rule reads only the text: a drive character, a colon, an optional backslash, then a name
// that begins with "windows" in capitals or small letters. Hence c:\windowsxp is refused, while
// c:\window is one letter short and c:\work\windows has the name too deep.
INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsRule,
    ::testing::Values(WindowsCase{"Folder", "c:\\windows", true}, WindowsCase{"Capitals", "D:\\WINDOWS\\TEMP", true},
                      WindowsCase{"NoSeparator", "c:windows", true}, WindowsCase{"LongerName", "c:\\windowsxp", true},
                      WindowsCase{"AnyLetter", "?:\\Windows", true}, WindowsCase{"OneShort", "c:\\window", false},
                      WindowsCase{"OneShortNoSeparator", "c:window", false},
                      WindowsCase{"Deeper", "c:\\work\\windows", false}, WindowsCase{"NoColon", "cc\\windows", false},
                      WindowsCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
