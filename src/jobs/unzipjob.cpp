#include "jobs/unzipjob.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "catalogue/catalogue.h"
#include "jobs/deltree.h"
#include "jobs/toolfailure.h"
#include "jobs/toolpath.h"
#include "jobs/toolrunner.h"
#include "platform/dos/dos.h"
#include "platform/win/win.h"
#include "settings/settings.h"
#include "tools/zip/archive_check.h"


namespace jobs {

namespace {

// PKUNZIP's report for an archive it would refuse whole (truncated, damaged,
// not a zip), found before anything is removed; empty when the job may go on.
std::string archiveRefusal(const std::string& archive) {
  const dos::HostPath host = dos::toHost(archive);
  if (!host.ok) return {};  // pkunzip says why
  // The reader is pkunzip's own, so the words are too.
  const std::string why = tavrozip::checkArchiveFile(host.path, dos::toDos(host.path));
  return why.empty() ? why : toolErrorText(kUnzipTool, why);
}

void unzipJob(JobHost& host, const std::string& deletes, const std::string& creates,
              const std::string& sources, const std::string& dests, settings::SettingsFile& ini) {
  JobOptions& opt = options();
  const std::string programFolder = settings::ProgramFolder();

  if (!dos::FileExists(programFolder + "pkunzip.exe")) return stopWith(host, kNoTool);
  if (sources.empty() || dests.empty()) return stopWith(host, kConfigure);

  const std::string archive = catalogue::ResolveArchiveName(host.fileNameText(), sources);
  if (!catalogue::ArchiveExists(archive)) return stopWith(host, kNoArchive);
  // Refused before anything is written or removed: such a path would unzip
  // the wrong archive, into the wrong folder, or only what a pattern matches.
  if (holdsQuote(programFolder) || holdsQuote(archive)) return stopWith(host, quoteRefusal(kUnzipTool));
  if (opt.unzipToA != "yes") {
    if (const std::string refusal = destinationRefusal(dests, kUnzipTool); !refusal.empty())
      return stopWith(host, refusal);
  }

  ini.WriteValue(settings::kMainSection, "thefile", archive);

  // A damaged archive on the share must never cost the class it would replace.
  if (const std::string refusal = archiveRefusal(archive); !refusal.empty()) return stopWith(host, refusal);

  const std::string savedDir = dos::GetCurrentDir();

  std::string destination;
  if (opt.unzipToA == "yes") {
    if (dos::DiskFree(1) == -1) {
      opt.unzipToA.clear();
      opt.afterUnzip.clear();
      return;
    }
    destination = "a:\\";
  } else if (dos::DirectoryExists(dests)) {
    if (!opt.skipDelete.empty()) {
      opt.skipDelete.clear();
    } else {
      deltree(deletes, host, keepFor(sources));
      dos::ForceDirectories(dests);
    }
    destination = dests;
  } else {
    if (!creates.empty()) return stopWith(host, kBadDestination);
    dos::ForceDirectories(dests);
    destination = dests;
  }

  // A command line is never cut: a cut path would unzip somewhere else.
  const std::string command = quoteIfBlank(programFolder + "pkunzip.exe") + " -d-o " +
                              quoteIfBlank(archive) + " " + quoteIfBlank(destination);
  ToolOutcome outcome;
  const std::uint16_t result = host.WinExecAndWait(command, win::SW_SHOWNORMAL, &outcome);

  dos::ChDir(savedDir);

  // A wait cut short by the closing window says nothing about the tool: the
  // job carries on as if it had ended.
  if (toolEnd(result, outcome) == ToolEnd::Failed) return stopWith(host, toolFailureText(kUnzipTool, result, outcome));

  host.setCompletionMark();
  afterAction(host);
}

}  // namespace

JobOptions& options() {
  static JobOptions opts;
  return opts;
}

void stopWith(JobHost& host, const std::string& text) {
  host.report(text);
  options().afterUnzip.clear();
}

void afterAction(JobHost& host) {
  // Cleared before acting, so the action can never run twice.
  const std::string action = std::exchange(options().afterUnzip, std::string());
  if (action == "close") {
    host.closeMainWindow();
  } else if (action == "exitwin") {
    win::ExitWindows(0, 0);
  }
}

void getbuttonClick(JobHost& host) {
  const bool unzip = host.unzipButtonCaption() == kUnzipCaption;
  if (unzip && refuseWhileBusy(host)) return;

  try {
    settings::SettingsFile ini;
    const std::string deletes = ini.ReadValue(settings::kMainSection, "deletes");
    const std::string creates = ini.ReadValue(settings::kMainSection, "creates");
    const std::string sources = ini.ReadValue(settings::kMainSection, "sources");
    const std::string dests = ini.ReadValue(settings::kMainSection, "dests");

    if (!unzip) {
      host.configurationSave();
      // A Save inside a running job's wait leaves that job's after-action
      // to the job: it must not close or shut down before the unzip ends.
      if (!jobRunning()) afterAction(host);
      return;
    }

    JobScope scope;
    if (scope.refused(host)) {
      options().afterUnzip.clear();
      return;
    }
    unzipJob(host, deletes, creates, sources, dests, ini);
  } catch (...) {
    // A job that ended by an error must never close or shut down later.
    if (!jobRunning()) options().afterUnzip.clear();
    throw;
  }
}

void get1Click(JobHost& host) {
  if (host.messagePanelVisible()) {
    host.dismissMessagePanel();
    return;
  }
  getbuttonClick(host);
}

void getclose1Click(JobHost& host) {
  if (refuseWhileBusy(host)) return;
  options().afterUnzip = "close";
  getbuttonClick(host);
}

void getexit1Click(JobHost& host) {
  if (refuseWhileBusy(host)) return;
  options().afterUnzip = "exitwin";
  getbuttonClick(host);
}

void getnodel1Click(JobHost& host) {
  if (refuseWhileBusy(host)) return;
  options().skipDelete = "true";
  getbuttonClick(host);
}

void getcloseno1Click(JobHost& host) {
  if (refuseWhileBusy(host)) return;
  options().skipDelete = "true";
  getclose1Click(host);
}

void getexitno1Click(JobHost& host) {
  if (refuseWhileBusy(host)) return;
  options().skipDelete = "true";
  getexit1Click(host);
}

void UnzipToAClick(JobHost& host) {
  if (refuseWhileBusy(host)) return;
  options().unzipToA = "yes";
  getbuttonClick(host);
}

void explorerbox1KeyDown(int key) {
  if (key == VK_MENU) options().skipDelete = "true";
}

void explorerbox1KeyUp(int) { options().skipDelete.clear(); }

void Edit1KeyDown(int key) {
  if (key == VK_MENU) options().skipDelete = "true";
}

void Edit1KeyUp(int key) {
  if (key == VK_MENU) options().skipDelete.clear();
}

}  // namespace jobs
