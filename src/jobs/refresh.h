// The morning refresh in place: when Delete First would empty the folder an
// archive is about to be unzipped into, or one that holds it, only what the
// archive does not hold goes; pkunzip -o then keeps the files already right.
// The tree afterwards is the one removal and unzip would make.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/host.h"
#include "platform/dos/treewalk.h"
#include "jobs/pathset.h"
#include "tools/zip/span_reader.h"

namespace jobs {

class RemovedNames;

// What of the Delete First tree an unzip would make, by path below that
// folder ('/'-separated).
struct HeldTree {
  std::shared_ptr<tavrozip::Archive> archive;
  PathSet files;    // regular files pkunzip writes or keeps
  PathSet folders;  // its folders, and those on the way to the destination
  std::string destination;  // below the Delete First folder ("" for the same)
  mode_t newFolderMode = 0755;  // what mkdir gives a new folder: 0777 less the umask
  // The removal's rule: a real folder where the archive has a folder, a
  // regular file where it has only a file. Links, FIFOs, devices, a folder
  // where a file belongs and the reverse all go.
  bool stays(std::string_view rel, mode_t type) const;
  // A folder that stays, open as fd (st its fstat) in the folder open as
  // parentFd, the Delete First folder included: one of our own is made what
  // a new folder there is (its mode, no DOS attributes, the time of the
  // run; pkunzip then gives a folder with an entry the entry's). One of
  // another owner or group, which no chmod makes ours, goes with all it
  // holds, and the unzip makes it anew: false. `dry` changes nothing.
  bool keepsFolder(int parentFd, int fd, const struct stat& st, bool dry) const;
  // The removal's walk by these rules, telling `removed` what went.
  dos::StayRules rules(RemovedNames& removed, bool dry) const;
};

// Where a refresh in place applies: deletes (the Delete First folder) is
// dests or holds it with no link on the way, both DOS paths of existing
// folders, and platform.ini does not turn it off. The archive's entries are
// named as pkunzip -d names them under dests. `opened`: the archive already
// open and checked, or null to open it here. None: remove the whole tree,
// as always.
std::optional<HeldTree> heldTree(const std::string& archive, const std::string& deletes, const std::string& dests,
                                 std::shared_ptr<tavrozip::Archive> opened = nullptr);

// The names a removal took (or would take): how many, and the first few.
// Told from the walk's threads.
class RemovedNames {
 public:
  explicit RemovedNames(std::string top) : top_(std::move(top)) {}
  void add(std::string_view rel);
  std::size_t count() const { return count_.load(); }
  std::vector<std::string> first() const;

 private:
  std::string top_;  // DOS path the names are below
  std::atomic<std::size_t> count_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> first_;
};

// How many paths of each kind a dry run shows.
inline constexpr std::size_t kFirstShown = 5;

// What the unzip job would remove, write and keep, changing nothing, and
// whether the removal would leave something (what is mounted inside).
struct Foreseen {
  JobCounts counts;
  bool someLeft = false;
};
// `removes` when Delete First would run before the unzip; `opened` as for
// heldTree.
Foreseen dryRunCounts(const std::string& archive, const std::string& deletes, const std::string& dests,
                      bool removes, std::shared_ptr<tavrozip::Archive> opened = nullptr);

}  // namespace jobs
