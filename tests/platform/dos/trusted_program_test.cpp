// Which programs Tavro runs: the file and every folder on its way, as given
// and with links resolved, changeable by root and this user alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

#include "platform/dos/sharing.h"
#include "sandbox.h"

using tavro_test::Sandbox;

namespace {

struct TrustCase {
  const char* name;
  // Lays out the case under root; gives the program's path and what the
  // refusal says after "Refusing to run PATH: " (empty: it runs).
  std::function<std::pair<std::string, std::string>(const std::string& root)> arrange;
};
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

// A program in a folder of its own, with the mode given to that folder.
std::string program(const std::string& folder, mode_t folderMode) {
  Sandbox::writeFile(folder + "/tool.exe", "#!/bin/sh\n");
  ::chmod((folder + "/tool.exe").c_str(), 0755);
  ::chmod(folder.c_str(), folderMode);
  return folder + "/tool.exe";
}

class TrustedProgram : public ::testing::TestWithParam<TrustCase> {
 protected:
  Sandbox sb;
};

TEST_P(TrustedProgram, RunsOnlyWhatNoOneElseMayChange) {
  const auto [path, why] = GetParam().arrange(sb.root());
  const dos::Result<void> trusted = dos::trustedProgram(path);
  if (why.empty()) {
    EXPECT_TRUE(trusted) << trusted.error().text;
  } else {
    ASSERT_FALSE(trusted);
    EXPECT_EQ(trusted.error().text, "Refusing to run " + path + ": " + why);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedProgram,
    ::testing::Values(
        TrustCase{"OursAlone", [](const std::string& r) { return std::pair{program(r + "/bin", 0755), std::string()}; }},
        TrustCase{"FolderWritableByEveryone",
                  [](const std::string& r) {
                    return std::pair{program(r + "/bin", 0777), r + "/bin is writable by everyone"};
                  }},
        TrustCase{"StickyFolderWritableByEveryone",
                  [](const std::string& r) { return std::pair{program(r + "/bin", 01777), std::string()}; }},
        TrustCase{"FileWritableByEveryone",
                  [](const std::string& r) {
                    const std::string p = program(r + "/bin", 0755);
                    ::chmod(p.c_str(), 0757);
                    return std::pair{p, p + " is writable by everyone"};
                  }},
        TrustCase{"FolderAboveWritableByEveryone",
                  [](const std::string& r) {
                    const std::string p = program(r + "/open/bin", 0755);
                    ::chmod((r + "/open").c_str(), 0777);
                    return std::pair{p, r + "/open is writable by everyone"};
                  }},
        // The link itself could be swapped in the folder that holds it.
        TrustCase{"FolderLinkInAFolderWritableByEveryone",
                  [](const std::string& r) {
                    program(r + "/safe/bin", 0755);
                    Sandbox::makeDirs(r + "/open");
                    ::symlink((r + "/safe/bin").c_str(), (r + "/open/bin").c_str());
                    ::chmod((r + "/open").c_str(), 0777);
                    return std::pair{r + "/open/bin/tool.exe", r + "/open is writable by everyone"};
                  }},
        TrustCase{"LinkToAProgramInAFolderWritableByEveryone",
                  [](const std::string& r) {
                    program(r + "/open", 0777);
                    Sandbox::makeDirs(r + "/safe");
                    ::symlink((r + "/open/tool.exe").c_str(), (r + "/safe/tool.exe").c_str());
                    return std::pair{r + "/safe/tool.exe", r + "/open is writable by everyone"};
                  }},
        // Named from the folder it lies in: the folders above count all the same.
        TrustCase{"RelativePath",
                  [](const std::string& r) {
                    program(r + "/open/bin", 0755);
                    ::chmod((r + "/open").c_str(), 0777);
                    if (::chdir((r + "/open/bin").c_str()) != 0) return std::pair{std::string(), std::string()};
                    return std::pair{std::string("tool.exe"), r + "/open is writable by everyone"};
                  }},
        TrustCase{"Missing",
                  [](const std::string& r) {
                    return std::pair{r + "/none/tool.exe", r + "/none/tool.exe cannot be read: No such file or directory"};
                  }}),
    [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

}  // namespace
