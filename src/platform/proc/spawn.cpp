// WinExec: a DOS command line started as a program of its own, without a
// shell, in a session of its own, its output on a pipe of ours.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/proc/cmdline.h"
#include "platform/proc/progresschannel.h"
#include "platform/proc/runner.h"

namespace win {

using detail::Instance;
using detail::Registry;

namespace {

// Returns 0 when something other than a folder stands at the path, else the number WinExec hands
// back. For /a/b/x.exe a missing x.exe gives 2 if /a/b is a folder and 3 if /a/b is missing too;
// ENOENT alone cannot tell these apart, hence the second stat.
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

// The program's ends of its pipes, its progress channel and the descriptors
// handed to it.
void addDescriptors(posix_spawn_file_actions_t& fa, int in, int out, const ProgressChannel* progress) {
  // Without a socket (-1) no action is added and the child keeps our standard input. Copies made
  // by dup2 lack the close-on-exec flag, so they stay open in the program while the originals made
  // with O_CLOEXEC close.
  if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, out, 2);
  if (progress) posix_spawn_file_actions_adddup2(&fa, progress->childFd(), detail::kProgressChildFd);
  for (const auto& [programFd, copy] : Registry::get().programDescriptors)
    posix_spawn_file_actions_adddup2(&fa, copy.get(), programFd);
}

// A session of its own: its process group is ended as a whole, and no
// terminal's signals reach it.
void ownSession(posix_spawnattr_t& attr) {
  // Ignored signals and the signal mask both survive an exec, so the program would inherit ours
  // unless both were reset here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
}

}  // namespace

// Returns a handle of 32 or more, or a smaller error number. The instance enters the table once
// the spawn has succeeded, so a failed start leaves no entry behind.
UINT WinExec(const std::string& cmdLine, UINT show) {
  Registry& reg = Registry::get();
  // Kept before any check, so a refused command line is recorded too.
  reg.lastLine = cmdLine;
  const auto words = splitCommandWords(stripInterpreter(cmdLine));
  if (words.empty() || words[0].empty()) return 2;
  const dos::HostPath host = dos::toHost(words[0]);
  if (!host.ok) return 3;
  if (int err = startError(host.path)) return static_cast<UINT>(err);
  if (::access(host.path.c_str(), X_OK) != 0) return 8;
  const UINT handle = reg.nextHandle();
  if (handle == 0) return 8;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 8;
  dos::UniqueFd outOurs(fds[0]), outTheirs(fds[1]);
  // Without a console the program reads our own standard input.
  dos::UniqueFd inOurs, inTheirs;
  if (!reg.standardStreams) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 8;
    inOurs.reset(fds[0]);
    inTheirs.reset(fds[1]);
  }
  const bool console = detail::consolesWanted();
  // Figures for a console, or for our terminal; never into a pipe or a file.
  std::unique_ptr<ProgressChannel> progress =
      console || (reg.standardStreams && terminal::wanted()) ? ProgressChannel::open() : nullptr;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  addDescriptors(fa, inTheirs ? inTheirs.get() : -1, outTheirs.get(), progress.get());
  // Must outlive the spawn: the environment's pointers may lead into this string.
  std::string progressEntry;
  const std::vector<char*> env = detail::childEnvironment(progress != nullptr, progressEntry);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  ownSession(attr);

  std::vector<std::string> args = words;
  args[0] = host.path;
  // These pointers lead into args, which must not change until posix_spawn has returned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, host.path.c_str(), &fa, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // While we held the writing end ourselves, reading the output would not come to an end when the
  // program closes it.
  outTheirs.reset();
  inTheirs.reset();
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) return rc == ENOENT ? 2 : rc == ENOTDIR ? 3 : 8;
  ::fcntl(outOurs.get(), F_SETFL, ::fcntl(outOurs.get(), F_GETFL) | O_NONBLOCK);
  detail::installExitHooks();
  detail::waker();

  auto inst = std::make_unique<Instance>();
  inst->handle = handle;
  inst->pid = pid;
  inst->outFd = std::move(outOurs);
  inst->inFd = std::move(inOurs);
  inst->autoClose = show == SW_HIDE;
  inst->decoder = std::make_unique<QStringDecoder>(QStringDecoder::Utf8);
  const QString program = programName(host.path);
  // "pkunzip.exe" gives "pkunzip:". Without a dot lastIndexOf is -1 and left(-1) keeps the whole
  // name.
  inst->ownPrefix = program.left(program.lastIndexOf('.')).toStdString() + ":";
  inst->progress = std::move(progress);
  // In a session of its own the program leads its group, so its pid is the group's number too.
  reg.groupsStarted.push_back(pid);
  // Taken before the move: the pointer changes owner, the object stays where it is.
  Instance& ref = *inst;
  reg.instances[handle] = std::move(inst);
  if (ref.progress)
    ref.progress->started([handle](const std::string& line) { detail::showProgress(handle, line); });
  // The instance is in the table by now, so code given just the handle can find it. Without a
  // console windowOpen must be cleared, as it starts true and the instance retires once both
  // program and window are over.
  if (console) detail::openConsole(ref, program, show);
  else ref.windowOpen = false;
  detail::watch(ref);
  return handle;
}

void UseStandardStreams() { Registry::get().standardStreams = true; }

int StandardOutputError() { return Registry::get().standardOutputErrno; }

}  // namespace win
