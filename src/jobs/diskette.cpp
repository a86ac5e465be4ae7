#include "jobs/diskette.h"

#include "catalogue/catalogue.h"
#include "jobs/batchfile.h"
#include "jobs/copyfile.h"
#include "jobs/deltree.h"
#include "jobs/jobrecord.h"
#include "jobs/jobscope.h"
#include "jobs/toolfailure.h"
#include "jobs/toolpath.h"
#include "jobs/toolrunner.h"
#include "jobs/unzipjob.h"
#include "platform/dos/dos.h"
#include "platform/proc/eventloop.h"
#include "platform/proc/process.h"
#include "settings/settings.h"

namespace jobs {

namespace {

bool closing() { return win::Terminated(); }

// Handles the window's messages (the progress display paints among them)
// until more than ms have passed, asleep in the event loop in between.
void pause(std::uint32_t ms) {
  const std::uint32_t start = win::GetTickCount();
  for (;;) {
    win::ProcessMessages();
    const std::uint32_t elapsed = win::GetTickCount() - start;
    if (elapsed > ms || closing()) return;
    win::WaitMessageFor(static_cast<int>(ms + 1 - elapsed));
  }
}

void finish(JobHost& host, JobLog& log) {
  host.showReportButton();
  host.report(kKitReady);
  host.setCompletionMark();
  log.done(kKitReady);
}

// A report that ends the command, and its record.
void stopped(JobHost& host, JobLog& log, const std::string& text) {
  stopWith(host, text);
  log.failed(text);
}

// Runs one tool of the spanning path; true when it is done. Otherwise the
// command ends here: a failed tool is reported once the scratch tree is
// gone; a wait cut short by Tavro's closing leaves everything to the tool,
// which may still be writing.
bool runTool(JobHost& host, JobLog& log, const char* tool, const std::string& command) {
  if (closing()) {
    host.jobOptions().afterUnzip = AfterAction::None;
    log.failed({}, kClosedFirst);
    return false;
  }
  ToolOutcome outcome;
  const std::uint16_t result = host.WinExecAndWait(command, win::SW_SHOWNORMAL, &outcome);
  switch (toolEnd(result, outcome)) {
    case ToolEnd::Done:
      return true;
    case ToolEnd::CutShort:
      host.jobOptions().afterUnzip = AfterAction::None;
      log.failed({}, closedWhileRunning(tool));
      return false;
    case ToolEnd::Failed:
      break;
  }
  deltree(kScratchTree, host);
  const ToolFailure failure = toolFailure(tool, result, outcome);
  stopWith(host, failure.text, failure.whole);
  log.failed(failure.text, failure.whole);
  return false;
}

void oneDiskette(JobHost& host, JobLog& log, const std::string& programFolder, const std::string& archive,
                 const std::string& batch) {
  CopyFileTo(programFolder + "pkunzip.exe", "a:\\pkunzip.exe");
  CopyFileTo(batch, "a:\\ribbo.bat");
  CopyFileTo(archive, "a:\\" + dos::ExtractFileName(archive));
  finish(host, log);
}

void span(JobHost& host, JobLog& log, const std::string& programFolder, const std::string& archive,
          const std::string& batch) {
  const std::string pkunzip = programFolder + "pkunzip.exe";
  const std::string pkzip = programFolder + "pkzip.exe";
  if (!dos::FileExists(pkzip)) {
    host.showReportButton();
    return stopped(host, log, kNoPkzip);
  }
  for (const std::string* tool : {&pkunzip, &pkzip})
    if (const std::string refusal = untrustedToolRefusal(*tool); !refusal.empty()) {
      host.showReportButton();
      return stopped(host, log, refusal);
    }
  const std::string spanned = "a:\\" + dos::ExtractFileName(archive);
  // PKZIP's paths lie in the same folder or are part of the archive's name:
  // PKUNZIP, which gets them first, is the one named.
  if (holdsQuote(programFolder) || holdsQuote(archive)) return stopped(host, log, quoteRefusal(kUnzipTool));

  CopyFileTo(pkunzip, "a:\\pkunzip.exe");
  CopyFileTo(batch, "a:\\ribbo.bat");

  // What an earlier, aborted run left in the scratch tree must never reach
  // the diskettes. The archive's name may be relative: keep the directory.
  const std::string saved = dos::GetCurrentDir();
  deltree(kScratchTree, host);
  dos::ChDir(saved);
  dos::ForceDirectories(kScratchFolder);

  if (!runTool(host, log, kUnzipTool, pkunzipCommand(pkunzip, archive, kScratchFolder, UnzipOptions::Apart))) return;
  host.showProgress(kZippingToA);
  if (!runTool(host, log, kZipTool,
               quoteIfBlank(pkzip) + " -p -r -& " + quoteIfBlank(spanned) + " " + kScratchFolder + "\\*.*"))
    return;
  deltree(kScratchTree, host);
  finish(host, log);
}

// Not the unzip job's resolution: no separator, no extension.
std::string kitArchive(JobHost& host) {
  const std::string sources = settings::SettingsFile().ReadValue(settings::kMainSection, "sources");
  const std::string archive = host.fileNameText();
  return dos::hasPathPart(archive) ? archive : dos::cutShort(sources + archive);
}

void makeDisk(JobHost& host, JobLog& log) {
  const std::int64_t freeOnA = dos::DiskFree(1);
  if (freeOnA == -1) {
    host.messageBox(kInvalidA);
    return log.failed(kInvalidA);
  }
  const std::string archive = kitArchive(host);
  if (!catalogue::ArchiveExists(archive)) return stopped(host, log, kNoArchive);

  host.showProgress(kMakingDisk);
  pause(kPauseMs);

  const std::string programFolder = settings::ProgramFolder();
  // A link here is followed only where no other user could have planted it.
  const std::string batch = trustedBatchFile(programFolder + "ribbo.bat");
  // Never over the operator's own batch file, hidden or not.
  CreateFileWith(batch, batchFileBytes());

  const std::int64_t sum = GetFileSize(archive) + GetFileSize(batch) + GetFileSize(programFolder + "pkunzip.exe");
  if (sum < freeOnA)
    oneDiskette(host, log, programFolder, archive, batch);
  else
    span(host, log, programFolder, archive, batch);
}

}  // namespace

void CopytoAClick(JobHost& host) {
  JobLog log(host, JobKind::Kit);
  const JobScope scope(host, log, kitArchive(host), "a:\\");
  if (!scope.held()) return;
  try {
    loggingErrors(log, [&] { makeDisk(host, log); });
  } catch (...) {
    // A command ended by an error must never close or shut down later.
    host.jobOptions().afterUnzip = AfterAction::None;
    throw;
  }
}

std::int64_t GetFileSize(const std::string& path) {
  dos::SearchRec rec;
  const std::int64_t size = dos::FindFirst(path, dos::faAnyFile, rec) == 0 ? rec.Size : -1;
  dos::FindClose(rec);
  return size;
}

}  // namespace jobs
