/*
 * Runs a program as a child process with a chosen environment, output and terminal, and collects
 * what it writes and how it ended. The constructor forks and keeps the parent's ends of the pipes;
 * where there is a terminal, its master side takes the place of out_ or err_, so two members then
 * hold one descriptor. waitFor() and finish() both read through pump(), which appends to ended_.
 * finish() has to come last: it closes the input, drains the output, reaps the child and clears
 * pid_, which leaves the destructor nothing to do.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern "C" char** environ;

namespace tavro_test {

namespace {

// Text without an equals sign is returned whole, so an entry to unset may be a bare name.
std::string nameOf(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

// The child's environment, made before the fork: after it, in a test with
// threads, only async-signal-safe calls are sound.
std::vector<std::string> environmentFor(const Child::Setup& setup) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string name = nameOf(*e);
    const auto named = [&](const std::string& v) { return nameOf(v) == name; };
    // An inherited variable that is also in setup.set is dropped here, or the child would get the
    // name twice.
    if (std::none_of(setup.unset.begin(), setup.unset.end(), named) &&
        std::none_of(setup.set.begin(), setup.set.end(), named))
      env.push_back(*e);
  }
  env.insert(env.end(), setup.set.begin(), setup.set.end());
  return env;
}

// The pointers lead into texts, which must outlive them and stay unchanged until exec. The null at
// the end is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (auto& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// The first core this process may run on, alone.
void toOneCore() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    CPU_ZERO(&set);
    CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
    return;
  }
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const Setup& setup) {
  std::vector<std::string> args = argv, env = environmentFor(setup);
  std::vector<char*> argp = pointers(args), envp = pointers(env);
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of other programs the test starts; a stray copy of a
  // writing end would keep the reader from seeing the end. The copies dup2 makes on 0, 1 and 2
  // don't carry the flag.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  int slave = -1;
  if (setup.terminal != Terminal::None) {
    winsize ws{25, 80, 0, 0};
    if (openpty(&terminal_, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    fcntl(terminal_, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Output to the terminal is now suspended, so a child writing there can be held up until
    // release().
    if (setup.held) tcflow(slave, TCOOFF);
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    if (setup.terminal != Terminal::None) {
      // A new session has no controlling terminal, and only a session leader can take one, so this
      // must precede TIOCSCTTY.
      setsid();
      if (setup.terminal == Terminal::Controlling) {
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 1);
      }
      dup2(slave, 2);
    }
    if (setup.oneCore) toOneCore();
    if (setup.output == Output::Closed) {
      close(1);
    } else if (setup.output == Output::Full) {
      // Writes to /dev/full fail with "no space left". A failed setup leaves by _exit, which
      // doesn't flush the buffers copied from the test process.
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, 1) < 0) _exit(126);
    } else if (setup.terminal != Terminal::Controlling) {
      dup2(out[1], 1);
      if (setup.output == Output::NoReader) close(out[0]);
    }
    // send() ignores SIGPIPE in the test process, and an ignored signal stays ignored across exec,
    // so the default is restored for the child.
    signal(SIGPIPE, SIG_DFL);
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
    // The program is searched for on the test process's own PATH, not on the one in envp.
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  // While the parent held a writing end itself, reading that pipe would never reach its end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (slave >= 0) close(slave);
  // A controlling terminal carries both of the child's streams and is read as out_; otherwise the
  // terminal carries stderr alone.
  int& onTerminal = setup.terminal == Terminal::Controlling ? out_ : err_;
  if (terminal_ >= 0) {
    close(onTerminal);
    onTerminal = terminal_;
  }
  if (setup.output == Output::NoReader || setup.output == Output::Full) {
    close(out_);
    out_ = -1;
  }
  // pump() reads both streams after one poll, so the one with nothing to give must not block.
  for (int fd : {out_, err_})
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    finish();
  }
}

// Reads at most 64 KiB from each open stream and returns whether either is still open. poll skips
// a negative descriptor, so a closed stream needs no special case.
bool Child::pump(int timeoutMs) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (out_ < 0 && err_ < 0) return false;
  poll(fds, 2, timeoutMs);
  for (auto [fd, text] : {std::pair{&out_, &ended_.out}, std::pair{&err_, &ended_.err}}) {
    if (*fd < 0) continue;
    char buf[65536];
    const ssize_t n = read(*fd, buf, sizeof buf);
    if (n > 0) {
      text->append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // EIO: nothing holds the child's side of the terminal any more.
      if (*fd == terminal_) terminal_ = -1;
      close(*fd);
      *fd = -1;
    }
  }
  return out_ >= 0 || err_ >= 0;
}

bool Child::waitFor(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    // The search starts after the previous match, so equal texts are met in turn: in "ab> cd> "
    // the first wait for "> " matches at 2 and sets seen_ to 4, the second matches at 6.
    const auto at = ended_.out.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    if (out_ < 0 || std::chrono::steady_clock::now() > deadline || !pump(200)) return false;
  }
}

void Child::send(const std::string& input) {
  // A child that has stopped reading must not end the test.
  signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  while (in_ >= 0 && done < input.size()) {
    const ssize_t n = write(in_, input.data() + done, input.size() - done);
    if (n < 0) {
      closeInput();
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void Child::type(const std::string& keys) {
  if (terminal_ < 0 || keys.empty()) return;
  const ssize_t n = write(terminal_, keys.data(), keys.size());
  (void)n;  // a terminal that takes no keys shows in what the child does
}

void Child::release() {
  // Stopped by tcflow, the terminal starts again only by tcflow, not by XON.
  if (terminal_ < 0) return;
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
  const int slave = open(ptsname(terminal_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return;
  tcflow(slave, TCOON);
  close(slave);
}

void Child::resize(unsigned short rows, unsigned short columns) {
  winsize ws{rows, columns, 0, 0};
  if (terminal_ >= 0) ioctl(terminal_, TIOCSWINSZ, &ws);
}

void Child::closeTerminal() {
  if (terminal_ < 0) return;
  // The shared descriptor is forgotten before it is closed, or pump() and finish() would use a
  // number that may by then belong to another file.
  for (int* fd : {&out_, &err_})
    if (*fd == terminal_) *fd = -1;
  close(terminal_);
  terminal_ = -1;
}

void Child::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

Ended Child::finish() {
  closeInput();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Draining comes before waitpid, because a child blocked on a full pipe would never exit.
  while (pump(200)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      break;
    }
  }
  for (int* fd : {&out_, &err_})
    if (*fd >= 0) close(*fd), *fd = -1;
  terminal_ = -1;
  int st = 0;
  waitpid(pid_, &st, 0);
  pid_ = -1;
  ended_.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  // Death by a signal is reported as a shell does it: SIGKILL, 9, gives status 137.
  ended_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + ended_.signal;
  return ended_;
}

namespace {

// The fields of /proc/PID/stat after the command name: state, parent, ...
// and the name itself; false when the process is gone.
bool procStat(pid_t pid, std::string& name, char& state, pid_t& parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The name may itself hold spaces and parentheses, so it ends at the last one: "12 (a) b) S 1"
  // gives the name "a) b", state S and parent 1.
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  return static_cast<bool>(rest >> state >> parent);
}

}  // namespace

bool processGone(pid_t pid) {
  std::string name;
  char state = 0;
  pid_t parent = 0;
  // Signal 0 only tests for the process. A zombie counts as gone: it has ended but still waits to
  // be reaped.
  return ::kill(pid, 0) != 0 || !procStat(pid, name, state, parent) || state == 'Z';
}

// Returns 0 when nothing matches, and the last match listed when several do. The kernel cuts a
// program's name to 15 characters, so a longer name finds nothing.
pid_t childNamed(pid_t parent, const std::string& name) {
  DIR* d = ::opendir("/proc");
  if (!d) return 0;
  pid_t found = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const pid_t pid = static_cast<pid_t>(std::stol(e->d_name));
    std::string comm;
    char state = 0;
    pid_t ppid = 0;
    if (procStat(pid, comm, state, ppid) && ppid == parent && comm == name && state != 'Z') found = pid;
  }
  ::closedir(d);
  return found;
}

Ended runPeer(const std::vector<std::string>& argv, const std::string& cwd) {
  Child::Setup setup;
  setup.cwd = cwd;
  setup.set = {kPeerLocale};
  return Child(argv, setup).finish();
}

bool onPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = dirs.find(':', at);
    // An empty entry means the current folder: "/bin::/usr" is tried as "/bin", "." and "/usr".
    const std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    at = end + 1;
  }
}

}  // namespace tavro_test
