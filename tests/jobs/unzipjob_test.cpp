/*
 * Runs the unzip job through its click handlers against a fake host and a sandbox of DOS drives,
 * then checks the command line, the reports, the settings and the files left behind. A handler
 * sets options in host_.opts and starts the job; the job reads its paths from the settings file
 * and hands the command to the host, where a test's onRun hook can stand in for the tool and fill
 * in a ToolOutcome. Because onRun is called in the middle of a job, tests also use it to look at
 * the disk, to change the working directory or to press further buttons while the job waits. The
 * options outlive a job, so several tests run jobs in a row on one host and depend on what the
 * earlier one left set.
 */
#include "jobs/unzipjob.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "immutable.h"
#include "platform/dos/dos.h"
#include "platform/proc/testing.h"
#include "sandbox.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using jobs::AfterAction;
using jobs_test::FakeHost;
using tavro_test::Sandbox;

namespace {

// The reports are compared whole with these texts, so a change of wording in the job has to be
// made here too.
const char* kBusy = "Please wait until the current job has finished";
const char* kNoTool = "Pkunzip.exe must be in the same folder as Tavro.exe to continue";
const char* kConfigure = "Press F9 to configure Tavro";
const char* kNoArchive = "That file seems to not exist";
const char* kBadDestination = "Destination Location is currently invalid - Aborting";

// Starts each test from a job that would succeed: tool, archive, destination folder and settings
// are all in place, and a test then spoils or changes one part. set is public because the setup
// lambdas of StopCase are not members and still have to reach it.
class UnzipJobTest : public ::testing::Test {
 protected:
  // The folders are made in lower case while the settings name them in upper case, so these tests
  // also depend on DOS paths being matched without regard to case.
  void SetUp() override {
    Sandbox::writeFile(sb_.prog() + "/pkunzip.exe", "stand-in");
    Sandbox::writeFile(d("zips/course1.zip"), Sandbox::emptyZip());
    Sandbox::makeDirs(d("class"));
    set("sources", "D:\\ZIPS");
    set("dests", "D:\\CLASS");
    host_.fileName = "course1";
  }

 public:
  static void set(const std::string& key, const std::string& value) {
    settings::SettingsFile().WriteValue(settings::kMainSection, key, value);
  }

