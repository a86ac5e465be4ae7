#include "app/windowless.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/streamhost.h"
#include "catalogue/catalogue.h"
#include "jobs/jobrecord.h"
#include "jobs/outcome.h"
#include "jobs/unzipjob.h"
#include "platform/dos/handed.h"
#include "platform/dos/sharing.h"
#include "platform/vcl/application.h"
#include "platform/vcl/controls.h"
#include "platform/win/win.h"
#include "settings/settings.h"

namespace app {

namespace {

using jobs::Outcome;

// How long --unzip --shutdown waits for the Shutdown command to end.
constexpr int kShutdownLimitSeconds = 60;
constexpr const char* kShutdownCommand = "The Shutdown command ";

// The archive list as the window's list box holds it: in its order, with no
// columns and no selection.
class PrintedList : public catalogue::ArchiveListView {
 public:
  void clear() override { names_.clear(); }
  void add(const std::string& name) override {
    const QString text = QString::fromStdString(name);
    auto at = std::upper_bound(names_.begin(), names_.end(), text, vcl::ListBox::sortsBefore);
    names_.insert(at, text);
  }
  void setColumns(int) override {}
  std::string selectedText() const override { return {}; }

  void print() const {
    for (const QString& name : names_) std::fputs((oneLine(name.toStdString()) + "\n").c_str(), stdout);
  }

