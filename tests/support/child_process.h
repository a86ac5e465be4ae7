// A program run as a child process with its standard streams in the test's
// hands: what it writes, what it is told, and how it ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavro_test {

// The peer tools the tests start (Info-ZIP's zip and unzip, bsdtar, 7-Zip)
// read and write names by the locale: they get a UTF-8 one, whatever the
// caller has (ChildSetup::set).
inline constexpr const char* kPeerLocale = "LC_ALL=C.UTF-8";

struct Ended {
  int status = -1;  // exit status, or 128 + the signal that stopped it
  int signal = 0;   // the signal that stopped it, or 0
  std::string out, err;
};

// Standard output: a pipe to the test, closed, a pipe nobody reads, or a
// device that is always full.
enum class ChildOutput { Pipe, Closed, NoReader, Full };

// A pseudo-terminal of 25 rows by 80 columns for the child: none; for its
// standard output and error, as its controlling terminal (so it can be
// resized under it); or for its standard error only, with no controlling
// terminal (so its going is no hang-up, only lost writes).
enum class ChildTerminal { None, Controlling, ErrorOnly };

struct ChildSetup {
  std::string cwd;                 // empty: the test's own
  std::vector<std::string> unset;  // variables the child does not get
  std::vector<std::string> set;    // NAME=value, over the test's own
  ChildOutput output = ChildOutput::Pipe;
  ChildTerminal terminal = ChildTerminal::None;
  bool oneCore = false;  // as a small lab PC has
  // The terminal stopped (as by XOFF) before the child starts: it waits at
  // its first write to it until release().
  bool held = false;
};

class Child {
 public:
  using Output = ChildOutput;
  using Setup = ChildSetup;
  using Terminal = ChildTerminal;

  // argv[0] is a path, or a name looked up in PATH.
  explicit Child(const std::vector<std::string>& argv, const Setup& setup = {});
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
  // Writes to its input; after a failed write the input is closed.
  void send(const std::string& input);
  void closeInput();
  bool inputOpen() const { return in_ >= 0; }
  // The terminal's side of the test: what is typed, its size, and its going
  // away (what arrived until then stays in output() or the error output).
  void type(const std::string& keys);
  void release();  // lets a held child write on
  void resize(unsigned short rows, unsigned short columns);
  void closeTerminal();
  // Reads what arrives within timeoutMs; false once both outputs are closed.
  bool pump(int timeoutMs);
  // Closes its input, reads everything and reaps it (killed after two minutes).
  Ended finish();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int terminal_ = -1;  // the test's side of the child's terminal (also out_ or err_)
  std::size_t seen_ = 0;
  Ended ended_;
};

// True once the process has ended: gone, or a zombie waiting for its reaper.
bool processGone(pid_t pid);
// A running child of `parent` whose command name is `name`; 0 when none is.
pid_t childNamed(pid_t parent, const std::string& name);

// Runs a peer tool (or a shell that runs one) in `cwd` (empty: the test's
// own) to its end, with no input and the peers' locale.
Ended runPeer(const std::vector<std::string>& argv, const std::string& cwd = {});

// Whether a program of that name is in PATH, as the shell would find it.
bool onPath(const std::string& name);

}  // namespace tavro_test
