// What a real `tavro --unzip` leaves in the journal: a journal socket of the
// test's own (a private mount namespace, as root), read field by field.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "child.h"
#include "course_archive.h"
#include "fake_journal.h"
#include "jobs/jobscope.h"
#include "platform/dos/progress.h"
#include "platform/win/win.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using app_test::Ended;
using app_test::runToEnd;
using tavro_test::FakeJournal;
using tavro_test::Sandbox;

namespace {

using app_test::kCourseIni;
constexpr const char* kReported = "PKUNZIP reported an error: ";

class JobJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!FakeJournal::enter(&why)) GTEST_SKIP() << why;
    if (!fs::exists(tavro_test::binDir() + "/pkunzip.exe")) GTEST_SKIP() << "pkunzip.exe is not built";
    if (!tavro_test::onPath("zip")) GTEST_SKIP() << "Info-ZIP zip is missing";
    sb.emplace();
    sb->setJournal(true);
    fs::copy_file(tavro_test::binDir() + "/tavro", exe(), fs::copy_options::overwrite_existing);
    sb->installTools();
    app_test::makeCourseArchive(*sb, d("zips/course1.zip"));
    Sandbox::makeDirs(d("class"));
    Sandbox::writeFile(sb->iniPath(), kCourseIni);
  }

  std::string exe() const { return sb->prog() + "/tavro"; }
  std::string d(const std::string& rel) const { return sb->drivePath('d') + "/" + rel; }
  Ended unzip() const { return runToEnd({exe(), "--unzip", "course1"}); }

  // An archive of many entries with long names, each of which pkunzip
  // cannot put in place (a folder stands there): kilobytes of error lines.
  void makeFailingArchive(int entries) {
    const std::string content = sb->root() + "/many";
    for (int i = 0; i < entries; ++i) {
      const std::string name = "entry-" + std::to_string(1000 + i) + "-" + std::string(90, 'n') + ".txt";
      Sandbox::writeFile(content + "/" + name, "x");
      Sandbox::makeDirs(d("class/" + name));
    }
    fs::remove(d("zips/course1.zip"));
    ASSERT_EQ(tavro_test::runPeer({"sh", "-c", "zip -q '" + d("zips/course1.zip") + "' *.txt"}, content).status, 0);
  }

  // Checks the fields every entry of this fixture has.
  static void expectNames(FakeJournal::Fields& f, const Sandbox& sb) {
    EXPECT_EQ(f["SYSLOG_IDENTIFIER"], "tavro");
    EXPECT_EQ(f["TAVRO_JOB"], "unzip");
    EXPECT_EQ(f["TAVRO_ARCHIVE"], "D:\\ZIPS\\course1.zip");
    EXPECT_EQ(fs::path(f["TAVRO_ARCHIVE_HOST"]), fs::path(sb.drivePath('d')) / "zips/course1.zip");
    EXPECT_EQ(f["TAVRO_DESTINATION"], "D:\\CLASS");
    EXPECT_EQ(fs::path(f["TAVRO_DESTINATION_HOST"]), fs::path(sb.drivePath('d')) / "class");
    EXPECT_TRUE(std::regex_match(f["TAVRO_SECONDS"], std::regex("[0-9]+\\.[0-9]"))) << f["TAVRO_SECONDS"];
  }

  std::optional<Sandbox> sb;
};

TEST_F(JobJournal, ADoneJobLeavesItsFiguresAtPriorityInfo) {
  FakeJournal j(FakeJournal::Kind::Journal);
  const Ended r = unzip();
  ASSERT_EQ(r.status, 0) << r.err;
  auto f = j.next();
  ASSERT_TRUE(f);
  expectNames(*f, *sb);
  EXPECT_EQ((*f)["PRIORITY"], "6");
  EXPECT_EQ((*f)["TAVRO_OUTCOME"], "done");
  EXPECT_EQ((*f)["TAVRO_STATUS"], "0");
  // readme.txt and lesson/one.txt: "hello class" and "lesson one".
  EXPECT_EQ((*f)["TAVRO_FILES"], "2");
  EXPECT_EQ((*f)["TAVRO_BYTES"], "21");
  EXPECT_EQ((*f)["TAVRO_REPORT"], "");
  EXPECT_EQ(f->count("TAVRO_REASON"), 0u);
  EXPECT_EQ((*f)["MESSAGE"], "course1.zip unzipped into D:\\CLASS: 2 files, " + dos::shortBytes(21) + ", " +
                                 (*f)["TAVRO_SECONDS"] + " s");
  EXPECT_TRUE(j.empty()) << "one entry a job";
}

