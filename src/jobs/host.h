// How the jobs and the destination browser act on the main window.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue/catalogue.h"

namespace jobs {

// What a tool run left behind, for the caller's check of the outcome.
struct ToolOutcome {
  std::uint16_t result = 0;  // below 32: the start failed with that code
  bool ranToEnd = false;     // false when the wait ended because Tavro is closing
  int exitStatus = -1;
  int termSignal = 0;        // the signal that stopped it; 0 when it exited
  std::string lastLine;
};

class JobHost : public catalogue::Reporter {
 public:
  // report(text) comes from catalogue::Reporter.
  virtual void showProgress(const std::string& text) = 0;
  virtual void showReportButton() = 0;  // messclosebut visible again
  virtual void setCompletionMark() = 0;
  virtual void closeMainWindow() = 0;
  virtual std::string fileNameText() const = 0;
  virtual void setFileNameText(const std::string& text) = 0;
  virtual std::string unzipButtonCaption() const = 0;
  virtual bool messagePanelVisible() const = 0;
  virtual void dismissMessagePanel() = 0;  // messclosebutClick
  // The configuration Save, run by getbuttonClick while the button reads "Save".
  virtual void configurationSave() = 0;
  // Runs a DOS command line and waits (the tool runner); 32 once started
  // and waited for, or the start's error code below 32.
  virtual std::uint16_t WinExecAndWait(const std::string& cmdLine, std::uint16_t show,
                                       ToolOutcome* outcome = nullptr) = 0;
};

}  // namespace jobs
