// The console window of a started DOS program: its output, the operator's
// keys to its input, and the question before ending a program that runs.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "platform/proc/programconsole.h"

namespace win {

// The 80 x 25 text view. Keys go to the program a line at a time (Enter
// sends it with "\n"); Ctrl+C interrupts the program.
class ConsoleView : public QPlainTextEdit {
 public:
  ConsoleView(std::uint16_t instance, QWidget* parent);
  void appendOutput(const QString& text);

  // Lines kept; older ones are dropped so a flood cannot grow the view.
  static constexpr int kMaxLines = 2000;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void appendAtEnd(const QString& text);
  std::uint16_t instance_;
  QString pending_;  // typed, not yet sent
};

class ConsoleWindow : public QWidget, public ProgramConsole {
  Q_OBJECT
 public:
  ConsoleWindow(std::uint16_t instance, const QString& programName);
  ~ConsoleWindow() override;

  void appendOutput(const QString& text) override { view_->appendOutput(text); }
  // The program has ended: the title becomes "Finished - " + name.
  void markFinished() override;
  bool finished() const { return finished_; }
  ConsoleView* view() const { return view_; }
  // The running tool's figures on the status line under the view; empty
  // takes the line away. They are never part of the output.
  void showProgress(const QString& line) override;
  void closeConsole() override { close(); }
  void destroyConsole() override;
  QString progressLine() const { return status_->isHidden() ? QString() : status_->text(); }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  std::uint16_t instance_;
  QString name_;
  ConsoleView* view_;
  QLabel* status_;
  bool finished_ = false;
  bool asking_ = false;
  bool reported_ = false;
};

// For the widget application, at its start: every program started from now
// on gets a console window of its own (unless the run uses the standard
// streams), and a top-level window's new title wakes the waits.
void UseConsoleWindows();

}  // namespace win
