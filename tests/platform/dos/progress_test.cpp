#include "platform/dos/progress.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;

struct LineCase {
  const char* name;
  std::uint64_t total, done;
  std::chrono::milliseconds elapsed;
  const char* label;
  const char* expected;
};

// The time left is elapsed * (total - done) / done. For half_way that is 10 s * 1.7 / 1.2 = 14 s,
// and for hours_left 9,999 s = 2:46:39. With nothing done there is no rate to divide by, and a
// count past the total is shown as the total. Percentages are cut, not rounded up: 1.2 of 2.9 is
// 41.4, shown as 41.
const LineCase kLines[] = {
    {"half_way", 2'900'000'000, 1'200'000'000, 10s, "", "41%, 1.2 GB of 2.9 GB, 0:14 left"},
    {"nothing_yet", 1'000'000, 0, 2s, "", "0%, 0 bytes of 1.0 MB, time left not yet known"},
    {"hours_left", 10'000'000'000, 1'000'000, 1s, "", "0%, 1.0 MB of 10.0 GB, 2:46:39 left"},
    {"done", 500, 500, 1s, "", "100%, 500 bytes of 500 bytes, 0:00 left"},
    {"past_the_total", 500, 900, 1s, "", "100%, 500 bytes of 500 bytes, 0:00 left"},
    {"a_diskette", 4'000'000, 1'457'664, 3s, "disk 2", "disk 2: 36%, 1.5 MB of 4.0 MB, 0:05 left"},
};

class ProgressLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLine, SaysPercentBytesAndTimeLeft) {
  const LineCase& c = GetParam();
  dos::Progress p(c.total, c.label);
  EXPECT_EQ(p.line(c.done, c.elapsed), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressLine, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// A standard stream pointed somewhere else for one test.
class StreamTo {
 public:
  // The dup must come before the dup2, which closes what the stream number stood for. The member
  // order gives that, as both members are set before the body runs.
  StreamTo(int stream, int fd) : stream_(stream), saved_(::dup(stream)) { ::dup2(fd, stream); }
  ~StreamTo() {
    ::dup2(saved_, stream_);
    ::close(saved_);
  }

 private:
  int stream_, saved_;
};

class StderrTo : public StreamTo {
 public:
  // Descriptor 2 is standard error.
  explicit StderrTo(int fd) : StreamTo(2, fd) {}
};

// Reads what arrives on fd until `want` is among it, for up to 10 s.
std::string readUntil(int fd, const std::string& want) {
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + 10s;
  // Each pass waits in poll instead of spinning. On a timeout the text so far is returned, and the
  // caller's expectation then fails showing it.
  while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end && ::poll(&p, 1, 10000) == 1) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero is the end of a pipe whose writers have closed; a terminal whose other side is closed
    // gives an error instead.
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The line on the test clock: each report of bytes moves it on by a quarter
// second, one redraw's time, and the line is drawn by the report itself.
class ProgressSink : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv(dos::kProgressFdVariable);
    ::setenv(dos::kProgressAfterVariable, "0", 1);
    ::setenv(dos::kProgressStepVariable, "250", 1);
  }
  void TearDown() override {
    ::unsetenv(dos::kProgressFdVariable);
    ::unsetenv(dos::kProgressAfterVariable);
    ::unsetenv(dos::kProgressStepVariable);
  }
};

// The figures at the start, before any report.
constexpr const char* kNotYet = "0%, 0 bytes of 1.0 kB, time left not yet known";

TEST_F(ProgressSink, OnATerminalTheLineIsRedrawnInPlaceAndTakenAway) {
  int master, slave;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    StderrTo to(slave);
    dos::Progress p(1000);
    p.add(250);
  }
  // Never a new line on a terminal; the rest of the line is cleared, and
  // the line goes when the run ends.
  const std::string want = std::string("\r") + kNotYet + "\x1b[K\r25%, 250 bytes of 1.0 kB, 0:01 left\x1b[K\r\x1b[K";
  EXPECT_EQ(readUntil(master, want), want);
  ::close(slave);
  ::close(master);
}

TEST_F(ProgressSink, RedrawnAQuarterSecondApartOnItsClock) {
  ::setenv(dos::kProgressStepVariable, "100", 1);
  int master, slave;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    StderrTo to(slave);
    dos::Progress p(1000);
    for (int i = 0; i < 10; ++i) p.add(100);
  }
  const std::string want = std::string("\r") + kNotYet +
                           "\x1b[K"
                           "\r30%, 300 bytes of 1.0 kB, 0:01 left\x1b[K"
                           "\r60%, 600 bytes of 1.0 kB, 0:00 left\x1b[K"
                           "\r90%, 900 bytes of 1.0 kB, 0:00 left\x1b[K"
                           "\r\x1b[K";
  EXPECT_EQ(readUntil(master, want), want);
  ::close(slave);
  ::close(master);
}

