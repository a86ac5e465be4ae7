// The morning refresh in place: when Delete First would empty the folder an
// archive is about to be unzipped into, or one that holds it, only what the
// archive does not hold goes; pkunzip -o then keeps the files already right.
// The tree afterwards is the one removal and unzip would make.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace jobs {

// What of the Delete First tree an unzip would make, by path below that
// folder ('/'-separated).
struct HeldTree {
  std::unordered_set<std::string> files;    // regular files pkunzip writes or keeps
  std::unordered_set<std::string> folders;  // its folders, and those on the way to the destination
  // The removal's rule: a real folder where the archive has a folder, a
  // regular file where it has a file. Links, FIFOs, devices, a folder where
  // a file belongs and the reverse all go.
  bool stays(std::string_view rel, mode_t type) const;
};

// Where a refresh in place applies: deletes (the Delete First folder) is
// dests or holds it, both DOS paths of existing folders, and platform.ini
// does not turn it off. The archive's entries are named as pkunzip -d names
// them under dests. None: remove the whole tree, as always.
std::optional<HeldTree> heldTree(const std::string& archive, const std::string& deletes, const std::string& dests);

}  // namespace jobs
