// A finished file takes its name over whatever had it, or fails and leaves
// that as it was; either way no temporary name is left behind.
#include "tools/zip/newfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/dos/uniquefd.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using tavrozip::Over;

namespace {

// What stands under a.txt on disk before the new file is created.
enum class Before { Nothing, File, Folder };

struct Place {
  const char* name;
  Before before;
  bool replace;
  // What finish is told about the name. It may disagree with before, which plays out a change
  // since the caller looked: Exchange with Nothing is a file that has vanished.
  Over over;
  bool placed;
};

const Place kPlaces[] = {
    {"new_name", Before::Nothing, true, Over::Unseen, true},
    {"new_name_seen_as_file", Before::Nothing, true, Over::Rename, true},
    {"vanished_before_the_swap", Before::Nothing, true, Over::Exchange, true},
    {"over_a_file_unseen", Before::File, true, Over::Unseen, true},
    {"over_a_file_by_rename", Before::File, true, Over::Rename, true},
    {"over_a_file_by_swap", Before::File, true, Over::Exchange, true},
    {"not_over_a_file", Before::File, false, Over::Unseen, false},
    {"folder_took_the_name_before_the_rename", Before::Folder, true, Over::Rename, false},
    {"folder_took_the_name_before_the_swap", Before::Folder, true, Over::Exchange, false},
};

// Lists one level only, so inside.txt within a folder named a.txt does not count.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class NewFilePlace : public ::testing::TestWithParam<Place> {
 protected:
  tavro_test::Sandbox sb_;
};

TEST_P(NewFilePlace, TakesTheNameOrLeavesWhatHadIt) {
  const Place& k = GetParam();
  const std::string dir = sb_.root() + "/out";
  const std::string path = dir + "/a.txt";
  tavro_test::Sandbox::makeDirs(dir);
  if (k.before == Before::File) tavro_test::Sandbox::writeFile(path, "old");
  if (k.before == Before::Folder) {
    tavro_test::Sandbox::makeDirs(path);
    // A file inside lets the test see that the folder kept its contents, not just its name.
    tavro_test::Sandbox::writeFile(path + "/inside.txt", "inside");
  }
  dos::UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dirFd);

  tavrozip::NewFile nf;
  ASSERT_EQ(nf.create(dirFd.get(), path, 0644), 0);
  ASSERT_EQ(nf.file().write("new", 3), 0);
  const auto done = nf.finish(dirFd.get(), "a.txt", k.replace, k.over);
  // After a failed finish the caller discards the new file, so the check on leftover names below
  // covers finish and discard together.
  if (!done) nf.discard(dirFd.get());

  EXPECT_EQ(static_cast<bool>(done), k.placed);
  // An exact set catches a lost a.txt as well as a leftover name.
  EXPECT_EQ(namesIn(dir), std::set<std::string>{"a.txt"}) << "a temporary name is left";
  if (k.placed) {
    EXPECT_EQ(tavro_test::Sandbox::readFile(path), "new");
  } else if (k.before == Before::File) {
    EXPECT_EQ(tavro_test::Sandbox::readFile(path), "old");
  } else {
    // Only a folder gets here: no row expects Nothing to fail.
    EXPECT_EQ(tavro_test::Sandbox::readFile(path + "/inside.txt"), "inside");
  }
}

INSTANTIATE_TEST_SUITE_P(Names, NewFilePlace, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
