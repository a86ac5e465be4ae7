// A main window stand-in for the job tests: records what the jobs ask of it
// and lets a test decide what the tool run does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jobs/host.h"

namespace jobs_test {

struct FakeHost : jobs::JobHost {
  std::vector<std::string> reports;
  std::vector<std::string> progress;
  std::vector<std::string> commands;
  std::vector<std::string> boxes;  // the message boxes' texts
  std::vector<jobs::JobRecord> records;  // instead of the journal
  int marks = 0;
  int closes = 0;
  int saves = 0;
  int dismissals = 0;
  bool panelVisible = false;
  std::string fileName;
  std::string caption = "Unzip";
  // Decides the run; the default is a tool that ran to its end with status 0.
  std::function<std::uint16_t(const std::string&, jobs::ToolOutcome&)> onRun;
  std::function<void()> onSave;
  jobs::JobOptions opts;

  jobs::JobOptions& jobOptions() override { return opts; }

  void report(const std::string& text) override {
    reports.push_back(text);
    panelVisible = true;
  }
  void showProgress(const std::string& text) override { progress.push_back(text); }
  void jobEnded(const jobs::JobRecord& record) override { records.push_back(record); }
  void showReportButton() override {}
  void setCompletionMark() override { ++marks; }
  void closeMainWindow() override { ++closes; }
  std::string fileNameText() const override { return fileName; }
  void setFileNameText(const std::string& text) override { fileName = text; }
  std::string unzipButtonCaption() const override { return caption; }
  bool messagePanelVisible() const override { return panelVisible; }
  void messageBox(const std::string& text) override { boxes.push_back(text); }
  void dismissMessagePanel() override {
    ++dismissals;
    panelVisible = false;
  }
  void configurationSave() override {
    ++saves;
    if (onSave) onSave();
  }
  std::uint16_t WinExecAndWait(const std::string& cmdLine, std::uint16_t show,
                               jobs::ToolOutcome* outcome) override {
    commands.push_back(cmdLine);
    jobs::ToolOutcome local;
    jobs::ToolOutcome& out = outcome ? *outcome : local;
    if (onRun) return onRun(cmdLine, out);
    out.result = 32;
    out.ranToEnd = true;
    out.exitStatus = 0;
    return 32;
  }
};

}  // namespace jobs_test