// An archive whose own name holds control bytes: the output, the summary
// line and the entry's message show them as entry names are shown, the
// figures are still read from the summary line, and the archive's field
// keeps the name as it is.
TEST_F(JobJournal, AnArchiveNamedWithControlBytesIsShownPrintable) {
  const std::string name = "e\x1b[31mred\x07";
  fs::rename(d("zips/course1.zip"), d("zips/" + name + ".zip"));
  FakeJournal j(FakeJournal::Kind::Journal);
  const Ended r = runToEnd({exe(), "--unzip", name});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find_first_of("\x1b\x07"), std::string::npos) << r.out;
  const std::string shown = "e\\x1b[31mred\\x07.zip";
  EXPECT_NE(r.out.find("2 files extracted from d:\\zips\\" + shown + ": 2 written, 0 kept, 21 bytes\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("Summary: 2 written, 0 kept, 0 removed\n")) << r.out;
  auto f = j.next();
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["MESSAGE"], shown + " unzipped into D:\\CLASS: 2 files, " + dos::shortBytes(21) + ", " +
                                 (*f)["TAVRO_SECONDS"] + " s");
  EXPECT_EQ((*f)["TAVRO_WRITTEN"], "2");
  EXPECT_EQ((*f)["TAVRO_ARCHIVE"], "D:\\ZIPS\\" + name + ".zip");
}

// A refresh in place: the entry tells what changed, as the summary line
// on standard output does, and what it left as it was.
TEST_F(JobJournal, ARefreshLeavesWhatItWroteKeptAndRemoved) {
  Sandbox::writeFile(sb->iniPath(), "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndests=D:\\CLASS\r\ndeletes=D:\\CLASS\r\n");
  FakeJournal j(FakeJournal::Kind::Journal);
  Sandbox::writeFile(d("class/stale.txt"), "yesterday");
  ASSERT_EQ(unzip().status, 0);
  auto first = j.next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["TAVRO_WRITTEN"], "2");
  EXPECT_EQ((*first)["TAVRO_KEPT"], "0");
  EXPECT_EQ((*first)["TAVRO_REMOVED"], "1");
  Sandbox::writeFile(d("class/lesson/one.txt"), "a student's lesson");
  Sandbox::writeFile(d("class/lesson/notes.txt"), "mine");
  Sandbox::writeFile(d("class/scratch/game.dat"), "mine too");

  const Ended r = unzip();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Summary: 1 written, 1 kept, 2 removed\n")) << r.out;
  auto f = j.next();
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["TAVRO_WRITTEN"], "1");
  EXPECT_EQ((*f)["TAVRO_KEPT"], "1");
  EXPECT_EQ((*f)["TAVRO_REMOVED"], "2");
  EXPECT_EQ((*f)["TAVRO_FILES"], "2");
  EXPECT_TRUE(j.empty()) << "one entry a job";
}

// The whole reason, every error line, in the entry and as the one report
// line on standard error; the report the panel shows is the short one.
TEST_F(JobJournal, AFailedJobLeavesTheWholeReasonOfManyKilobytes) {
  constexpr int kEntries = 200;
  makeFailingArchive(kEntries);
  FakeJournal j(FakeJournal::Kind::Journal);
  const Ended r = unzip();
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one report line";
  ASSERT_EQ(r.err.rfind(kReported, 0), 0u) << r.err.substr(0, 200);
  EXPECT_GT(r.err.size(), 20000u);
  for (int i = 0; i < kEntries; ++i)
    EXPECT_NE(r.err.find("entry-" + std::to_string(1000 + i) + "-"), std::string::npos) << i;

  auto f = j.next();
  ASSERT_TRUE(f);
  expectNames(*f, *sb);
  EXPECT_EQ((*f)["PRIORITY"], "3");
  EXPECT_EQ((*f)["TAVRO_OUTCOME"], "failed");
  EXPECT_EQ((*f)["TAVRO_STATUS"], "1");
  const std::string reason = r.err.substr(0, r.err.size() - 1);
  EXPECT_EQ((*f)["TAVRO_REASON"], reason);
  EXPECT_EQ((*f)["MESSAGE"], "course1.zip into D:\\CLASS failed: " + reason);
  // The panel's text: the tool's last line only, which closes the whole.
  const std::string& report = (*f)["TAVRO_REPORT"];
  ASSERT_EQ(report.rfind(kReported, 0), 0u) << report;
  EXPECT_LE(report.size(), 255u);
  const std::string last = report.substr(std::string(kReported).size());
  EXPECT_EQ(reason.substr(reason.size() - last.size()), last);
  EXPECT_EQ(f->count("TAVRO_FILES"), 0u) << "a failed run's figures are not the job's";
}

