// Started DOS programs: spawning without a shell, their pipes, their end,
// the console that shows them, and what is kept once they are over.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <map>
#include <memory>

#include "platform/dos/dos.h"
#include "platform/dos/handed.h"
#include "platform/dos/progress.h"
#include "platform/dos/uniquefd.h"
#include "platform/win/cmdline.h"
#include "platform/win/console.h"
#include "platform/win/drainer.h"
#include "platform/win/instances.h"
#include "platform/win/progresschannel.h"
#include "platform/win/testing.h"
#include "platform/win/win.h"

extern char** environ;

namespace win {

namespace {

constexpr int kTermGraceMs = 2000;
constexpr std::size_t kMaxLineKept = 4096;
constexpr std::size_t kOwnLinesKept = 64 * 1024;
constexpr std::size_t kFinishedKept = 256;
constexpr UINT kFirstHandle = 32;

bool consolesShown = true;
bool standardStreams = false;
bool standardOutputGone = false;
int standardOutputErrno = 0;
std::uint64_t happenings = 0;
std::string lastLine_;

// Posted to make a sleeping wait take another pass; also watches title
// changes of top-level windows, which a wait must see.
class Waker : public QObject {
 public:
  bool pending = false;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
      pending = false;
      return true;
    }
    return QObject::event(e);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::WindowTitleChange && o->isWidgetType() &&
        static_cast<QWidget*>(o)->isWindow())
      detail::wakeWaits();
    return false;
  }
};

Waker* waker() {
  static QPointer<Waker> w;
  if (!w && QCoreApplication::instance()) {
    w = new Waker;
    QCoreApplication::instance()->installEventFilter(w);
  }
  return w;
}

struct Instance {
  UINT handle = 0;
  pid_t pid = 0;
  dos::UniqueFd pidfd;
  dos::UniqueFd outFd;
  dos::UniqueFd inFd;
  QSocketNotifier* exitNote = nullptr;
  QSocketNotifier* outNote = nullptr;
  QTimer* exitPoll = nullptr;  // when the kernel has no pidfd
  bool running = true;
  bool windowOpen = true;
  bool autoClose = false;  // hidden: the window goes with the program
  bool retired = false;
  InstanceOutcome outcome;
  std::string partial;
  std::string ownPrefix;  // "pkunzip:" for pkunzip.exe
  std::unique_ptr<QStringDecoder> decoder;
  QPointer<ConsoleWindow> console;
  std::unique_ptr<ProgressChannel> progress;  // where its figures come, apart from its output
};

std::map<UINT, std::unique_ptr<Instance>>& instances() {
  static auto* m = new std::map<UINT, std::unique_ptr<Instance>>;  // outlives every static
  return *m;
}
std::deque<UINT>& retired() {
  static auto* d = new std::deque<UINT>;
  return *d;
}
std::vector<pid_t>& groupsStarted() {
  static auto* v = new std::vector<pid_t>;
  return *v;
}

Instance* find(UINT h) {
  auto& m = instances();
  auto it = m.find(h);
  return it == m.end() ? nullptr : it->second.get();
}

UINT nextHandle() {
  static UINT next = kFirstHandle;
  auto& m = instances();
  for (int tries = 0; tries < 0x10000; ++tries) {
    UINT h = next;
    next = next == 0xFFFF ? kFirstHandle : static_cast<UINT>(next + 1);
    if (!m.count(h)) return h;
  }
  return 0;
}

bool hasText(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c != ' ' && c != '\t' && c != '\r'; });
}

