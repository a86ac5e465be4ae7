/*
 * Stands in for the system's log sockets, so that a test can read back what a program logs. enter
 * moves the process into its own mount namespace with empty folders over the real ones; it must
 * succeed before an object is made, as the constructor unlinks and binds the socket path directly.
 * next takes one datagram and turns it into fields, while fillUp makes the queue refuse more. The
 * namespace stays for good, but the socket goes with its object.
 */
#include "fake_journal.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tavro_test {

namespace {

constexpr const char* kJournalDir = "/run/systemd/journal";

bool mountEmpty(const char* where, std::string* why) {
  // No flags are passed, and so no nodev: the device nodes made later in /dev have to work.
  if (::mount("tavro-test", where, "tmpfs", 0, "mode=0755") == 0) return true;
  *why = std::string("cannot mount a tmpfs on ") + where + ": " + std::strerror(errno);
  return false;
}

// The journal's native datagram: NAME=value lines, or NAME, a newline, a
// 64-bit little-endian length, the value and a newline.
FakeJournal::Fields parseNative(const std::string& d) {
  FakeJournal::Fields out;
  std::size_t i = 0;
  while (i < d.size()) {
    std::size_t nl = d.find('\n', i);
    std::size_t eq = d.find('=', i);
    // Whichever comes first decides the form. In "PRIORITY=6" it is the equals sign; in "MESSAGE",
    // newline, length, "a=b" it is the newline, so the sign inside the value is not taken for a
    // separator.
    if (eq != std::string::npos && (nl == std::string::npos || eq < nl)) {
      out[d.substr(i, eq - i)] = d.substr(eq + 1, (nl == std::string::npos ? d.size() : nl) - eq - 1);
      i = nl == std::string::npos ? d.size() : nl + 1;
      continue;
    }
    // The newline and the 8 length bytes must fit, or the reads below would run past the end.
    if (nl == std::string::npos || nl + 9 > d.size()) throw std::runtime_error("bad journal datagram");
    std::string name = d.substr(i, nl - i);
    std::uint64_t n = 0;
    // Goes from the highest byte down: the bytes 2, 1 and six zeros give 1 * 256 + 2 = 258.
    for (int b = 7; b >= 0; --b) n = n << 8 | static_cast<unsigned char>(d[nl + 1 + b]);
    out[name] = d.substr(nl + 9, n);
    // Skips the newline, 8 length bytes, the value and its closing newline. With nl at 7 and a
    // value of 3 bytes, the next field starts at 20.
    i = nl + 9 + n + 1;
  }
  return out;
}

std::string readWhole(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  off_t at = 0;
  // Reads by explicit offset, because a passed descriptor shares its position with the sender, who
  // may have left it at the end after writing.
  while ((n = ::pread(fd, buf, sizeof buf, at)) > 0) {
    s.append(buf, n);
    at += n;
  }
  return s;
}

// The devices a child's streams may need in the empty /dev.
void makeDevices() {
  struct Node {
    const char* path;
    unsigned minor;
  };
  for (const Node& n : {Node{"/dev/null", 3}, Node{"/dev/zero", 5}, Node{"/dev/full", 7}})
    ::mknod(n.path, S_IFCHR | 0666, makedev(1, n.minor));
}

}  // namespace

bool FakeJournal::enter(std::string* why) {
  static int state = 0;  // 0 not tried, 1 in, -1 failed
  static std::string reason;
  if (state == 0) {
    // Set beforehand, so each failing path below stays failed. Later calls repeat the first result
    // and reason without trying again.
    state = -1;
    // The order matters: the namespace comes first, then its mounts are made private, and only
    // then is anything mounted. On shared mounts the empty folders would spread to the rest of the
    // system.
    if (::geteuid() != 0) {
      reason = "needs root for a mount namespace";
    } else if (::unshare(CLONE_NEWNS) != 0) {
      reason = std::string("no mount namespace: ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason = std::string("cannot make the mounts private: ") + std::strerror(errno);
    } else {
      struct stat st;
      // Over /run/systemd where it exists, so nothing else under /run goes.
      const char* over = ::stat("/run/systemd", &st) == 0 ? "/run/systemd" : "/run";
      // syslog's socket sits in /dev; besides it only what children's
      // streams use.
      if (mountEmpty(over, &reason) && mountEmpty("/dev", &reason)) {
        makeDevices();
        ::mkdir("/run/systemd", 0755);
        if (::mkdir(kJournalDir, 0755) == 0 || errno == EEXIST) state = 1;
        else reason = std::string("cannot make ") + kJournalDir + ": " + std::strerror(errno);
      }
    }
  }
  if (why) *why = reason;
  return state == 1;
}

FakeJournal::FakeJournal(Kind kind) : kind_(kind) {
  path_ = kind == Kind::Journal ? std::string(kJournalDir) + "/socket" : "/dev/log";
  ::unlink(path_.c_str());
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("cannot bind " + path_ + ": " + std::strerror(errno));
  // Asks the kernel to attach the sender's credentials to each message, which is why next keeps
  // room for a ucred.
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
}

FakeJournal::~FakeJournal() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
}

std::optional<FakeJournal::Fields> FakeJournal::next(int waitMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, waitMs) != 1) return std::nullopt;
  std::vector<char> buf(1 << 20);
  iovec iov{buf.data(), buf.size()};
  // Room for one descriptor and the credentials together; with less, the kernel would cut off the
  // control data.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(ucred))];
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd_, &m, MSG_CMSG_CLOEXEC);
  if (n < 0) return std::nullopt;
  std::string data(buf.data(), static_cast<std::size_t>(n));
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      int memfd;
      std::memcpy(&memfd, CMSG_DATA(c), sizeof memfd);
      data = readWhole(memfd);  // an entry too big for one datagram
      ::close(memfd);
    }
  }
  if (kind_ == Kind::Syslog) return Fields{{"LINE", data}};
  return parseNative(data);
}

bool FakeJournal::empty() {
  // Polling without a wait leaves a pending message in the queue for next.
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

void FakeJournal::fillUp() {
  int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
  std::string filler(1024, 'x');
  // The socket does not block, so the send fails once the queue is full and the loop ends; a
  // blocking one would hang. The fillers stay queued ahead of later messages, and for a Journal
  // next throws on them, as they hold neither an equals sign nor a newline.
  while (::sendto(s, filler.data(), filler.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) >= 0) {
  }
  ::close(s);
}

}  // namespace tavro_test
