// The jobs' host for the main window: what a job or the destination browser
// asks of the window, done on the window's own message panel and controls.
#pragma once

#include <cstdint>
#include <string>

#include "jobs/host.h"

namespace mainwindow {

class Tmainform;

// Closes the tool's finished console (and a window that only looks like it),
// as the tool runner's wait needs before each pass.
void closeFinishedTool();

class WindowHost : public jobs::JobHost {
 public:
  explicit WindowHost(Tmainform& form) : form_(form) {}

  jobs::JobOptions& jobOptions() override;
  void report(const std::string& text) override;
  void reportFailure(const std::string& text, const std::string& whole) override;
  void showProgress(const std::string& text) override;
  void showReportButton() override;
  void setCompletionMark() override;
  void closeMainWindow() override;
  std::string fileNameText() const override;
  void setFileNameText(const std::string& text) override;
  std::string unzipButtonCaption() const override;
  bool messagePanelVisible() const override;
  void messageBox(const std::string& text) override;
  void dismissMessagePanel() override;
  void configurationSave() override;
  // The tool runner; the window stays live while it waits.
  std::uint16_t WinExecAndWait(const std::string& cmdLine, std::uint16_t show,
                               jobs::ToolOutcome* outcome = nullptr) override;

 private:
  Tmainform& form_;
};

}  // namespace mainwindow