std::string withoutCr(std::string s) {
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

void dropNotifier(QSocketNotifier*& n) {
  if (!n) return;
  n->setEnabled(false);
  n->deleteLater();  // may be inside its own signal
  n = nullptr;
}

// The program's own lines are its reports (errors, warnings): a caller
// that reports its failure gives them whole. The last of the others is its
// closing summary, also when a report of its failure follows it.
void keepOwnLine(Instance& in) {
  if (in.ownPrefix.empty() || in.partial.compare(0, in.ownPrefix.size(), in.ownPrefix) != 0) {
    if (hasText(in.partial)) in.outcome.lastPlainLine = withoutCr(in.partial);
    return;
  }
  const std::string line = withoutCr(in.partial);
  if (in.outcome.ownLines.size() + line.size() + 1 > kOwnLinesKept) return;
  in.outcome.ownLines += line + '\n';
}

void takeLines(Instance& in, const char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (data[i] == '\n') {
      if (hasText(in.partial)) in.outcome.lastLine = withoutCr(in.partial);
      keepOwnLine(in);
      in.partial.clear();
    } else if (in.partial.size() < kMaxLineKept) {
      in.partial += data[i];
    }
  }
}

void closeOutput(Instance& in) {
  const bool wasOpen = static_cast<bool>(in.outFd);
  dropNotifier(in.outNote);
  in.outFd.reset();
  if (hasText(in.partial)) in.outcome.lastLine = withoutCr(in.partial);
  if (wasOpen) keepOwnLine(in);  // a last line without its '\n'
}

// Copies a program's output to our standard output as it comes. A full pipe
// is waited for; one that is closed or has no reader ends the copying only.
void copyToStandardOutput(const char* data, std::size_t n) {
  const bool lineTaken = ::isatty(STDOUT_FILENO) && terminal::clear();
  while (n > 0 && !standardOutputGone) {
    const ssize_t w = ::write(STDOUT_FILENO, data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd pf{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&pf, 1, -1);
    } else if (w < 0 && errno != EINTR) {
      standardOutputGone = true;
      standardOutputErrno = errno;
    }
  }
  if (lineTaken) terminal::restore();
}

// Reads what is there (a bounded amount, so a flood cannot hold the loop).
void readOutput(Instance& in, int maxChunks) {
  char buf[65536];
  for (int i = 0; i < maxChunks && in.outFd; ++i) {
    ssize_t r = ::read(in.outFd.get(), buf, sizeof buf);
    if (r > 0) {
      takeLines(in, buf, static_cast<std::size_t>(r));
      if (standardStreams) copyToStandardOutput(buf, static_cast<std::size_t>(r));
      if (in.console) in.console->appendOutput((*in.decoder)(QByteArrayView(buf, r)));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) return;
    closeOutput(in);  // end of file or a broken pipe
  }
}

// Both the program and its window are over: free what the instance holds,
// keep its outcome.
void retireIfOver(Instance& in) {
  if (in.running || in.windowOpen || in.retired) return;
  in.retired = true;
  closeOutput(in);
  if (in.progress) in.progress->close();
  in.inFd.reset();
  auto& r = retired();
  r.push_back(in.handle);
  while (r.size() > kFinishedKept) {
    instances().erase(r.front());
    r.pop_front();
  }
}

