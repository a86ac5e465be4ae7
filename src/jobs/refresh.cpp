#include "jobs/refresh.h"

#include <sys/stat.h>

#include <memory>

#include "jobs/protect.h"
#include "platform/dos/dos.h"
#include "tools/zip/extract_plan.h"
#include "tools/zip/foldertree.h"
#include "tools/zip/span_reader.h"

namespace jobs {

namespace {

// The path of `inner` below `outer` ("" for the same); none when it is not
// inside. Both real paths.
std::optional<std::string> below(const std::string& outer, const std::string& inner) {
  if (inner == outer) return std::string();
  const std::string prefix = outer == "/" ? outer : outer + "/";
  if (inner.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return inner.substr(prefix.size());
}

void addWithParents(std::unordered_set<std::string>& folders, std::string rel) {
  while (!rel.empty() && folders.insert(rel).second) {
    const std::size_t slash = rel.rfind('/');
    rel.resize(slash == std::string::npos ? 0 : slash);
  }
}

std::string under(const std::string& prefix, const std::string& rel) {
  if (prefix.empty()) return rel;
  return rel.empty() ? prefix : prefix + "/" + rel;
}

}  // namespace

bool HeldTree::stays(std::string_view rel, mode_t type) const {
  if (type == S_IFDIR) return folders.count(std::string(rel)) != 0;
  if (type == S_IFREG) return files.count(std::string(rel)) != 0;
  return false;
}

std::optional<HeldTree> heldTree(const std::string& archive, const std::string& deletes, const std::string& dests) {
  if (deletes.empty() || !dos::systemRefreshInPlace()) return std::nullopt;
  const dos::HostPath zip = dos::toHost(archive);
  const dos::HostPath top = dos::toHost(deletes);
  const dos::HostPath target = dos::toHost(dests);
  if (!zip.ok || !top.ok || !target.ok) return std::nullopt;
  const Folder topFolder = lookAt(top.path);
  const Folder targetFolder = lookAt(target.path);
  if (!topFolder.isDir || !targetFolder.exists) return std::nullopt;
  const auto prefix = below(topFolder.parent == "/" ? "/" + topFolder.name : topFolder.parent + "/" + topFolder.name,
                            targetFolder.resolved);
  if (!prefix) return std::nullopt;

  std::string error;
  const auto a = tavrozip::Archive::open(zip.path, error);
  // A diskette set is read disk by disk: pkunzip alone asks for them.
  if (!a || a->kind() == tavrozip::Archive::Kind::Diskettes) return std::nullopt;
  tavrozip::ExtractOptions o;
  o.target = target.path;
  o.recreateDirs = true;
  o.overwrite = true;
  tavrozip::FolderTree unmade(-1);
  const auto plan = tavrozip::planEntries(a->entries(), o, unmade);

  HeldTree held;
  addWithParents(held.folders, *prefix);
  for (const auto& it : plan) {
    if (it.make == tavrozip::Make::Folder) {
      addWithParents(held.folders, under(*prefix, it.rel));
    } else if (it.make == tavrozip::Make::File) {
      const std::string rel = under(*prefix, it.rel);
      held.files.insert(rel);
      addWithParents(held.folders, std::string(tavrozip::parentOf(rel)));
    } else if (it.make == tavrozip::Make::Link) {
      addWithParents(held.folders, std::string(tavrozip::parentOf(under(*prefix, it.rel))));
    }
  }
  return held;
}

}  // namespace jobs
