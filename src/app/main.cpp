// Tavro: refreshes a working folder from zip archives.
#include <QApplication>
#include <QCoreApplication>

#include <memory>

#include "app/commandline.h"
#include "app/streamhost.h"
#include "app/windowless.h"
#include "jobs/outcome.h"
#include "mainwindow/mainform.h"
#include "platform/dos/dos.h"
#include "platform/dos/sharing.h"
#include "platform/vcl/application.h"
#include "platform/vcl/look.h"
#include "platform/win/console.h"

namespace {

int runWindow(int argc, char** argv) {
  vcl::initPlatform();
  QApplication qapp(argc, argv);
  vcl::initLook();
  win::UseConsoleWindows();
  auto& app = vcl::Application::instance();
  app.setTitle("Tavro");

  auto mainform = std::make_unique<mainwindow::Tmainform>();
  vcl::closeMainWindowOnSignals(mainform.get());
  mainform->show();
  app.Run();
  // Only now, with no handler left on it, does the window go.
  mainform.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  app::keepStandardStreams();
  // Whoever could replace this program would run as every user who starts it.
  if (const auto trusted = dos::trustedProgram(dos::executablePath()); !trusted) {
    app::reportLine(trusted.error().text);
    return jobs::exitStatus(jobs::Outcome::Stopped);
  }
  const app::CommandLine commandLine(app::argumentsOf(argc, argv));
  if (commandLine.run() == app::Run::Window) return runWindow(argc, argv);

  QCoreApplication core(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tavro"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TAVRO_VERSION));
  return app::runWithoutWindow(commandLine);
}
