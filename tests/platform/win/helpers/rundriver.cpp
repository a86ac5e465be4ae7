// Runs the tool runner on one command line in a process of its own, as Tavro
// would, and reports what it saw and what the wait cost.
//   rundriver [--terminate-after MS] [--show N] [--show-consoles] COMMAND LINE...
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jobs/toolrunner.h"
#include "mainwindow/windowhost.h"
#include "platform/vcl/application.h"
#include "platform/win/console.h"
#include "platform/win/testing.h"

namespace {
// CPU time this process has used so far, user and system together, in milliseconds. RUSAGE_SELF
// leaves out child processes, so a tool's own work is not counted. 1 s and 250000 us give 1250.
double cpuMs() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}
}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  win::UseConsoleWindows();
  int terminateAfter = -1;
  std::uint16_t show = 1;
  bool consoles = false;
  int i = 1;
  for (; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--terminate-after") && i + 1 < argc) {
      terminateAfter = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--show") && i + 1 < argc) {
      show = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--show-consoles")) {
      consoles = true;
    } else {
      // The first word that is no option starts the command, so later options go to the tool.
      // "--show" as the last word has no value and lands here too.
      break;
    }
  }
  std::string cmd;
  // The shell has already taken its quotes off, so a word with blanks needs inner quotes to stay
  // one word.
  for (; i < argc; ++i) cmd += (cmd.empty() ? "" : " ") + std::string(argv[i]);
  win::testing::setConsolesShown(consoles);
  if (terminateAfter >= 0)
    QTimer::singleShot(terminateAfter, [] { vcl::Application::instance().Terminate(); });

  QElapsedTimer wall;
  wall.start();
  const double cpu0 = cpuMs();
  jobs::ToolOutcome outcome;
  const auto result = jobs::runAndWait(cmd, show, &outcome, mainwindow::closeFinishedTool);
  // A difference of two readings, which keeps the start-up cost out of the figure.
  const double cpu = cpuMs() - cpu0;
  const double ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
  std::printf("result=%u ranToEnd=%d exitStatus=%d lastLine=%s\n", result, outcome.ranToEnd ? 1 : 0,
              outcome.exitStatus, outcome.lastLine.c_str());
  // 5 ms of CPU in a 200 ms wait print as 2.500%; a zero wall time would divide by zero.
  std::printf("cpu_ms=%.1f wall_ms=%.1f share=%.3f%%\n", cpu, ms, ms > 0 ? 100.0 * cpu / ms : 0.0);
  std::fflush(stdout);
  return 0;
}
