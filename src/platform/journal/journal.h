// One entry a job leaves for the people who run the lab: to the systemd
// journal where one runs, to syslog where not, and nowhere where neither
// does. Sending never holds the caller up for more than a moment.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace journal {

// syslog's levels, as the journal's PRIORITY field takes them.
enum class Priority { Err = 3, Notice = 5, Info = 6 };

struct Entry {
  Priority priority = Priority::Info;
  std::string message;  // one line
  // Further fields, NAME and value; names are upper case, digits and '_'.
  std::vector<std::pair<std::string, std::string>> fields;
};

enum class Sent {
  Journal,  // the journal took it
  Syslog,   // no journal runs; handed to syslog
  Nowhere,  // neither is there
  GaveUp,   // the socket did not take it in time
  Off,      // [System] Journal=0 in platform.ini
};

Sent send(const Entry& entry);

// How long send() waits for a socket that does not take the entry.
inline constexpr int kPatienceMs = 20;

}  // namespace journal
