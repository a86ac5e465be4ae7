// Tavro: refreshes a working folder from zip archives.
#include <QApplication>

#include <memory>

#include "mainwindow/mainform.h"
#include "platform/vcl/application.h"

int main(int argc, char** argv) {
  vcl::initPlatform();
  QApplication qapp(argc, argv);
  vcl::initLook();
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
