// How the jobs and the destination browser act on the main window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "jobs/jobrecord.h"

namespace jobs {

// What a tool run left behind, for the caller's check of the outcome.
struct ToolOutcome {
  std::uint16_t result = 0;  // below 32: the start failed with that code
  bool ranToEnd = false;     // false when the wait ended because Tavro is closing
  int exitStatus = -1;
  int termSignal = 0;        // the signal that stopped it; 0 when it exited
  std::string lastLine;
  std::string ownLines;      // its own reports, a line each (win::InstanceOutcome)
  std::string lastPlainLine;  // the last line that is not one of its own reports
};

// What a job or a Save does once it has ended well.
enum class AfterAction { None, Close, ExitWindows };

// The job options. The entry handlers and the Alt key set them; a job reads
// each at the step that uses it and clears it there, so a handler run
// during a job's wait changes what that job does next.
struct JobOptions {
  bool unzipToA = false;    // unzip to a:\ instead of dests
  bool skipDelete = false;  // no Delete First removal into an existing dests
  bool dryRun = false;      // say what the job would change, change nothing
  AfterAction afterUnzip = AfterAction::None;
};

// What a job changed, or in a dry run would change: files written and kept
// by PKUNZIP, names removed by Delete First (a folder with all it held
// counts once). A dry run also gives the first few DOS paths of each.
struct JobCounts {
  std::size_t written = 0, kept = 0, removed = 0;
  std::vector<std::string> firstWritten, firstKept, firstRemoved;
};

class JobHost : public catalogue::Reporter {
 public:
  // The options of this window or run; they outlive every job.
  virtual JobOptions& jobOptions() = 0;
  // report(text) and reportFailure(text, whole) come from catalogue::Reporter.
  // A job's end: its record goes to the journal.
  virtual void jobEnded(const JobRecord& record) { leaveRecord(record); }
  virtual void showProgress(const std::string& text) = 0;
  virtual void showReportButton() = 0;  // messclosebut visible again
  virtual void setCompletionMark() = 0;
  virtual void closeMainWindow() = 0;
  virtual std::string fileNameText() const = 0;
  virtual void setFileNameText(const std::string& text) = 0;
  virtual std::string unzipButtonCaption() const = 0;
  virtual bool messagePanelVisible() const = 0;
  // An OK box with Tavro's title; without a window nobody could answer one.
  virtual void messageBox(const std::string& text) = 0;
  virtual void dismissMessagePanel() = 0;  // messclosebutClick
  // The configuration Save, run by getbuttonClick while the button reads "Save".
  virtual void configurationSave() = 0;
  // Runs a DOS command line and waits (the tool runner); 32 once started
  // and waited for, or the start's error code below 32.
  virtual std::uint16_t WinExecAndWait(const std::string& cmdLine, std::uint16_t show,
                                       ToolOutcome* outcome = nullptr) = 0;
  // Told once, at the job's end, whatever the end.
  virtual void jobCounts(const JobCounts&) {}
};

}  // namespace jobs
