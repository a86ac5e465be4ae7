// The real tavro run without a window (--unzip, --list) in a sandbox, with
// no display and the real pkunzip.exe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../jobs/immutable.h"
#include "child.h"
#include "jobs/jobscope.h"
#include "mainwindow/mainform.h"
#include "platform/vcl/controls.h"
#include "platform/dos/handed.h"
#include "platform/win/win.h"
#include "tools/zip/span_reader.h"
#include "course_archive.h"
#include "sandbox.h"
#include "main_controls.h"

namespace fs = std::filesystem;
using app_test::Child;
using app_test::Ended;
using app_test::runToEnd;
using tavro_test::Sandbox;
using tavro_test::ui;

namespace {

// No thefile= line is part of this text: tests append one to remember an archive, or compare the
// file with this text byte for byte to show that a run left the settings alone.
constexpr const char* kIni = app_test::kCourseIni;
// The summary line of a run that stopped before anything changed.
constexpr const char* kNothingChanged = "Summary: 0 written, 0 kept, 0 removed\n";
// Once this text has come, the first job is past its Delete First and pkunzip is waiting. The
// tests use it as the signal that a second job, a key press or a signal can now be tried.
constexpr const char* kLastDiskPrompt = "Insert the LAST disk of the set in drive A: and press Enter";

// Expected reports are compared whole, line end included, so a second line on standard error fails
// the comparison too.
std::string line(const std::string& text) { return text + "\n"; }

// Each test gets a fresh sandbox with its own program folder, settings and drives. The usual
// course is to adjust the settings or the archive, run the copied tavro as a child process, then
// compare its status and both output streams and look at the files on drive d:. Two marker files
// show what a run removed: class/stale.txt lies in the destination, old/keep.txt in Delete First.
class Windowless : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from this function only. A derived fixture that calls this SetUp has to ask
  // IsSkipped() before it goes on, or it would work in a half-built sandbox.
  void SetUp() override {
    if (!fs::exists(tavro_test::binDir() + "/pkunzip.exe")) GTEST_SKIP() << "pkunzip.exe is not built";
    if (!tavro_test::onPath("zip")) GTEST_SKIP() << "Info-ZIP zip is missing";
    // A copy in the sandbox's program folder, so that its tavro.ini is the sandbox's.
    fs::copy_file(tavro_test::binDir() + "/tavro", exe(), fs::copy_options::overwrite_existing);
    sb.installTools();
    makeArchive(d("zips/course1.zip"));
    Sandbox::writeFile(d("class/stale.txt"), "from the last class");
    Sandbox::writeFile(d("old/keep.txt"), "Delete First");
    Sandbox::writeFile(sb.iniPath(), kIni);
  }

  std::string exe() const { return sb.prog() + "/tavro"; }
  std::string d(const std::string& rel) const { return sb.drivePath('d') + "/" + rel; }
  // Takes what stands between "thefile=" (8 characters) and the next carriage return, so
  // "thefile=A:\\kit.zip\r\n" gives A:\\kit.zip. Without the key the result is empty; without a
  // carriage return it is the rest of the file, as substr cuts an overlong count.
  std::string thefile() const {
    const std::string ini = Sandbox::readFile(sb.iniPath());
    const auto at = ini.find("thefile=");
    return at == std::string::npos ? std::string() : ini.substr(at + 8, ini.find('\r', at) - at - 8);
  }

  // The program's path goes in front because the runners take the whole command, program first.
  // args is a copy, so the caller's list stays as it was.
  std::vector<std::string> tavro(std::vector<std::string> args) const {
    args.insert(args.begin(), exe());
    return args;
  }

  void makeArchive(const std::string& zipPath) { app_test::makeCourseArchive(sb, zipPath); }

  // Checks content and not just presence, one file at the top and one in a subfolder, so that a
  // run which loses the folder structure fails.
  void expectUnzipped() const {
    EXPECT_EQ(Sandbox::readFile(d("class/readme.txt")), "hello class");
    EXPECT_EQ(Sandbox::readFile(d("class/lesson/one.txt")), "lesson one");
  }
  // Looks at the two marker files only. stale.txt matters when a job might empty the destination,
  // keep.txt when it might run Delete First.
  void expectNothingRemoved() const {
    EXPECT_TRUE(Sandbox::exists(d("old/keep.txt")));
    EXPECT_TRUE(Sandbox::exists(d("class/stale.txt")));
  }

  Sandbox sb;
};