TEST_F(ProgressSink, ShownAfterItsDelayOnItsClock) {
  ::setenv(dos::kProgressAfterVariable, "1000", 1);
  int master, slave;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    StderrTo to(slave);
    dos::Progress p(1000);
    for (int i = 0; i < 5; ++i) p.add(100);
  }
  // Nothing before a second; then every quarter second.
  const std::string want =
      "\r40%, 400 bytes of 1.0 kB, 0:02 left\x1b[K"
      "\r50%, 500 bytes of 1.0 kB, 0:01 left\x1b[K"
      "\r\x1b[K";
  EXPECT_EQ(readUntil(master, want), want);
  ::close(slave);
  ::close(master);
}

// The real clock: the line's own thread redraws it with no report to make it.
TEST_F(ProgressSink, RedrawnByItsTimerWithoutAReport) {
  ::unsetenv(dos::kProgressStepVariable);
  int master, slave;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string got;
  {
    StderrTo to(slave);
    dos::Progress p(1000);
    p.add(250);
    got = readUntil(master, "\r25%, 250 bytes of 1.0 kB, ");
  }
  EXPECT_NE(got.find("\r25%, 250 bytes of 1.0 kB, "), std::string::npos) << got;
  EXPECT_EQ(got.find('\n'), std::string::npos) << got;
  const std::string rest = readUntil(master, "\r\x1b[K");
  EXPECT_EQ(rest.substr(rest.size() - 4), "\r\x1b[K") << "the line goes when the run ends: " << rest;
  ::close(slave);
  ::close(master);
}

TEST_F(ProgressSink, IntoAPipeNothingIsWritten) {
  int fds[2];
  // Non-blocking, so that reading the empty pipe returns -1 at once. The write end is still open
  // then, so a result of 0 for end of file cannot come up.
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  {
    StderrTo to(fds[1]);
    dos::Progress p(1000);
    p.add(500);
  }
  // With no terminal and no console there is no drawing thread at all, so
  // an empty pipe after the run is final.
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), -1);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(ProgressSink, AConsoleGetsOneLinePerUpdateAndAnEmptyOneAtTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::setenv(dos::kProgressFdVariable, std::to_string(fds[1]).c_str(), 1);
  {
    dos::Progress p(2000, "disk 1");
    p.add(500);
  }
  ::close(fds[1]);
  // An empty line takes it away.
  const std::string want =
      "disk 1: 0%, 0 bytes of 2.0 kB, time left not yet known\n"
      "disk 1: 25%, 500 bytes of 2.0 kB, 0:01 left\n"
      "\n";
  EXPECT_EQ(readUntil(fds[0], want), want);
  ::close(fds[0]);
}

TEST_F(ProgressSink, ADescriptorThatIsNoPipeIsNotWrittenTo) {
  char path[] = "/tmp/tavro-progress-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  ::setenv(dos::kProgressFdVariable, std::to_string(fd).c_str(), 1);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  {
    StderrTo to(fds[1]);  // nor is standard error, which is no terminal
    dos::Progress p(1000);
    p.add(500);
  }
  struct stat st;
  // The name is already unlinked, but the open descriptor still reaches the file and its size.
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0) << "a file never gets progress";
  ::close(fd);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(ProgressSink, AQuestionToTheOperatorTakesTheLineAwayUntilAnswered) {
  int master, slave;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    StderrTo to(slave);
    dos::Progress p(1000);
    p.add(100);
    {
      dos::ProgressPause asking;
      p.add(100);  // due, but not drawn over the question
    }
    p.add(300);
  }
  // Taken away while the operator is asked, drawn again after the answer.
  const std::string want = std::string("\r") + kNotYet +
                           "\x1b[K"
                           "\r10%, 100 bytes of 1.0 kB, 0:02 left\x1b[K"
                           "\r\x1b[K"
                           "\r50%, 500 bytes of 1.0 kB, 0:01 left\x1b[K"
                           "\r\x1b[K";
  EXPECT_EQ(readUntil(master, want), want);
  ::close(slave);
  ::close(master);
}

TEST_F(ProgressSink, OutputToTheSameTerminalGoesAboveTheLine) {
  int master, slave;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    std::fflush(stdout);
    StreamTo out(1, slave);
    StderrTo to(slave);
    dos::Progress p(1000);
    p.add(300);
    p.above(stdout, "  Inflating: a.txt\n");
  }
  // The name starts on a clean line and the figures come back under it
  // (the terminal turns its new line into CR LF).
  const std::string want = std::string("\r") + kNotYet +
                           "\x1b[K"
                           "\r30%, 300 bytes of 1.0 kB, 0:01 left\x1b[K"
                           "\r\x1b[K  Inflating: a.txt\r\n\r30%, 300 bytes of 1.0 kB, 0:01 left\x1b[K"
                           "\r\x1b[K";
  EXPECT_EQ(readUntil(master, want), want);
  ::close(slave);
  ::close(master);
}

}  // namespace
