// The jobs' host for a run without a window: every report is one line on
// standard error, and the tool runs on the standard streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "jobs/host.h"
#include "jobs/outcome.h"

namespace app {

class StreamHost : public jobs::JobHost {
 public:
  // The job's record goes to record, not to the journal: the run, which
  // outlives this host, knows its status only once it has ended.
  StreamHost(std::string fileName, std::optional<jobs::JobRecord>& record)
      : fileName_(std::move(fileName)), record_(record) {}

  jobs::JobOptions& jobOptions() override { return options_; }

  void report(const std::string& text) override;
  // The whole reason, still as one line: a report line is all a caller reads.
  void reportFailure(const std::string& text, const std::string& whole) override;
  void jobEnded(const jobs::JobRecord& record) override { record_ = record; }
  void showProgress(const std::string& text) override;
  void showReportButton() override {}
  // The job's end without a stop.
  void setCompletionMark() override { completed_ = true; }
  // The run ends with the job anyway.
  void closeMainWindow() override {}
  std::string fileNameText() const override { return fileName_; }
  void setFileNameText(const std::string& text) override { fileName_ = text; }
  std::string unzipButtonCaption() const override;
  bool messagePanelVisible() const override { return false; }
  // Nobody could answer a box: the job's record says what happened.
  void messageBox(const std::string&) override {}
  void dismissMessagePanel() override {}
  // Never asked for: the button always reads "Unzip" here.
  void configurationSave() override {}
  // While the tool runs, SIGINT, SIGTERM and SIGHUP end the tool, and the job
  // then reports it stopped; the lock is held until the tool is really over.
  std::uint16_t WinExecAndWait(const std::string& cmdLine, std::uint16_t show,
                               jobs::ToolOutcome* outcome = nullptr) override;

  void jobCounts(const jobs::JobCounts& counts) override { counts_ = counts; }

  bool completed() const { return completed_; }
  // What the job changed, or would change; nothing when it never got so far.
  const jobs::JobCounts& counts() const { return counts_; }
  // Stopped without the completion mark; Incomplete when the job reached
  // its end after a report: the only reports a job goes on after are the
  // Delete First's (refused, or not wholly removed).
  jobs::Outcome outcome() const;

 private:
  std::string fileName_;
  jobs::JobOptions options_;
  bool completed_ = false;
  int reports_ = 0;
  jobs::JobCounts counts_;
  std::optional<jobs::JobRecord>& record_;
};

// A text as one line of a stream: control characters (a line break in a
// folder's name) become '?'.
std::string oneLine(std::string text);
// One line on standard error: how a run without a window reports.
void reportLine(const std::string& text);

}  // namespace app
