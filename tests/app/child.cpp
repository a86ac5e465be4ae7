#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace app_test {

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& unset, Output output) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    if (output == Output::Closed) {
      close(1);
    } else if (output == Output::Full) {
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, 1) < 0) _exit(126);
    } else {
      dup2(out[1], 1);
      if (output == Output::NoReader) close(out[0]);
    }
    signal(SIGPIPE, SIG_DFL);
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(v);
    for (const auto& v : unset) unsetenv(v.c_str());
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (output == Output::NoReader || output == Output::Full) {
    close(out_);
    out_ = -1;
  }
  for (int fd : {out_, err_})
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    finish();
  }
}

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
    } else if (n == 0) {
      close(*fd);
      *fd = -1;
    }
  }
  return out_ >= 0 || err_ >= 0;
}

bool Child::waitFor(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    const auto at = ended_.out.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    if (out_ < 0 || std::chrono::steady_clock::now() > deadline || !pump(200)) return false;
  }
}

void Child::send(const std::string& input) {
  signal(SIGPIPE, SIG_IGN);
  if (in_ >= 0 && write(in_, input.data(), input.size()) < 0) {
    close(in_);
    in_ = -1;
  }
}

Ended Child::finish() {
  if (in_ >= 0) close(in_);
  in_ = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (pump(200)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      break;
    }
  }
  for (int* fd : {&out_, &err_})
    if (*fd >= 0) close(*fd), *fd = -1;
  int st = 0;
  waitpid(pid_, &st, 0);
  pid_ = -1;
  ended_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return ended_;
}

Ended runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& unset, Child::Output output) {
  Child child(argv, unset, output);
  return child.finish();
}

}  // namespace app_test
