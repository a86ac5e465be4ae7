/*
 * Checks how a finished job's record becomes a journal entry: a one-line message with a priority,
 * and a set of named fields. The records start from one plain unzip and pass through small helpers
 * that each change a copy, so a table row reads as a chain of differences. The message is for
 * reading and shortens or rounds, while the fields keep exact counts and full paths. A sandbox has
 * to exist while an entry is made, since drive letters are turned into host paths under it.
 */
#include "jobs/jobrecord.h"

#include <gtest/gtest.h>

#include <map>

#include "sandbox.h"

namespace {

using jobs::JobKind;
using jobs::JobOutcome;
using jobs::JobRecord;

// Looking up a missing name in the map gives an empty string, so a field that was not written
// shows up as a failed comparison rather than a crash.
std::map<std::string, std::string> fieldsOf(const journal::Entry& e) {
  return {e.fields.begin(), e.fields.end()};
}

struct RecordCase {
  const char* name;
  JobRecord record;
  journal::Priority priority;
  const char* message;
};

// The base of all the records. Its 2.14 seconds must come out as 2.1, which shows the rounding to
// one decimal.
JobRecord unzip(JobOutcome o) {
  JobRecord r;
  r.archive = "d:\\zips\\course1.zip";
  r.destination = "d:\\class";
  r.outcome = o;
  r.seconds = 2.14;
  return r;
}

// Without this call both figures stay unset, and the message then leaves them out instead of
// showing zeros, as the no_figures row expects.
JobRecord withFigures(JobRecord r, std::uint64_t files, std::uint64_t bytes) {
  r.files = files;
  r.bytes = bytes;
  return r;
}

// The message of a failed job gives the reason when there is one and falls back to the report when
// it is empty.
JobRecord failing(JobRecord r, std::string report, std::string reason, int status) {
  r.report = std::move(report);
  r.reason = std::move(reason);
  r.status = status;
  return r;
}

JobRecord ofKind(JobRecord r, JobKind k, std::string destination) {
  r.kind = k;
  r.destination = std::move(destination);
  return r;
}

// Sizes go by powers of ten: 1,400,000,000 bytes read as 1.4 GB and 900,000 as 900 kB, while 12
// stay bytes. The archive is shown by its name alone, the destination in full. In open_failed the
// line break inside the reason must appear as the four characters \x0a.
const RecordCase kRecords[] = {
    {"unzip_done", withFigures(unzip(JobOutcome::Done), 20000, 1'400'000'000), journal::Priority::Info,
     "course1.zip unzipped into d:\\class: 20,000 files, 1.4 GB, 2.1 s"},
    {"one_file", withFigures(unzip(JobOutcome::Done), 1, 12), journal::Priority::Info,
     "course1.zip unzipped into d:\\class: 1 file, 12 bytes, 2.1 s"},
    {"no_figures", unzip(JobOutcome::Done), journal::Priority::Info, "course1.zip unzipped into d:\\class: 2.1 s"},
    {"kit_done", withFigures(ofKind(unzip(JobOutcome::Done), JobKind::Kit, "a:\\"), 3, 900'000),
     journal::Priority::Info, "course1.zip made into a kit on a:\\: 3 files, 900 kB, 2.1 s"},
    {"open_failed",
     failing(ofKind(unzip(JobOutcome::Failed), JobKind::Open, "d:\\review"), "PKUNZIP reported an error: disk full",
             "pkunzip: error: a.txt: disk full\npkunzip: error: b.txt: disk full", 1),
     journal::Priority::Err,
     "course1.zip into d:\\review failed: pkunzip: error: a.txt: disk full\\x0apkunzip: error: b.txt: disk full"},
    {"error_without_tool", failing(unzip(JobOutcome::Failed), "Unable to write to z:\\prog\\tavro.ini", "", 1),
     journal::Priority::Err, "course1.zip into d:\\class failed: Unable to write to z:\\prog\\tavro.ini"},
    {"refused", failing(unzip(JobOutcome::Refused), "Please wait until the current job has finished", "", 1),
     journal::Priority::Notice, "course1.zip into d:\\class refused: Please wait until the current job has finished"},
};

class JobRecordMessage : public ::testing::TestWithParam<RecordCase> {
 protected:
  tavro_test::Sandbox sb_;
};

TEST_P(JobRecordMessage, SaysWhatHappenedInOneLine) {
  const journal::Entry e = jobs::journalEntry(GetParam().record);
  EXPECT_EQ(e.message, GetParam().message);
  EXPECT_EQ(e.priority, GetParam().priority);
  // Only a row whose reason holds a line break puts this to the test.
  EXPECT_EQ(e.message.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, JobRecordMessage, ::testing::ValuesIn(kRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// The figures are kept in the fields even for a failed job, whose message does not show them. Each
// path is there twice, as the user wrote it and as the host sees it.
TEST(JobRecordFields, CarryTheJobTheOutcomeAndBothFormsOfThePaths) {
  tavro_test::Sandbox sb;
  JobRecord r = failing(withFigures(unzip(JobOutcome::Failed), 7, 70), "PKUNZIP reported an error: CRC error",
                        "pkunzip: error: a.txt: CRC error", 1);
  auto f = fieldsOf(jobs::journalEntry(r));
  EXPECT_EQ(f["TAVRO_JOB"], "unzip");
  EXPECT_EQ(f["TAVRO_ARCHIVE"], "d:\\zips\\course1.zip");
  EXPECT_EQ(f["TAVRO_ARCHIVE_HOST"], sb.drivePath('d') + "/zips/course1.zip");
  EXPECT_EQ(f["TAVRO_DESTINATION"], "d:\\class");
  EXPECT_EQ(f["TAVRO_DESTINATION_HOST"], sb.drivePath('d') + "/class");
  EXPECT_EQ(f["TAVRO_OUTCOME"], "failed");
  EXPECT_EQ(f["TAVRO_STATUS"], "1");
  EXPECT_EQ(f["TAVRO_FILES"], "7");
  EXPECT_EQ(f["TAVRO_BYTES"], "70");
  EXPECT_EQ(f["TAVRO_SECONDS"], "2.1");
  EXPECT_EQ(f["TAVRO_REPORT"], "PKUNZIP reported an error: CRC error");
  EXPECT_EQ(f["TAVRO_REASON"], "pkunzip: error: a.txt: CRC error");
}

TEST(JobRecordFields, AHugeReasonIsKeptUpToItsLimitAndSaysItWasCut) {
  JobRecord r = unzip(JobOutcome::Failed);
  // The two bytes of the accented letter lie on either side of the limit. A cut exactly there
  // would leave half a character, so the text must end one byte earlier. The mark " [cut]" comes
  // on top of the limit.
  r.reason = std::string(jobs::kReasonKept - 1, 'x') + "\xc3\xa9" + std::string(100, 'y');
  auto f = fieldsOf(jobs::journalEntry(r));
  EXPECT_EQ(f["TAVRO_REASON"], std::string(jobs::kReasonKept - 1, 'x') + " [cut]") << "no character is split";
}

// 999 and 1000 are the two sides of the first comma; 1234567 needs two.
TEST(JobRecordCount, GroupsThousands) {
  EXPECT_EQ(jobs::groupedCount(0), "0");
  EXPECT_EQ(jobs::groupedCount(999), "999");
  EXPECT_EQ(jobs::groupedCount(1000), "1,000");
  EXPECT_EQ(jobs::groupedCount(20000), "20,000");
  EXPECT_EQ(jobs::groupedCount(1234567), "1,234,567");
}

}  // namespace