void programEnded(UINT h) {
  Instance* in = find(h);
  if (!in || !in->running) return;
  int st = 0;
  pid_t r;
  do r = ::waitpid(in->pid, &st, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return;  // not yet
  if (r == in->pid) {
    if (WIFEXITED(st)) {
      in->outcome.ended = true;
      in->outcome.exitStatus = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
      in->outcome.exitStatus = 128 + WTERMSIG(st);
      in->outcome.termSignal = WTERMSIG(st);
    }
  }
  in->running = false;
  dropNotifier(in->exitNote);
  if (in->exitPoll) {
    in->exitPoll->stop();
    in->exitPoll->deleteLater();
    in->exitPoll = nullptr;
  }
  in->pidfd.reset();
  // What it wrote last belongs to it even when a child of its own keeps the
  // pipe open; its figures go with it.
  if (in->progress) in->progress->close();
  readOutput(*in, 64);
  if (hasText(in->partial)) in->outcome.lastLine = withoutCr(in->partial);
  if (in->console) {
    in->console->markFinished();
    if (in->autoClose) in->console->close();
  } else {
    in->windowOpen = false;
  }
  retireIfOver(*in);
  detail::wakeWaits();
}

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

void watch(Instance& in) {
  const UINT h = in.handle;
  in.pidfd.reset(pidfdOpen(in.pid));
  if (in.pidfd) {
    ::fcntl(in.pidfd.get(), F_SETFD, FD_CLOEXEC);
    in.exitNote = new QSocketNotifier(in.pidfd.get(), QSocketNotifier::Read);
    QObject::connect(in.exitNote, &QSocketNotifier::activated, [h] { programEnded(h); });
  } else {
    in.exitPoll = new QTimer;
    QObject::connect(in.exitPoll, &QTimer::timeout, [h] { programEnded(h); });
    in.exitPoll->start(100);
  }
  in.outNote = new QSocketNotifier(in.outFd.get(), QSocketNotifier::Read);
  QObject::connect(in.outNote, &QSocketNotifier::activated, [h] {
    if (Instance* i = find(h)) {
      readOutput(*i, 1);
      if (!i->outFd) retireIfOver(*i);
    }
  });
}

// At Tavro's end a program that still runs must run on to its own end: the
// drainer reads its output, so no write of the program fails.
void handOver(bool appAlive) {
  static bool done = false;
  if (done) return;
  done = true;
  std::vector<int> keep;
  for (auto& [h, in] : instances()) {
    if (in->outFd && in->running) keep.push_back(in->outFd.get());
  }
  detail::drainInChild(std::move(keep));
  for (auto& [h, in] : instances()) {
    if (appAlive) {
      dropNotifier(in->outNote);
      dropNotifier(in->exitNote);
    }
    in->outFd.reset();
    in->inFd.reset();
  }
}

void installExitHooks() {
  static bool done = false;
  if (done) return;
  done = true;
  qAddPostRoutine([] { handOver(true); });
  std::atexit([] { handOver(false); });
}

void showConsole(ConsoleWindow& c, UINT show) {
  switch (show) {
    case 2:  // SW_SHOWMINIMIZED
    case 6:  // SW_MINIMIZE
    case 7:  // SW_SHOWMINNOACTIVE
      c.showMinimized();
      break;
    case 3:  // SW_SHOWMAXIMIZED
      c.showMaximized();
      break;
    default:
      c.show();
      break;
  }
}

int startError(const std::string& hostPath) {
  struct stat st;
  if (::stat(hostPath.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 2;
    return 0;
  }
  if (errno == ENOTDIR) return 3;
  if (errno != ENOENT) return 8;
  auto slash = hostPath.find_last_of('/');
  std::string parent = slash == 0 ? "/" : hostPath.substr(0, slash);
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
  return 2;
}

QString programName(const std::string& hostPath) {
  auto slash = hostPath.find_last_of('/');
  return QString::fromStdString(dos::lowerAscii(slash == std::string::npos ? hostPath : hostPath.substr(slash + 1)));
}

// Where the tool finds its progress channel.
constexpr int kProgressChildFd = 3;

// What SetProgramVariable gave.
struct ProgramVariable {
  std::string name;
  std::string entry;  // "NAME=value", as the environment holds it
};
std::vector<ProgramVariable>& programVariables() {
  static std::vector<ProgramVariable> set;
  return set;
}

bool named(const char* entry, std::string_view name) {
  return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

// What every program inherits, with our progress channel when asked, and
// the variables set for programs in place of ours of the same name.
std::vector<char*> childEnvironment(bool withProgress) {
  static std::string own;
  own = std::string(dos::kProgressFdVariable) + "=" + std::to_string(kProgressChildFd);
  std::vector<char*> env = detail::inheritedEnvironment();
  std::erase_if(env, [](const char* e) {
    return std::any_of(programVariables().begin(), programVariables().end(),
                       [&](const ProgramVariable& v) { return named(e, v.name); });
  });
  if (withProgress) env.push_back(own.data());
  for (ProgramVariable& v : programVariables()) env.push_back(v.entry.data());
  env.push_back(nullptr);
  return env;
}

// What SetProgramDescriptor gave: our copies, by the program's number.
std::map<int, dos::UniqueFd>& programDescriptors() {
  static auto* m = new std::map<int, dos::UniqueFd>;
  return *m;
}

void showProgress(UINT h, const std::string& line) {
  Instance* in = find(h);
  if (!in) return;
  if (standardStreams) terminal::show(line);
  else if (in->console) in->console->showProgress(QString::fromStdString(line));
}

}  // namespace

namespace detail {

bool instanceRunning(UINT h) {
  Instance* in = find(h);
  return in && in->running;
}

void endInstance(UINT h) {
  Instance* in = find(h);
  if (!in || !in->running) return;
  const pid_t pgid = in->pid;
  ::kill(-pgid, SIGTERM);
  QTimer::singleShot(kTermGraceMs, waker(), [h, pgid] {
    Instance* i = find(h);
    // While the leader is unreaped its id cannot name another group; after
    // that only a group that still has members is ours to kill.
    if ((i && i->running) || ::kill(-pgid, 0) == 0) ::kill(-pgid, SIGKILL);
  });
}

void interruptInstance(UINT h) {
  Instance* in = find(h);
  if (in && in->running) ::kill(-in->pid, SIGINT);
}

void sendInput(UINT h, const std::string& bytes) {
  Instance* in = find(h);
  if (!in || !in->inFd) return;
  // A program that does not read its input loses what does not fit.
  [[maybe_unused]] ssize_t r = ::send(in->inFd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void consoleClosed(UINT h) {
  Instance* in = find(h);
  if (!in || !in->windowOpen) return;
  in->windowOpen = false;
  in->console = nullptr;
  retireIfOver(*in);
  wakeWaits();
}

std::vector<char*> inheritedEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    const bool handed = std::any_of(std::begin(dos::kHandedVariables), std::end(dos::kHandedVariables),
                                    [&](const char* name) { return named(*e, name); });
    if (!handed) env.push_back(*e);
  }
  return env;
}

void wakeWaits() {
  ++happenings;
  if (!QCoreApplication::instance()) return;
  Waker* w = waker();
  if (!w || w->pending) return;
  w->pending = true;
  QCoreApplication::postEvent(w, new QEvent(QEvent::User));
}

}  // namespace detail

void SetProgramVariable(const std::string& name, const std::string& value) {
  auto& set = programVariables();
  std::erase_if(set, [&](const ProgramVariable& v) { return v.name == name; });
  if (!value.empty()) set.push_back({name, name + "=" + value});
}

void SetProgramDescriptor(int programFd, int fd) {
  auto& handed = programDescriptors();
  handed.erase(programFd);
  if (fd < 0) return;
  // A copy above every number a program is given, so that no dup2 of the
  // start lands on it before it is handed on.
  dos::UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
  if (copy) handed.emplace(programFd, std::move(copy));
}

UINT WinExec(const std::string& cmdLine, UINT show) {
  lastLine_ = cmdLine;
  const auto words = splitCommandWords(stripInterpreter(cmdLine));
  if (words.empty() || words[0].empty()) return 2;
  const dos::HostPath host = dos::toHost(words[0]);
  if (!host.ok) return 3;
  if (int err = startError(host.path)) return static_cast<UINT>(err);
  if (::access(host.path.c_str(), X_OK) != 0) return 8;
  const UINT handle = nextHandle();
  if (handle == 0) return 8;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 8;
  dos::UniqueFd outOurs(fds[0]), outTheirs(fds[1]);
  // Without a console the program reads our own standard input.
  dos::UniqueFd inOurs, inTheirs;
  if (!standardStreams) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 8;
    inOurs.reset(fds[0]);
    inTheirs.reset(fds[1]);
  }
  const bool console = !standardStreams && qobject_cast<QApplication*>(QCoreApplication::instance());
  // Figures for a console, or for our terminal; never into a pipe or a file.
  std::unique_ptr<ProgressChannel> progress =
      console || (standardStreams && terminal::wanted()) ? ProgressChannel::open() : nullptr;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (inTheirs) posix_spawn_file_actions_adddup2(&fa, inTheirs.get(), 0);
  posix_spawn_file_actions_adddup2(&fa, outTheirs.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, outTheirs.get(), 2);
  if (progress) posix_spawn_file_actions_adddup2(&fa, progress->childFd(), kProgressChildFd);
  for (const auto& [programFd, copy] : programDescriptors()) posix_spawn_file_actions_adddup2(&fa, copy.get(), programFd);
  const std::vector<char*> env = childEnvironment(progress != nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: its process group is ended as a whole, and no
  // terminal's signals reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  std::vector<std::string> args = words;
  args[0] = host.path;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, host.path.c_str(), &fa, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  outTheirs.reset();
  inTheirs.reset();
  if (rc != 0) return rc == ENOENT ? 2 : rc == ENOTDIR ? 3 : 8;
  ::fcntl(outOurs.get(), F_SETFL, ::fcntl(outOurs.get(), F_GETFL) | O_NONBLOCK);
  installExitHooks();
  waker();

  auto inst = std::make_unique<Instance>();
  inst->handle = handle;
  inst->pid = pid;
  inst->outFd = std::move(outOurs);
  inst->inFd = std::move(inOurs);
  inst->autoClose = show == SW_HIDE;
  inst->decoder = std::make_unique<QStringDecoder>(QStringDecoder::Utf8);
  const QString program = programName(host.path);
  inst->ownPrefix = program.left(program.lastIndexOf('.')).toStdString() + ":";
  inst->progress = std::move(progress);
  groupsStarted().push_back(pid);
  Instance& ref = *inst;
  instances()[handle] = std::move(inst);
  if (ref.progress) ref.progress->started([handle](const std::string& line) { showProgress(handle, line); });
  if (console) {
    ref.console = new ConsoleWindow(handle, programName(host.path));
    if (show != SW_HIDE && consolesShown) showConsole(*ref.console, show);
  } else {
    ref.windowOpen = false;
  }
  watch(ref);
  return handle;
}

void UseStandardStreams() { standardStreams = true; }

int StandardOutputError() { return standardOutputErrno; }

void EndRunningPrograms() {
  for (auto& [h, in] : instances()) detail::endInstance(h);
}

std::uint64_t HappeningCount() { return happenings; }

int GetModuleUsage(UINT instance) {
  Instance* in = find(instance);
  return in && (in->running || in->windowOpen) ? 1 : 0;
}

std::optional<InstanceOutcome> GetInstanceOutcome(UINT instance) {
  Instance* in = find(instance);
  if (!in) return std::nullopt;
  return in->outcome;
}

namespace testing {

std::string lastWinExecLine() { return lastLine_; }

void setConsolesShown(bool shown) { consolesShown = shown; }

pid_t instancePid(std::uint16_t instance) {
  Instance* in = find(instance);
  return in ? in->pid : 0;
}

void killAll() {
  for (auto& [h, in] : instances()) {
    if (!in->running) continue;
    ::kill(-in->pid, SIGKILL);
    int st;
    while (::waitpid(in->pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
  std::vector<UINT> handles;
  for (auto& [h, in] : instances()) handles.push_back(h);
  for (UINT h : handles) {
    programEnded(h);
    if (Instance* in = find(h); in && in->console) {
      ConsoleWindow* c = in->console;
      c->close();
      delete c;
    }
  }
}

std::vector<pid_t> liveGroups() {
  // A group whose members are all zombies has ended; they only wait for a
  // reaper.
  std::set<pid_t> running;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string stat;
      std::getline(in, stat);
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      pid_t ppid = 0, pgrp = 0;
      rest >> state >> ppid >> pgrp;
      if (state != "Z") running.insert(pgrp);
    }
    ::closedir(d);
  }
  std::vector<pid_t> live;
  for (pid_t g : groupsStarted())
    if (running.count(g)) live.push_back(g);
  return live;
}

}  // namespace testing

}  // namespace win