 protected:
  std::string d(const std::string& rel) const { return sb_.drivePath('d') + "/" + rel; }
  static std::string get(const std::string& key) {
    return settings::SettingsFile().ReadValue(settings::kMainSection, key);
  }
  // Puts no quotes around anything, so it fits only paths without blanks. The program folder is
  // joined directly to the file name, so it has to end in a backslash.
  static std::string unzipTo(const std::string& archive, const std::string& dest) {
    return settings::ProgramFolder() + "pkunzip.exe -d-o " + archive + " " + dest;
  }
  // ExitWindows starts the recorder on its own; give it a moment to write.
  std::string shutdownLogAfterWait(int lines) const {
    // Looks up to 100 times, 30 ms apart, so it gives up after about three seconds. On giving up
    // it returns whatever the log holds, and the caller's own check then fails with that text.
    for (int i = 0; i < 100; ++i) {
      std::string log = sb_.shutdownLog();
      // Reaching the count is enough to stop waiting, even if there are more lines; callers that
      // want exactly one line count them again.
      if (std::count(log.begin(), log.end(), '\n') >= lines) return log;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return sb_.shutdownLog();
  }

  Sandbox sb_;
  FakeHost host_;
};

// ------------------------------------------------------------ the command line

TEST_F(UnzipJobTest, Course1UnzipsFromZipsIntoClass) {
  jobs::getbuttonClick(host_);

  ASSERT_EQ(host_.commands, std::vector<std::string>{unzipTo("D:\\ZIPS\\course1.zip", "D:\\CLASS")});
  EXPECT_EQ(get("thefile"), "D:\\ZIPS\\course1.zip");
  EXPECT_EQ(host_.marks, 1);
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_EQ(host_.closes, 0);
}

TEST_F(UnzipJobTest, PathsWithBlanksAreQuotedAndALongLineIsNeverCut) {
  // The folder name appears twice in the command and the archive name once, which makes 300
  // characters before the program and the switches are added. That is well past the 255 checked
  // below.
  const std::string folder(100, 'f');
  const std::string name(100, 'n');
  Sandbox::writeFile(sb_.root() + "/my prog/pkunzip.exe", "stand-in");
  dos::overrideExecutablePath(sb_.root() + "/my prog/tavro");
  set("sources", "D:\\ZIPS");
  Sandbox::writeFile(d("zips/" + folder + "/" + name + ".zip"), Sandbox::emptyZip());
  set("dests", "D:\\MY CLASS\\" + folder);
  // The name typed here has a folder in it, and the expected command carries it as typed, without
  // D:\ZIPS in front. The change to d:\zips below is what makes that relative path lead to the
  // archive.
  host_.fileName = folder + "\\" + name;
  ASSERT_TRUE(dos::ChDir("d:\\zips"));

  jobs::getbuttonClick(host_);

  ASSERT_EQ(host_.commands.size(), 1u) << ::testing::PrintToString(host_.reports);
  // Quotes go around each argument separately: the tool and the destination hold a blank and get
  // them, the archive path holds none and stays bare.
  const std::string expected = "\"" + settings::ProgramFolder() + "pkunzip.exe\" -d-o " + folder + "\\" +
                               name + ".zip \"D:\\MY CLASS\\" + folder + "\"";
  EXPECT_EQ(host_.commands[0], expected);
  EXPECT_GT(expected.size(), 255u);
  // The destination did not exist before the job, and with creates left unset the job makes it,
  // parent folder included.
  EXPECT_TRUE(fs::is_directory(d("MY CLASS/" + folder)));
}

TEST_F(UnzipJobTest, APathHoldingAQuoteIsRefusedBeforeAnythingIsTouched) {
  // Such a name would split into other words of the command line.
  Sandbox::writeFile(d("zips/x.zip"), Sandbox::emptyZip());
  // The archive really exists under this name, so the refusal must come from the quote and not
  // from a missing file.
  Sandbox::writeFile(d("zips/x\" y.zip"), Sandbox::emptyZip());
  Sandbox::writeFile(d("class/keep.txt"), "keep");
  set("deletes", "D:\\CLASS");
  // The first case has the quote in the archive name, the second in the destination, where the
  // text after the quote would otherwise read as a switch and another path.
  struct Case {
    const char* fileName;
    const char* dests;
  } cases[] = {
      {"x\" y", "D:\\CLASS"},
      {"x", "D:\\CLASS\" -o \"C:\\"},
  };
  for (const auto& c : cases) {
    // thefile is set again in each round and must still read "before" at the end, which shows that
    // the refusal comes ahead of the step that stores the archive path.
    SCOPED_TRACE(c.fileName);
    set("thefile", "before");
    set("dests", c.dests);
    host_.fileName = c.fileName;
    host_.opts.afterUnzip = AfterAction::ExitWindows;
    jobs::getbuttonClick(host_);
    EXPECT_TRUE(host_.commands.empty());
    ASSERT_FALSE(host_.reports.empty());
    // Only the last report is compared, because the host is not reset between rounds and still
    // holds the report of the first one.
    EXPECT_EQ(host_.reports.back(), "A path holding a double quote cannot be handed to PKUNZIP");
    EXPECT_EQ(host_.opts.afterUnzip, AfterAction::None);
    EXPECT_EQ(get("thefile"), "before");
    EXPECT_TRUE(Sandbox::exists(d("class/keep.txt")));
  }
}

// One destination that must be refused. An empty hostDests means the folder is not made, and the
// test then checks that the job did not create the one named by missing.
struct WildcardCase {
  const char* name;
  const char* dests;      // DOS form of the destination
  const char* hostDests;  // the folder the pattern would name on the host, made when it exists
  const char* missing = "c?ass";  // what a missing destination would have made
};

// Without this overload GoogleTest would print the bytes of the struct in its messages; the same
// holds for the other PrintTo functions below.
void PrintTo(const WildcardCase& c, std::ostream* os) { *os << c.name; }

class UnzipJobWildcard : public UnzipJobTest, public ::testing::WithParamInterface<WildcardCase> {};

// pkunzip would take the folder for a file pattern: Delete First would empty
// it and then "0 files extracted" would look done.
TEST_P(UnzipJobWildcard, ADestinationHoldingAWildcardIsRefusedBeforeAnythingIsRemoved) {
  const WildcardCase& c = GetParam();
  if (*c.hostDests) Sandbox::writeFile(d(std::string(c.hostDests) + "/keep.txt"), "keep");
  // Delete First is pointed at D:\CLASS, so this file would be gone if the removal ran before the
  // destination was checked.
  Sandbox::writeFile(d("class/keep.txt"), "keep");
  set("deletes", "D:\\CLASS");
  set("dests", c.dests);
  host_.opts.afterUnzip = AfterAction::Close;

  jobs::getbuttonClick(host_);

  EXPECT_TRUE(host_.commands.empty());
  EXPECT_EQ(host_.reports, std::vector<std::string>{kBadDestination});
  EXPECT_EQ(host_.opts.afterUnzip, AfterAction::None);
  EXPECT_EQ(host_.marks, 0);
  EXPECT_EQ(host_.closes, 0);
  EXPECT_TRUE(Sandbox::exists(d("class/keep.txt"))) << "Delete First ran";
  if (*c.hostDests) {
    // A folder whose name really contains the character is refused as well, and its contents stay:
    // being present on the disk does not make the name acceptable.
    EXPECT_TRUE(Sandbox::exists(d(std::string(c.hostDests) + "/keep.txt")));
  } else {
    EXPECT_FALSE(Sandbox::exists(d(c.missing))) << "a missing destination was created";
  }
}

// The literals with \x01 are split in two because a hex escape takes every hex digit that follows
// it: in "\x01ASS" the A would become part of the number. The lambda at the end supplies the test
// name suffix, which has to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnzipJobWildcard,
    ::testing::Values(WildcardCase{"QuestionMarkInAnExistingFolder", "D:\\C?ASS", "c?ass"},
                      WildcardCase{"StarInAnExistingFolder", "D:\\CLASS*", "class*"},
                      WildcardCase{"QuestionMarkInAMissingFolder", "D:\\C?ASS", ""},
                      WildcardCase{"WildcardInAParentFolder", "D:\\*\\CLASS", "*/class"},
                      WildcardCase{"ControlCharacterInAnExistingFolder", "D:\\CL\x01" "ASS", "cl\x01" "ass"},
                      WildcardCase{"ControlCharacterInAMissingFolder", "D:\\CL\x01" "ASS", "", "cl\x01" "ass"}),
    [](const ::testing::TestParamInfo<WildcardCase>& info) { return std::string(info.param.name); });

TEST_F(UnzipJobTest, TheWorkingDirectoryIsRestoredAfterTheRun) {
  Sandbox::makeDirs(sb_.drivePath('c') + "/here");
  ASSERT_TRUE(dos::ChDir("c:\\here"));
  set("deletes", "D:\\CLASS");
  // Changes drive and folder as if this had happened during the wait, so the job has something to
  // undo. Without it the checks below would pass even if nothing were restored.
  host_.onRun = [](const std::string&, jobs::ToolOutcome& out) {
    dos::ChDir("d:\\zips");
    out.ranToEnd = true;
    out.exitStatus = 0;
    return std::uint16_t{32};
  };

  jobs::getbuttonClick(host_);

  EXPECT_EQ(dos::currentDrive(), 'c');
  EXPECT_EQ(dos::GetCurrentDir(), "C:\\here");
}

// ------------------------------------------------------------ stops with a message

struct StopCase {
  // One reason for a job to stop before the tool runs. setup takes the base fixture, and
  // thefileWritten tells whether the stop comes after the archive path has been stored in the
  // settings.
  const char* name;
  std::function<void(UnzipJobTest&)> setup;
  const char* message;
  bool thefileWritten;
};

// Opens protected parts of the fixture to the setup lambdas. The lambdas cast their argument to
// this class, which is valid because the tests of this suite are instances of it.
class UnzipJobStops : public UnzipJobTest, public ::testing::WithParamInterface<StopCase> {
 public:
  std::string dPath(const std::string& rel) const { return d(rel); }
  void removeTool() { fs::remove(sb_.prog() + "/pkunzip.exe"); }
  std::string prog() const { return sb_.prog(); }
  FakeHost& host() { return host_; }
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

TEST_P(UnzipJobStops, ReportsClearsAfterUnzipAndRunsNothing) {
  set("thefile", "D:\\ZIPS\\earlier.zip");
  // Runs after SetUp, so the case overrides the working defaults.
  GetParam().setup(*this);

  // Shift+Enter: the failed job must not close the window afterwards.
  jobs::getclose1Click(host_);

  EXPECT_EQ(host_.reports, std::vector<std::string>{GetParam().message});
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_EQ(host_.closes, 0);
  EXPECT_EQ(host_.marks, 0);
  EXPECT_EQ(host_.opts.afterUnzip, AfterAction::None);
  // Shows how far the job got. The checks of tool, settings and archive leave earlier.zip in
  // place; a bad destination is found only after course1.zip has been stored.
  EXPECT_EQ(get("thefile"), GetParam().thefileWritten ? "D:\\ZIPS\\course1.zip" : "D:\\ZIPS\\earlier.zip");
  // A stop must also release the running state, or later jobs would be refused as busy.
  EXPECT_FALSE(jobs::jobRunning());
}

// Tool and archive must be files, so a folder of the same name counts as missing. For creates,
// "maybe" has the same effect as "no": a missing destination is refused.
INSTANTIATE_TEST_SUITE_P(
    Stops, UnzipJobStops,
    ::testing::Values(
        StopCase{"MissingTool", [](UnzipJobTest& t) { static_cast<UnzipJobStops&>(t).removeTool(); }, kNoTool,
                 false},
        StopCase{"ToolIsAFolder",
                 [](UnzipJobTest& t) {
                   // The file has to go first, since a folder cannot be made under a name that is
                   // taken.
                   auto& s = static_cast<UnzipJobStops&>(t);
                   s.removeTool();
                   Sandbox::makeDirs(s.prog() + "/pkunzip.exe");
                 },
                 kNoTool, false},
        StopCase{"NoSources", [](UnzipJobTest&) { UnzipJobTest::set("sources", ""); }, kConfigure, false},
        StopCase{"NoDests", [](UnzipJobTest&) { UnzipJobTest::set("dests", ""); }, kConfigure, false},
        StopCase{"MissingArchive",
                 [](UnzipJobTest& t) { static_cast<UnzipJobStops&>(t).host().fileName = "course2"; }, kNoArchive,
                 false},
        StopCase{"ArchiveIsAFolder",
                 [](UnzipJobTest& t) {
                   auto& s = static_cast<UnzipJobStops&>(t);
                   Sandbox::makeDirs(s.dPath("zips/folder.zip"));
                   s.host().fileName = "folder";
                 },
                 kNoArchive, false},
        StopCase{"CreatesNoWithMissingDestination",
                 [](UnzipJobTest&) {
                   UnzipJobTest::set("creates", "no");
                   UnzipJobTest::set("dests", "D:\\NEWCLASS");
                 },
                 kBadDestination, true},
        StopCase{"CreatesAnyTextWithMissingDestination",
                 [](UnzipJobTest&) {
                   UnzipJobTest::set("creates", "maybe");
                   UnzipJobTest::set("dests", "D:\\NEWCLASS");
                 },
                 kBadDestination, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnzipJobTest, CreatesNoLeavesAMissingDestinationMissing) {
  set("creates", "no");
  set("dests", "D:\\NEWCLASS");
  jobs::getbuttonClick(host_);
  // Both spellings are checked, because on a host file system that tells case apart the folder
  // could have been made as written in the setting or in lower case.
  EXPECT_FALSE(Sandbox::exists(d("NEWCLASS")));
  EXPECT_FALSE(Sandbox::exists(d("newclass")));
}

// ------------------------------------------------------------ destination cases

TEST_F(UnzipJobTest, DeletesEqualToDestsEmptiesTheDestinationBeforeTheRun) {
  Sandbox::writeFile(d("class/old.txt"), "old");
  // A file one level down makes sure that whole subfolders are removed and not just the files at
  // the top.
  Sandbox::writeFile(d("class/sub/older.txt"), "old");
  set("deletes", "D:\\CLASS");
  std::vector<std::string> seen;
  bool existed = false;
  // Looks at the destination at the moment the tool would run: it must exist and be empty by then.
  // A look after the job could not tell whether the removal came before the run or after it.
  host_.onRun = [&](const std::string&, jobs::ToolOutcome& out) {
    existed = fs::is_directory(d("class")) || fs::is_directory(d("CLASS"));
    // The folder may still be there as class or have been made again as CLASS from the setting, so
    // both are searched.
    for (auto& dir : {d("class"), d("CLASS")})
      if (fs::is_directory(dir))
        for (auto& e : fs::directory_iterator(dir)) seen.push_back(e.path().filename());
    out.ranToEnd = true;
    out.exitStatus = 0;
    return std::uint16_t{32};
  };

  jobs::getbuttonClick(host_);

  EXPECT_TRUE(existed);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(host_.commands.size(), 1u);
  EXPECT_TRUE(host_.reports.empty());
}

TEST_F(UnzipJobTest, AltEnterIntoAnExistingDestinationRemovesNothingAndUsesTheOption) {
  Sandbox::writeFile(d("class/old.txt"), "old");
  set("deletes", "D:\\CLASS");

  jobs::getnodel1Click(host_);

  EXPECT_TRUE(Sandbox::exists(d("class/old.txt")));
  // The option lasts for one removal: there was an existing destination to spare, so this job has
  // used it up.
  EXPECT_FALSE(host_.opts.skipDelete);
  EXPECT_EQ(host_.commands, std::vector<std::string>{unzipTo("D:\\ZIPS\\course1.zip", "D:\\CLASS")});
  EXPECT_EQ(host_.marks, 1);
}

TEST_F(UnzipJobTest, AltEnterIntoAMissingDestinationCreatesItAndKeepsTheOption) {
  set("dests", "D:\\NEW\\CLASS");
  set("deletes", "D:\\NEW\\CLASS");

  jobs::getnodel1Click(host_);

  EXPECT_TRUE(fs::is_directory(d("NEW/CLASS")));
  // The destination was missing, so there was no removal to skip and the option waits for a later
  // job.
  EXPECT_TRUE(host_.opts.skipDelete);
  ASSERT_EQ(host_.commands.size(), 1u);

  // The next job into the now existing destination still skips the removal.
  Sandbox::writeFile(d("NEW/CLASS/unzipped.txt"), "x");
  jobs::get1Click(host_);
  EXPECT_TRUE(Sandbox::exists(d("NEW/CLASS/unzipped.txt")));
  EXPECT_FALSE(host_.opts.skipDelete);
  EXPECT_EQ(host_.commands.size(), 2u);

  // And the one after that removes again.
  jobs::get1Click(host_);
  EXPECT_FALSE(Sandbox::exists(d("NEW/CLASS/unzipped.txt")));
  // Delete First empties the destination but the folder itself is there again when the job ends.
  EXPECT_TRUE(fs::is_directory(d("NEW/CLASS")));
}

TEST_F(UnzipJobTest, AMissingDeleteFirstFolderRemovesNothingAndSaysNothing) {
  Sandbox::writeFile(d("class/old.txt"), "old");
  set("deletes", "D:\\GONE");
  jobs::getbuttonClick(host_);
  // A folder that does not exist is not an error for Delete First; the job carries on without a
  // report.
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_TRUE(Sandbox::exists(d("class/old.txt")));
  EXPECT_EQ(host_.commands.size(), 1u);
}

TEST_F(UnzipJobTest, RefusedDeleteFirstFoldersAreReportedAndTheJobGoesOn) {
  std::string prog = settings::ProgramFolder();
  prog.pop_back();
  const std::string sandboxRoot = prog.substr(0, prog.rfind('\\'));
  const char* tavro = "I cannot delete the folder of Tavro or of its archives";
  // The refusal depends on the path and not on what is on the disk: the child of z:\etc is refused
  // with a message, while the missing D:\GONE in the test above passes in silence. d:\zips is
  // refused because it is the folder of the archives.
  struct {
    std::string deletes;
    const char* message;
  } cases[] = {
      {"d:\\", "I cannot delete a root directory."},
      {"z:\\etc\\tavro-test-nonexistent-child", "I cannot delete a system folder"},
      {prog, tavro},
      {sandboxRoot, "I cannot delete a root directory."},
      {"d:\\zips", tavro},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.deletes);
    // A fresh host brings the reports, commands and marks back to zero for each case; the file
    // name goes with them and has to be set again.
    host_ = FakeHost{};
    host_.fileName = "course1";
    set("deletes", tc.deletes);

    jobs::getbuttonClick(host_);

    EXPECT_EQ(host_.reports, std::vector<std::string>{tc.message});
    // Unlike the stops above, a refused removal costs only the removal: the tool still runs and
    // the job is marked.
    EXPECT_EQ(host_.commands.size(), 1u);
    EXPECT_EQ(host_.marks, 1);
    EXPECT_TRUE(Sandbox::exists(d("zips/course1.zip")));
    EXPECT_TRUE(Sandbox::exists(sb_.prog() + "/pkunzip.exe"));
    EXPECT_TRUE(Sandbox::exists(sb_.iniPath()));
  }
}

// ------------------------------------------------------------ Unzip To A:

struct DriveAGone {
  // A way to make drive A unusable between two jobs of the same test.
  const char* name;
  std::function<void(Sandbox&, const std::string& folder)> make;
};

class UnzipToA : public UnzipJobTest, public ::testing::WithParamInterface<DriveAGone> {};

void PrintTo(const DriveAGone& c, std::ostream* os) { *os << c.name; }

// Unzip To A: stays in force from job to job. The first job that finds the drive unusable ends
// without a word and switches the option off, and the one after that goes to the normal
// destination again.
TEST_P(UnzipToA, StaysOnUntilDriveAIsUnusable) {
  const std::string floppy = sb_.root() + "/floppy";
  sb_.setDrive('a', floppy, 1457664);
  Sandbox::writeFile(d("class/old.txt"), "old");
  set("deletes", "D:\\CLASS");

  jobs::UnzipToAClick(host_);
  jobs::get1Click(host_);
  EXPECT_EQ(host_.commands, std::vector<std::string>(2, unzipTo("D:\\ZIPS\\course1.zip", "a:\\")));
  EXPECT_TRUE(host_.opts.unzipToA);
  // Delete First is left out while drive A is the destination, although deletes equals dests here.
  EXPECT_TRUE(Sandbox::exists(d("class/old.txt")));
  EXPECT_EQ(host_.marks, 2);

  GetParam().make(sb_, floppy);
  set("thefile", "");
  // Started with Close as its after-action, which the failed job must drop along with unzipToA.
  jobs::getclose1Click(host_);
  EXPECT_EQ(host_.commands.size(), 2u);
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_FALSE(host_.opts.unzipToA);
  EXPECT_EQ(host_.opts.afterUnzip, AfterAction::None);
  EXPECT_EQ(host_.closes, 0);
  EXPECT_EQ(host_.marks, 2);
  // The archive path was cleared before this job and is back, so it is stored before the drive is
  // found to be unusable.
  EXPECT_EQ(get("thefile"), "D:\\ZIPS\\course1.zip");

  jobs::get1Click(host_);
  ASSERT_EQ(host_.commands.size(), 3u);
  EXPECT_EQ(host_.commands[2], unzipTo("D:\\ZIPS\\course1.zip", "D:\\CLASS"));
  // With the normal destination back in use, Delete First applies again.
  EXPECT_FALSE(Sandbox::exists(d("class/old.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    DriveA, UnzipToA,
    ::testing::Values(DriveAGone{"FolderRemoved", [](Sandbox&, const std::string& f) { fs::remove_all(f); }},
                      DriveAGone{"DriveUnconfigured", [](Sandbox& s, const std::string&) { s.removeDrive('a'); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ entry handlers

TEST_F(UnzipJobTest, EnterWithTheMessagePanelShowingOnlyDismissesIt) {
  host_.panelVisible = true;
  // While the panel shows, Enter is spent on dismissing it; it takes another press to start a job.
  jobs::get1Click(host_);
  EXPECT_EQ(host_.dismissals, 1);
  EXPECT_FALSE(host_.panelVisible);
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_EQ(get("thefile"), "");
}

TEST_F(UnzipJobTest, EntryHandlersSetTheirOptionsBeforeTheJob) {
  // during holds the options expected while the tool runs. They cannot be read after the job,
  // since afterUnzip is cleared by then. Members not named keep their defaults.
  struct {
    const char* name;
    void (*handler)(jobs::JobHost&);
    jobs::JobOptions during;
  } cases[] = {
      {"getbuttonClick", jobs::getbuttonClick, {}},
      {"get1Click", jobs::get1Click, {}},
      {"getclose1Click", jobs::getclose1Click, {.afterUnzip = AfterAction::Close}},
      {"getexit1Click", jobs::getexit1Click, {.afterUnzip = AfterAction::ExitWindows}},
      {"getnodel1Click", jobs::getnodel1Click, {.skipDelete = true}},
      {"getcloseno1Click", jobs::getcloseno1Click, {.skipDelete = true, .afterUnzip = AfterAction::Close}},
      {"getexitno1Click", jobs::getexitno1Click, {.skipDelete = true, .afterUnzip = AfterAction::ExitWindows}},
      {"UnzipToAClick", jobs::UnzipToAClick, {.unzipToA = true}},
  };
  sb_.setDrive('a', sb_.root() + "/floppy");
  // A missing destination keeps skipDelete, so what the handler set shows.
  set("dests", "D:\\FRESH");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    host_.opts = {};
    // The job before has created this folder. If it stayed, the next job would find an existing
    // destination and use up skipDelete before the tool could see it.
    fs::remove_all(d("FRESH"));
    jobs::JobOptions seen;
    host_.onRun = [&](const std::string&, jobs::ToolOutcome& out) {
      seen = host_.opts;
      out.result = 32;
      out.ranToEnd = true;
      out.exitStatus = 0;
      return std::uint16_t{32};
    };
    tc.handler(host_);
    EXPECT_EQ(seen.unzipToA, tc.during.unzipToA);
    EXPECT_EQ(seen.skipDelete, tc.during.skipDelete);
    EXPECT_EQ(seen.afterUnzip, tc.during.afterUnzip);
  }
  EXPECT_EQ(host_.commands.size(), 8u);
}

// ------------------------------------------------------------ the tool's outcome

struct FailCase {
  // A result below 32 means the program was not started, so the status has no meaning there.
  // signal is nonzero when the program was stopped by one.
  const char* name;
  std::uint16_t result;
  int status;
  const char* lastLine;
  const char* message;
  int signal = 0;
};

class ToolFails : public UnzipJobTest, public ::testing::WithParamInterface<FailCase> {};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ToolFails, ReportedWithNoMarkAndNoAfterAction) {
  const FailCase& fc = GetParam();
  Sandbox::makeDirs(sb_.drivePath('c') + "/here");
  ASSERT_TRUE(dos::ChDir("c:\\here"));
  // Also leaves the working directory changed, so the check at the end covers restoring it after a
  // failure.
  host_.onRun = [&](const std::string&, jobs::ToolOutcome& out) {
    out.result = fc.result;
    // A program stopped by a signal did not run to its end.
    out.ranToEnd = fc.result >= 32 && fc.signal == 0;
    out.exitStatus = fc.status;
    out.termSignal = fc.signal;
    out.lastLine = fc.lastLine;
    dos::ChDir("d:\\zips");
    return fc.result;
  };

  // Only the difference from this value counts, so shutdowns asked for by other tests in the same
  // process do no harm.
  const std::uint64_t shutdowns = win::testing::exitWindowsCalls();
  for (auto handler : {jobs::getclose1Click, jobs::getexit1Click}) {
    // Only the reports start afresh for the second handler; marks and closes add up, so the zeros
    // below speak for both jobs.
    host_.reports.clear();
    handler(host_);
    EXPECT_EQ(host_.reports, std::vector<std::string>{fc.message});
    EXPECT_EQ(host_.opts.afterUnzip, AfterAction::None);
  }
  EXPECT_EQ(host_.marks, 0);
  EXPECT_EQ(host_.closes, 0);
  EXPECT_EQ(dos::GetCurrentDir(), "C:\\here");
  // Had a job asked for a shutdown, it would have done so before returning.
  EXPECT_EQ(win::testing::exitWindowsCalls(), shutdowns);
}

// The message takes the best cause at hand. A leading "pkunzip: error: " or "pkzip: error: " is
// dropped from the last line, other text is kept, and an empty line falls back to the status. A
// signal outranks the last line, as "Inflating: a.txt" shows; the statuses 143 and 135 are 128
// plus signals 15 and 7.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ToolFails,
    ::testing::Values(
        FailCase{"DamagedArchive", 32, 3, "PKUNZIP: (E) course1.zip is not a zip file",
                 "PKUNZIP reported an error: PKUNZIP: (E) course1.zip is not a zip file"},
        FailCase{"OwnPrefixDropped", 32, 2, "pkunzip: error: d:\\zips\\x.zip: not a zip archive",
                 "PKUNZIP reported an error: d:\\zips\\x.zip: not a zip archive"},
        FailCase{"PkzipPrefixDropped", 32, 2, "pkzip: error: a:\\ is full", "PKUNZIP reported an error: a:\\ is full"},
        FailCase{"StatusOnly", 32, 3, "", "PKUNZIP reported an error: it ended with status 3"},
        FailCase{"StoppedBySigterm", 32, 143, "Inflating: a.txt",
                 "PKUNZIP reported an error: it was stopped by signal 15 (SIGTERM)", 15},
        FailCase{"StoppedBySigbus", 32, 135, "", "PKUNZIP reported an error: it was stopped by signal 7 (SIGBUS)", 7},
        FailCase{"NoProgram", 2, -1, "", "PKUNZIP reported an error: it could not be started"},
        FailCase{"NoProcess", 8, -1, "", "PKUNZIP reported an error: it could not be started"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnzipJobTest, WarningsOnlyCountAsDone) {
  // Exit status 1 from a program that ran to its end counts as success: the job is marked, the
  // after-action runs and the warning is not reported. Statuses 2 and 3 in the table above are
  // failures.
  host_.onRun = [](const std::string&, jobs::ToolOutcome& out) {
    out.result = 32;
    out.ranToEnd = true;
    out.exitStatus = 1;
    out.lastLine = "pkunzip: warning: a link entry was skipped";
    return std::uint16_t{32};
  };
  jobs::getclose1Click(host_);
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_EQ(host_.marks, 1);
  EXPECT_EQ(host_.closes, 1);
}

// The window closed while pkunzip still runs: the job is not done, so no
// mark and no shutdown; a Close closes what is closing anyway.
struct ClosedCase {
  const char* name;
  void (*start)(jobs::JobHost&);
  int closes;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class UnzipJobClosedFirst : public UnzipJobTest, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(UnzipJobClosedFirst, AWaitEndedByClosingTheWindowIsAFailedJob) {
  // Started, but not run to its end, and with no signal set: that combination tells a closed
  // window from a tool that was stopped.
  host_.onRun = [](const std::string&, jobs::ToolOutcome& out) {
    out.result = 32;
    out.ranToEnd = false;
    return std::uint16_t{32};
  };
  const std::uint64_t shutdowns = win::testing::exitWindowsCalls();
  GetParam().start(host_);
  EXPECT_EQ(host_.marks, 0);
  EXPECT_EQ(host_.closes, GetParam().closes);
  EXPECT_EQ(win::testing::exitWindowsCalls(), shutdowns);
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_EQ(host_.opts.afterUnzip, AfterAction::None);
  // Nothing is reported to the user, so the job's record is the place where the failure and its
  // reason are kept.
  ASSERT_EQ(host_.records.size(), 1u);
  EXPECT_EQ(host_.records[0].outcome, jobs::JobOutcome::Failed);
  EXPECT_EQ(host_.records[0].status, 1);
  EXPECT_EQ(host_.records[0].reason, "Tavro was closed while PKUNZIP was still running; it runs on to its end");
}

INSTANTIATE_TEST_SUITE_P(AfterActions, UnzipJobClosedFirst,
                         ::testing::Values(ClosedCase{"Unzip", jobs::getbuttonClick, 0},
                                           ClosedCase{"UnzipAndClose", jobs::getclose1Click, 1},
                                           ClosedCase{"UnzipAndShutdown", jobs::getexit1Click, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnzipJobTest, UnzipAndShutdownRunsTheShutdownCommandOnce) {
  const std::uint64_t shutdowns = win::testing::exitWindowsCalls();
  jobs::getexit1Click(host_);
  EXPECT_EQ(win::testing::exitWindowsCalls(), shutdowns + 1);
  EXPECT_EQ(host_.marks, 1);
  EXPECT_EQ(host_.opts.afterUnzip, AfterAction::None);
  // The call is counted at once, but the log line is written separately and may come later, hence
  // the wait.
  const std::string log = shutdownLogAfterWait(1);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(host_.closes, 0);
}

TEST_F(UnzipJobTest, ARaisedErrorClearsAfterUnzipAndKeepsSkipDelete) {
  // A file stands where the path needs a folder, so creating D:\BLOCKER\CLASS raises an error
  // instead of ending in a report.
  Sandbox::writeFile(d("blocker"), "a file where a folder should go");
  set("dests", "D:\\BLOCKER\\CLASS");

  EXPECT_THROW(jobs::getcloseno1Click(host_), dos::InOutError);

  EXPECT_EQ(host_.opts.afterUnzip, AfterAction::None);
  // The job failed before it had a removal to skip, so the option is still there for the next try.
  EXPECT_TRUE(host_.opts.skipDelete);
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_EQ(host_.closes, 0);
  // The running state must be released when an exception leaves the job, too.
  EXPECT_FALSE(jobs::jobRunning());
  EXPECT_EQ(get("thefile"), "D:\\ZIPS\\course1.zip");
}

TEST_F(UnzipJobTest, AnUnwritableSettingsFileEndsTheJobBeforeAnythingIsRemoved) {
  Sandbox::writeFile(d("class/old.txt"), "old");
  set("deletes", "D:\\CLASS");
  // The settings have to be complete before this point, because the file cannot be written once
  // the flag is set. The job then fails on storing thefile, which comes ahead of Delete First.
  if (!jobs_test::setImmutable(sb_.iniPath(), true)) GTEST_SKIP() << "this file system has no immutable flag";

  // EXPECT rather than ASSERT, so the test goes on to lift the flag even if nothing is thrown; an
  // immutable file could not be removed with the sandbox.
  EXPECT_THROW(jobs::getclose1Click(host_), settings::WriteError);
  jobs_test::setImmutable(sb_.iniPath(), false);

  EXPECT_TRUE(Sandbox::exists(d("class/old.txt")));
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_EQ(host_.opts.afterUnzip, AfterAction::None);
  EXPECT_EQ(host_.closes, 0);
  EXPECT_FALSE(jobs::jobRunning());
}

// ------------------------------------------------------------ one job at a time

TEST_F(UnzipJobTest, ASecondJobIsRefusedWhileOneRunsAndNoOptionChanges) {
  struct {
    const char* name;
    void (*handler)(jobs::JobHost&);
  } starts[] = {
      {"getbuttonClick", jobs::getbuttonClick}, {"get1Click", jobs::get1Click},
      {"getclose1Click", jobs::getclose1Click}, {"getexit1Click", jobs::getexit1Click},
      {"getnodel1Click", jobs::getnodel1Click}, {"getcloseno1Click", jobs::getcloseno1Click},
      {"getexitno1Click", jobs::getexitno1Click}, {"UnzipToAClick", jobs::UnzipToAClick},
  };
  int refusals = 0;
  // The handlers are called from inside the run of the first job, as clicks would arrive while it
  // waits for the tool.
  host_.onRun = [&](const std::string&, jobs::ToolOutcome& out) {
    EXPECT_TRUE(jobs::jobRunning());
    for (const auto& s : starts) {
      const jobs::JobOptions before = host_.opts;
      const std::size_t reportsBefore = host_.reports.size();
      // With the panel showing, get1Click would dismiss it instead of trying to start a job, and
      // there would be no refusal to count.
      host_.panelVisible = false;
      s.handler(host_);
      EXPECT_EQ(host_.reports.size(), reportsBefore + 1) << s.name;
      // Guards back(), which must not be called on an empty list if a handler reported nothing.
      if (host_.reports.size() > reportsBefore) {
        EXPECT_EQ(host_.reports.back(), kBusy) << s.name;
        ++refusals;
      }
      EXPECT_EQ(host_.opts.unzipToA, before.unzipToA) << s.name;
      EXPECT_EQ(host_.opts.skipDelete, before.skipDelete) << s.name;
      EXPECT_EQ(host_.opts.afterUnzip, before.afterUnzip) << s.name;
    }
    out.result = 32;
    out.ranToEnd = true;
    out.exitStatus = 0;
    return std::uint16_t{32};
  };

  const std::uint64_t shutdowns = win::testing::exitWindowsCalls();
  jobs::getclose1Click(host_);

  // Proves that the hook ran and that all eight handlers were refused; without the count, a hook
  // that was not called would go unnoticed.
  EXPECT_EQ(refusals, 8);
  EXPECT_EQ(host_.commands.size(), 1u);
  EXPECT_EQ(host_.marks, 1);
  EXPECT_EQ(host_.closes, 1);  // the running job's own after-action
  EXPECT_EQ(win::testing::exitWindowsCalls(), shutdowns) << "a refused Unzip & Shutdown shut down";
  EXPECT_FALSE(jobs::jobRunning());

  // Once it has ended, the next job runs.
  host_.onRun = nullptr;
  jobs::getbuttonClick(host_);
  EXPECT_EQ(host_.commands.size(), 2u);
}

TEST_F(UnzipJobTest, CommandsThatStartNoJobStayLiveDuringAJob) {
  host_.onRun = [&](const std::string&, jobs::ToolOutcome& out) {
    // Dismissing a report.
    host_.panelVisible = true;
    // Dismissing the panel is handled before the check for a running job, so no busy report
    // appears.
    jobs::get1Click(host_);
    EXPECT_EQ(host_.dismissals, 1);
    // A Save while the button reads "Save", by the button and by Enter.
    host_.caption = "Save";
    // The Save branch is likewise taken ahead of the busy check. Both presses save, which gives
    // the two saves counted below.
    jobs::getbuttonClick(host_);
    jobs::get1Click(host_);
    host_.caption = "Unzip";
    EXPECT_EQ(host_.saves, 2);
    // The Save leaves the running job's after-action to the job.
    EXPECT_EQ(host_.opts.afterUnzip, AfterAction::Close);
    EXPECT_EQ(host_.closes, 0);
    out.result = 32;
    out.ranToEnd = true;
    out.exitStatus = 0;
    return std::uint16_t{32};
  };

  jobs::getclose1Click(host_);

  EXPECT_TRUE(host_.reports.empty());
  EXPECT_EQ(host_.closes, 1);
  EXPECT_EQ(host_.opts.afterUnzip, AfterAction::None);
}

TEST_F(UnzipJobTest, TheAfterActionIsReadWhenTheJobReachesIt) {
  // A refused Save inside the wait drops the after-action: the running job
  // must see that, not what it started with.
  host_.onRun = [&](const std::string&, jobs::ToolOutcome& out) {
    host_.caption = "Save";
    // Stands in for a save that is refused and clears the option the running job was started with.
    host_.onSave = [&] { host_.opts.afterUnzip = AfterAction::None; };
    jobs::get1Click(host_);
    host_.caption = "Unzip";
    out.result = 32;
    out.ranToEnd = true;
    out.exitStatus = 0;
    return std::uint16_t{32};
  };

  jobs::getclose1Click(host_);

  EXPECT_EQ(host_.saves, 1);
  EXPECT_EQ(host_.marks, 1);
  // The job itself succeeded and was marked, yet the window stays open because Close was gone by
  // the time the job came to it.
  EXPECT_EQ(host_.closes, 0);
}

// ------------------------------------------------------------ the Save branch

TEST_F(UnzipJobTest, WhileTheButtonReadsSaveTheHandlersSaveInsteadOfUnzipping) {
  host_.caption = "Save";

  jobs::getclose1Click(host_);
  EXPECT_EQ(host_.saves, 1);
  // The after-action applies to a save as well: the window closes once the save is done.
  EXPECT_EQ(host_.closes, 1);
  EXPECT_EQ(host_.opts.afterUnzip, AfterAction::None);

  jobs::UnzipToAClick(host_);
  jobs::getnodel1Click(host_);
  EXPECT_EQ(host_.saves, 3);
  // Saving sets these options without using them up, so they stay on for the next real job.
  EXPECT_TRUE(host_.opts.unzipToA);
  EXPECT_TRUE(host_.opts.skipDelete);

  jobs::getexit1Click(host_);
  EXPECT_EQ(host_.saves, 4);
  const std::string log = shutdownLogAfterWait(1);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

  EXPECT_TRUE(host_.commands.empty());
  EXPECT_EQ(host_.marks, 0);
  EXPECT_EQ(get("thefile"), "");
}

TEST_F(UnzipJobTest, ASaveThatRaisesClearsAfterUnzip) {
  host_.caption = "Save";
  // An error from the save must pass through the handler, which still has to clear the
  // after-action so that the window stays open.
  host_.onSave = [] { throw settings::WriteError("Unable to write to z:\\x\\tavro.ini"); };
  EXPECT_THROW(jobs::getclose1Click(host_), settings::WriteError);
  EXPECT_EQ(host_.opts.afterUnzip, AfterAction::None);
  EXPECT_EQ(host_.closes, 0);
}

}  // namespace
