// The real pkzip.exe, pkunzip.exe and tavro --unzip run as cron and Ansible
// run them: no locale variable at all. Names stay UTF-8 in the archive, on
// disk and in the reports, and nothing is said on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child.h"
#include "sandbox.h"

// Checks that file names outside ASCII survive zipping and unzipping when the child processes get
// no locale variables. SetUp puts the source files and the settings into a sandbox. The test then
// packs them with pkzip.exe, unpacks them with pkunzip.exe into OUT, and has tavro unpack the same
// archive into CLASS. The order matters, because the first step makes the archive that the other
// two read.
extern "C" char** environ;

namespace fs = std::filesystem;
using tavro_test::Sandbox;

namespace {

// The second name has such letters in both folder and file, a space, and a euro sign, which takes
// three bytes in UTF-8.
const std::vector<std::string> kNames = {"Grüße.txt", "Straße/ünïcödé €.txt"};

// Every locale variable of the test's environment.
std::vector<std::string> localeVariables() {
  std::vector<std::string> names = {"LANG", "LANGUAGE", "LC_ALL"};
  for (char** e = environ; *e; ++e) {
    // Cuts the entry at the equals sign: "LC_CTYPE=C" gives LC_CTYPE.
    const std::string name = std::string(*e).substr(0, std::string(*e).find('='));
    if (name.rfind("LC_", 0) == 0) names.push_back(name);
  }
  return names;
}

class NoLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/tavro", "/pkunzip.exe", "/pkzip.exe"})
      if (!fs::exists(tavro_test::binDir() + tool)) GTEST_SKIP() << tool << " is not built";
    fs::copy_file(tavro_test::binDir() + "/tavro", sb.prog() + "/tavro", fs::copy_options::overwrite_existing);
    sb.installTools();
    Sandbox::writeFile(sb.iniPath(), "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndests=D:\\CLASS\r\n");
    Sandbox::makeDirs(d("zips"));
    for (const std::string& n : kNames) Sandbox::writeFile(d("src/" + n), "text of " + n);
  }
  std::string d(const std::string& rel) const { return sb.drivePath('d') + "/" + rel; }
  tavro_test::Ended run(const std::vector<std::string>& argv) const {
    return app_test::runToEnd(argv, localeVariables());
  }
  // A failed ASSERT leaves only this helper, and the test goes on. The output is searched for the
  // last part of the path alone, "ünïcödé €.txt" for the second name.
  void expectTree(const std::string& folder, const tavro_test::Ended& r) const {
    for (const std::string& n : kNames) {
      ASSERT_TRUE(fs::exists(d(folder + "/" + n))) << n << "\n" << r.out;
      EXPECT_EQ(Sandbox::readFile(d(folder + "/" + n)), "text of " + n);
      EXPECT_NE(r.out.find(fs::path(n).filename().string()), std::string::npos) << r.out;
    }
  }

  Sandbox sb;
};

TEST_F(NoLocale, TheToolsAndTheWindowlessJobKeepUtf8NamesAndSayNothingOnStandardError) {
  const auto zipped = run({sb.prog() + "/pkzip.exe", "-r", "-p", "D:\\ZIPS\\COURSE.ZIP", "D:\\SRC\\*.*"});
  EXPECT_EQ(zipped.status, 0) << zipped.out;
  EXPECT_EQ(zipped.err, "");
  const std::string archive = Sandbox::readFile(d("zips/COURSE.ZIP"));
  // A zip keeps its entry names uncompressed, so their bytes can be searched for in the raw file.
  for (const std::string& n : kNames) EXPECT_NE(archive.find(n), std::string::npos) << n << " not stored as UTF-8";
  for (const std::string& n : kNames) EXPECT_NE(zipped.out.find(n), std::string::npos) << zipped.out;

  const auto unzipped = run({sb.prog() + "/pkunzip.exe", "-d", "-o", "D:\\ZIPS\\COURSE.ZIP", "D:\\OUT"});
  EXPECT_EQ(unzipped.status, 0) << unzipped.out;
  EXPECT_EQ(unzipped.err, "");
  expectTree("OUT", unzipped);

  // "course" has neither folder nor extension: the folder comes from sources in the settings, and
  // the target from dests.
  const auto job = run({sb.prog() + "/tavro", "--unzip", "course"});
  EXPECT_EQ(job.status, 0) << job.out;
  EXPECT_EQ(job.err, "");
  expectTree("CLASS", job);
}

}  // namespace
