/*
 * Sends entries with journal::send() and reads back what reached a fake receiver, in the journal's
 * form or in syslog's. A test sets up the receiver it wants, or none, then checks the returned
 * Sent value before it looks at the fields. The fixture must have entered the fake environment and
 * made the sandbox by then, so receivers are created in the test body and not earlier.
 */
#include "platform/journal/journal.h"

#include <gtest/gtest.h>

#include "fake_journal.h"
#include "sandbox.h"

namespace {

using tavro_test::FakeJournal;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // GTEST_SKIP() returns from SetUp(), so no sandbox is made and the test body does not run:
    // where the fake cannot be entered, tests are skipped and do not fail.
    if (!FakeJournal::enter(&why)) GTEST_SKIP() << why;
    sandbox_.emplace();
    sandbox_->setJournal(true);
  }
  // Optional, so that it is built only after enter() has succeeded.
  std::optional<tavro_test::Sandbox> sandbox_;
};

journal::Entry sample() {
  journal::Entry e;
  e.priority = journal::Priority::Err;
  e.message = "course1.zip into d:\\class failed: disk full";
  e.fields = {{"TAVRO_JOB", "unzip"}, {"TAVRO_REPORT", "line one\nline two"}};
  return e;
}

TEST_F(JournalTest, AnEntryArrivesFieldByField) {
  FakeJournal j(FakeJournal::Kind::Journal);
  ASSERT_EQ(journal::send(sample()), journal::Sent::Journal);
  auto got = j.next();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["MESSAGE"], "course1.zip into d:\\class failed: disk full");
  EXPECT_EQ((*got)["PRIORITY"], "3");
  EXPECT_EQ((*got)["SYSLOG_IDENTIFIER"], "tavro");
  EXPECT_EQ((*got)["TAVRO_JOB"], "unzip");
  // A value with a newline travels in the binary form, whole.
  EXPECT_EQ((*got)["TAVRO_REPORT"], "line one\nline two");
}

TEST_F(JournalTest, AnEntryOfManyKilobytesArrivesWhole) {
  FakeJournal j(FakeJournal::Kind::Journal);
  journal::Entry e = sample();
  std::string big;
  // Stops at the first line that brings the text to 307200 bytes or more. The numbered lines make
  // a lost or misplaced piece show in the comparison.
  for (int i = 0; big.size() < 300 * 1024; ++i) big += "error line " + std::to_string(i) + "\n";
  e.fields.push_back({"TAVRO_REPORT_LONG", big});
  ASSERT_EQ(journal::send(e), journal::Sent::Journal);
  auto got = j.next();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["TAVRO_REPORT_LONG"], big);
  EXPECT_EQ((*got)["TAVRO_JOB"], "unzip");
}

TEST_F(JournalTest, WithoutAJournalTheMessageGoesToSyslog) {
  FakeJournal s(FakeJournal::Kind::Syslog);
  ASSERT_EQ(journal::send(sample()), journal::Sent::Syslog);
  auto got = s.next();
  ASSERT_TRUE(got);
  const std::string& line = (*got)["LINE"];
  // <facility*8+priority>: user (1) and err (3).
  EXPECT_EQ(line.substr(0, 4), "<11>");
  EXPECT_NE(line.find("tavro["), std::string::npos) << line;
  EXPECT_NE(line.find("course1.zip into d:\\class failed: disk full"), std::string::npos) << line;
}

TEST_F(JournalTest, WithNeitherTheEntryGoesNowhere) {
  EXPECT_EQ(journal::send(sample()), journal::Sent::Nowhere);
}

TEST_F(JournalTest, AJournalThatTakesNothingIsGivenUp) {
  FakeJournal j(FakeJournal::Kind::Journal);
  // The receiver exists but has no room, which must be told apart from having none: GaveUp, not
  // Nowhere.
  j.fillUp();
  EXPECT_EQ(journal::send(sample()), journal::Sent::GaveUp);
}

TEST_F(JournalTest, TheSwitchInPlatformIniKeepsEntriesOut) {
  // With a receiver listening, Off can come only from the switch.
  FakeJournal j(FakeJournal::Kind::Journal);
  sandbox_->setJournal(false);
  EXPECT_EQ(journal::send(sample()), journal::Sent::Off);
  // send() returns once the datagram is queued, so an empty queue now is final.
  EXPECT_TRUE(j.empty());
}

}  // namespace
