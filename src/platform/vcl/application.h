// The application object over Qt: title, message loop, ProcessMessages, the
// terminate flag, the default error report and the guard every handler runs in.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "platform/proc/eventloop.h"

class QWidget;

namespace vcl {

class Application {
 public:
  static Application& instance();

  void setTitle(const std::string& title);
  const std::string& title() const { return title_; }

  // The event loop is platform/proc's (eventloop.h); these forward to it.
  void ProcessMessages() { win::ProcessMessages(); }
  void WaitMessage() { win::WaitMessage(); }
  void WaitMessageFor(int ms) { win::WaitMessageFor(ms); }
  bool Terminated() const { return win::Terminated(); }
  void Terminate() { win::Terminate(); }
  // Leaves every modal loop that runs: each box open is answered as its Esc
  // would answer it, each menu or drop-down closes. Once Terminated no box
  // opens any more, so the program ends when control is back in Run.
  void EndModalLoops();

  // Runs the main loop until Terminated.
  void Run();

  // The default error report: a modal box with a stop icon, the title as
  // caption and the text followed by a period. Once Terminated the text
  // goes to standard error instead.
  void ShowException(const std::exception& e);
  void ShowErrorText(const std::string& text);

  // A run without a window, and tests, replace the modal box; the hook gets
  // the caption and the text.
  using ErrorHook = std::function<void(const std::string& caption, const std::string& text)>;
  void setErrorHook(ErrorHook hook) { errorHook_ = std::move(hook); }

  // Tests start each case fresh.
  void resetForTesting() { win::resetTerminatedForTesting(); }

 private:
  std::string title_;
  ErrorHook errorHook_;
};

// Before QApplication exists: picks the windowing platform (xcb under a
// Wayland session, where window positions would not hold).
void initPlatform();
// SIGTERM, SIGINT and SIGHUP close the main window as its system menu would,
// also while a modal box is open over it, and so end the program.
void closeMainWindowOnSignals(QWidget* mainWindow);

// What the default error report shows for an error that tells nothing.
inline constexpr const char* kUnknownError = win::kUnknownError;

// Calls f; an exception never leaves: it is shown by the default error report.
template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Application::instance().ShowException(e);
  } catch (...) {
    Application::instance().ShowErrorText(kUnknownError);
  }
}

}  // namespace vcl
