/*
 * Screens paths bound for a tool's command line and builds the PKUNZIP one. The refusal functions
 * answer with the text to report, or an empty string for no objection. pkunzipCommand only quotes
 * blanks and refuses nothing, so a destination must be checked before it gets there.
 */
#include "jobs/toolpath.h"

#include "platform/dos/dos.h"
#include "platform/dos/sharing.h"

namespace jobs {

bool holdsQuote(std::string_view path) { return path.find('"') != std::string_view::npos; }

bool holdsWildcard(std::string_view path) { return path.find_first_of("?*") != std::string_view::npos; }

bool holdsControlCharacter(std::string_view path) {
  // Without the cast, a byte such as 0xE9 is negative where char is signed, and would count as
  // below 0x20.
  for (const char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

std::string quoteRefusal(std::string_view tool) {
  return "A path holding a double quote cannot be handed to " + std::string(tool);
}

std::string untrustedToolRefusal(const std::string& toolPath) {
  const dos::HostPath host = dos::toHost(toolPath);
  if (!host.ok) return {};
  const dos::Result<void> trusted = dos::trustedProgram(host.path);
  return trusted ? std::string() : trusted.error().text;
}

std::string destinationRefusal(std::string_view folder, std::string_view tool) {
  // The tool would unzip into whatever the working directory is.
  if (folder.empty()) return kBadDestination;
  // Tested before wildcards, so a folder holding both `"` and `*` gets the text naming the tool.
  if (holdsQuote(folder)) return quoteRefusal(tool);
  if (holdsWildcard(folder) || holdsControlCharacter(folder)) return kBadDestination;
  return {};
}

std::string quoteIfBlank(const std::string& path) {
  if (path.find_first_of(" \t") == std::string::npos) return path;
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') return path;  // already one word
  return '"' + path + '"';
}

std::string pkunzipCommand(const std::string& tool, const std::string& archive, const std::string& destination,
                           UnzipOptions options) {
  // The blanks at both ends keep the options apart from the tool and the archive.
  const char* given = options == UnzipOptions::Joined ? " -d-o " : " -d -o ";
  return quoteIfBlank(tool) + given + quoteIfBlank(archive) + " " + quoteIfBlank(destination);
}

}  // namespace jobs
