#include "catalogue/catalogue.h"

#include "platform/dos/dos.h"
#include "platform/dos/sharing.h"
#include "settings/settings.h"

namespace catalogue {

namespace {

// Length in characters: a location such as "d:\" is a root by its three
// characters, whatever bytes a non-ASCII name takes.
std::size_t charCount(const std::string& s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string readSources() { return settings::SettingsFile().ReadValue(settings::kMainSection, "sources"); }

// A folder location gets a separator before a name; a root (or shorter) none.
std::string withSeparator(const std::string& location) {
  return charCount(location) > 3 ? dos::cutShort(location + "\\") : location;
}

}  // namespace

void freshdir(ArchiveListView& list, Reporter& reporter) {
  const std::string s = readSources();
  list.clear();

  bool entered = s.empty() || dos::ChDir(s);
  if (!entered) {
    // No diskette in the drive is not worth a message; only the lower-case
    // spelling counts, as the configuration panel writes it.
    if (s != "a:\\" && s != "b:\\") {
      const std::string text = "Source Location is currently invalid";
      const dos::HostPath host = dos::toHost(s);
      if (host.ok) reporter.reportFailure(text, dos::withWhere(text, host.path));
      else reporter.report(text);
    }
    return;
  }

  const std::string pattern = dos::cutShort(charCount(s) > 3 ? s + "\\*.zip" : s + "*.zip");
  dos::SearchRec rec;
  if (dos::FindFirst(pattern, dos::faAnyFile, rec) != 0) {
    dos::FindClose(rec);
    return;
  }
  int count = 0;
  do {
    list.add(dos::lowerAscii(rec.Name));
    ++count;
  } while (dos::FindNext(rec) == 0);
  dos::FindClose(rec);
  list.setColumns(count >= 31 ? 4 : 3);
}

std::string selectionText(const ArchiveListView& list) {
  return dos::cutShort(withSeparator(readSources()) + list.selectedText());
}

std::string ResolveArchiveName(const std::string& fileNameText, const std::string& source) {
  std::string t = fileNameText;
  if (!dos::hasPathPart(t)) t = dos::cutShort(withSeparator(source) + t);
  if (dos::ExtractFileExt(t).empty()) t = dos::cutShort(t + ".zip");
  return t;
}

bool ArchiveExists(const std::string& path) { return dos::FileExists(path); }

}  // namespace catalogue
