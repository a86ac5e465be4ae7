// docs/refresh.yml run by ansible-playbook against three "PCs" on the local
// connection: one shared program folder, and for each PC its own
// platform.ini, destination and lock folder (they share a host name). The
// third PC's source is a damaged copy of the archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "child.h"
#include "course_archive.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using app_test::Ended;
using tavro_test::Sandbox;

namespace {

// Drives ansible-playbook as a child process and judges each run by its exit status, the recap
// counters for each host, the printed messages and the files left in each PC's d folder. SetUp
// writes the program copy, the archives, the settings of each PC and the inventory into one
// sandbox. playbook then runs against that inventory, and recap cuts one host's counters out of
// the output. A test may change the sandbox before a run, and a later run in the same test starts
// from what the earlier one left.
class LabPlaybook : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and GoogleTest then leaves out the test body, so a machine
    // without these tools reports a skip and not a failure.
    if (!fs::exists(tavro_test::binDir() + "/pkunzip.exe")) GTEST_SKIP() << "pkunzip.exe is not built";
    if (!tavro_test::onPath("ansible-playbook")) GTEST_SKIP() << "ansible-core is missing";
    if (!tavro_test::onPath("zip")) GTEST_SKIP() << "Info-ZIP zip is missing";
    fs::copy_file(tavro_test::binDir() + "/tavro", sb.prog() + "/tavro", fs::copy_options::overwrite_existing);
    sb.installTools();
    // The PCs share these settings; S: and D: lead to different folders because each PC's
    // platform.ini maps the letters itself.
    Sandbox::writeFile(sb.iniPath(),
                       "[Lindqor - 1997]\r\nsources=S:\\ZIPS\r\ndests=D:\\CLASS\r\ndeletes=D:\\OLD\r\n");
    app_test::makeCourseArchive(sb, share() + "/zips/course1.zip");
    // The file exists under the expected name, so pc3 gets as far as PKUNZIP and fails there, not
    // at the search for the archive.
    Sandbox::writeFile(damagedShare() + "/zips/course1.zip", "PK this is not a zip archive");

    std::string hosts;
    for (int n = 1; n <= 3; ++n) {
      // this-> is needed: the new local pc is already in scope in its own initializer and would
      // hide the method.
      const std::string pc = this->pc(n);
      Sandbox::writeFile(pc + "/d/class/stale.txt", "yesterday");
      Sandbox::writeFile(pc + "/d/old/scratch.txt", "Delete First");
      // For n = 3 the s drive leads to stale-share, for 1 and 2 to share. Shutdown names a path
      // inside the sandbox, so a run that got that far would not call the machine's own shutdown.
      Sandbox::writeFile(pc + "/config/tavro/platform.ini",
                         "[Drives]\nd=" + pc + "/d\ns=" + (n == 3 ? damagedShare() : share()) +
                             "\nz=/\n[System]\nJournal=0\nShutdown=" + sb.root() + "/shutdown-recorder\n");
      // XDG_CONFIG_HOME has to be the parent of the tavro folder written above: pc1/config for
      // pc1/config/tavro/platform.ini. The spaces are YAML nesting and must fit the hosts key of
      // the inventory.
      hosts += "    pc" + std::to_string(n) + ":\n      tavro_environment:\n        XDG_CONFIG_HOME: " + pc +
               "/config\n        XDG_DATA_HOME: " + pc + "/data\n        XDG_STATE_HOME: " + pc + "/state\n";
    }
    // Nothing from a folder or a home of someone else's steers the run.
    Sandbox::writeFile(sb.root() + "/ansible.cfg", "[defaults]\n");
    // vars stands level with hosts, so its values hold for the whole group, while
    // tavro_environment differs from host to host.
    Sandbox::writeFile(inventory(), "lab:\n  hosts:\n" + hosts +
                                        "  vars:\n    ansible_connection: local\n"
                                        "    ansible_python_interpreter: /usr/bin/python3\n"
                                        "    tavro_program: " + sb.prog() + "/tavro\n");
  }

  std::string share() const { return sb.root() + "/share"; }
  std::string damagedShare() const { return sb.root() + "/stale-share"; }
  std::string pc(int n) const { return sb.root() + "/pc" + std::to_string(n); }
  std::string inventory() const { return sb.root() + "/lab.yml"; }

  // env takes the NAME=VALUE items up to the first word without an equals sign as variables, so
  // they must stay ahead of ansible-playbook. ANSIBLE_NOCOLOR keeps colour codes out of the text
  // that recap and the tests search. The arguments in extra follow the playbook's path.
  Ended playbook(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "ANSIBLE_NOCOLOR=1",
                                     "ANSIBLE_LOCAL_TEMP=" + sb.root() + "/ansible-local",
                                     "ANSIBLE_REMOTE_TEMP=" + sb.root() + "/ansible-remote",
                                     "ANSIBLE_RETRY_FILES_ENABLED=0",
                                     "ANSIBLE_CONFIG=" + sb.root() + "/ansible.cfg",
                                     "ansible-playbook",
                                     "-i",
                                     inventory(),
                                     std::string(TAVRO_SOURCE_DIR) + "/docs/refresh.yml"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return app_test::runToEnd(argv);
  }

  // Gives the counters from ok to failed and drops the rest: "pc1 : ok=3 changed=1 unreachable=0
  // failed=0 skipped=2" becomes "ok=3 changed=1 unreachable=0 failed=0". Without such a line the
  // result is empty, so a check that looks for a counter in it fails and a host that never ran
  // cannot pass.
  static std::string recap(const std::string& out, const std::string& host) {
    std::smatch m;
    const std::regex line(host + R"(\s*:\s*(ok=\d+\s+changed=\d+\s+unreachable=\d+\s+failed=\d+))");
    return std::regex_search(out, m, line) ? m[1].str() : std::string();
  }

  Sandbox sb;
};

