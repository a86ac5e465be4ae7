#include "app/windowless.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/streamhost.h"
#include "catalogue/catalogue.h"
#include "jobs/unzipjob.h"
#include "platform/vcl/application.h"
#include "platform/vcl/controls.h"
#include "platform/win/win.h"
#include "settings/settings.h"

namespace app {

namespace {

constexpr int kDone = 0;
constexpr int kStopped = 1;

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
    std::fflush(stdout);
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
  int count = 0;
};

int list() {
  CountingReporter reporter;
  PrintedList archives;
  catalogue::freshdir(archives, reporter);
  archives.print();
  return reporter.count == 0 ? kDone : kStopped;
}

int unzip(const CommandLine& cl) {
  win::UseStandardStreams();
  // As the window starts: the remembered archive stands in the file name field.
  const std::string name = cl.name() ? *cl.name()
                                     : settings::SettingsFile().ReadValue(settings::kMainSection, "thefile");
  StreamHost host(name);
  host.jobOptions().skipDelete = cl.keep();
  host.jobOptions().afterUnzip = cl.shutdown() ? jobs::AfterAction::ExitWindows : jobs::AfterAction::None;
  jobs::getbuttonClick(host);
  return host.completed() ? kDone : kStopped;
}

}  // namespace

void keepStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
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

  switch (cl.run()) {
    case Run::Help:
      std::fputs(cl.helpText().c_str(), stdout);
      return kDone;
    case Run::Version:
      std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                  qPrintable(QCoreApplication::applicationVersion()));
      return kDone;
    case Run::Bad:
      reportLine("tavro: " + cl.error() + " See tavro --help.");
      return kBadCommandLine;
    case Run::List:
    case Run::Unzip:
      try {
        return cl.run() == Run::List ? list() : unzip(cl);
      } catch (const std::exception& e) {
        app.ShowException(e);
      } catch (...) {
        app.ShowErrorText("Unknown error");
      }
      return kStopped;
    case Run::Window:
      break;
  }
  return kBadCommandLine;
}

}  // namespace app
