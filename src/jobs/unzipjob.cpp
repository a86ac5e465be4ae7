#include "jobs/unzipjob.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "catalogue/catalogue.h"
#include "jobs/confine.h"
#include "jobs/deltree.h"
#include "jobs/jobrecord.h"
#include "jobs/protect.h"
#include "jobs/refresh.h"
#include "jobs/toolfailure.h"
#include "jobs/toolpath.h"
#include "jobs/toolrunner.h"
#include "jobs/unziprun.h"
#include "platform/dos/dos.h"
#include "platform/dos/handed.h"
#include "platform/dos/workers.h"
#include "platform/proc/process.h"
#include "settings/settings.h"
#include "tools/zip/archive_check.h"
#include "tools/zip/extractor.h"
#include "tools/zip/summary.h"


namespace jobs {

namespace {

// The archive judged before anything is removed: PKUNZIP's report for one
// it would refuse whole (truncated, damaged, not a zip), else the archive,
// open for the refresh plan (none where pkunzip alone can read it).
tavrozip::CheckedArchive checkedArchive(const std::string& archive, const tavrozip::Beside& beside) {
  const dos::HostPath host = dos::toHost(archive);
  if (!host.ok) return {};  // pkunzip says why
  // The reader is pkunzip's own, so the words are too.
  tavrozip::CheckedArchive checked = tavrozip::openChecked(host.path, tavrozip::shownArchive(host.path), beside);
  if (!checked.refusal.empty()) checked.refusal = toolErrorText(kUnzipTool, checked.refusal);
  return checked;
}

// What the job hands the pkunzip it starts, for that run alone: the checked
// archive, open, with its identity, and the folder refreshed in place.
class HandedArchive {
 public:
  HandedArchive(const tavrozip::CheckedArchive& checked, const std::string& refreshed) {
    // What the removal left there that the archive replaces is the removal's.
    win::SetProgramVariable(dos::kRefreshedVariable, refreshed);
    const int fd = checked.archive ? checked.archive->fileDescriptor() : -1;
    if (fd < 0) return;
    win::SetProgramDescriptor(win::kArchiveProgramFd, fd);
    win::SetProgramVariable(dos::kArchiveFdVariable, std::to_string(win::kArchiveProgramFd));
    win::SetProgramVariable(dos::kCheckedVariable, checked.identity);
  }
  ~HandedArchive() {
    win::SetProgramDescriptor(win::kArchiveProgramFd, -1);
    win::SetProgramVariable(dos::kArchiveFdVariable, "");
    win::SetProgramVariable(dos::kCheckedVariable, "");
    win::SetProgramVariable(dos::kRefreshedVariable, "");
  }
  HandedArchive(const HandedArchive&) = delete;
  HandedArchive& operator=(const HandedArchive&) = delete;
};

// How a job ended, known whole at its one end.
struct JobEnd {
  enum class Kind { Done, Stopped, NoDriveA, DryRun, ClosedFirst };
  Kind kind = Kind::Done;
  std::string report;  // what a stopped job reports
  std::string whole;   // a failed tool's whole reason, or the whole of goneOnAfter
  std::string goneOnAfter;  // the report a job that went on had made
  JobCounts counts;
};

JobEnd stopped(std::string text, std::string whole = {}) {
  return {JobEnd::Kind::Stopped, std::move(text), std::move(whole), {}, {}};
}

// A Delete First the confinement refused, said where the removal would run.
void refuseRemoval(catalogue::Reporter& to, const std::string& why) {
  if (!why.empty()) to.reportFailure(kSystemRefused, std::string(kSystemRefused) + ": " + why);
}

// W written and K kept, from PKUNZIP's closing summary line; a failed run
// reports its error after it.
void countUnzipped(const ToolOutcome& outcome, JobCounts& counts) {
  auto figures = tavrozip::readSummaryLine(outcome.lastLine);
  if (!figures) figures = tavrozip::readSummaryLine(outcome.lastPlainLine);
  if (figures) {
    counts.written = static_cast<std::size_t>(figures->written);
    counts.kept = static_cast<std::size_t>(figures->kept);
  }
}

// What the job would do from here, told and changing nothing. A Delete
// First the removal would refuse or leave in part, and a destination that
// cannot be made, are reported as the job would report them.
JobEnd dryRun(JobHost& host, const std::string& archive, const std::string& deletes, const std::string& creates,
              const std::string& sources, const std::string& dests, std::shared_ptr<tavrozip::Archive> opened,
              const std::string& removalRefused) {
  const JobOptions& opt = host.jobOptions();
  std::string destination = dests;
  bool removes = false;
  if (opt.unzipToA) {
    if (dos::DiskFree(1) == -1) return {JobEnd::Kind::NoDriveA, {}, {}, {}, {}};
    destination = "a:\\";
  } else if (dos::DirectoryExists(dests)) {
    if (!opt.skipDelete) refuseRemoval(host, removalRefused);
    removes = !opt.skipDelete && !deletes.empty();
    if (removes) {
      if (const Guard g = guardOfDos(deletes, keepFor(sources)); g != Guard::None) {
        host.report(refusalText(g));
        removes = false;
      }
    }
  } else if (!creates.empty()) {
    return stopped(kBadDestination);
  } else if (const auto refusal = dos::ForceDirectoriesRefusal(dests)) {
    return stopped(refusal->what());
  }
  Foreseen f = dryRunCounts(archive, deletes, destination, removes, std::move(opened));
  if (f.someLeft) host.report(someLeftReport(deletes));
  return {JobEnd::Kind::DryRun, {}, {}, {}, std::move(f.counts)};
}

// Passes reports on, keeping the last: the job goes on after them.
class NotedReports : public catalogue::Reporter {
 public:
  explicit NotedReports(catalogue::Reporter& to) : to_(to) {}
  void report(const std::string& text) override {
    last = lastWhole = text;
    to_.report(text);
  }
  void reportFailure(const std::string& text, const std::string& whole) override {
    last = text;
    lastWhole = whole;
    to_.reportFailure(text, whole);
  }
  std::string last, lastWhole;

