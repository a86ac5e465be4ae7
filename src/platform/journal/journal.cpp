#include "platform/journal/journal.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dos/dos.h"

namespace journal {

namespace {

constexpr const char* kIdentifier = "tavro";
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
constexpr const char* kSyslogSocket = "/dev/log";

bool isSocket(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A message for syslog, where an entry is one line of text.
void toSyslog(const Entry& e) {
  ::openlog(kIdentifier, LOG_PID, LOG_USER);
  ::syslog(static_cast<int>(e.priority), "%s", e.message.c_str());
  ::closelog();
}

Sent deliver(const Entry& e) {
  if (isSocket(kJournalSocket)) {
    std::vector<std::string> items;
    items.reserve(e.fields.size() + 3);
    items.push_back("MESSAGE=" + e.message);
    items.push_back("PRIORITY=" + std::to_string(static_cast<int>(e.priority)));
    items.push_back(std::string("SYSLOG_IDENTIFIER=") + kIdentifier);
    for (auto& [name, value] : e.fields) items.push_back(name + "=" + value);
    std::vector<iovec> iov(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) iov[i] = {items[i].data(), items[i].size()};
    // libsystemd passes an entry too big for one datagram as a memory file.
    if (::sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) >= 0) return Sent::Journal;
  }
  if (isSocket(kSyslogSocket)) {
    toSyslog(e);
    return Sent::Syslog;
  }
  return Sent::Nowhere;
}

// What the sending thread and the caller share; whoever leaves last frees it.
struct Pending {
  std::mutex m;
  std::condition_variable done;
  bool finished = false;
  Sent sent = Sent::GaveUp;
  Entry entry;
};

}  // namespace

Sent send(const Entry& entry) {
  if (!dos::systemJournal()) return Sent::Off;
  auto p = std::make_shared<Pending>();
  p->entry = entry;
  // A journal that does not read its socket blocks a datagram send: the
  // thread may wait for it, the job does not. Left behind, it ends with us.
  std::thread([p] {
    Sent s = deliver(p->entry);
    std::lock_guard lock(p->m);
    p->sent = s;
    p->finished = true;
    p->done.notify_all();
  }).detach();
  std::unique_lock lock(p->m);
  p->done.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return p->finished; });
  return p->finished ? p->sent : Sent::GaveUp;
}

}  // namespace journal
