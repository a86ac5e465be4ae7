/*
 * Forwards what a job asks through jobs::JobHost to the main form, and running a tool to
 * jobs::runAndWait. It holds only a reference to the form, which owns this host as a member.
 */
#include "mainwindow/windowhost.h"

#include "jobs/toolrunner.h"
#include "mainwindow/mainform.h"

namespace mainwindow {

jobs::JobOptions& WindowHost::jobOptions() { return form_.jobOptions(); }
// Leaves the form's second argument at its empty default, so this message gets no tool tip.
void WindowHost::report(const std::string& text) { form_.report(text); }
void WindowHost::reportFailure(const std::string& text, const std::string& whole) { form_.report(text, whole); }
void WindowHost::showProgress(const std::string& text) { form_.showProgress(text); }
void WindowHost::showReportButton() { form_.showReportButton(); }
void WindowHost::setCompletionMark() { form_.setCompletionMark(); }
void WindowHost::closeMainWindow() { form_.close(); }
std::string WindowHost::fileNameText() const { return form_.fileNameText(); }
void WindowHost::setFileNameText(const std::string& text) { form_.setFileNameText(text); }
std::string WindowHost::unzipButtonCaption() const { return form_.unzipButtonCaption(); }
bool WindowHost::messagePanelVisible() const { return form_.messagePanelVisible(); }
// Takes the same path as the panel's close handler, so changes there also affect jobs.
void WindowHost::dismissMessagePanel() { form_.messclosebutClick(); }
void WindowHost::configurationSave() { form_.configurationSave(); }

// outcome may be null, its default, and is handed on unchecked.
std::uint16_t WindowHost::WinExecAndWait(const std::string& cmdLine, std::uint16_t show,
                                         jobs::ToolOutcome* outcome) {
  return jobs::runAndWait(cmdLine, show, outcome);
}

}  // namespace mainwindow
