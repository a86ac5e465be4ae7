#include "jobs/unzipjob.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "catalogue/catalogue.h"
#include "jobs/deltree.h"
#include "jobs/protect.h"
#include "jobs/refresh.h"
#include "jobs/toolfailure.h"
#include "jobs/toolpath.h"
#include "jobs/toolrunner.h"
#include "platform/dos/dos.h"
#include "platform/win/win.h"
#include "settings/settings.h"
#include "tools/zip/archive_check.h"
#include "tools/zip/extractor.h"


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

// How a job ended, known whole at its one end.
struct JobEnd {
  enum class Kind { Done, Stopped, NoDriveA, DryRun };
  Kind kind = Kind::Done;
  std::string report;  // what a stopped job reports
  JobCounts counts;
};

JobEnd stopped(std::string text) { return {JobEnd::Kind::Stopped, std::move(text), {}}; }

// W written and K kept, from PKUNZIP's closing summary line.
void countUnzipped(const ToolOutcome& outcome, JobCounts& counts) {
  tavrozip::readSummaryLine(outcome.lastLine, counts.written, counts.kept);
}

// What the job would do from here, told and changing nothing. A Delete
// First the removal would refuse is reported as the job would report it.
JobEnd dryRun(JobHost& host, const std::string& archive, const std::string& deletes, const std::string& creates,
              const std::string& sources, const std::string& dests) {
  const JobOptions& opt = host.jobOptions();
  std::string destination = dests;
  bool removes = false;
  if (opt.unzipToA) {
    if (dos::DiskFree(1) == -1) return {JobEnd::Kind::NoDriveA, {}, {}};
    destination = "a:\\";
  } else if (dos::DirectoryExists(dests)) {
    removes = !opt.skipDelete && !deletes.empty();
    if (removes) {
      if (const Guard g = guardOfDos(deletes, keepFor(sources)); g != Guard::None) {
        host.report(refusalText(g));
        removes = false;
      }
    }
  } else if (!creates.empty()) {
    return stopped(kBadDestination);
  }
  return {JobEnd::Kind::DryRun, {}, dryRunCounts(archive, deletes, destination, removes)};
}

// The job up to its end: plan, removal, extraction.
JobEnd unzipJob(JobHost& host, const std::string& deletes, const std::string& creates,
                const std::string& sources, const std::string& dests, settings::SettingsFile& ini) {
  JobOptions& opt = host.jobOptions();

  // Plan: every check before anything is written or removed.
  const std::string programFolder = settings::ProgramFolder();
  if (!dos::FileExists(programFolder + "pkunzip.exe")) return stopped(kNoTool);
  if (sources.empty() || dests.empty()) return stopped(kConfigure);

  const std::string archive = catalogue::ResolveArchiveName(host.fileNameText(), sources);
  if (!catalogue::ArchiveExists(archive)) return stopped(kNoArchive);
  // Such a path would unzip the wrong archive, into the wrong folder, or
  // only what a pattern matches.
  if (holdsQuote(programFolder) || holdsQuote(archive)) return stopped(quoteRefusal(kUnzipTool));
  if (!opt.unzipToA) {
    if (std::string refusal = destinationRefusal(dests, kUnzipTool); !refusal.empty())
      return stopped(std::move(refusal));
  }

  if (!opt.dryRun) ini.WriteValue(settings::kMainSection, "thefile", archive);

  // A damaged archive on the share must never cost the class it would replace.
  if (std::string refusal = archiveRefusal(archive); !refusal.empty()) return stopped(std::move(refusal));
  if (opt.dryRun) return dryRun(host, archive, deletes, creates, sources, dests);
  JobCounts counts;

  const std::string savedDir = dos::GetCurrentDir();

  // Removal: the Delete First tree, and the destination made.
  std::string destination;
  if (opt.unzipToA) {
    if (dos::DiskFree(1) == -1) return {JobEnd::Kind::NoDriveA, {}, {}};
    destination = "a:\\";
  } else if (dos::DirectoryExists(dests)) {
    if (opt.skipDelete) {
      opt.skipDelete = false;
    } else {
      // Yesterday's class mostly is today's: only what the archive does not
      // hold goes, and pkunzip -o keeps the files already right.
      RemovedNames removed(deletes);
      if (const auto held = heldTree(archive, deletes, dests)) {
        deltree(deletes, host, keepFor(sources), [&](std::string_view rel, mode_t type) {
          if (held->stays(rel, type)) return true;
          removed.add(rel);
          return false;
        });
        counts.removed = removed.count();
      } else {
        const bool there = dos::DirectoryExists(deletes);
        deltree(deletes, host, keepFor(sources));
        counts.removed = there && !dos::DirectoryExists(deletes) ? 1 : 0;
      }
      dos::ForceDirectories(dests);
    }
    destination = dests;
  } else {
    if (!creates.empty()) return stopped(kBadDestination);
    dos::ForceDirectories(dests);
    destination = dests;
  }

  // Extraction. A command line is never cut: a cut path would unzip
  // somewhere else.
  const std::string command = quoteIfBlank(programFolder + "pkunzip.exe") + " -d-o " +
                              quoteIfBlank(archive) + " " + quoteIfBlank(destination);
  ToolOutcome outcome;
  const std::uint16_t result = host.WinExecAndWait(command, win::SW_SHOWNORMAL, &outcome);

  dos::ChDir(savedDir);
  countUnzipped(outcome, counts);

  // A wait cut short by the closing window says nothing about the tool: the
  // job carries on as if it had ended.
  if (toolEnd(result, outcome) == ToolEnd::Failed) {
    JobEnd end = stopped(toolFailureText(kUnzipTool, result, outcome));
    end.counts = counts;
    return end;
  }
  return {JobEnd::Kind::Done, {}, counts};
}