TEST_F(Windowless, UnzipRefreshesTheDestinationAfterDeleteFirstWithTheToolsOutputOnStandardOutput) {
  const Ended r = runToEnd(tavro({"--unzip", "course1"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("readme.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lesson"), std::string::npos) << r.out;
  expectUnzipped();
  // The folder itself has to go, not just the file in it.
  EXPECT_FALSE(Sandbox::exists(d("old")));
  EXPECT_TRUE(Sandbox::exists(d("class/stale.txt"))) << "only Delete First is removed";
  // The bare name course1 was completed with the Source folder and .zip, and it is remembered in
  // its DOS form with the folder spelled as in the settings.
  EXPECT_EQ(thefile(), "D:\\ZIPS\\course1.zip");
}

TEST_F(Windowless, WithoutANameItUnzipsTheRememberedArchive) {
  makeArchive(d("zips/other.zip"));
  Sandbox::writeFile(sb.iniPath(), std::string(kIni) + "thefile=D:\\ZIPS\\other.zip\r\n");
  const Ended r = runToEnd(tavro({"--unzip"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // other.zip is built just like course1.zip, so the unzipped files cannot tell which of the two
  // was read. Only the name in the output can.
  EXPECT_NE(r.out.find("other.zip"), std::string::npos) << r.out;
  expectUnzipped();
}

// The plain run removes old/keep.txt, so its survival here is due to --keep alone.
TEST_F(Windowless, KeepLeavesDeleteFirstAndTheDestinationInPlace) {
  const Ended r = runToEnd(tavro({"--unzip", "--keep", "course1"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectUnzipped();
  expectNothingRemoved();
}

// From a program folder that anyone may write, tavro starts nothing: not
// its window, not a job, not even --version.
TEST_F(Windowless, FromAFolderOthersMayWriteNothingStarts) {
  ASSERT_EQ(::chmod(sb.prog().c_str(), 0777), 0);
  // The empty list is the start of the window, the second a job, the third the mildest option. All
  // three must end with the same refusal and print nothing on standard output.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--unzip", "course1"}, {"--version"}}) {
    const Ended r = runToEnd(tavro(args));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, line("Refusing to run " + exe() + ": " + sb.prog() + " is writable by everyone"));
    EXPECT_EQ(r.out, "");
  }
  ::chmod(sb.prog().c_str(), 0755);
  expectNothingRemoved();
  EXPECT_FALSE(Sandbox::exists(d("class/readme.txt")));
}

// -q leaves out PKUNZIP's line for each file, and nothing else: its
// warning, its summary line and Tavro's stay, as they come without it.
class WindowlessQuiet : public Windowless, public ::testing::WithParamInterface<const char*> {};

// Runs the same archive twice, in full and quietly, and derives the expected quiet output from the
// full one by dropping the lines that name a file. The wording of the other lines therefore needs
// no copy here.
TEST_P(WindowlessQuiet, LeavesOutOnlyTheLineOfEachFile) {
  // The course, and an entry whose name climbs out of the destination.
  const std::string cmd = "python3 -c \"import zipfile; z = zipfile.ZipFile('" + d("zips/course1.zip") +
                          "', 'a'); z.writestr('../up.txt', 'out'); z.close()\"";
  // Python's zipfile adds the entry under the very name ../up.txt. The archive then holds three
  // files, which is where the 3 in the expected output comes from.
  ASSERT_EQ(tavro_test::runPeer({"sh", "-c", cmd}).status, 0);
  const Ended full = runToEnd(tavro({"--unzip", "--keep", "course1"}));
  ASSERT_EQ(full.status, 0) << full.out << full.err;
  // The climbing entry is listed as plain up.txt: its ../ is gone by the time the file is written.
  for (const char* name : {"readme.txt", "lesson/one.txt", "up.txt"})
    EXPECT_NE(full.out.find(std::string(": ") + name + "\n"), std::string::npos) << name << "\n" << full.out;

  // The destination starts empty again, so the files found after the second run can only come from
  // that run, and its summary counts three files written as the first one did.
  fs::remove_all(d("class"));
  Sandbox::makeDirs(d("class"));
  const Ended quiet = runToEnd(tavro({"--unzip", "--keep", GetParam(), "course1"}));
  ASSERT_EQ(quiet.status, 0) << quiet.out << quiet.err;
  expectUnzipped();
  // rfind(' ', 0) looks at the first character only. An indented line gives 0 and is dropped; a
  // line that starts otherwise, or an empty one, gives npos and is kept.
  std::string kept;  // the lines of the full run that name no file (those are indented)
  std::istringstream lines(full.out);
  for (std::string l; std::getline(lines, l);)
    if (l.rfind(' ', 0) != 0) kept += l + "\n";
  EXPECT_EQ(quiet.out, kept);
  EXPECT_NE(quiet.out.find("pkunzip: warning: ../up.txt: unsafe name"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("3 files extracted from "), std::string::npos) << quiet.out;
  EXPECT_TRUE(quiet.out.ends_with("Summary: 3 written, 0 kept, 0 removed\n")) << quiet.out;
  EXPECT_EQ(quiet.err, "");
}

INSTANTIATE_TEST_SUITE_P(Options, WindowlessQuiet, ::testing::Values("-q", "--quiet"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // The second character tells the two apart: '-' in --quiet, 'q' in -q.
                           // The option itself could not serve, since a test name takes no dashes.
                           return std::string(info.param[1] == '-' ? "Long" : "Short");
                         });

// The exit statuses, each with its one line on standard error.
struct StatusCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  std::string deletes;  // Delete First
  std::vector<std::string> args;
  std::string shutdown;  // the Shutdown command's script after its record; "gone": there is none
  // Where the child's standard output goes. Pipe collects it for the test; the rows with Full make
  // writing to it fail.
  Child::Output output;
  int status;
  std::string err;  // "{root}" stands for the sandbox
  // Apart from the status on purpose: a run can end with 1 or 3 and still have unzipped
  // everything.
  bool unzipped;
  bool shutdownRun;
};

// GoogleTest finds this by its name and uses it to print the parameter; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class WindowlessStatus : public Windowless, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(WindowlessStatus, TellsHowTheRunEnded) {
  const StatusCase& c = GetParam();
  // Writes the settings anew so that Delete First comes from the case; Source and Destination are
  // the same in every row.
  Sandbox::writeFile(sb.iniPath(), "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndests=D:\\CLASS\r\ndeletes=" + c.deletes +
                                       "\r\n");
  const std::string recorder = sb.root() + "/shutdown-recorder";
  // An empty script leaves the sandbox's own recorder in place.
  if (c.shutdown == "gone") {
    fs::remove(recorder);
  } else if (!c.shutdown.empty()) {
    // The record is written before the case's own script runs, so even a command that then fails
    // counts as run. tavro passes no arguments, so $* is empty and the log line ends in a space:
    // "shutdown ".
    Sandbox::writeFile(recorder, "#!/bin/sh\necho \"shutdown $*\" >> '" + sb.root() + "/shutdown.log'\n" + c.shutdown);
  }
  std::string err = c.err;
  // 6 is the length of "{root}". Only the first one is replaced, so an expected text may hold it
  // once.
  if (const auto at = err.find("{root}"); at != std::string::npos) err.replace(at, 6, sb.root());

  const Ended r = runToEnd(tavro(c.args), {}, c.output);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(r.err, err);
  if (c.unzipped) {
    expectUnzipped();
  } else {
    EXPECT_FALSE(Sandbox::exists(d("class/readme.txt")));
  }
  // --unzip waits for the Shutdown command: by now it has run, or never will.
  EXPECT_EQ(sb.shutdownLog(), c.shutdownRun ? "shutdown \n" : "");
}

// The command's own message on standard error must turn up in Tavro's report. A command that says
// nothing, as in the "exit 5" row, is reported by its status instead.
constexpr const char* kFailedShutdown = "echo 'Failed to power off system: Access denied' >&2\nexit 1\n";
constexpr const char* kFull = "The output could not be written: No space left on device\n";
const std::vector<std::string> kUnzip = {"--unzip", "course1"};
const std::vector<std::string> kUnzipAndShutDown = {"--unzip", "--shutdown", "course1"};
constexpr auto kPipe = Child::Output::Pipe;

// Status 0 is a whole success, 2 a command line that cannot be run. In the rows with 3 the files
// were unzipped, but Delete First or the Shutdown command fell short. Status 1 covers a job that
// stopped, and also lost output: UnzipOutputLost ends with 1 although the files are in place. A
// refused Delete First does not hold back the Shutdown command.
INSTANTIATE_TEST_SUITE_P(
    Statuses, WindowlessStatus,
    ::testing::Values(
        StatusCase{"Done", "D:\\OLD", kUnzip, "", kPipe, 0, "", true, false},
        StatusCase{"DoneAndShutDown", "D:\\OLD", kUnzipAndShutDown, "", kPipe, 0, "", true, true},
        StatusCase{"Stopped", "D:\\OLD", {"--unzip", "--shutdown", "course2"}, "", kPipe, 1,
                   "That file seems to not exist ({root}/d/zips/course2.zip)\n", false, false},
        StatusCase{"BadCommandLine", "D:\\OLD", {"--unzip", "--bogus"}, "", kPipe, 2,
                   "tavro: Unknown option 'bogus'. See tavro --help.\n", false, false},
        StatusCase{"DeleteFirstRefused", "Z:\\USR", kUnzip, "", kPipe, 3, "I cannot delete a system folder\n", true,
                   false},
        StatusCase{"DeleteFirstADriveRoot", "D:\\", kUnzip, "", kPipe, 3, "I cannot delete a root directory.\n", true,
                   false},
        StatusCase{"DeleteFirstRefusedStillShutsDown", "Z:\\USR", kUnzipAndShutDown, "", kPipe, 3,
                   "I cannot delete a system folder\n", true, true},
        StatusCase{"ShutdownFails", "D:\\OLD", kUnzipAndShutDown, kFailedShutdown, kPipe, 3,
                   "The Shutdown command failed: Failed to power off system: Access denied\n", true, true},
        StatusCase{"ShutdownFailsSilently", "D:\\OLD", kUnzipAndShutDown, "exit 5\n", kPipe, 3,
                   "The Shutdown command failed: it ended with status 5\n", true, true},
        StatusCase{"ShutdownCannotStart", "D:\\OLD", kUnzipAndShutDown, "gone", kPipe, 3,
                   "The Shutdown command could not be started: {root}/shutdown-recorder: No such file or directory\n",
                   true, false},
        StatusCase{"UnzipOutputLost", "D:\\OLD", kUnzip, "", Child::Output::Full, 1, kFull, true, false},
        StatusCase{"ListOutputLost", "D:\\OLD", {"--list"}, "", Child::Output::Full, 1, kFull, false, false}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(Windowless, ADeleteFirstNotWhollyRemovedLeavesTheJobIncomplete) {
  Sandbox::writeFile(d("old/stuck.txt"), "in use");
  // Setting the flag takes a file system that supports it, and the rights to do so. Where that
  // fails the test is skipped, since nothing else here makes the file impossible to remove.
  if (!jobs_test::setImmutable(d("old/stuck.txt"), true)) GTEST_SKIP() << "no immutable flag on this file system";
  const Ended r = runToEnd(tavro({"--unzip", "course1"}));
  // Cleared before the first check, so that the sandbox can be removed however the checks turn
  // out.
  jobs_test::setImmutable(d("old/stuck.txt"), false);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.err, line("Some files in D:\\OLD could not be deleted"));
  expectUnzipped();
}

// Every report that stops the job: status 1, its one line on standard
// error, and nothing removed.
struct StopCase {
  const char* name;
  std::string ini;  // empty: no tavro.ini at all
  std::vector<std::string> args;
  // False takes pkunzip.exe out of the program folder before the run.
  bool pkunzip;
  std::string err;  // "{root}" stands for the sandbox
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class WindowlessStops : public Windowless, public ::testing::WithParamInterface<StopCase> {};

// Each case changes just the settings, the command line or the presence of pkunzip.exe. The rest
// stays as the fixture made it, so the report can be traced to that one change.
TEST_P(WindowlessStops, ExitsOneWithTheReportAndRemovesNothing) {
  const StopCase& c = GetParam();
  if (c.ini.empty())
    fs::remove(sb.iniPath());
  else
    Sandbox::writeFile(sb.iniPath(), c.ini);
  if (!c.pkunzip) fs::remove(sb.prog() + "/pkunzip.exe");
  std::string err = c.err;
  if (const auto at = err.find("{root}"); at != std::string::npos) err.replace(at, 6, sb.root());
  const Ended r = runToEnd(tavro(c.args));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, line(err));
  // A stopped job still prints its summary, all zeros. This sets it apart from a command line that
  // cannot be run, which prints nothing on standard output.
  EXPECT_EQ(r.out, kNothingChanged);
  expectNothingRemoved();
  EXPECT_FALSE(Sandbox::exists(d("class/readme.txt")));
}

// Settings without a Destination. Rows add a dests= line of their own, and NoDestination uses the
// text as it is.
const std::string kBase = "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndeletes=D:\\OLD\r\n";

// Names are completed the same way even when they match nothing: zz* is reported as zz*.zip, and
// an empty remembered name as .zip. The two rows with an unusable Destination differ in that
// D:\\NEW may not be created (creates=no), while for Q:\\CLASS the creation is tried and fails.
INSTANTIATE_TEST_SUITE_P(
    Reports, WindowlessStops,
    ::testing::Values(
        StopCase{"NoPkunzip", kIni, {"--unzip", "course1"}, false,
                 "Pkunzip.exe must be in the same folder as Tavro.exe to continue"},
        StopCase{"NoSettingsFile", "", {"--unzip", "course1"}, true, "Press F9 to configure Tavro"},
        StopCase{"NoDestination", kBase, {"--unzip", "course1"}, true, "Press F9 to configure Tavro"},
        StopCase{"NoSource", "[Lindqor - 1997]\r\ndests=D:\\CLASS\r\n", {"--unzip", "course1"}, true,
                 "Press F9 to configure Tavro"},
        StopCase{"NoSuchArchive", kIni, {"--unzip", "course2"}, true,
                 "That file seems to not exist ({root}/d/zips/course2.zip)"},
        StopCase{"WildcardsMatchingNothing", kIni, {"--unzip", "zz*"}, true,
                 "That file seems to not exist ({root}/d/zips/zz*.zip)"},
        StopCase{"NoRememberedArchive", kIni, {"--unzip"}, true, "That file seems to not exist ({root}/d/zips/.zip)"},
        StopCase{"MissingDestinationNotToBeCreated", kBase + "dests=D:\\NEW\r\ncreates=no\r\n",
                 {"--unzip", "course1"}, true, "Destination Location is currently invalid - Aborting"},
        StopCase{"DestinationOnADriveThatDoesNotExist", kBase + "dests=Q:\\CLASS\r\n", {"--unzip", "course1"},
                 true, "I/O error 3 creating Q:\\CLASS (path not found)."}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A FIFO would hold the tool's open until someone writes to it.
TEST_F(Windowless, AFifoNamedLikeAnArchiveIsNoArchive) {
  ASSERT_EQ(::mkfifo(d("zips/fifo.zip").c_str(), 0644), 0);
  // A run that opened the FIFO would hang, so timeout kills it after 60 seconds and the status
  // check fails instead. Otherwise timeout passes on tavro's own status. The command is spelled
  // out because tavro() would put the program first.
  const Ended r = runToEnd({"/usr/bin/timeout", "-s", "KILL", "60", exe(), "--unzip", "fifo"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, line("That file seems to not exist (" + d("zips/fifo.zip") + ")"));
  expectNothingRemoved();
}

// The archive's name is written to tavro.ini before Delete First runs. If that order were turned
// round, the files would be gone by the time the write fails.
TEST_F(Windowless, ASettingsFileThatCannotBeWrittenStopsBeforeAnythingIsRemoved) {
  if (!jobs_test::setImmutable(sb.iniPath(), true)) GTEST_SKIP() << "no immutable flag on this file system";
  const Ended r = runToEnd(tavro({"--unzip", "course1"}));
  // The flag has to go before the checks, or the sandbox could not be cleaned up.
  jobs_test::setImmutable(sb.iniPath(), false);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // rfind with position 0 is a test for how the text starts. The rest of the line, with the path,
  // is left open.
  EXPECT_EQ(r.err.rfind("Unable to write to ", 0), 0u) << r.err;
  // The first line break must be the last character, so there is exactly one line. Empty text
  // would pass as well, because size() - 1 then wraps round to npos; the check of the beginning
  // before this one rules that out.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  expectNothingRemoved();
}

TEST_F(Windowless, ADamagedArchiveIsReportedAsTheToolsErrorWithStatusOne) {
  Sandbox::writeFile(d("zips/course1.zip"), "this is not a zip archive at all");
  const Ended r = runToEnd(tavro({"--unzip", "course1"}));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err.rfind("PKUNZIP reported an error: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// Damage done to the course archive on the share, in place.
struct Damage {
  const char* label;
  // Changes the archive's bytes in memory; the test writes them back. A plain function pointer is
  // enough because the lambdas below capture nothing.
  void (*apply)(std::string& zip);
};

// Reads four bytes with the lowest first, starting from the highest: 2C 01 00 00 gives 0x12C,
// which is 300. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended
// over the others. at + 3 must lie within z.
std::uint32_t le32At(const std::string& z, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(z[at + i]);
  return v;
}
// The end record of an archive without a comment is its last 22 bytes.
std::size_t centralStart(const std::string& z) { return le32At(z, z.size() - 22 + 16); }

// Each entry breaks a different part. Truncation loses the end record, the garbage spoils the
// directory while the end record still points to it, and the third touches one letter: a local
// header has 30 fixed bytes before the name, so z[30] is the r of readme.txt.
const Damage kDamages[] = {
    {"truncated", [](std::string& z) { z.resize(z.size() / 2); }},
    {"directory_garbage",
     [](std::string& z) {
       // Starts 4 bytes in, so the first directory entry keeps its signature and only its fields
       // are garbage. It stops before the 22 bytes of the end record, which stays whole.
       for (std::size_t i = centralStart(z) + 4; i < z.size() - 22; ++i) z[i] = static_cast<char>(0xA5);
     }},
    // readme.txt's local header, the first, names another file.
    {"local_header_disagrees", [](std::string& z) { z[30] = 'R'; }},
    {"not_a_zip", [](std::string& z) { z = "this is not a zip archive at all"; }},
};

// Every file and folder under root with its content.
std::map<std::string, std::string> treeOf(const std::string& root) {
  // A folder is stored as "/", so an empty folder that appears or vanishes also makes two trees
  // differ. Keys are relative to root, and the map's order makes == independent of the order in
  // which the disk lists them.
  std::map<std::string, std::string> t;
  for (auto& e : fs::recursive_directory_iterator(root))
    t[fs::relative(e.path(), root).string()] = e.is_regular_file() ? Sandbox::readFile(e.path()) : "/";
  return t;
}

void PrintTo(const Damage& d, std::ostream* os) { *os << d.label; }

class WindowlessDamaged : public Windowless, public ::testing::WithParamInterface<Damage> {};

// Runs pkunzip.exe by itself first to learn its error for this archive, then expects tavro to
// report the same words. No wording has to be kept here for each kind of damage.
TEST_P(WindowlessDamaged, LeavesTheClassAsItWasWithPkunzipsOwnReport) {
  // Delete First is the class itself: an archive that cannot be unzipped
  // must not empty it.
  Sandbox::writeFile(sb.iniPath(), "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndests=D:\\CLASS\r\ndeletes=D:\\CLASS\r\n");
  std::string zip = Sandbox::readFile(d("zips/course1.zip"));
  GetParam().apply(zip);
  Sandbox::writeFile(d("zips/course1.zip"), zip);
  // Taken after the damage is written, so that whatever differs later is tavro's doing. The direct
  // run below unzips to drive c: and does not disturb it.
  const auto before = treeOf(sb.drivePath('d'));

  const Ended direct = runToEnd({sb.prog() + "/pkunzip.exe", "-d-o", "d:\\zips\\course1.zip", "c:\\direct"});
  ASSERT_GE(direct.status, 2) << direct.err;
  // The search starts before the final line break, to find the one that ends the line above. For
  // "a\nb\n" it finds position 1 and the result is "b\n". With a single line it finds nothing,
  // npos + 1 is 0, and the whole text is taken. The line break stays on, so the comparison with
  // r.err below adds none.
  const std::string lastLine = direct.err.substr(direct.err.rfind('\n', direct.err.size() - 2) + 1);
  const std::string prefix = "pkunzip: error: ";
  ASSERT_EQ(lastLine.rfind(prefix, 0), 0u) << direct.err;

  const Ended r = runToEnd(tavro({"--unzip", "course1"}));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "PKUNZIP reported an error: " + lastLine.substr(prefix.size()));
  EXPECT_EQ(r.out, kNothingChanged) << "pkunzip never ran";
  EXPECT_EQ(treeOf(sb.drivePath('d')), before);
}

INSTANTIATE_TEST_SUITE_P(Archives, WindowlessDamaged, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.label); });

// The failing run comes first and shares the log with the good one. A single line at the end
// therefore shows that the failed job did not shut down.
TEST_F(Windowless, ShutdownRunsTheRecorderOnlyAfterASuccess) {
  const Ended failed = runToEnd(tavro({"--unzip", "--shutdown", "course2"}));
  EXPECT_EQ(failed.status, 1);
  const Ended done = runToEnd(tavro({"--unzip", "--shutdown", "course1"}));
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  // The recorder runs on its own after Tavro has ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for the log to fill, for 30 seconds at most, so that a command which never runs fails
  // the check below and does not hang the test.
  while (sb.shutdownLog().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sb.shutdownLog(), "shutdown \n");
}

// A closed standard output (opened on /dev/null) or one nobody reads: the
// job runs to its end, no file of Tavro's takes the tool's output, and the
// output lost is told.
struct OutputCase {
  const char* name;
  Child::Output output;
  int status;
  std::string err;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class WindowlessOutput : public Windowless, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(WindowlessOutput, TheJobRunsToItsEnd) {
  const Ended r = runToEnd(tavro({"--unzip", "course1"}), {}, GetParam().output);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_EQ(r.err, GetParam().err);
  expectUnzipped();
  // With standard output closed, descriptor 1 is free and the next file opened could get it; the
  // tool's output would then land in that file. The settings and the lock file are compared
  // exactly to show that neither was hit.
  EXPECT_EQ(Sandbox::readFile(sb.iniPath()), std::string(kIni) + "thefile=D:\\ZIPS\\course1.zip\r\n");
  EXPECT_EQ(Sandbox::readFile(win::JobLockFile()), "");
}

// The two texts are the system's messages for EBADF and EPIPE. NoReader also shows that tavro
// outlives the broken pipe, since a process ended by SIGPIPE could not report it.
INSTANTIATE_TEST_SUITE_P(Streams, WindowlessOutput,
                         ::testing::Values(OutputCase{"Closed", Child::Output::Closed, 1,
                                                      "The output could not be written: Bad file descriptor\n"},
                                           OutputCase{"NoReader", Child::Output::NoReader, 1,
                                                      "The output could not be written: Broken pipe\n"}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// A command line that cannot be run: status 2, one line on standard error,
// nothing done.
struct BadCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class WindowlessBadCommandLine : public Windowless, public ::testing::WithParamInterface<BadCase> {};

// The command line is judged before anything else happens: there is no summary on standard output,
// no archive is remembered in the settings, and both marker files stay.
TEST_P(WindowlessBadCommandLine, ExitsTwoAndDoesNothing) {
  const Ended r = runToEnd(tavro(GetParam().args));
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.err.rfind("tavro: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Sandbox::readFile(sb.iniPath()), kIni);
  expectNothingRemoved();
}

// Besides unknown options, the rows cover options that only go with --unzip, a name without it,
// and names that cannot be used. In EmptyName the "--" ends the options, so the empty text after
// it counts as a name.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, WindowlessBadCommandLine,
    ::testing::Values(BadCase{"UnknownOption", {"--unzip", "--bogus", "course1"}},
                      BadCase{"OptionWithAValue", {"--unzip=course1"}},
                      BadCase{"KeepWithoutUnzip", {"--keep"}},
                      BadCase{"QuietWithoutUnzip", {"--list", "-q"}},
                      BadCase{"ShutdownWithList", {"--list", "--shutdown"}},
                      BadCase{"UnzipAndList", {"--unzip", "--list"}},
                      BadCase{"NameWithoutUnzip", {"course1"}},
                      BadCase{"TwoNames", {"--unzip", "course1", "course2"}},
                      BadCase{"EmptyName", {"--unzip", "--", ""}},
                      BadCase{"NameWithALineBreak", {"--unzip", "course1\nrm"}}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST_F(Windowless, HelpAndVersionPrintAndExitZero) {
  const Ended help = runToEnd(tavro({"--help"}));
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--unzip", "--keep", "--shutdown", "--list", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
  const Ended version = runToEnd(tavro({"--version"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tavro ", 0), 0u) << version.out;
  EXPECT_EQ(Sandbox::readFile(sb.iniPath()), kIni);
}

// Runs --list and then builds the real form in the test's own process on the same sandbox,
// comparing entry by entry and in order. The names mix case, a leading dot, another extension and
// a folder, where the two lists could most easily part.
TEST_F(Windowless, ListPrintsWhatTheWindowsListShows) {
  for (const char* name : {"Beta.ZIP", "alpha.zip", "ALPHA2.zip", ".hidden.zip", "notes.txt", "zeta.zip"})
    Sandbox::writeFile(d("zips/") + name, "x");
  Sandbox::makeDirs(d("zips/Folder.zip"));
  const Ended r = runToEnd(tavro({"--list"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  mainwindow::Tmainform form;
  std::string shown;
  for (int i = 0; i < ui(form).explorerbox1->Count(); ++i) shown += ui(form).explorerbox1->Item(i) + "\n";
  EXPECT_EQ(r.out, shown);
  // Guards against both sides being wrong alike, two empty lists for example.
  EXPECT_EQ(ui(form).explorerbox1->Count(), 7) << shown;
}

TEST_F(Windowless, ListOfAnInvalidSourceReportsItWithStatusOne) {
  Sandbox::writeFile(sb.iniPath(), "[Lindqor - 1997]\r\nsources=D:\\GONE\r\n");
  const Ended r = runToEnd(tavro({"--list"}));
  EXPECT_EQ(r.status, 1);
  // The report gives the folder's path on this system, not D:\\GONE as the settings have it.
  EXPECT_EQ(r.err, line("Source Location is currently invalid (" + d("GONE") + ")"));
  EXPECT_EQ(r.out, "");
}

// A set spanned over two diskettes by pkzip; the first one is in drive a:,
// so that pkunzip waits at its prompt for the last one.
class WindowlessAtADiskPrompt : public Windowless {
 protected:
  void SetUp() override {
    Windowless::SetUp();
    // A skip in the base SetUp ends only that call, so it is asked for here before the tools are
    // used.
    if (IsSkipped()) return;
    // Drive a: holds 65536 bytes, which the 100000 bytes of noise below cannot fit into but two
    // diskettes can.
    sb.setDrive('a', floppy(), 64 * 1024);
    std::string noise;
    // A xorshift generator: its output hardly compresses, so the archive stays about as large as
    // the noise. The fixed start gives the same set on each run, and it must not be zero, or every
    // later value would be zero too.
    std::uint32_t x = 2463534242u;
    while (noise.size() < 100000) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      noise.append(reinterpret_cast<const char*>(&x), 4);
    }
    Sandbox::writeFile(sb.drivePath('c') + "/kit/noise.bin", noise);
    Sandbox::writeFile(sb.drivePath('c') + "/kit/readme.txt", "spanned kit");
    Child pkzip({sb.prog() + "/pkzip.exe", "-p", "-r", "-&", "a:\\kit.zip", "c:\\kit\\*.*"});
    int disk = 1;
    // Each prompt means that the diskette in the drive is full. It is shelved under its number,
    // and Enter tells pkzip that the empty drive is the next one. The last diskette brings no
    // prompt, which is why it is taken out after pkzip ends.
    while (pkzip.waitFor("Insert disk ")) {
      takeOut(disk++);
      pkzip.send("\n");
    }
    const Ended z = pkzip.finish();
    ASSERT_EQ(z.status, 0) << z.out << z.err;
    takeOut(disk);
    // Exactly one change of diskette. With one disk pkunzip would not prompt at all, and with
    // three the tests, which put in disk 2 as the last, would not fit the set.
    ASSERT_EQ(disk, 2) << "the set should need two diskettes\n" << z.out;
    insert(1);
    Sandbox::writeFile(sb.iniPath(), "[Lindqor - 1997]\r\nsources=A:\\\r\ndests=D:\\CLASS\r\ndeletes=D:\\OLD\r\n");
  }

  std::string floppy() const { return sb.root() + "/floppy"; }
  std::string disk(int n) const { return sb.root() + "/disks/" + std::to_string(n); }
  // The full diskette goes to its shelf; the drive is empty after.
  void takeOut(int n) {
    Sandbox::makeDirs(disk(n));
    for (auto& e : fs::directory_iterator(floppy())) fs::rename(e.path(), disk(n) + "/" + e.path().filename().string());
  }
  // Copies from the shelf and does not move, because pkunzip may ask for the same diskette again.
  // Whatever was in the drive is cleared first.
  void insert(int n) {
    for (auto& e : fs::directory_iterator(floppy())) fs::remove_all(e.path());
    for (auto& e : fs::directory_iterator(disk(n))) fs::copy(e.path(), floppy() + "/" + e.path().filename().string());
  }
  // Puts in each disk pkunzip asks for, as the operator at its terminal would.
  void answerDiskPrompts(Child& child) {
    while (child.waitFor("Insert disk ")) {
      // seen() marks the place just after "Insert disk ", where the number starts. The rest of the
      // prompt is awaited first, so that the number has arrived in full; stoi then stops at the
      // space, and "1 in drive A:" gives 1.
      const std::size_t number = child.seen();
      if (!child.waitFor(" in drive A: and press Enter")) return;
      insert(std::stoi(child.output().substr(number)));
      child.send("\n");
    }
  }
};

// The two jobs run in the environments of a desktop session (no
// XDG_STATE_HOME, as most sessions have it) and of cron or sudo (HOME alone).
const std::vector<std::string> kSession = {"XDG_STATE_HOME"};
// Without the XDG variables the folders have to be worked out from HOME alone.
const std::vector<std::string> kCron = {"XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};

struct LockCase {
  const char* name;
  // The environment variables to take away from each of the two jobs.
  std::vector<std::string> first, second;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class WindowlessSecondJob : public WindowlessAtADiskPrompt, public ::testing::WithParamInterface<LockCase> {
 protected:
  void SetUp() override {
    WindowlessAtADiskPrompt::SetUp();
    if (IsSkipped()) return;
    // HOME alone finds the sandbox's platform.ini.
    fs::create_directory_symlink(sb.root() + "/config", sb.root() + "/home/.config");
  }
};

// The first job is held at its disk prompt while a second one tries to start. The second has to be
// turned away before it touches Delete First or the settings, and the first must still finish as
// if nothing had happened.
TEST_P(WindowlessSecondJob, IsRefusedWhileTheFirstWaitsAndLosesNothing) {
  Child first(tavro({"--unzip", "kit"}), GetParam().first);
  ASSERT_TRUE(first.waitFor(kLastDiskPrompt)) << "the prompt comes as the tool writes it";
  // Put back after the first job's Delete First: the second must not take it.
  Sandbox::writeFile(d("old/new.txt"), "put there meanwhile");

  // The full path is needed because Source is drive a: in this fixture.
  const Ended second = runToEnd(tavro({"--unzip", "d:\\zips\\course1.zip"}), GetParam().second);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, line(jobs::kBusy));
  EXPECT_TRUE(Sandbox::exists(d("old/new.txt")));
  EXPECT_EQ(thefile(), "A:\\kit.zip") << "the refused job writes nothing";

  insert(2);
  first.send("\n");
  answerDiskPrompts(first);
  const Ended r = first.finish();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Sandbox::readFile(d("class/readme.txt")), "spanned kit");
  // The first job runs its Delete First once, before the prompt, and not again at its end.
  EXPECT_TRUE(Sandbox::exists(d("old/new.txt")));

  const Ended after = runToEnd(tavro({"--unzip", "--keep", "d:\\zips\\course1.zip"}), GetParam().second);
  EXPECT_EQ(after.status, 0) << "the lock went with the first job: " << after.err;
}

// The lock must be the same file whichever variables are set. Both mixed orders are tried, as a
// lock placed by the environment could let one of them through.
INSTANTIATE_TEST_SUITE_P(Locks, WindowlessSecondJob,
                         ::testing::Values(LockCase{"SameEnvironment", {}, {}},
                                           LockCase{"SessionThenCron", kSession, kCron},
                                           LockCase{"CronThenSession", kCron, kSession}),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// The window in the test's own process and the command-line job must share one lock. Enter in the
// list starts the job a user would start, and the refusal has to show in the message panel with
// the same text.
TEST_F(WindowlessAtADiskPrompt, TheWindowsEnterIsRefusedWhileAnUnzipRunsInAnotherProcess) {
  Child first(tavro({"--unzip", "kit"}));
  ASSERT_TRUE(first.waitFor(kLastDiskPrompt));
  Sandbox::writeFile(d("old/new.txt"), "put there meanwhile");

  mainwindow::Tmainform form;
  form.show();
  form.activateWindow();
  // Keyboard focus is only settled once the window is active; without the wait the key could go
  // nowhere.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  ui(form).explorerbox1->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), ui(form).explorerbox1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(ui(form).messpan->isVisible());
  EXPECT_EQ(ui(form).messlabel->caption(), jobs::kBusy);
  EXPECT_TRUE(Sandbox::exists(d("old/new.txt")));

  // The first job is brought to its proper end, which also shows that the refused Enter did it no
  // harm.
  insert(2);
  first.send("\n");
  answerDiskPrompts(first);
  const Ended r = first.finish();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(WindowlessAtADiskPrompt, ATerminationEndsTheToolAndTheJobReportsIt) {
  Child first(tavro({"--unzip", "kit"}));
  ASSERT_TRUE(first.waitFor(kLastDiskPrompt));
  // Only tavro gets the signal, not pkunzip. tavro has to end the tool itself and then report, so
  // finish() still finds an ordinary status 1.
  kill(first.pid(), SIGTERM);
  const Ended r = first.finish();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err.rfind("PKUNZIP reported an error: ", 0), 0u) << r.err;
  // Would be refused as busy if pkunzip were still running with the lock.
  const Ended next = runToEnd(tavro({"--unzip", "d:\\zips\\course1.zip"}));
  EXPECT_EQ(next.status, 0) << "the tool is over, and the lock with it: " << next.err;
}

// Tavro killed while pkunzip waits at its prompt: pkunzip runs on, and holds
// the job lock that Tavro took for it until it ends.
TEST_F(WindowlessAtADiskPrompt, AToolLeftByAKilledTavroHoldsTheJobLockUntilItEnds) {
  Child first(tavro({"--unzip", "kit"}));
  ASSERT_TRUE(first.waitFor(kLastDiskPrompt));
  // Looked up before the kill, because an orphaned pkunzip is no longer a child of this pid.
  const pid_t tool = tavro_test::childNamed(first.pid(), "pkunzip.exe");
  ASSERT_GT(tool, 0);
  ::kill(first.pid(), SIGKILL);
  // Its input stays open: pkunzip still waits for the disk.
  while (first.pump(200)) {
  }
  ASSERT_FALSE(tavro_test::processGone(tool)) << "pkunzip went with tavro";

  // tavro is gone, yet the job is refused: the lock follows the tool that may still be writing
  // into the destination, not the process that took it.
  const Ended second = runToEnd(tavro({"--unzip", "--keep", "d:\\zips\\course1.zip"}));
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_EQ(second.err, line(jobs::kBusy));
  EXPECT_FALSE(Sandbox::exists(d("class/readme.txt"))) << "the refused job unzipped";

  first.finish();  // the end of its input: pkunzip gives up
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // pkunzip is not the test's own child and cannot be waited for directly, so its end is polled
  // for, with a limit of 30 seconds.
  while (!tavro_test::processGone(tool) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(tavro_test::processGone(tool));
  const Ended after = runToEnd(tavro({"--unzip", "--keep", "d:\\zips\\course1.zip"}));
  EXPECT_EQ(after.status, 0) << "the lock went with pkunzip: " << after.err;
  expectUnzipped();
}

// The course archive renamed over on the share after the job's check, while
// Delete First is being removed (so before pkunzip starts): pkunzip reads
// the archive checked, finds another under its name, and unzips nothing.
TEST_F(Windowless, AnArchiveReplacedAfterTheCheckIsNotUnzipped) {
  // Enough to remove that the job is caught at it.
  for (int i = 0; i < 20000; ++i) Sandbox::writeFile(d("old/f" + std::to_string(i)), "");
  const std::string content = sb.root() + "/other";
  Sandbox::writeFile(content + "/new.txt", "another archive");
  ASSERT_EQ(tavro_test::runPeer({"zip", "-q", d("zips/new.zip"), "new.txt"}, content).status, 0);
  // The watch has to stand before the job starts, or the first removals could be missed.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, d("old").c_str(), IN_DELETE), 0);

  Child job(tavro({"--unzip", "course1"}));
  pollfd removal{watch, POLLIN, 0};
  // The first file deleted from old wakes the test. The job is then stopped, so the archive can be
  // replaced at a known point.
  ASSERT_EQ(::poll(&removal, 1, 60000), 1) << "Delete First was never removed";
  ::kill(job.pid(), SIGSTOP);
  ::close(watch);
  // Noted while the job stands still. If old were already gone, pkunzip might have started, and
  // the run would prove nothing. The check itself waits until the job has been resumed and has
  // ended, so that a failure leaves no stopped process behind.
  const bool removing = Sandbox::exists(d("old"));
  // The rename swaps the name in one step. A process that already has the checked archive open
  // keeps reading that one, so the change shows only when the name is looked up again.
  fs::rename(d("zips/new.zip"), d("zips/course1.zip"));
  ::kill(job.pid(), SIGCONT);
  const Ended r = job.finish();
  ASSERT_TRUE(removing) << "the removal was over before the archive could be replaced";

  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("the archive changed while it was being read"), std::string::npos) << r.err;
  // Neither archive may be unzipped: not the new one, which was never checked, nor the old one,
  // which no longer goes by that name.
  EXPECT_FALSE(Sandbox::exists(d("class/new.txt")));
  EXPECT_FALSE(Sandbox::exists(d("class/readme.txt")));
}

// An archive on a drive with a capacity is left to pkunzip unchecked; a
// TAVRO_ARCHIVE_CHECKED that Tavro inherited must not vouch for it.
TEST_F(Windowless, AnInheritedCheckedArchiveNeverReachesPkunzip) {
  sb.setDrive('a', sb.root() + "/floppy", 1457664);
  const std::string archive = sb.root() + "/floppy/course1.zip";
  makeArchive(archive);
  // The first local header's CRC disagrees with the directory; the data is right.
  std::string bytes = Sandbox::readFile(archive);
  ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
  // Byte 14 is the first of the CRC in the local header. XOR with a value other than zero is sure
  // to change it.
  bytes[14] = static_cast<char>(bytes[14] ^ 0x5a);
  Sandbox::writeFile(archive, bytes);
  std::string error;
  const auto opened = tavrozip::Archive::open(archive, error);
  ASSERT_TRUE(opened) << error;
  // The identity belongs to the altered archive itself, so the variable set below matches what
  // pkunzip will open. A mismatch cannot be what makes it look closer.
  const std::string identity = opened->identity();
  ASSERT_FALSE(identity.empty());

  tavro_test::Child::Setup setup;
  setup.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  // xcb without a display cannot start, so a run that tried to open a window would fail here as
  // well.
  setup.set = {"QT_QPA_PLATFORM=xcb", std::string(dos::kCheckedVariable) + "=" + identity};
  tavro_test::Child child(tavro({"--unzip", "a:\\course1.zip"}), setup);
  const Ended r = child.finish();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // This message shows that pkunzip compared the headers itself, so the inherited variable did not
  // reach it.
  EXPECT_NE(r.err.find("its local header disagrees with the central directory"), std::string::npos) << r.err;
  EXPECT_FALSE(Sandbox::exists(d("class/readme.txt")));
}

}  // namespace
