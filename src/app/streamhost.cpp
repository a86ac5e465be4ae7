/*
 * Reports a job on the standard streams and lets a stop signal end the running tool. The signal
 * handler only writes a byte into a pipe; a socket notifier reads it in the event loop and ends
 * the programs there, outside the handler. The number of reports and the completion mark together
 * decide the outcome.
 */
#include "app/streamhost.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <memory>

#include "jobs/toolrunner.h"
#include "jobs/unzipjob.h"
#include "platform/proc/progresschannel.h"
#include "platform/win/win.h"

namespace app {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
int stopPipe[2] = {-1, -1};

// If the pipe is full the byte is dropped, which loses nothing: the bytes already in it wake the
// notifier.
void onStopSignal(int) {
  const char c = 1;
  [[maybe_unused]] auto n = ::write(stopPipe[1], &c, 1);
}

// Ends because the pipe is non-blocking: read() fails once it is empty, where a blocking one would
// wait.
void drainStopPipe() {
  char buf[16];
  while (::read(stopPipe[0], buf, sizeof buf) > 0) {
  }
}

// For its lifetime a stop signal ends the running tool instead of Tavro, so
// that the job sees the tool's end and keeps its lock until then.
class ToolStopSignals {
 public:
  ToolStopSignals() {
    // Without a pipe installed_ stays false, and the signals keep their earlier actions.
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    drainStopPipe();  // a signal that came after the last tool had ended
    notifier_ = std::make_unique<QSocketNotifier>(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] {
      drainStopPipe();
      win::EndRunningPrograms();
    });
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &sa, &previous_[i]);
    installed_ = true;
  }
  ~ToolStopSignals() {
    if (!installed_) return;
    // Runs before notifier_ is destroyed, so the handlers are gone while the pipe is still
    // watched.
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
  }
  ToolStopSignals(const ToolStopSignals&) = delete;
  ToolStopSignals& operator=(const ToolStopSignals&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction previous_[std::size(kStopSignals)] {};
  bool installed_ = false;
};

void writeLine(std::FILE* stream, const std::string& text) {
  // A running tool's figures on our terminal never share a line with a report.
  if (stream == stderr || ::isatty(::fileno(stream))) win::terminal::clear();
  std::fputs((oneLine(text) + "\n").c_str(), stream);
  std::fflush(stream);
}

}  // namespace

// Bytes from 0x80 up stay, so UTF-8 names survive; without the cast a signed char 0xC3 would be
// -61 and become '?'.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

void reportLine(const std::string& text) { writeLine(stderr, text); }

void StreamHost::report(const std::string& text) {
  reportLine(text);
  ++reports_;
}

void StreamHost::reportFailure(const std::string&, const std::string& whole) { report(whole); }

jobs::Outcome StreamHost::outcome() const {
  if (!completed_) return jobs::Outcome::Stopped;
  return reports_ == 0 ? jobs::Outcome::Done : jobs::Outcome::Incomplete;
}

void StreamHost::showProgress(const std::string& text) { writeLine(stdout, text); }

std::string StreamHost::unzipButtonCaption() const { return jobs::kUnzipCaption; }

std::uint16_t StreamHost::WinExecAndWait(const std::string& cmdLine, std::uint16_t show,
                                         jobs::ToolOutcome* outcome) {
  // Lives until runAndWait() has returned, then puts the earlier signal actions back.
  ToolStopSignals stops;
  return jobs::runAndWait(cmdLine, show, outcome);
}

}  // namespace app