// The job's one end: its report, or its mark and after-action. The options
// are read here, not when the job began.
void endJob(JobHost& host, const JobEnd& end) {
  host.jobCounts(end.counts);
  switch (end.kind) {
    case JobEnd::Kind::DryRun:
      return host.setCompletionMark();
    case JobEnd::Kind::Stopped:
      return stopWith(host, end.report);
    case JobEnd::Kind::NoDriveA:
      host.jobOptions().unzipToA = false;
      host.jobOptions().afterUnzip = AfterAction::None;
      return;
    case JobEnd::Kind::Done:
      host.setCompletionMark();
      return afterAction(host);
  }
}

}  // namespace

void stopWith(JobHost& host, const std::string& text) {
  host.report(text);
  host.jobOptions().afterUnzip = AfterAction::None;
}

void afterAction(JobHost& host) {
  // Cleared before acting, so the action can never run twice.
  const AfterAction action = std::exchange(host.jobOptions().afterUnzip, AfterAction::None);
  if (action == AfterAction::Close) {
    host.closeMainWindow();
  } else if (action == AfterAction::ExitWindows) {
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
      host.jobOptions().afterUnzip = AfterAction::None;
      return;
    }
    endJob(host, unzipJob(host, deletes, creates, sources, dests, ini));
  } catch (...) {
    // A job that ended by an error must never close or shut down later.
    if (!jobRunning()) host.jobOptions().afterUnzip = AfterAction::None;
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
  host.jobOptions().afterUnzip = AfterAction::Close;
  getbuttonClick(host);
}

void getexit1Click(JobHost& host) {
  if (refuseWhileBusy(host)) return;
  host.jobOptions().afterUnzip = AfterAction::ExitWindows;
  getbuttonClick(host);
}

void getnodel1Click(JobHost& host) {
  if (refuseWhileBusy(host)) return;
  host.jobOptions().skipDelete = true;
  getbuttonClick(host);
}

void getcloseno1Click(JobHost& host) {
  if (refuseWhileBusy(host)) return;
  host.jobOptions().skipDelete = true;
  getclose1Click(host);
}

void getexitno1Click(JobHost& host) {
  if (refuseWhileBusy(host)) return;
  host.jobOptions().skipDelete = true;
  getexit1Click(host);
}

void UnzipToAClick(JobHost& host) {
  if (refuseWhileBusy(host)) return;
  host.jobOptions().unzipToA = true;
  getbuttonClick(host);
}

}  // namespace jobs
