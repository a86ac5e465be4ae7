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
  explicit StderrTo(int fd) : StreamTo(2, fd) {}
};

// Reads what arrives on fd until `want` is among it, for up to 10 s.
std::string readUntil(int fd, const std::string& want) {
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end && ::poll(&p, 1, 10000) == 1) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

class ProgressSink : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv(dos::kProgressFdVariable);
    ::setenv(dos::kProgressAfterVariable, "0", 1);
  }
  void TearDown() override {
    ::unsetenv(dos::kProgressFdVariable);
    ::unsetenv(dos::kProgressAfterVariable);
  }
};

TEST_F(ProgressSink, OnATerminalTheLineIsRedrawnInPlaceAndTakenAway) {
  int master, slave;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string got;
  {
    StderrTo to(slave);
    dos::Progress p(1000);
    p.add(250);
    got = readUntil(master, "left");
  }
  EXPECT_EQ(got.rfind("\r25%, 250 bytes of 1.0 kB, ", 0), 0u) << got;
  EXPECT_NE(got.find("\x1b[K"), std::string::npos) << "the rest of the line is cleared";
  EXPECT_EQ(got.find('\n'), std::string::npos) << "never a new line on a terminal";
  EXPECT_EQ(readUntil(master, "\r\x1b[K"), "\r\x1b[K") << "the line goes when the run ends";
  ::close(slave);
  ::close(master);
}

TEST_F(ProgressSink, IntoAPipeNothingIsWritten) {
  int fds[2];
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
  std::string got;
  {
    dos::Progress p(2000, "disk 1");
    p.add(1000);
    got = readUntil(fds[0], "left\n");
  }
  // The drawing thread may have drawn the line once before the add; the
  // line that shows the add is the last.
  const std::string last = got.substr(got.size() < 2 ? 0 : got.rfind('\n', got.size() - 2) + 1);
  EXPECT_EQ(last.rfind("disk 1: 50%, 1.0 kB of 2.0 kB, ", 0), 0u) << got;
  ::close(fds[1]);
  std::string rest = readUntil(fds[0], "\n\n");
  EXPECT_EQ(rest.substr(rest.size() - 1), "\n");
  EXPECT_EQ((got + rest).substr((got + rest).size() - 2), "\n\n") << "an empty line takes it away";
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
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0) << "a file never gets progress";
  ::close(fd);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(ProgressSink, AQuestionToTheOperatorTakesTheLineAwayUntilAnswered) {
  int master, slave;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string before, during, after;
  {
    StderrTo to(slave);
    dos::Progress p(1000);
    p.add(100);
    before = readUntil(master, "left");
    {
      dos::ProgressPause asking;
      during = readUntil(master, "\r\x1b[K");
    }
    p.add(400);
    after = readUntil(master, "50%");
  }
  EXPECT_NE(before.find("10%, 100 bytes"), std::string::npos) << before;
  EXPECT_EQ(during.substr(during.size() - 4), "\r\x1b[K") << "taken away while the operator is asked";
  EXPECT_NE(after.find("\r50%, 500 bytes"), std::string::npos) << "drawn again after the answer: " << after;
  ::close(slave);
  ::close(master);
}

TEST_F(ProgressSink, OutputToTheSameTerminalGoesAboveTheLine) {
  int master, slave;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string got;
  {
    std::fflush(stdout);
    StreamTo out(1, slave);
    StderrTo to(slave);
    dos::Progress p(1000);
    p.add(300);
    readUntil(master, "left");
    p.above(stdout, "  Inflating: a.txt\n");
    got = readUntil(master, "a.txt\r\n\r30%, 300 bytes of 1.0 kB, ");
  }
  // The name starts on a clean line and the figures come back under it
  // (the terminal turns its new line into CR LF).
  EXPECT_NE(got.find("\r\x1b[K  Inflating: a.txt\r\n\r30%, 300 bytes of 1.0 kB, "), std::string::npos) << got;
  ::close(slave);
  ::close(master);
}

}  // namespace
