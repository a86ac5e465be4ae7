// TEMPORARY: stands in for src/catalogue until it is merged; delete then.
#include "catalogue/catalogue.h"

namespace catalogue {
void freshdir(ArchiveListView&, Reporter&) {}
std::string selectionText(const ArchiveListView& list) { return list.selectedText(); }
}  // namespace catalogue
