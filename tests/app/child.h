// A real program run as a child process with its standard streams in the
// test's hands: what it writes, what it is told, and how it ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace app_test {

struct Ended {
  int status = -1;  // exit status, or 128 + the signal that stopped it
  std::string out, err;
};

class Child {
 public:
  // Full: standard output is /dev/full, where every write fails.
  enum class Output { Pipe, Closed, NoReader, Full };

  // The child runs without a display: DISPLAY and WAYLAND_DISPLAY unset and
  // QT_QPA_PLATFORM=xcb, so that any GUI it loaded would end it at once.
  // `unset` names further variables it does not get.
  explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& unset = {},
                 Output output = Output::Pipe);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Reads until standard output holds `text` after what was waited for
  // before; false when the child closed its output first, or after a minute.
  bool waitFor(const std::string& text);
  // Standard output so far, and where the last waitFor stopped in it.
  const std::string& output() const { return ended_.out; }
  std::size_t seen() const { return seen_; }
  void send(const std::string& input);
  // Closes its input, reads everything and reaps it.
  Ended finish();

 private:
  bool pump(int timeoutMs);  // false once both outputs are closed
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::size_t seen_ = 0;
  Ended ended_;
};

// Runs a program to its end with no input.
Ended runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& unset = {},
               Child::Output output = Child::Output::Pipe);

}  // namespace app_test
