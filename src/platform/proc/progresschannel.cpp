/*
 * Carries one-line progress updates from a started tool to whoever shows them. A channel is opened
 * before the spawn, and started() then gives up our copy of the tool's end and lets the event loop
 * drive the reading; each read passes on the newest complete line if it changed. The terminal
 * functions draw such a line on standard error and keep its text and visibility in the registry,
 * so other output can take it away and put it back.
 */
#include "platform/proc/progresschannel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/proc/registry.h"

namespace win {

namespace {

// A flood of updates cannot grow what we keep of one.
constexpr std::size_t kMaxLine = 512;

void writeErr(const std::string& s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const ssize_t n = ::write(STDERR_FILENO, s.data() + at, s.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal gone: the job goes on without its line
    at += static_cast<std::size_t>(n);
  }
}

// Drops control bytes, so a tool cannot send escape sequences to the terminal; bytes from 0x80 up
// stay, which keeps UTF-8 intact.
std::string printable(const std::string& s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  return out;
}

}  // namespace

std::unique_ptr<ProgressChannel> ProgressChannel::open() {
  int sv[2];
  // A socket, so a tool that writes after we went gets EPIPE, not SIGPIPE.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
  ::shutdown(sv[0], SHUT_WR);
  ::shutdown(sv[1], SHUT_RD);
  return std::unique_ptr<ProgressChannel>(new ProgressChannel(sv[0], sv[1]));
}

ProgressChannel::~ProgressChannel() {
  shown_ = nullptr;  // whoever showed it may be gone already
  close();
}

void ProgressChannel::started(Shown shown) {
  // While we hold a copy of the tool's end, the socket would not report end of file when the tool
  // exits.
  if (child_ >= 0) ::close(child_);
  child_ = -1;
  shown_ = std::move(shown);
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  note_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
  QObject::connect(note_, &QSocketNotifier::activated, [this] { read(); });
}

void ProgressChannel::read() {
  char buf[4096];
  // Bounded to 16 reads per call, so a flooding tool cannot keep the event loop here; the notifier
  // fires again for the rest.
  for (int i = 0; i < 16 && fd_ >= 0; ++i) {
    const ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) break;
    if (r <= 0) {
      close();
      return;
    }
    // Only the latest complete line matters.
    std::string latest;
    bool any = false;
    // If "10%", "20%" and an unfinished "3" arrive together, only "20%" is shown and "3" waits in
    // partial_ for its newline.
    for (ssize_t k = 0; k < r; ++k) {
      if (buf[k] == '\n') {
        latest = std::move(partial_);
        partial_.clear();
        any = true;
      } else if (partial_.size() < kMaxLine) {
        partial_ += buf[k];
      }
    }
    if (any) update(printable(latest));
  }
}

// Can be called repeatedly: the descriptors are then -1, and update ignores a line that is already
// empty.
void ProgressChannel::close() {
  if (note_) {
    note_->setEnabled(false);
    note_->deleteLater();  // may be inside its own signal
    note_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  if (child_ >= 0) ::close(child_);
  fd_ = child_ = -1;
  partial_.clear();
  update({});
}

void ProgressChannel::update(const std::string& line) {
  if (line == shownLine_) return;
  shownLine_ = line;
  if (shown_) shown_(line);
}

namespace terminal {

bool wanted() { return ::isatty(STDERR_FILENO) == 1; }

void show(const std::string& line) {
  detail::Registry& reg = detail::Registry::get();
  if (line.empty()) {
    clear();
    reg.terminalLine.clear();
    return;
  }
  reg.terminalLine = line;
  reg.terminalShown = true;
  // Erasing to the end of the line removes what a longer previous line left behind.
  writeErr("\r" + line + "\x1b[K");
}

bool clear() {
  detail::Registry& reg = detail::Registry::get();
  if (!reg.terminalShown) return false;
  // terminalLine is kept, as restore() draws from it; only show() with an empty line forgets it.
  reg.terminalShown = false;
  writeErr("\r\x1b[K");
  return true;
}

void restore() {
  const detail::Registry& reg = detail::Registry::get();
  if (reg.terminalShown || reg.terminalLine.empty()) return;
  show(reg.terminalLine);
}

}  // namespace terminal

}  // namespace win
