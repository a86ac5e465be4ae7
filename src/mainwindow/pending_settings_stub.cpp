// TEMPORARY: stands in for src/settings until it is merged; delete then.
#include "settings/settings.h"

namespace settings {
std::string ProgramFolder() { return {}; }
SettingsFile::SettingsFile() {}
std::string SettingsFile::ReadValue(const std::string&, const std::string&) const { return {}; }
}  // namespace settings
