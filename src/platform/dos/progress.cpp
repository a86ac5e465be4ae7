#include "platform/dos/progress.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace dos {

namespace {

constexpr std::chrono::milliseconds kRedraw{250};

// The run whose line is drawn; a process draws one line at a time.
std::mutex liveMutex;
Progress* live = nullptr;

// The console's descriptor, when one was handed over and is a pipe or socket.
int consoleFd() {
  const char* v = std::getenv(kProgressFdVariable);
  if (!v || !*v) return -1;
  char* end = nullptr;
  long fd = std::strtol(v, &end, 10);
  struct stat st;
  if (*end || fd < 3 || fd > 1 << 20 || ::fstat(static_cast<int>(fd), &st) != 0) return -1;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? static_cast<int>(fd) : -1;
}

std::string clockText(long long seconds) {
  char buf[32];
  if (seconds >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", seconds / 60, seconds % 60);
  return buf;
}

void writeAll(int fd, bool socket, const std::string& s) {
  std::size_t at = 0;
  while (at < s.size()) {
    // A console that went away or stopped reading costs an update, never
    // the run: no SIGPIPE, and no waiting on a full channel.
    ssize_t n = socket ? ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT)
                       : ::write(fd, s.data() + at, s.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && at > 0) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) == 1) continue;  // the rest of a line, so lines stay whole
    }
    if (n <= 0) return;  // a terminal gone or a full channel: the run goes on without
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string shortBytes(std::uint64_t n) {
  static const char* const units[] = {"kB", "MB", "GB", "TB"};
  if (n < 1000) return std::to_string(n) + (n == 1 ? " byte" : " bytes");
  double v = static_cast<double>(n);
  int u = -1;
  while (v >= 1000 && u < 3) v /= 1000, ++u;
  char buf[32];
  std::snprintf(buf, sizeof buf, v < 100 ? "%.1f %s" : "%.0f %s", v, units[u]);
  return buf;
}

Progress::Progress(std::uint64_t total, std::string label) : total_(total), label_(std::move(label)) {
  if (const char* v = std::getenv(kProgressStepVariable); v && *v) step_ = std::chrono::milliseconds(std::atol(v));
  fd_ = consoleFd();
  struct stat st;
  socket_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
  if (fd_ < 0 && ::isatty(STDERR_FILENO)) {
    fd_ = STDERR_FILENO;
    terminal_ = true;
    struct stat out, err;
    sharesScreen_ = ::isatty(STDOUT_FILENO) && ::fstat(STDOUT_FILENO, &out) == 0 &&
                    ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
  }
  begin();
}

void Progress::setTotal(std::uint64_t total) {
  if (thread_.joinable() || total_ != 0) return;
  total_ = total;
  begin();
}

void Progress::begin() {
  if (fd_ < 0 || total_ == 0) return;
  if (const char* v = std::getenv(kProgressAfterVariable); v && *v) after_ = std::chrono::milliseconds(std::atol(v));
  {
    std::lock_guard lock(liveMutex);
    live = this;
  }
  if (step_.count() <= 0) {
    thread_ = std::thread([this] { run(); });
    return;
  }
  std::lock_guard lock(stepping_);
  begun_ = true;
  due_ = after_;
  if (clock_ >= due_) {
    due_ = clock_ + kRedraw;
    show(line(done_.load(), clock_));
  }
}

void Progress::stepped(std::uint64_t n) noexcept {
  std::lock_guard lock(stepping_);
  const std::uint64_t done = done_.fetch_add(n, std::memory_order_relaxed) + n;
  clock_ += step_;
  if (!begun_ || clock_ < due_) return;
  due_ = clock_ + kRedraw;
  show(line(done, clock_));
}

Progress::~Progress() {
  if (step_.count() > 0) {
    std::lock_guard lock(stepping_);
    if (!begun_) return;
  } else if (!thread_.joinable()) {
    return;
  }
  {
    std::lock_guard lock(liveMutex);
    if (live == this) live = nullptr;
  }
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(out_);
  if (drawn_) draw({});
}

void Progress::above(std::FILE* stream, const std::string& text) {
  if (!sharesScreen_ || text.empty() || text.back() != '\n') {
    std::fputs(text.c_str(), stream);
    return;
  }
  // Under the lock also when nothing is drawn, so no redraw comes in between.
  std::lock_guard lock(out_);
  if (!drawn_) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
    return;
  }
  // One write takes the figures away, puts the line above them and draws
  // them again: a terminal that scrolls thousands of names pays nothing more.
  std::fflush(stream);
  writeAll(::fileno(stream), false, "\r\x1b[K" + text + "\r" + shownText_ + "\x1b[K");
}

void Progress::pause() {
  // A console keeps its figures on a line of their own.
  if (!terminal_) return;
  std::lock_guard lock(out_);
  if (paused_++ == 0 && drawn_) {
    draw({});
    drawn_ = false;
  }
}

void Progress::resume() {
  if (!terminal_) return;
  std::lock_guard lock(out_);
  --paused_;
}

ProgressPause::ProgressPause() {
  std::lock_guard lock(liveMutex);
  paused_ = live;
  if (paused_) paused_->pause();
}

ProgressPause::~ProgressPause() {
  std::lock_guard lock(liveMutex);
  if (paused_ && paused_ == live) paused_->resume();
}

void Progress::relabel(std::string label) {
  std::lock_guard lock(m_);
  label_ = std::move(label);
}

std::string Progress::line(std::uint64_t done, std::chrono::milliseconds elapsed) const {
  if (done > total_) done = total_;
  std::string text;
  {
    std::lock_guard lock(m_);
    if (!label_.empty()) text = label_ + ": ";
  }
  const int percent = static_cast<int>(done * 100 / total_);
  text += std::to_string(percent) + "%, " + shortBytes(done) + " of " + shortBytes(total_) + ", ";
  if (done == 0) return text + "time left not yet known";
  const double rate = static_cast<double>(done) / static_cast<double>(std::max<long long>(1, elapsed.count()));
  const auto left = static_cast<long long>(static_cast<double>(total_ - done) / rate / 1000.0 + 0.5);
  return text + clockText(left) + " left";
}

void Progress::draw(const std::string& text) {
  // On a terminal the line is redrawn in place and cleared to its end; the
  // console takes one line per update and an empty one to take it away.
  writeAll(fd_, socket_, terminal_ ? "\r" + text + "\x1b[K" : text + "\n");
}

// Draws the figures unless a question to the operator has the terminal.
void Progress::show(const std::string& text) {
  std::lock_guard out(out_);
  if (paused_ > 0) return;
  draw(text);
  shownText_ = text;
  drawn_ = true;
}

void Progress::run() {
  std::unique_lock lock(m_);
  if (wake_.wait_for(lock, after_, [this] { return stop_; })) return;
  do {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    lock.unlock();
    show(line(done_.load(std::memory_order_relaxed), elapsed));
    lock.lock();
  } while (!wake_.wait_for(lock, kRedraw, [this] { return stop_; }));
}

}  // namespace dos
