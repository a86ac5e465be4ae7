// The record each way a job can end leaves: one, with its outcome, its
// status and what it reported.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "fake_host.h"
#include "jobs/diskette.h"
#include "jobs/jobrecord.h"
#include "jobs/jobscope.h"
#include "jobs/protect.h"
#include "jobs/unzipjob.h"
#include "platform/dos/dos.h"
#include "sandbox.h"
#include "settings/settings.h"

using jobs::JobKind;
using jobs::JobOutcome;
using jobs_test::FakeHost;
using tavro_test::Sandbox;

namespace {

// Each call uses a SettingsFile of its own and keeps nothing open, so a case's arrange can add to
// or override what the fixture wrote.
void set(const std::string& key, const std::string& value) {
  settings::SettingsFile().WriteValue(settings::kMainSection, key, value);
}

// One way for a job to end: what to arrange, which handler to click, and the record expected
// afterwards. An empty arrange leaves the fixture as it is, with FakeHost's default run that ends
// with status 0.
struct EndCase {
  const char* name;
  std::function<void(FakeHost&, const Sandbox&)> arrange;
  void (*handler)(jobs::JobHost&);
  JobKind kind;
  JobOutcome outcome;
  int status;
  const char* report;  // nullptr: the last report the host was given
  const char* reason;  // "": none; "{root}" stands for the sandbox
  // An empty optional equals only another empty one, so a record that claimed 0 files would fail a
  // case that expects no counts.
  std::optional<std::uint64_t> files, bytes;
  bool busy = false;   // another job of this process runs meanwhile
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its name and
// not as raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// The prefix of kLongReason is 27 characters, so the whole reason has 327 and the 255 shown keep
// 228 of the 300 p's. The strings live at namespace scope because the cases hold bare pointers
// into kLongShown and kLongReason.
const std::string kLong = "pkunzip: error: " + std::string(300, 'p');
const std::string kLongReason = "PKUNZIP reported an error: " + std::string(300, 'p');
const std::string kLongShown = kLongReason.substr(0, 255);

class JobEnds : public ::testing::TestWithParam<EndCase> {
 protected:
  // Prepares a job that would succeed, so that each case has to change only what makes it end
  // differently. FakeHost starts no process, so the content of pkunzip.exe does not matter.
  void SetUp() override {
    Sandbox::writeFile(sb_.prog() + "/pkunzip.exe", "stand-in");
    // The folders are lower case on disk while the settings name them in DOS upper case, so the
    // cases also depend on that mapping.
    Sandbox::writeFile(sb_.drivePath('d') + "/zips/course1.zip", Sandbox::emptyZip());
    Sandbox::makeDirs(sb_.drivePath('d') + "/class");
    set("sources", "D:\\ZIPS");
    set("dests", "D:\\CLASS");
    // Given without its extension; the record of an unzip is expected to name course1.zip.
    host_.fileName = "course1";
  }
  // Declared before host_, so the sandbox is there first and is taken down last.
  Sandbox sb_;
  FakeHost host_;
};

TEST_P(JobEnds, LeaveOneRecord) {
  const EndCase& c = GetParam();
  // Calling an empty std::function would throw, and it is outside the try below.
  if (c.arrange) c.arrange(host_, sb_);
  {
    // Lives until the end of this block, so the handler meets a job already running in its own
    // process. It is gone again before the checks.
    std::optional<jobs::JobScope> running;
    if (c.busy) running.emplace();
    // In ErrorRaised the host throws in the middle of the run. The checks below are the same
    // whether or not the handler lets that exception out.
    try {
      c.handler(host_);
    } catch (const std::exception&) {
      // The guard's to show; the record is left by then.
    }
  }
  // An assertion that stops the test, since the next line reads the first element.
  ASSERT_EQ(host_.records.size(), 1u);
  const jobs::JobRecord& r = host_.records[0];
  EXPECT_EQ(r.kind, c.kind);
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(r.status, c.status);
  if (c.report) {
    EXPECT_EQ(r.report, c.report);
  } else {
    ASSERT_FALSE(host_.reports.empty());
    EXPECT_EQ(r.report, host_.reports.back());
  }
  std::string reason = c.reason;
  // Replaces every placeholder, as one reason names the sandbox three times. The search restarts
  // at the front and ends because the root's own path does not contain the placeholder.
  for (std::size_t at; (at = reason.find("{root}")) != std::string::npos;) reason.replace(at, 6, sb_.root());
  EXPECT_EQ(r.reason, reason);
  EXPECT_EQ(r.files, c.files);
  EXPECT_EQ(r.bytes, c.bytes);
  EXPECT_EQ(r.archive, c.kind == JobKind::Kit ? "D:\\ZIPScourse1" : "D:\\ZIPS\\course1.zip");
  EXPECT_EQ(r.destination, c.kind == JobKind::Kit ? "a:\\" : "D:\\CLASS");
  EXPECT_GE(r.seconds, 0.0);
}

// Makes the tool run to its end with the given status and lines. The lambda copies its arguments
// because the host calls it long after this function has returned.
void toolSays(FakeHost& h, int status, std::string last, std::string own = {}) {
  h.onRun = [=](const std::string&, jobs::ToolOutcome& o) {
    // Clears whatever the caller left in the outcome, so only the fields set here can reach the
    // record.
    o = {};
    o.result = 32;
    o.ranToEnd = true;
    o.exitStatus = status;
    o.lastLine = last;
    o.ownLines = own;
    return std::uint16_t{32};
  };
}

// The record's status is not the tool's. Failed and Refused cases expect 1 even where the tool
// ended with 2 or 3, while a Done job expects 0, or 3 if its Delete First was refused.
INSTANTIATE_TEST_SUITE_P(
    Ends, JobEnds,
    ::testing::Values(
        EndCase{"Done",
                [](FakeHost& h, const Sandbox&) {
                  // The counts come from this last line: 2 files and 21 bytes. The next case has
                  // no such line and must leave both counts empty instead of 0.
                  toolSays(h, 0, "2 files extracted from D:\\ZIPS\\course1.zip: 2 written, 0 kept, 21 bytes");
                },
                jobs::getbuttonClick, JobKind::Unzip, JobOutcome::Done, 0, "", "", 2, 21},
        EndCase{"DoneWithoutSummary", nullptr, jobs::getbuttonClick, JobKind::Unzip, JobOutcome::Done, 0, "", "",
                std::nullopt, std::nullopt},
        // The Delete First refused, and the job went on: incomplete.
        EndCase{"Incomplete", [](FakeHost&, const Sandbox&) { set("deletes", "D:\\ZIPS"); }, jobs::getbuttonClick,
                JobKind::Unzip, JobOutcome::Done, 3, nullptr, "", std::nullopt, std::nullopt},
        // Settings the group may write name a Delete First outside the
        // user's drives: refused with the reason, and the job went on.
        EndCase{"DeleteFirstOutsideTheDrives",
                [](FakeHost&, const Sandbox& sb) {
                  // The program folder stays the user's alone, or pkunzip would never run.
                  Sandbox::makeDirs(sb.root() + "/old");
                  set("deletes", dos::toDos(sb.root() + "/old"));
                  ::chmod(sb.iniPath().c_str(), 0664);
                },
                jobs::getbuttonClick, JobKind::Unzip, JobOutcome::Done, 3, jobs::kSystemRefused,
                "I cannot delete a system folder: others may write {root}/prog/tavro.ini, and {root}/old lies on no "
                "drive of {root}/config/tavro/platform.ini",
                std::nullopt, std::nullopt},
        EndCase{"NoArchive",
                [](FakeHost&, const Sandbox& sb) { std::filesystem::remove(sb.drivePath('d') + "/zips/course1.zip"); },
                jobs::getbuttonClick, JobKind::Unzip, JobOutcome::Failed, 1, jobs::kNoArchive,
                "That file seems to not exist ({root}/d/zips/course1.zip)", std::nullopt, std::nullopt},
        EndCase{"ToolFailed",
                [](FakeHost& h, const Sandbox&) {
                  // The reason joins the errors with a semicolon under a single prefix and drops
                  // the warning, giving "a: cannot; b: cannot". The report has room for the last
                  // line only, "b: cannot".
                  toolSays(h, 2, "pkunzip: error: b: cannot",
                           "pkunzip: error: a: cannot\npkunzip: warning: w\npkunzip: error: b: cannot\n");
                },
                jobs::getbuttonClick, JobKind::Unzip, JobOutcome::Failed, 1, "PKUNZIP reported an error: b: cannot",
                "PKUNZIP reported an error: a: cannot; b: cannot", std::nullopt, std::nullopt},
        // No line of its own: the last line, whole, cut for the panel only.
        EndCase{"LongLastLine", [](FakeHost& h, const Sandbox&) { toolSays(h, 3, kLong); }, jobs::getbuttonClick,
                JobKind::Unzip, JobOutcome::Failed, 1,
                kLongShown.c_str(), kLongReason.c_str(), std::nullopt, std::nullopt},
        EndCase{"ErrorRaised",
                [](FakeHost& h, const Sandbox&) {
                  // The text of the exception becomes the report, and the reason stays empty.
                  h.onRun = [](const std::string&, jobs::ToolOutcome&) -> std::uint16_t {
                    throw std::runtime_error("Unable to write to D:\\CLASS\\x");
                  };
                },
                jobs::getbuttonClick, JobKind::Unzip, JobOutcome::Failed, 1, "Unable to write to D:\\CLASS\\x", "",
                std::nullopt, std::nullopt},
        EndCase{"Busy", nullptr, jobs::getclose1Click, JobKind::Unzip, JobOutcome::Refused, 1, jobs::kBusy, "",
                std::nullopt, std::nullopt, true},
        EndCase{"KitBusy", nullptr, jobs::CopytoAClick, JobKind::Kit, JobOutcome::Refused, 1, jobs::kBusy, "",
                std::nullopt, std::nullopt, true}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A Save is no job.
TEST_F(JobEnds, ASaveLeavesNone) {
  // The caption is all that differs from a plain unzip, so it alone turns the same handler into a
  // Save. This test has no parameter and must not call GetParam.
  host_.caption = "Save";
  jobs::getbuttonClick(host_);
  EXPECT_TRUE(host_.records.empty());
}

}  // namespace