TEST_F(LabPlaybook, RefreshesTwoPcsAndReportsTheThirdFailedWithItsReason) {
  const Ended r = playbook({"-e", "course=course1"});
  // The exit status covers the whole run: pc3 alone makes it nonzero, though pc1 and pc2 end with
  // failed=0.
  EXPECT_NE(r.status, 0) << "a PC was left unrefreshed\n" << r.out << r.err;

  for (int n : {1, 2}) {
    SCOPED_TRACE("pc" + std::to_string(n));
    EXPECT_EQ(Sandbox::readFile(pc(n) + "/d/class/readme.txt"), "hello class");
    EXPECT_FALSE(Sandbox::exists(pc(n) + "/d/old"));
  }
  EXPECT_FALSE(Sandbox::exists(pc(3) + "/d/class/readme.txt"));

  EXPECT_NE(recap(r.out, "pc1").find("failed=0"), std::string::npos) << r.out;
  EXPECT_NE(recap(r.out, "pc2").find("failed=0"), std::string::npos) << r.out;
  EXPECT_NE(recap(r.out, "pc3").find("failed=1"), std::string::npos) << r.out;
  // Only the start of the reason is fixed here; what follows the colon is left open.
  EXPECT_NE(r.out.find("pc3 failed: PKUNZIP reported an error: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("pc1 failed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("pc2 failed"), std::string::npos) << r.out;
}

// What each PC's refresh said, as -v shows it: its summary lines, and no
// line for each file.
TEST_F(LabPlaybook, KeepsEachFilesLineOutOfAnsiblesOutput) {
  const Ended r = playbook({"-v", "-e", "course=course1"});
  EXPECT_NE(r.out.find("2 files extracted from "), std::string::npos) << r.out;
  // The two written are the archive's files; the one removal fits D:\OLD, the only folder named
  // under deletes.
  EXPECT_NE(r.out.find("Summary: 2 written, 0 kept, 1 removed"), std::string::npos) << r.out;
  for (const char* name : {"readme.txt", "lesson/one.txt"}) EXPECT_EQ(r.out.find(name), std::string::npos) << r.out;
}

TEST_F(LabPlaybook, KeepRemovesNothingFirstOnAnyPc) {
  // The good archive's bytes replace pc3's damaged ones; without this the run could not end with
  // status 0.
  Sandbox::writeFile(damagedShare() + "/zips/course1.zip", Sandbox::readFile(share() + "/zips/course1.zip"));
  const Ended r = playbook({"-e", "course=course1", "-e", "keep=true"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE("pc" + std::to_string(n));
    EXPECT_EQ(Sandbox::readFile(pc(n) + "/d/class/readme.txt"), "hello class");
    // The class is unzipped as usual, yet the Delete First folder keeps its file.
    EXPECT_TRUE(Sandbox::exists(pc(n) + "/d/old/scratch.txt"));
  }
  // The spaces and the colon matter: they match a "pc1 failed: reason" message but not the
  // "failed=0" of the recap.
  EXPECT_EQ(r.out.find(" failed: "), std::string::npos) << r.out;
}

// A course that looks like an option is only a name that matches no archive:
// every PC fails with the reason, nothing is removed and nothing shut down.
struct CourseCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::string course;  // as a JSON string, so that it may hold a line break
  // The text expected straight after "pcN failed: "; the message may go on behind it.
  std::string reason;
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of CourseCase;
// without it a failing case is shown as raw bytes.
void PrintTo(const CourseCase& c, std::ostream* os) { *os << c.name; }

// pc3's damaged archive makes no difference to these cases: it has to give the same reason as the
// other two.
class LabPlaybookCourse : public LabPlaybook, public ::testing::WithParamInterface<CourseCase> {};

TEST_P(LabPlaybookCourse, FailsOnEveryPcAndChangesNothing) {
  // A remembered archive, which a bare --unzip would take.
  Sandbox::writeFile(sb.iniPath(), "[Lindqor - 1997]\r\nsources=S:\\ZIPS\r\ndests=D:\\CLASS\r\ndeletes=D:\\OLD\r\n"
                                   "thefile=S:\\ZIPS\\course1.zip\r\n");
  // An -e value that begins with a brace is read as JSON, which can carry an empty string or a
  // line break. The case "course1\\nrm" is course1\nrm after the C++ compiler, and the JSON parser
  // turns that \n into a real line break between course1 and rm.
  const Ended r = playbook({"-e", "{\"course\": \"" + GetParam().course + "\"}"});
  EXPECT_NE(r.status, 0) << r.out << r.err;
  for (int n : {1, 2, 3}) {
    const std::string host = "pc" + std::to_string(n);
    SCOPED_TRACE(host);
    EXPECT_NE(recap(r.out, host).find("changed=0"), std::string::npos) << r.out;
    EXPECT_NE(recap(r.out, host).find("failed=1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(host + " failed: " + GetParam().reason), std::string::npos) << r.out;
    EXPECT_TRUE(Sandbox::exists(pc(n) + "/d/old/scratch.txt"));
    EXPECT_TRUE(Sandbox::exists(pc(n) + "/d/class/stale.txt"));
  }
  // Each run has ended, and --unzip waits for a Shutdown it runs.
  EXPECT_EQ(sb.shutdownLog(), "");
}

// No course at all: one clear line before anything runs on any PC, not
// Ansible's own word that a variable is undefined.
TEST_F(LabPlaybook, WithoutACourseStopsAtOnceSayingHowToNameIt) {
  const Ended r = playbook({});
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Name the course to unzip: -e course=NAME"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("undefined"), std::string::npos) << r.out;
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE("pc" + std::to_string(n));
    EXPECT_TRUE(Sandbox::exists(pc(n) + "/d/old/scratch.txt"));
    EXPECT_FALSE(Sandbox::exists(pc(n) + "/d/class/readme.txt"));
  }
}

// The first two names are reported as a missing file, which shows they were taken as names and not
// as options; the other two are refused with a message about NAME itself. The lambda makes test
// names that end in /Shutdown, /Help and so on.
INSTANTIATE_TEST_SUITE_P(
    Courses, LabPlaybookCourse,
    ::testing::Values(CourseCase{"Shutdown", "--shutdown", "That file seems to not exist"},
                      CourseCase{"Help", "--help", "That file seems to not exist"},
                      CourseCase{"Empty", "", "tavro: The archive NAME is empty. See tavro --help."},
                      CourseCase{"LineBreak", "course1\\nrm", "tavro: The archive NAME holds a line break. See tavro --help."}),
    [](const ::testing::TestParamInfo<CourseCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// "changed" means changed: a second run over PCs already refreshed reports
// none, and check mode reports what a run would change without changing it.
TEST_F(LabPlaybook, ChangedOnlyWhenTheRefreshChangedSomething) {
  const Ended first = playbook({"-e", "course=course1"});
  // The counter is for tasks, not files: two files written and one removal still make changed=1.
  for (const char* host : {"pc1", "pc2"}) EXPECT_NE(recap(first.out, host).find("changed=1"), std::string::npos) << first.out;
  const Ended second = playbook({"-e", "course=course1"});
  // pc3 belongs here too: its refresh fails again, and a failure does not count as a change.
  for (const char* host : {"pc1", "pc2", "pc3"})
    EXPECT_NE(recap(second.out, host).find("changed=0"), std::string::npos) << host << "\n" << second.out;
  EXPECT_NE(recap(second.out, "pc1").find("failed=0"), std::string::npos) << second.out;
  // A student's edit: only that PC changes.
  Sandbox::writeFile(pc(2) + "/d/class/readme.txt", "hello CLASS");
  // "hello CLASS" is as long as "hello class", so the file's size alone does not give the edit
  // away.
  const Ended third = playbook({"-e", "course=course1"});
  EXPECT_NE(recap(third.out, "pc1").find("changed=0"), std::string::npos) << third.out;
  EXPECT_NE(recap(third.out, "pc2").find("changed=1"), std::string::npos) << third.out;
  EXPECT_EQ(Sandbox::readFile(pc(2) + "/d/class/readme.txt"), "hello class");
}

TEST_F(LabPlaybook, CheckModeIsADryRun) {
  const Ended check = playbook({"-e", "course=course1", "--check"});
  for (const char* host : {"pc1", "pc2"}) {
    EXPECT_NE(recap(check.out, host).find("changed=1"), std::string::npos) << host << "\n" << check.out;
    EXPECT_NE(recap(check.out, host).find("failed=0"), std::string::npos) << host << "\n" << check.out;
  }
  // The damaged archive is already reported in check mode, before anything would be written.
  EXPECT_NE(recap(check.out, "pc3").find("failed=1"), std::string::npos) << check.out;
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE("pc" + std::to_string(n));
    EXPECT_TRUE(Sandbox::exists(pc(n) + "/d/old/scratch.txt"));
    EXPECT_TRUE(Sandbox::exists(pc(n) + "/d/class/stale.txt"));
    EXPECT_FALSE(Sandbox::exists(pc(n) + "/d/class/readme.txt"));
  }
  // The result is not looked at, since pc3 fails here as well; the run is only there to bring pc1
  // and pc2 up to date for the next check.
  playbook({"-e", "course=course1"});
  const Ended after = playbook({"-e", "course=course1", "--check"});
  for (const char* host : {"pc1", "pc2"})
    EXPECT_NE(recap(after.out, host).find("changed=0"), std::string::npos) << host << "\n" << after.out;
}

}  // namespace
