#include "platform/vcl/application.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vcl {

Application& Application::instance() {
  static Application app;
  return app;
}

// Kept here and not as Qt's display name: under X11 Qt appends that to the
// title of every window, and the consoles must be titled exactly
// "pkunzip.exe" or "Finished - pkunzip.exe".
void Application::setTitle(const std::string& title) { title_ = title; }

void Application::Run() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
    app->setQuitOnLastWindowClosed(false);
  while (!Terminated()) {
    WaitMessage();
    // No handler is running here: what was released outside any handler goes now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Application::ShowException(const std::exception& e) { ShowErrorText(e.what()); }

void Application::ShowErrorText(const std::string& text) {
  std::string msg = text;
  if (msg.empty() || msg.back() != '.') msg += '.';
  if (errorHook_) {
    errorHook_(title_, msg);
    return;
  }
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (Terminated()) {
    // A box now would keep alive a program that was told to end.
    std::fprintf(stderr, "%s: %s\n", title_.c_str(), msg.c_str());
    return;
  }
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(title_), QString::fromStdString(msg),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

namespace {

int termPipe[2] = {-1, -1};

void onTermSignal(int) {
  char c = 1;
  [[maybe_unused]] auto n = ::write(termPipe[1], &c, 1);
}

}  // namespace

void initPlatform() {
  // Window positions must hold, which Wayland does not allow: use XWayland.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (wayland && *wayland && (!qpa || !*qpa)) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

void closeMainWindowOnSignals(QWidget* mainWindow) {
  if (termPipe[0] < 0) {
    if (::pipe2(termPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = onTermSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
  }
  auto* notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, mainWindow);
  QObject::connect(notifier, &QSocketNotifier::activated, mainWindow, [mainWindow] {
    char buf[16];
    while (::read(termPipe[0], buf, sizeof buf) > 0) {
    }
    // The same road as the system menu's Close; a box open over the
    // window would hold the program until someone answered it.
    mainWindow->close();
    auto& app = Application::instance();
    app.Terminate();
    app.EndModalLoops();
  });
}

}  // namespace vcl

namespace vcl {

void Application::EndModalLoops() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  // A menu's loop runs inside the loop of the box or window that opened it.
  while (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    if (QApplication::activePopupWidget() == popup) break;
  }
  while (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    if (QApplication::activeModalWidget() == modal) modal->hide();
    if (QApplication::activeModalWidget() == modal) break;
  }
}

}  // namespace vcl
