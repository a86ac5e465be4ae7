/*
 * Turns the batch template into DOS text, and settles which file is read as the batch file.
 */
#include "jobs/batchfile.h"

#include <string_view>

#include "jobs/copyfile.h"
#include "platform/dos/dos.h"
#include "platform/dos/sharing.h"

namespace jobs {

std::string batchFileBytes() {
  std::string out;
  for (char c : std::string_view(kBatchTemplate)) {
    // The last template line has no '\n'; its CR LF is added at the return.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out + "\r\n";
}

std::string trustedBatchFile(const std::string& batch) {
  const dos::HostPath host = dos::toHost(batch);
  if (!host.ok) return batch;  // the copy reports it as it does any other
  const dos::Result<std::string> file = dos::trustedFile(host.path);
  if (!file) throw EFOpenError("Cannot open file " + batch);
  // Only a link's target is converted back; otherwise the caller's spelling is kept.
  return *file == host.path ? batch : dos::toDos(*file);
}

}  // namespace jobs
