// A started program's output: its lines kept for the report, and the copy
// to its console or to our standard output.
#include <poll.h>
#include <unistd.h>

#include <QByteArrayView>
#include <algorithm>
#include <cerrno>

#include "platform/proc/progresschannel.h"
#include "platform/proc/runner.h"

namespace win::detail {

namespace {

constexpr std::size_t kMaxLineKept = 4096;
constexpr std::size_t kOwnLinesKept = 64 * 1024;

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

// Copies a program's output to our standard output as it comes. A full pipe
// is waited for; one that is closed or has no reader ends the copying only.
void copyToStandardOutput(const char* data, std::size_t n) {
  Registry& reg = Registry::get();
  const bool lineTaken = ::isatty(STDOUT_FILENO) && terminal::clear();
  while (n > 0 && !reg.standardOutputGone) {
    const ssize_t w = ::write(STDOUT_FILENO, data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd pf{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&pf, 1, -1);
    } else if (w < 0 && errno != EINTR) {
      reg.standardOutputGone = true;
      reg.standardOutputErrno = errno;
    }
  }
  if (lineTaken) terminal::restore();
}

}  // namespace

bool hasText(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c != ' ' && c != '\t' && c != '\r'; });
}

std::string withoutCr(std::string s) {
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

void closeOutput(Instance& in) {
  const bool wasOpen = static_cast<bool>(in.outFd);
  dropNotifier(in.outNote);
  in.outFd.reset();
  if (hasText(in.partial)) in.outcome.lastLine = withoutCr(in.partial);
  if (wasOpen) keepOwnLine(in);  // a last line without its '\n'
}

void readOutput(Instance& in, int maxChunks) {
  char buf[65536];
  for (int i = 0; i < maxChunks && in.outFd; ++i) {
    ssize_t r = ::read(in.outFd.get(), buf, sizeof buf);
    if (r > 0) {
      takeLines(in, buf, static_cast<std::size_t>(r));
      if (Registry::get().standardStreams) copyToStandardOutput(buf, static_cast<std::size_t>(r));
      if (in.console) in.console->appendOutput((*in.decoder)(QByteArrayView(buf, r)));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) return;
    closeOutput(in);  // end of file or a broken pipe
  }
}

}  // namespace win::detail