 private:
  std::vector<QString> names_;
};

// Counts what was reported, so that a list the window would show with a
// message ends with status 1.
class CountingReporter : public catalogue::Reporter {
 public:
  void report(const std::string& text) override {
    reportLine(text);
    ++count;
  }
  void reportFailure(const std::string&, const std::string& whole) override { report(whole); }
  int count = 0;
};

Outcome list() {
  CountingReporter reporter;
  PrintedList archives;
  catalogue::freshdir(archives, reporter);
  archives.print();
  return reporter.count == 0 ? Outcome::Done : Outcome::Stopped;
}

// Empty when the command ended with status 0 within the limit; else why not.
std::string shutdownFailure() {
  const win::ShutdownOutcome end = win::ExitWindowsAndWait(kShutdownLimitSeconds * 1000);
  const std::string command = kShutdownCommand;
  if (!end.startError.empty()) return command + "could not be started: " + end.startError;
  if (!end.ended) return command + "had not ended after " + std::to_string(kShutdownLimitSeconds) + " seconds";
  if (end.termSignal != 0) return command + "was stopped by signal " + std::to_string(end.termSignal);
  if (end.exitStatus == 0) return {};
  const std::string why = end.lastLine.empty() ? "it ended with status " + std::to_string(end.exitStatus)
                                                : end.lastLine;
  return command + "failed: " + why;
}

// The first paths of one kind, after their count.
void printFirst(const char* what, std::size_t count, const std::vector<std::string>& first) {
  std::string line = std::string(what) + " " + std::to_string(count);
  for (std::size_t i = 0; i < first.size(); ++i) line += (i ? ", " : ": ") + first[i];
  if (count > first.size() && !first.empty()) line += ", ...";
  std::fputs((oneLine(line) + "\n").c_str(), stdout);
}

// The one line a script reads to learn whether anything changed.
void printSummary(const jobs::JobCounts& c, bool dryRun) {
  const char* head = dryRun ? "Dry run, nothing changed: " : "Summary: ";
  std::printf("%s%zu %s, %zu %s, %zu %s\n", head, c.written, dryRun ? "to write" : "written", c.kept,
              dryRun ? "to keep" : "kept", c.removed, dryRun ? "to remove" : "removed");
}

Outcome unzip(const CommandLine& cl, std::optional<jobs::JobRecord>& record) {
  win::UseStandardStreams();
  if (cl.quiet()) win::SetProgramVariable(dos::kQuietVariable, "1");
  // As the window starts: the remembered archive stands in the file name field.
  const std::string name = cl.name() ? *cl.name()
                                     : settings::SettingsFile().ReadValue(settings::kMainSection, "thefile");
  StreamHost host(name, record);
  host.jobOptions().skipDelete = cl.keep();
  host.jobOptions().dryRun = cl.dryRun();
  // The shutdown is this run's own, after the job: it waits for the command
  // and tells how it ended, which the window's after-action does not.
  host.jobOptions().afterUnzip = jobs::AfterAction::None;
  // Told whatever the end, after the tool's own output and before a shutdown.
  struct Summary {
    ~Summary() { print(); }
    void print() {
      if (std::exchange(told, true)) return;
      const jobs::JobCounts& c = host.counts();
      if (dry) {
        printFirst("Would remove", c.removed, c.firstRemoved);
        printFirst("Would write", c.written, c.firstWritten);
        printFirst("Would keep", c.kept, c.firstKept);
      }
      printSummary(c, dry);
    }
    const StreamHost& host;
    bool dry;
    bool told = false;
  } summary{host, cl.dryRun()};
  jobs::getbuttonClick(host);
  summary.print();
  if (!host.completed() || !cl.shutdown()) return host.outcome();
  if (const std::string failure = shutdownFailure(); !failure.empty()) {
    reportLine(failure);
    return Outcome::Incomplete;
  }
  return host.outcome();
}

// The errno a write to standard output got before keepStandardStreams()
// opened it on /dev/null; 0 when it was open.
int standardOutputClosed = 0;

// What went to standard output and could not be written, as one line;
// empty when all of it was.
std::string lostOutput() {
  int err = standardOutputClosed;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) err = errno != 0 ? errno : EIO;
  if (err == 0) err = win::StandardOutputError();
  if (err == 0) return {};
  return std::string("The output could not be written: ") + std::strerror(err);
}

Outcome run(const CommandLine& cl, std::optional<jobs::JobRecord>& record) {
  auto& app = vcl::Application::instance();
  switch (cl.run()) {
    case Run::Help:
      std::fputs(cl.helpText().c_str(), stdout);
      return Outcome::Done;
    case Run::Version:
      std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                  qPrintable(QCoreApplication::applicationVersion()));
      return Outcome::Done;
    case Run::Bad:
      reportLine("tavro: " + cl.error() + " See tavro --help.");
      return Outcome::BadCommandLine;
    case Run::List:
    case Run::Unzip:
      try {
        return cl.run() == Run::List ? list() : unzip(cl, record);
      } catch (const std::exception& e) {
        // The window's box shows what(); a line may say more.
        app.ShowErrorText(dos::wholeText(e));
      } catch (...) {
        app.ShowErrorText(vcl::kUnknownError);
      }
      return Outcome::Stopped;
    case Run::Window:
      break;
  }
  return Outcome::BadCommandLine;
}

}  // namespace

void keepStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    if (fd == STDOUT_FILENO) standardOutputClosed = EBADF;
    const int nul = ::open("/dev/null", O_RDWR);
    if (nul >= 0 && nul != fd) {
      ::dup2(nul, fd);
      ::close(nul);
    }
  }
}

int runWithoutWindow(const CommandLine& cl) {
  // Output to a reader that went away must not end the job half done.
  std::signal(SIGPIPE, SIG_IGN);
  auto& app = vcl::Application::instance();
  app.setTitle("Tavro");
  // The default error report, as one line on standard error.
  app.setErrorHook([](const std::string&, const std::string& text) { reportLine(text); });

  std::optional<jobs::JobRecord> record;
  Outcome outcome = run(cl, record);
  if (const std::string lost = lostOutput(); !lost.empty()) {
    reportLine(lost);
    outcome = jobs::graver(outcome, Outcome::Stopped);
  }
  // The job's record, with the status the run ends with.
  if (record) {
    record->status = jobs::exitStatus(outcome);
    jobs::leaveRecord(*record);
  }
  return jobs::exitStatus(outcome);
}

}  // namespace app
