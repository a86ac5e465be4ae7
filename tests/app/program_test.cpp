// The real program: starts on the offscreen platform and ends with exit code 0
// when its window is closed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// True once the process has its own SIGTERM handler: the window exists then.
bool catchesTerm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return mask & (1ull << (SIGTERM - 1));
    }
  }
  return false;
}

// True once it has ended; it is left for Child to reap.
bool ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

class Program : public ::testing::Test {
 protected:
  // A copy of tavro in the sandbox's program folder, so that its settings file is the sandbox's.
  void SetUp() override {
    exe = sb.prog() + "/tavro";
    fs::copy_file(tavro_test::binDir() + "/tavro", exe, fs::copy_options::overwrite_existing);
  }

  // Starts it, waits until the window is up, closes it the way a session does, and gives its exit status.
  int runAndClose() {
    tavro_test::Child::Setup setup;
    setup.set = {"QT_QPA_PLATFORM=offscreen"};
    tavro_test::Child child({exe}, setup);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!catchesTerm(child.pid())) {
      if (ended(child.pid())) return -1000 - child.finish().status;
      if (std::chrono::steady_clock::now() > deadline) return -1;  // killed as the child goes
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child.pid(), SIGTERM);
    const tavro_test::Ended e = child.finish();
    return e.signal ? -2000 - e.signal : e.status;
  }

  tavro_test::Sandbox sb;
  std::string exe;
};

}  // namespace

TEST_F(Program, StartsWithoutSettingsAndExitsZeroWhenClosed) {
  EXPECT_EQ(runAndClose(), 0);
  EXPECT_FALSE(tavro_test::Sandbox::exists(sb.iniPath())) << "nothing is saved at exit";
}

TEST_F(Program, StartsWithAnInvalidSourceAndStillExitsZero) {
  const std::string ini = "[Lindqor - 1997]\r\nsources=d:\\gone\r\nthefile=d:\\gone\\a.zip\r\n";
  sb.writeFile(sb.iniPath(), ini);
  EXPECT_EQ(runAndClose(), 0);
  EXPECT_EQ(tavro_test::Sandbox::readFile(sb.iniPath()), ini);
}
