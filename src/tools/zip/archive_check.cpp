#include "tools/zip/archive_check.h"

#include <cctype>

#include "platform/dos/dos.h"

namespace tavrozip {

bool takesDiskettes(char letter) {
  letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  if (letter == 'a' || letter == 'b') return true;
  auto d = dos::drive(letter);
  return d && d->capacity.has_value();
}

std::string unzipRefusal(Archive& archive, const std::string& shown) {
  std::string bad = archive.validate();
  if (bad.empty()) bad = archive.checkLocalHeaders();
  return bad.empty() ? bad : shown + ": " + bad + "; nothing extracted";
}

std::string checkArchiveFile(const std::string& hostPath, const std::string& shown) {
  if (shown.size() >= 2 && shown[1] == ':' && takesDiskettes(shown[0])) return {};
  std::string error;
  auto archive = Archive::open(hostPath, error);
  if (!archive) return error;
  return unzipRefusal(*archive, shown);
}

}  // namespace tavrozip