 private:
  catalogue::Reporter& to_;
};

// Where the unzip would go, as the job's record names it.
std::string unzipDestination(JobHost& host, const std::string& dests) {
  return host.jobOptions().unzipToA ? std::string("a:\\") : dests;
}

// A job asked for while another runs, before its option is set: refused,
// and recorded so.
bool refusedWhileBusy(JobHost& host) {
  if (!jobRunning()) return false;
  settings::SettingsFile ini;
  JobLog log(host, JobKind::Unzip);
  log.start(unzipArchive(host.fileNameText(), ini.ReadValue(settings::kMainSection, "sources")),
            unzipDestination(host, ini.ReadValue(settings::kMainSection, "dests")));
  return refuseWhileBusy(host, log);
}

// The job up to its end: plan, removal, extraction.
JobEnd unzipJob(JobHost& host, JobLog& log, std::string deletes, const std::string& creates,
                const std::string& sources, std::string dests, settings::SettingsFile& ini) {
  JobOptions& opt = host.jobOptions();

  // Plan: every check before anything is written or removed.
  UnzipRun run = checkUnzipRun(host.fileNameText(), sources, dests);
  if (!run.refusal.empty()) return stopped(std::move(run.refusal), std::move(run.whole));
  const std::string& archive = run.archive;
  // From here on the folders are those the confinement resolved: the
  // destination is checked as the command line will name it.
  const Confinement confinement(ini);
  if (!opt.unzipToA) {
    Reach to = confinement.reach(dests);
    if (!to.why.empty()) return stopped(kBadDestination, std::string(kBadDestination) + ": " + to.why);
    dests = std::move(to.path);
    if (std::string refusal = destinationRefusal(dests, kUnzipTool); !refusal.empty())
      return stopped(std::move(refusal));
  }
  Reach first = confinement.reach(deletes);
  const std::string removalRefused = first.why;
  deletes = removalRefused.empty() ? std::move(first.path) : std::string();

  if (!opt.dryRun) ini.WriteValue(settings::kMainSection, "thefile", archive);

  // A damaged archive on the share must never cost the class it would replace.
  // Read once: the refresh plan is made from the archive being checked,
  // beside the check; it changes nothing, and a refusal drops it.
  const bool refreshes = !opt.dryRun && !opt.unzipToA && !opt.skipDelete && dos::DirectoryExists(dests);
  std::optional<HeldTree> held;
  tavrozip::CheckedArchive checked = checkedArchive(archive, [&](const std::shared_ptr<tavrozip::Archive>& opened) {
    if (refreshes) held = heldTree(archive, deletes, dests, opened);
  });
  if (!checked.refusal.empty()) return stopped(std::move(checked.refusal));
  if (opt.dryRun) return dryRun(host, archive, deletes, creates, sources, dests, std::move(checked.archive), removalRefused);
  JobCounts counts;

  const std::string savedDir = dos::GetCurrentDir();

  // Removal: the Delete First tree, and the destination made.
  NotedReports removal(host);
  std::string destination;
  std::string refreshed;  // the host folder refreshed in place
  if (opt.unzipToA) {
    if (dos::DiskFree(1) == -1) return {JobEnd::Kind::NoDriveA, {}, {}, {}, {}};
    destination = "a:\\";
  } else if (dos::DirectoryExists(dests)) {
    if (opt.skipDelete) {
      opt.skipDelete = false;
    } else {
      refuseRemoval(removal, removalRefused);
      // Yesterday's class mostly is today's: only what the archive does not
      // hold goes, and pkunzip -o keeps the files already right.
      RemovedNames removed(deletes);
      // An archive the check left to pkunzip (on a diskette drive) is opened here.
      if (!checked.archive) held = heldTree(archive, deletes, dests);
      if (held) {
        deltree(deletes, removal, keepFor(sources), held->rules(removed, false));
        counts.removed = removed.count();
        refreshed = dos::toHost(dests).path;
      } else {
        const bool there = dos::DirectoryExists(deletes);
        deltree(deletes, removal, keepFor(sources));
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

  log.record().removed = counts.removed;

  // Extraction. A command line is never cut: a cut path would unzip
  // somewhere else.
  const std::string command = pkunzipCommand(run.tool, archive, destination);
  ToolOutcome outcome;
  // pkunzip reads the very file checked, not one put under its name since,
  // and its local headers again only if it was written since.
  const HandedArchive handed(checked, refreshed);
  // Nothing reads the archive or the plan again: they go while pkunzip
  // runs, not after it.
  dos::Workers release;
  release.start(1, [&] {
    held.reset();
    checked.archive.reset();
  });
  const std::uint16_t result = host.WinExecAndWait(command, win::SW_SHOWNORMAL, &outcome);
  release.wait();

  dos::ChDir(savedDir);
  countUnzipped(outcome, counts);

  switch (toolEnd(result, outcome)) {
    case ToolEnd::Failed: {
      ToolFailure failure = toolFailure(kUnzipTool, result, outcome);
      return {JobEnd::Kind::Stopped, std::move(failure.text), std::move(failure.whole), {}, counts};
    }
    case ToolEnd::CutShort:
      // The window closed while pkunzip still writes: not done.
      return {JobEnd::Kind::ClosedFirst, {}, closedWhileRunning(kUnzipTool), {}, counts};
    case ToolEnd::Done:
      break;
  }
  log.countFrom(outcome);
  return {JobEnd::Kind::Done, {}, removal.lastWhole, removal.last, counts};
}

// The job's one end: its report, or its mark and after-action; its record,
// before an after-action that may close or shut down. The options are read
// here, not when the job began.
void endJob(JobHost& host, const JobEnd& end, JobLog& log) {
  host.jobCounts(end.counts);
  // A dry run changed nothing: it leaves no record.
  const bool dry = host.jobOptions().dryRun;
  switch (end.kind) {
    case JobEnd::Kind::Stopped:
      if (end.whole.empty()) stopWith(host, end.report);
      else stopWith(host, end.report, end.whole);
      if (!dry) log.failed(end.report, end.whole);
      return;
    case JobEnd::Kind::NoDriveA:
      host.jobOptions().unzipToA = false;
      host.jobOptions().afterUnzip = AfterAction::None;
      if (!dry) log.failed({}, kNoDriveA);
      return;
    case JobEnd::Kind::DryRun:
      return host.setCompletionMark();
    case JobEnd::Kind::ClosedFirst:
      // No mark and no shutdown while the tool still writes; a Close only
      // closes what is closing anyway.
      log.failed({}, end.whole);
      if (host.jobOptions().afterUnzip == AfterAction::Close) return afterAction(host);
      host.jobOptions().afterUnzip = AfterAction::None;
      return;
    case JobEnd::Kind::Done:
      host.setCompletionMark();
      if (end.goneOnAfter.empty()) log.done();
      else log.incomplete(end.goneOnAfter, end.whole);
      return afterAction(host);
  }
}

}  // namespace

void stopWith(JobHost& host, const std::string& text) {
  host.report(text);
  host.jobOptions().afterUnzip = AfterAction::None;
}

void stopWith(JobHost& host, const std::string& text, const std::string& whole) {
  host.reportFailure(text, whole);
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
  JobLog log(host, JobKind::Unzip);
  try {
    loggingErrors(log, [&] {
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

      const JobScope scope(host, log, unzipArchive(host.fileNameText(), sources), unzipDestination(host, dests));
      if (!scope.held()) return;
      endJob(host, unzipJob(host, log, deletes, creates, sources, dests, ini), log);
    });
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
  if (refusedWhileBusy(host)) return;
  host.jobOptions().afterUnzip = AfterAction::Close;
  getbuttonClick(host);
}

void getexit1Click(JobHost& host) {
  if (refusedWhileBusy(host)) return;
  host.jobOptions().afterUnzip = AfterAction::ExitWindows;
  getbuttonClick(host);
}

void getnodel1Click(JobHost& host) {
  if (refusedWhileBusy(host)) return;
  host.jobOptions().skipDelete = true;
  getbuttonClick(host);
}

void getcloseno1Click(JobHost& host) {
  if (refusedWhileBusy(host)) return;
  host.jobOptions().skipDelete = true;
  getclose1Click(host);
}

void getexitno1Click(JobHost& host) {
  if (refusedWhileBusy(host)) return;
  host.jobOptions().skipDelete = true;
  getexit1Click(host);
}

void UnzipToAClick(JobHost& host) {
  if (refusedWhileBusy(host)) return;
  host.jobOptions().unzipToA = true;
  getbuttonClick(host);
}

}  // namespace jobs
