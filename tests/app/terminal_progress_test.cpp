// A long unzip on one core, the real pkunzip.exe and the real tavro --unzip,
// with standard error on a pseudo-terminal or in a pipe: the figures are
// drawn on a terminal only, and nothing the terminal does changes the job.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/progress.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using tavro_test::Sandbox;

namespace {

// A gigabyte: on one core of a fast idle machine still a few redraws.
constexpr std::uintmax_t kEntryBytes = 1u << 30;

enum class Program { Pkunzip, Tavro };
// Terminal: standard output and error on a terminal that is also the
// child's controlling one (so it can be resized under it). Pipe: both into
// a pipe. Closed: only standard error on a terminal, which goes away while
// the figures are drawn.
enum class Screen { Terminal, Pipe, Resized, Closed };

struct Case {
  const char* name;
  Program program;
  Screen screen;
};

const Case kCases[] = {
    {"pkunzip_terminal", Program::Pkunzip, Screen::Terminal},
    {"pkunzip_pipe", Program::Pkunzip, Screen::Pipe},
    {"pkunzip_resized", Program::Pkunzip, Screen::Resized},
    {"pkunzip_closed", Program::Pkunzip, Screen::Closed},
    {"tavro_terminal", Program::Tavro, Screen::Terminal},
    {"tavro_pipe", Program::Tavro, Screen::Pipe},
    {"tavro_resized", Program::Tavro, Screen::Resized},
    {"tavro_closed", Program::Tavro, Screen::Closed},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Seen {
  int status = -1;
  std::string screen;  // what reached the terminal (or the pipe)
};

// One core for the child, as a small lab PC has.
void oneCore() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    CPU_ZERO(&set);
    CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
    return;
  }
}

// Reads fd until it ends; `seen` is called as output arrives and may close fd
// (it returns true then).
void drain(int fd, std::string& got, const std::function<bool(const std::string&)>& seen) {
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 120000) == 1) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the child's side of the terminal is closed
    got.append(buf, static_cast<std::size_t>(n));
    if (seen && seen(got)) return;
  }
}

Seen start(const std::vector<std::string>& argv, Screen screen) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Seen r;
  int master = -1, out[2] = {-1, -1};
  pid_t pid;
  if (screen == Screen::Pipe) {
    if (::pipe(out) != 0) return r;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
    }
    ::close(out[1]);
    master = out[0];
  } else if (screen == Screen::Closed) {
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || ::pipe(out) != 0) return r;
    pid = ::fork();
    if (pid == 0) {
      // No controlling terminal: its going is no hang-up, only lost writes.
      ::setsid();
      ::dup2(out[1], 1);
      ::dup2(slave, 2);
    }
    ::close(slave);
    ::close(out[1]);
  } else {
    winsize ws{25, 80, 0, 0};
    pid = ::forkpty(&master, nullptr, nullptr, &ws);
  }
  if (pid == 0) {
    ::close(0);
    ::open("/dev/null", O_RDONLY);
    oneCore();
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int resizes = 0;
  drain(master, r.screen, [&](const std::string& got) {
    // A time left, not the first line's "not yet known".
    if (got.find(" left\x1b[K") == std::string::npos) return false;
    if (screen == Screen::Resized && resizes < 5) {
      winsize ws{static_cast<unsigned short>(10 + resizes * 7), static_cast<unsigned short>(40 + resizes * 20), 0, 0};
      ::ioctl(master, TIOCSWINSZ, &ws);
      ++resizes;
    }
    if (screen == Screen::Closed) {
      ::close(master);
      master = -1;
      return true;
    }
    return false;
  });
  if (master >= 0) ::close(master);
  if (out[0] >= 0 && out[0] != master) {
    std::string rest;
    drain(out[0], rest, nullptr);
    ::close(out[0]);
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

class TerminalProgress : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!fs::exists(tavro_test::binDir() + "/pkunzip.exe") || !fs::exists(tavro_test::binDir() + "/pkzip.exe"))
      GTEST_SKIP() << "the zip tools are not built";
    fs::copy_file(tavro_test::binDir() + "/tavro", sb.prog() + "/tavro", fs::copy_options::overwrite_existing);
    sb.installTools();
    Sandbox::writeFile(sb.iniPath(), "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndests=D:\\CLASS\r\n");
    Sandbox::makeDirs(d("zips"));
    Sandbox::makeDirs(d("class"));
    // Zeros on disk cost nothing; unpacked they are a real gigabyte.
    {
      Sandbox::makeDirs(d("src"));
      std::FILE* f = std::fopen(d("src/big.bin").c_str(), "w");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(::ftruncate(::fileno(f), static_cast<off_t>(kEntryBytes)), 0);
      std::fclose(f);
    }
    const std::string zip = tavro_test::binDir() + "/pkzip.exe 'D:\\ZIPS\\BIG.ZIP' 'D:\\SRC\\BIG.BIN' >/dev/null";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    fs::remove(d("src/big.bin"));
    ::setenv(dos::kProgressAfterVariable, "0", 1);
    ::unsetenv(dos::kProgressFdVariable);
  }
  void TearDown() override { ::unsetenv(dos::kProgressAfterVariable); }

  std::string d(const std::string& rel) const { return sb.drivePath('d') + "/" + rel; }
  std::vector<std::string> command(Program p) const {
    if (p == Program::Pkunzip) return {sb.prog() + "/pkunzip.exe", "-o", "D:\\ZIPS\\BIG.ZIP", "D:\\CLASS"};
    return {sb.prog() + "/tavro", "--unzip", "big"};
  }

  Sandbox sb;
};

TEST_P(TerminalProgress, FiguresOnATerminalOnlyAndTheJobUnchanged) {
  const Case& c = GetParam();
  const Seen r = start(command(c.program), c.screen);
  EXPECT_EQ(r.status, 0) << r.screen;
  ASSERT_TRUE(fs::exists(d("class/big.bin"))) << r.screen;
  EXPECT_EQ(fs::file_size(d("class/big.bin")), kEntryBytes);
  if (c.screen == Screen::Pipe) {
    EXPECT_EQ(r.screen.find(" left"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find('%'), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find('\r'), std::string::npos) << r.screen;
    return;
  }
  // A percentage that moved on, the bytes and a time left, drawn in place.
  EXPECT_NE(r.screen.find(" of 1.1 GB, 0:"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find(" left\x1b[K"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("\rBIG.ZIP: "), std::string::npos) << r.screen;
  if (c.screen == Screen::Terminal) {
    // Taken away at the end: what is written last is not behind the figures.
    const auto last = r.screen.rfind(" left\x1b[K");
    EXPECT_NE(r.screen.find("\r\x1b[K", last), std::string::npos) << r.screen;
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, TerminalProgress, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
