// An archive cut short or written over while pkunzip reads it: a clear
// error, never death by a signal, and nothing unfinished left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "child_process.h"
#include "sandbox.h"
#include "unzip_helpers.h"

namespace fs = std::filesystem;
using namespace unzip_test;

namespace {

constexpr int kEntries = 24;
constexpr std::size_t kEntrySize = 4u << 20;

struct Change {
  const char* label;
  std::function<void(const std::string& archive)> apply;
};

const Change kChanges[] = {
    {"truncated", [](const std::string& a) { fs::resize_file(a, 100); }},
    {"overwritten",
     [](const std::string& a) {
       // Same size, other bytes: as a copy over it in place would leave it.
       int fd = ::open(a.c_str(), O_WRONLY | O_CLOEXEC);
       ASSERT_GE(fd, 0);
       std::string junk(1 << 20, '\xAA');
       for (off_t at = 4096; at + static_cast<off_t>(junk.size()) < static_cast<off_t>(fs::file_size(a));
            at += static_cast<off_t>(junk.size()))
         ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), at), static_cast<ssize_t>(junk.size()));
       ::close(fd);
     }},
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.label; }

class ChangingArchive : public ::testing::TestWithParam<Change> {
 protected:
  tavro_test::Sandbox sb;
};

TEST_P(ChangingArchive, EndsWithAClearErrorAndNoPartialFile) {
  std::string c = sb.drivePath('c');
  std::string out = c + "/out";
  // Stored, so every byte is read from the archive's mapping as it is written.
  python("zipraw('kit.zip', [dict(name=b'first.txt', data=b'1')] + [dict(name=b'e%02d.bin' % i, method=0, data=bytes([i]) * " +
             std::to_string(kEntrySize) + ") for i in range(" + std::to_string(kEntries) + ")])\n",
         c);
  tavro_test::Child::Setup setup;
  setup.cwd = c;
  tavro_test::Child child({pkunzip(), "-d-o", "c:\\kit.zip", "c:\\out"}, setup);
  // Held still once the run is under way, changed, let go.
  waitForPath(out + "/first.txt");
  ::kill(child.pid(), SIGSTOP);
  GetParam().apply(c + "/kit.zip");
  ::kill(child.pid(), SIGCONT);
  const tavro_test::Ended r = child.finish();
  const std::string& err = r.err;

  ASSERT_EQ(r.signal, 0) << "stopped by signal " << r.signal << "\n" << err;
  EXPECT_GE(r.status, 2) << err;
  EXPECT_NE(err.find("the archive changed while it was being read"), std::string::npos) << err;
  EXPECT_TRUE(leftoverTemps(out).empty());
  int complete = 0;
  for (int i = 0; i < kEntries; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/e%02d.bin", i);
    if (!fs::exists(out + name)) continue;
    EXPECT_EQ(tavro_test::Sandbox::readFile(out + name), std::string(kEntrySize, static_cast<char>(i))) << name;
    ++complete;
  }
  EXPECT_LT(complete, kEntries) << "the run was over before the change";
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangingArchive, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
