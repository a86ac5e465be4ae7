// Paths that no job can hand to a tool on its command line, the texts that
// refuse them, and the command lines themselves. The unzip job, Save, the
// browser's Open and Make A: disk all ask here, so they can never disagree.
#pragma once

#include <string>
#include <string_view>

namespace jobs {

inline constexpr const char* kBadDestination = "Destination Location is currently invalid - Aborting";

// A command line has no way to quote a quote: the path would split into
// other words of it.
bool holdsQuote(std::string_view path);
// A tool reads `?` and `*` in a folder as a file pattern, not as a name.
bool holdsWildcard(std::string_view path);
// A control character (C0 or DEL) makes a name no listing shows as it is
// and no operator can type.
bool holdsControlCharacter(std::string_view path);

// "A path holding a double quote cannot be handed to <TOOL>".
std::string quoteRefusal(std::string_view tool);

// Why the tool at toolPath (a DOS path) is not started: the one line of
// dos::trustedProgram when someone other than root and this user could
// have changed it or a folder on its way; empty when it may be started, or
// when the path names no host file (the start then fails as it would).
std::string untrustedToolRefusal(const std::string& toolPath);

// Why a folder cannot be the destination of a tool run: quoteRefusal(tool)
// for a double quote, kBadDestination for no folder at all, a wildcard or
// a control character; empty when it can.
std::string destinationRefusal(std::string_view folder, std::string_view tool);

// A path holding a blank, in double quotes so that it stays one word of a
// command line; any other path exactly as it is.
std::string quoteIfBlank(const std::string& path);

// How PKUNZIP's two options are written: "-d-o" by the jobs, "-d -o" by the
// kit, as its batch file shows them.
enum class UnzipOptions { Joined, Apart };

// Every PKUNZIP command line: "pkunzip.exe -d-o archive destination", each
// path quoted when it holds a blank. Never cut: a cut path would unzip
// somewhere else.
std::string pkunzipCommand(const std::string& tool, const std::string& archive, const std::string& destination,
                           UnzipOptions options = UnzipOptions::Joined);

}  // namespace jobs
