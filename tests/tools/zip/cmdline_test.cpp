/*
 * Checks how command lines and file specs are read, from raw arguments to host paths. Tables drive
 * the option parser and the default extension, which work on text alone. The spec tests build real
 * files on a sandbox drive C and check that DOS specs, host paths and relative names all lead to
 * them. Failures are expected as an empty result with an error text, not as an exception.
 */
#include "tools/zip/cmdline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "sandbox.h"

namespace {

using tavrozip::parseCommandLine;

// The allowed string lists the option letters a tool knows, in any order. An error doesn't discard
// the rest: the options and arguments that were understood are compared in error cases too.
struct OptionCase {
  const char* allowed;
  std::vector<std::string> argv;
  std::string options;  // sorted
  std::vector<std::string> args;
  bool error;
};

// A dash inside an argument starts another option, so "-d-o", "-do" and "-d -o" mean the same, in
// either case, before or after the file names. A lone "-" is an argument, and so is a host path,
// as a slash starts no option. With "do" allowed, "-d-q" keeps d and reports an error for q.
const OptionCase kOptions[] = {
    {"do&pr", {"-d-o", "x.zip", "c:\\out"}, "do", {"x.zip", "c:\\out"}, false},
    {"do&pr", {"-d", "-o", "x.zip", "c:\\out"}, "do", {"x.zip", "c:\\out"}, false},
    {"do&pr", {"-D-O", "x.zip"}, "do", {"x.zip"}, false},
    {"do&pr", {"-Do", "x.zip"}, "do", {"x.zip"}, false},
    {"do&pr", {"-o", "x.zip", "-d", "t"}, "do", {"x.zip", "t"}, false},
    {"do&pr", {"x.zip"}, "", {"x.zip"}, false},
    {"do&pr", {"-"}, "", {"-"}, false},
    {"do&pr", {"-p", "-r", "-&", "a:\\kit.zip", "c:\\ribbo\\tavrozip\\*.*"}, "&pr", {"a:\\kit.zip", "c:\\ribbo\\tavrozip\\*.*"}, false},
    {"do", {"-x", "x.zip"}, "", {"x.zip"}, true},
    {"do", {"-d-q", "x.zip"}, "d", {"x.zip"}, true},
    {"do&pr", {"/tmp/a.zip", "/tmp/out"}, "", {"/tmp/a.zip", "/tmp/out"}, false},
};

TEST(ParseCommandLine, Table) {
  for (const auto& c : kOptions) {
    std::string joined;
    for (auto& a : c.argv) joined += a + " ";
    SCOPED_TRACE(joined);
    auto cl = parseCommandLine(c.argv, c.allowed);
    std::string got(cl.options.begin(), cl.options.end());
    EXPECT_EQ(got, c.options);
    EXPECT_EQ(cl.args, c.args);
    EXPECT_EQ(!cl.error.empty(), c.error) << cl.error;
  }
}

// Only a dot in the last part of the path counts, so the folder x.d doesn't stop kit from getting
// its extension. A trailing dot counts as an extension already given, and "kit." stays as it is.
TEST(WithDefaultExtension, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"foo", "foo.zip"},          {"foo.zip", "foo.zip"},   {"a:*", "a:*.zip"},
      {"a:*.zip", "a:*.zip"},      {"c:\\x.y\\kit", "c:\\x.y\\kit.zip"},
      {"/tmp/x.d/kit", "/tmp/x.d/kit.zip"}, {"kit.ZIP", "kit.ZIP"}, {"kit.", "kit."},
  };
  for (auto [in, out] : cases) EXPECT_EQ(tavrozip::withDefaultExtension(in), out) << in;
}

class SpecTest : public ::testing::Test {
 protected:
  tavro_test::Sandbox sb;
  std::string c() const { return sb.drivePath('c'); }
};

TEST_F(SpecTest, ExpandsDosWildcardsInAnyCase) {
  for (auto n : {"ONE.ZIP", "two.zip", "three.Zip", "notes.txt", ".hidden.zip"})
    tavro_test::Sandbox::writeFile(c() + "/kits/" + n, "x");
  // A folder whose name fits *.zip, so that the dirs flag alone decides whether it is listed.
  tavro_test::Sandbox::makeDirs(c() + "/kits/sub.zip");

  // Both the folder and the file part match in any case, but the names come back as spelled on
  // disk: one.zip finds ONE.ZIP.
  struct Case {
    const char* filespec;
    bool dirs, hidden;
    std::vector<std::string> names;
  } cases[] = {
      {"c:\\kits\\*.zip", false, false, {"ONE.ZIP", "three.Zip", "two.zip"}},
      {"c:\\KITS\\*.zip", false, true, {".hidden.zip", "ONE.ZIP", "three.Zip", "two.zip"}},
      {"c:\\kits\\*.zip", true, false, {"ONE.ZIP", "sub.zip", "three.Zip", "two.zip"}},
      {"c:\\kits\\t*.*", false, false, {"three.Zip", "two.zip"}},
      {"c:\\kits\\one.zip", false, false, {"ONE.ZIP"}},
      {"c:\\kits\\none.zip", false, false, {}},
      {"c:\\kits\\*.*", false, false, {"notes.txt", "ONE.ZIP", "three.Zip", "two.zip"}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.filespec);
    std::string err;
    auto got = tavrozip::expandSpec(cs.filespec, cs.dirs, cs.hidden, &err);
    std::vector<std::string> names;
    for (auto& m : got) {
      names.push_back(m.name);
      EXPECT_TRUE(tavro_test::Sandbox::exists(m.hostPath)) << m.hostPath;
    }
    // Both lists are sorted the same way, so the order in which expandSpec returns its matches
    // isn't tested.
    std::sort(names.begin(), names.end());
    auto want = cs.names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
  }
}

TEST_F(SpecTest, HostPathsAndRelativeSpecs) {
  tavro_test::Sandbox::writeFile(c() + "/kits/a.zip", "x");
  auto got = tavrozip::expandSpec(c() + "/kits/*.zip", false, false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hostPath, c() + "/kits/a.zip");

  // A relative spec is resolved against the process's current directory, and the match still comes
  // back with its full path.
  ASSERT_EQ(chdir((c() + "/kits").c_str()), 0);
  got = tavrozip::expandSpec("*.zip", false, false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hostPath, c() + "/kits/a.zip");
  auto host = tavrozip::toHostPath("a.zip");
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(*host, c() + "/kits/a.zip");
}

TEST_F(SpecTest, UnknownDriveNamesNothing) {
  std::string err;
  EXPECT_FALSE(tavrozip::toHostPath("q:\\x.zip", &err).has_value());
  // The drive was given in lower case; the message names it in upper case.
  EXPECT_NE(err.find("Q:"), std::string::npos) << err;
  // Emptied so that the next check can't pass on the text left by toHostPath.
  err.clear();
  EXPECT_TRUE(tavrozip::expandSpec("q:\\*.zip", false, false, &err).empty());
  EXPECT_FALSE(err.empty());
}

}  // namespace
