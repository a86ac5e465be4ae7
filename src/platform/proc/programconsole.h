// The console window of a started program, as the process runner sees it.
// The runner needs no window of its own: the window layer plugs its console
// in when the widget application starts, and without one programs run on
// pipes alone.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace win {

class ProgramConsole {
 public:
  virtual void appendOutput(const QString& text) = 0;
  // The program has ended.
  virtual void markFinished() = 0;
  // The running tool's figures; empty takes them away.
  virtual void showProgress(const QString& line) = 0;
  // As the operator's Close.
  virtual void closeConsole() = 0;
  // Gone at once, asking nothing.
  virtual void destroyConsole() = 0;

 protected:
  ~ProgramConsole() = default;
};

// Makes the console of a program just started and shows it as `show` asks
// (SW_HIDE: not on screen). The console tells the runner when it goes
// (detail::consoleClosed).
using ConsoleMaker = std::function<ProgramConsole*(std::uint16_t instance, const QString& programName, std::uint16_t show)>;

// From now on every program started gets a console made so, unless the run
// uses the standard streams.
void PlugConsoles(ConsoleMaker maker);

}  // namespace win
