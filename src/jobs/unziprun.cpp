/*
 * Settles whether PKUNZIP may run and on which archive, changing nothing itself. checkUnzipRun
 * goes through its checks in a fixed order and returns at the first that fails, so a refused run
 * holds only the paths worked out up to then: run.archive stays empty when the tool or the
 * configuration is at fault.
 */
#include "jobs/unziprun.h"

#include <utility>

#include "catalogue/catalogue.h"
#include "jobs/toolpath.h"
#include "platform/dos/dos.h"
#include "platform/dos/sharing.h"
#include "settings/settings.h"

namespace jobs {

namespace {

// kNoArchive, and where the archive was looked for.
std::string noArchiveWhole(const std::string& archive) {
  // An archive path that maps to no host path gives an empty text, leaving just the plain refusal.
  const dos::HostPath host = dos::toHost(archive);
  return host.ok ? dos::withWhere(kNoArchive, host.path) : std::string();
}

}  // namespace

std::string unzipArchive(const std::string& typed, const std::string& sources) {
  return catalogue::ResolveArchiveName(typed, sources);
}

UnzipRun checkUnzipRun(const std::string& typed, const std::string& sources, const std::string& dests) {
  UnzipRun run;
  const std::string programFolder = settings::ProgramFolder();
  run.tool = programFolder + "pkunzip.exe";
  // Captures run by reference, so the copy it returns keeps the tool and archive already filled
  // in.
  const auto refused = [&](std::string text, std::string whole = {}) {
    run.refusal = std::move(text);
    run.whole = std::move(whole);
    return run;
  };
  if (!dos::FileExists(run.tool)) return refused(kNoTool);
  if (std::string refusal = untrustedToolRefusal(run.tool); !refusal.empty()) return refused(std::move(refusal));
  if (sources.empty() || dests.empty()) return refused(kConfigure);

  run.archive = unzipArchive(typed, sources);
  if (!catalogue::ArchiveExists(run.archive)) return refused(kNoArchive, noArchiveWhole(run.archive));
  // Such a path would unzip the wrong archive, or only what a pattern matches.
  if (holdsQuote(programFolder) || holdsQuote(run.archive)) return refused(quoteRefusal(kUnzipTool));
  return run;
}

}  // namespace jobs