TEST_F(JobJournal, ARefusedJobLeavesItsRefusalAtPriorityNotice) {
  // Another Tavro of this user holds the job lock.
  const int fd = ::open(win::JobLockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  FakeJournal j(FakeJournal::Kind::Journal);
  const Ended r = unzip();
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(jobs::kBusy) + "\n");
  auto f = j.next();
  ASSERT_TRUE(f);
  expectNames(*f, *sb);
  EXPECT_EQ((*f)["PRIORITY"], "5");
  EXPECT_EQ((*f)["TAVRO_OUTCOME"], "refused");
  EXPECT_EQ((*f)["TAVRO_STATUS"], "1");
  EXPECT_EQ((*f)["TAVRO_REPORT"], jobs::kBusy);
  EXPECT_EQ((*f)["MESSAGE"], std::string("course1.zip into D:\\CLASS refused: ") + jobs::kBusy);
}

// A report the job went on after (Delete First refused): done, status 3.
TEST_F(JobJournal, AnIncompleteJobLeavesTheRunsStatus) {
  Sandbox::writeFile(sb->iniPath(), "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndests=D:\\CLASS\r\ndeletes=D:\\ZIPS\r\n");
  FakeJournal j(FakeJournal::Kind::Journal);
  const Ended r = unzip();
  ASSERT_EQ(r.status, 3) << r.err;
  auto f = j.next();
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["TAVRO_OUTCOME"], "done");
  EXPECT_EQ((*f)["TAVRO_STATUS"], "3");
  EXPECT_EQ((*f)["TAVRO_REPORT"] + "\n", r.err);
}

// The run's own end counts too: output that could not be written.
TEST_F(JobJournal, AnUnzipWhoseOutputIsLostLeavesTheRunsStatus) {
  FakeJournal j(FakeJournal::Kind::Journal);
  const Ended r = runToEnd({exe(), "--unzip", "course1"}, {}, app_test::Child::Output::Full);
  ASSERT_EQ(r.status, 1) << r.err;
  auto f = j.next();
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["TAVRO_OUTCOME"], "done");
  EXPECT_EQ((*f)["TAVRO_STATUS"], "1");
  EXPECT_EQ((*f)["TAVRO_FILES"], "2");
}

TEST_F(JobJournal, TheSwitchInPlatformIniKeepsTheEntryOut) {
  sb->setJournal(false);
  FakeJournal j(FakeJournal::Kind::Journal);
  const Ended r = unzip();
  ASSERT_EQ(r.status, 0) << r.err;
  // The entry is sent before the run ends, so none has come by now.
  EXPECT_TRUE(j.empty());
}

// A journal that takes nothing changes neither the outcome nor the reports.
TEST_F(JobJournal, ABlockedJournalLeavesTheJobAsItWas) {
  FakeJournal j(FakeJournal::Kind::Journal);
  j.fillUp();
  const Ended r = unzip();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("2 files extracted from"), std::string::npos) << r.out;
  EXPECT_EQ(Sandbox::readFile(d("class/readme.txt")), "hello class");
}

TEST_F(JobJournal, WithoutAJournalTheEntryGoesToSyslog) {
  FakeJournal s(FakeJournal::Kind::Syslog);
  const Ended r = unzip();
  ASSERT_EQ(r.status, 0) << r.err;
  auto f = s.next();
  ASSERT_TRUE(f);
  EXPECT_NE((*f)["LINE"].find("course1.zip unzipped into D:\\CLASS: 2 files"), std::string::npos) << (*f)["LINE"];
}

}  // namespace
