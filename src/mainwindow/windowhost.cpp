/*
 * Carries the requests of jobs and the destination browser to the main window. Nearly every method
 * forwards to form_ and keeps no state, so the form must outlive the host; being a member of that
 * form ensures it. Message boxes and tool runs go to the platform layer and the tool runner
 * instead.
 */
#include "mainwindow/windowhost.h"

#include "jobs/toolrunner.h"
#include "mainwindow/mainform.h"
#include "platform/vcl/application.h"
#include "platform/win/win.h"

namespace mainwindow {

// Both windows are looked up before either is told to close, and one that is not found is skipped.
void closeFinishedTool() {
  win::HWND finished = win::FindWindow(nullptr, jobs::kFinishedTitle);
  win::HWND inactive = win::FindWindow(nullptr, jobs::kInactiveTitle);
  if (finished) win::PostMessage(finished, win::WM_CLOSE, 0, 0);
  if (inactive) win::PostMessage(inactive, win::WM_CLOSE, 0, 0);
}

jobs::JobOptions& WindowHost::jobOptions() { return form_.jobOptions(); }
void WindowHost::report(const std::string& text) { form_.report(text); }
void WindowHost::reportFailure(const std::string& text, const std::string& whole) { form_.report(text, whole); }
void WindowHost::showProgress(const std::string& text) { form_.showProgress(text); }
void WindowHost::showReportButton() { form_.showReportButton(); }
void WindowHost::setCompletionMark() { form_.setCompletionMark(); }
// Goes through the form's closeEvent, so it also ends the program.
void WindowHost::closeMainWindow() { form_.close(); }
std::string WindowHost::fileNameText() const { return form_.fileNameText(); }
void WindowHost::setFileNameText(const std::string& text) { form_.setFileNameText(text); }
std::string WindowHost::unzipButtonCaption() const { return form_.unzipButtonCaption(); }
bool WindowHost::messagePanelVisible() const { return form_.messagePanelVisible(); }
void WindowHost::messageBox(const std::string& text) {
  win::MessageBox(nullptr, text, vcl::Application::instance().title(), win::MB_OK);
}
// Same path as the panel's own button, so the focus moves on too.
void WindowHost::dismissMessagePanel() { form_.messclosebutClick(); }
void WindowHost::configurationSave() { form_.configurationSave(); }

std::uint16_t WindowHost::WinExecAndWait(const std::string& cmdLine, std::uint16_t show,
                                         jobs::ToolOutcome* outcome) {
  return jobs::runAndWait(cmdLine, show, outcome, closeFinishedTool);
}

}  // namespace mainwindow
