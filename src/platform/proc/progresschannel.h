// A started tool's progress channel: a socket the tool finds in its
// environment (dos::kProgressFdVariable), one line per update and an empty
// line when the figures go. What comes here is never the tool's output.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <string>

namespace win {

class ProgressChannel {
 public:
  // Each update: the latest line, or empty when it goes.
  using Shown = std::function<void(const std::string& line)>;

  // Null when no socket could be made.
  static std::unique_ptr<ProgressChannel> open();
  ~ProgressChannel();
  ProgressChannel(const ProgressChannel&) = delete;
  ProgressChannel& operator=(const ProgressChannel&) = delete;

  // The tool's end, as the child must have it (not close-on-exec there).
  int childFd() const { return child_; }
  // After the spawn: our copy of the tool's end goes, reading starts.
  void started(Shown shown);
  // Reads what is there; at the end of the channel the line goes.
  void read();
  void close();

 private:
  ProgressChannel(int ours, int child) : fd_(ours), child_(child) {}
  void update(const std::string& line);

  int fd_ = -1;
  int child_ = -1;
  std::string partial_;
  std::string shownLine_;
  Shown shown_;
  QSocketNotifier* note_ = nullptr;
};

// The line of the running tool on our own standard error, when that is a
// terminal: redrawn in place, and taken away before anything else is
// written there or to a standard output on the same terminal.
namespace terminal {
bool wanted();
void show(const std::string& line);
// Takes the line away; true when one was on show.
bool clear();
// Puts the line last shown back after output (only if clear() took it).
void restore();
}  // namespace terminal

}  // namespace win
