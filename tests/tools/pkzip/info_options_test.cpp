// --help and --version of both zip tools: the text on standard output,
// status 0, and nothing else done.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "pkzip_support.h"
#include "sandbox.h"

namespace {

struct InfoCase {
  const char* name;
  const char* tool;
  const char* option;
  const char* starts;  // what standard output begins with
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class InfoOption : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoOption, PrintsToStandardOutputAndExitsZero) {
  const InfoCase& c = GetParam();
  const pkzip_test::Run r = pkzip_test::run(tavro_test::binDir() + "/" + c.tool, {c.option});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Tools, InfoOption,
    ::testing::Values(InfoCase{"PkunzipHelp", "pkunzip.exe", "--help", "Usage: pkunzip.exe [options] zipspec"},
                      InfoCase{"PkunzipVersion", "pkunzip.exe", "--version", "pkunzip.exe (Tavro) 1."},
                      InfoCase{"PkzipHelp", "pkzip.exe", "--help", "Usage: pkzip [-p] [-r] [-&] zipfile"},
                      InfoCase{"PkzipVersion", "pkzip.exe", "--version", "pkzip.exe (Tavro) 1."}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

// Anywhere else on the line it is no option of theirs: the usage error.
TEST(InfoOption, AmongOtherWordsItIsAnUnknownOption) {
  const pkzip_test::Run r = pkzip_test::run(tavro_test::binDir() + "/pkunzip.exe", {"--help", "x.zip"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
}

}  // namespace
