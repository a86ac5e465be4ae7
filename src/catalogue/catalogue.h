// The archive list of the source folder and archive name resolution.
#pragma once

#include <string>

namespace catalogue {

// What the catalogue needs of the list control.
class ArchiveListView {
 public:
  virtual ~ArchiveListView() = default;
  virtual void clear() = 0;
  virtual void add(const std::string& name) = 0;
  virtual void setColumns(int count) = 0;
  // The selected entry's text, empty when nothing is selected.
  virtual std::string selectedText() const = 0;
};

// What the catalogue needs of the message panel.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void report(const std::string& text) = 0;
  // A report with more to say than the panel holds: text as report(text)
  // shows it, and the whole of it where the reader has room for it (the
  // journal, a tool tip, standard error).
  virtual void reportFailure(const std::string& text, const std::string& whole) {
    (void)whole;
    report(text);
  }
};

// Refills the list from the `sources` setting (freshdir).
void freshdir(ArchiveListView& list, Reporter& reporter);
// The file name text for the selected entry (explorerbox1Click).
std::string selectionText(const ArchiveListView& list);
std::string ResolveArchiveName(const std::string& fileNameText, const std::string& source);
// True when at least one ordinary file matches.
bool ArchiveExists(const std::string& path);

}  // namespace catalogue
