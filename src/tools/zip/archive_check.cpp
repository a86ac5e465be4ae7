/*
 * Judges an opened archive by its directory and then its local headers, and can let a caller's
 * reader work on it while that check runs.
 */
#include "tools/zip/archive_check.h"

#include <cctype>

#include "platform/dos/dos.h"
#include "platform/dos/workers.h"
#include "tools/zip/safename.h"

namespace tavrozip {

bool takesDiskettes(char letter) {
  letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  if (letter == 'a' || letter == 'b') return true;
  auto d = dos::drive(letter);
  return d && d->capacity.has_value();
}

std::string shownArchive(const std::string& hostPath) { return printable(dos::toDos(hostPath)); }

std::string unzipRefusal(Archive& archive, const std::string& shown, const std::string& checked) {
  std::string bad = archive.validate();
  // A matching identity skips only the local headers; validate runs regardless.
  if (bad.empty() && (checked.empty() || checked != archive.identity())) bad = archive.checkLocalHeaders();
  return bad.empty() ? bad : shown + ": " + bad + "; nothing extracted";
}

CheckedArchive openChecked(const std::string& hostPath, const std::string& shown, const Beside& beside) {
  CheckedArchive checked;
  if (shown.size() >= 2 && shown[1] == ':' && takesDiskettes(shown[0])) return checked;
  checked.archive = Archive::open(hostPath, checked.refusal);
  if (!checked.archive) return checked;
  const std::string before = checked.archive->identity();
  {
    dos::Workers aside;
    // When no thread starts, the reader runs here before the check, so it is called once either
    // way.
    if (beside && aside.start(1, [&] { beside(checked.archive); }) == 0) beside(checked.archive);
    checked.refusal = unzipRefusal(*checked.archive, shown);
    // The reader holds checked.archive by reference, so it must end before the reset below.
    aside.wait();
  }
  // An archive whose identity changed meanwhile is still returned, but with an empty identity,
  // which spares no later header check.
  if (!checked.refusal.empty()) checked.archive.reset();
  else if (checked.archive->identity() == before) checked.identity = before;
  return checked;
}

}  // namespace tavrozip
